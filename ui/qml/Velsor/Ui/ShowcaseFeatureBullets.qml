import QtQuick
import Velsor.Native
import Velsor.Ui

// The two feature notes under the demo card: an outline icon and a short text each, side by
// side.
Row {
    id: bullets

    // The showcase's language, which its texts are chosen by.
    property bool english: false

    function t(zh, en) {
        return PlatformTexts.literal(zh, en, english)
    }

    property bool wide: true

    height: 22.4
    spacing: wide ? 24 : 12

    Row {
        objectName: "bullet_voice"
        height: 22.4
        spacing: 8
        LineIcon {
            y: 3.2
            width: 16
            height: 16
            icon: "voice"
        }
        BrandText {
            objectName: "text"
            height: 22.4
            text: bullets.t("双向语音翻译", "Two-way voice translation")
            font_size: 14
            color: "#536174"
        }
    }
    Row {
        objectName: "bullet_caption"
        height: 22.4
        spacing: 8
        LineIcon {
            y: 3.2
            width: 16
            height: 16
            icon: "caption"
        }
        BrandText {
            objectName: "text"
            height: 22.4
            text: bullets.t("原文译文同步", "Original + translation")
            font_size: 14
            color: "#536174"
        }
    }
}
