import QtQuick
import Velsor.Native
import Velsor.Ui

// Why a postpaid cloned voice asks before its first use, in amber, wrapped at the host's width;
// the host picks the font size.
TextLabel {
    objectName: "explanation"
    color: Theme.warning_text
    wrap: "word-wrap"
    text: Lang.t("首次正式合成将固定这个后付费音色并收取槽位费用。确认后，开始翻译会使用该音色。",
                 "The first formal synthesis locks this postpaid voice and incurs a slot fee. After confirmation, starting translation will use this voice.")
}
