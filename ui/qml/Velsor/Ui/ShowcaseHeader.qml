import QtQuick
import Velsor.Native
import Velsor.Ui

// The welcome showcase's header row: the logo, the wordmark, a thin divider, the tagline and
// the interface-language switch at the right end, which names the language it switches to.
Item {
    id: header

    // The showcase's language, which its texts are chosen by.
    property bool english: false

    function t(zh, en) {
        return PlatformTexts.literal(zh, en, english)
    }

    // Narrow pages (below 1024 px) pull everything 16 px to the left.
    property bool wide: true

    signal language_switch_pressed

    readonly property real inset: wide ? 48 : 32

    Image {
        objectName: "logo"
        x: header.inset
        y: (header.height - 36) / 2
        width: 36
        height: 36
        sourceSize: Qt.size(72, 72)
        source: "image://icon/app_icon"
        smooth: true
        Accessible.role: Accessible.Graphic
        Accessible.name: "Velsor"
    }
    BrandText {
        objectName: "wordmark"
        x: header.inset + 48
        width: header.width - x
        height: header.height
        text: "Velsor"
        font_size: 24
        strong: true
        letter_spacing: -0.8
        vertical_alignment: "center"
    }
    DividerLine {
        objectName: "divider"
        x: header.inset + 137
        y: (header.height - 19.2) / 2
        height: 19.2
        color: "#dce3ec"
        vertical: true
    }
    BrandText {
        objectName: "tagline"
        x: header.inset + 154
        width: header.width - x
        height: header.height
        text: "LIVE TRANSLATION"
        font_size: 12
        color: "#536174"
        letter_spacing: 1.5
        vertical_alignment: "center"
    }
    ShowcaseButton {
        objectName: "language_switch"
        width: header.english ? 108 : 103
        height: 44
        x: header.width - header.inset - width
        y: (header.height - 44) / 2
        icon: "globe"
        label: header.t("English", "简体中文")
        accessible_label: header.t("切换到英文", "Switch to Chinese")
        // The language is switched on the way to typing a number or a code: the keyboard stays
        // in the box the person was typing in.
        takes_keyboard_on_click: false
        single_press: true
        onClicked: header.language_switch_pressed()
    }
}
