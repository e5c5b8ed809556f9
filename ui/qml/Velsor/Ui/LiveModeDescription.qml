import QtQuick
import Velsor.Native
import Velsor.Ui

// The live panel's sentence on what the page's mode does: two-way meeting translation, or the
// venue's one or several outputs.
TextLabel {
    // The live panel it belongs to: its page.
    required property Item live_panel

    objectName: "mode_description"
    width: parent.width
    height: implicitHeight
    text: live_panel.venue
          ? (App.venue_multi_output
             ? Lang.t("同一路输入将翻译到各路目标语言，通过各自的扬声器播放。字幕按输出语言分组显示。",
                      "One input is translated into each target language and played on its own speaker. Captions are grouped by output language.")
             : Lang.t("Velsor 会翻译现场发言，通过所选扬声器播报译声，字幕按发言顺序出现在这里。",
                      "Translate venue speech and play it through your speaker. Captions appear in speaking order."))
          : Lang.t("Velsor 会同时翻译你说的话和对方的声音，字幕按发言顺序出现在这里。",
                   "Velsor translates you and the other side at the same time. Captions appear here in speaking order.")
    font_size: 14
    line_height: 21
    wrap: "word-wrap"
    color: Theme.text_muted
}
