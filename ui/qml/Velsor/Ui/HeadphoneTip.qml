import QtQuick
import Velsor.Native
import Velsor.Ui

// The one-line reminder to wear headphones, shown on the meeting page while a translation runs.
// Bold text in the accent on the page background, 26 high whatever the text's length.
Rectangle {
    id: tip

    readonly property real band_height: 26
    readonly property real side_margin: 32

    implicitHeight: band_height
    height: band_height
    color: Theme.background

    Text {
        objectName: "tip_text"
        x: tip.side_margin
        width: Math.max(tip.width - 2 * tip.side_margin, 0)
        height: tip.band_height
        clip: true
        text: Lang.t("建议使用耳机", "Use headphones")
        font.pixelSize: Theme.text_size_xs
        font.weight: 700
        font.family: App.ui_font_family
        color: Theme.accent
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignLeft
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
