import QtQuick
import Velsor.Native
import Velsor.Ui

// One muted sentence under the two meeting language rows: what I speak, what the other side
// speaks, and that both directions are translated and spoken.
Item {
    id: summary

    property bool list_mode: false
    property string speak_language: ""
    property string listen_language: ""
    property int direction_en_to_zh: 0

    readonly property string sentence: {
        if (list_mode) {
            return Lang.english
                ? "I speak " + speak_language + "; they speak " + listen_language + ". Both directions use translated speech."
                : "我说" + speak_language + "，对方说" + listen_language + "；双向翻译并播报译声。"
        }
        if (direction_en_to_zh !== 0)
            return Lang.t("我说英语，对方听到中文；对方说中文，我看到英文字幕、听到英文译声",
                          "I speak English and they hear Chinese; they speak Chinese and I get English captions and voice")
        return Lang.t("我说中文，对方听到英语；对方说英语，我看到中文字幕、听到中文译声",
                      "I speak Chinese and they hear English; they speak English and I get Chinese captions and voice")
    }

    objectName: "direction_summary"
    height: label.height + 6
    implicitHeight: height

    TextLabel {
        id: label
        objectName: "summary_text"
        y: 6
        width: summary.width
        text: summary.sentence
        font_size: 12
        wrap: "word-wrap"
        color: Theme.text_muted
    }
}
