import QtQuick
import Velsor.Native
import Velsor.Ui

// The showcase's left column at its natural size: the eyebrow with its dot, the two-line
// headline, the slogan, the demo card and the feature notes. The page scales it to fit.
Item {
    id: column

    // The showcase's language, which its texts are chosen by.
    property bool english: false

    function t(zh, en) {
        return PlatformTexts.literal(zh, en, english)
    }

    property bool wide: true
    property bool short_page: false
    property real headline_size: 48
    property alias card: demo_card

    readonly property real card_y: slogan.y + slogan.height + 20
    readonly property real bullets_y: card_y + demo_card.height + 16
    // Everything down to the feature notes and a 12 px margin below them.
    readonly property real natural_height: bullets_y + 22.4 + 12

    implicitHeight: natural_height

    Rectangle {
        objectName: "accent_dot"
        y: 18
        width: 6
        height: 6
        radius: 3
        color: "#2f6feb"
    }
    BrandText {
        objectName: "eyebrow"
        x: 14
        y: 12
        width: column.width - 14
        text: "VOICE CONNECTS US"
        monospace: true
        font_size: 12
        letter_spacing: 1.5
        line_height: 18
        color: "#234e9e"
    }
    BrandText {
        id: headline_first
        objectName: "headline_first"
        y: 44
        width: column.width
        text: column.t("语言不同，", "Different languages.")
        font_size: column.headline_size
        strong: true
        letter_spacing: -1.5
        line_height: 1.3 * column.headline_size
        wrap: "word-wrap"
    }
    BrandText {
        id: headline_second
        objectName: "headline_second"
        y: 44 + headline_first.height
        width: column.width
        text: column.t("对话依然自然。", "One conversation.")
        font_size: column.headline_size
        strong: true
        letter_spacing: -1.5
        line_height: 1.3 * column.headline_size
        color: "#2f6feb"
        wrap: "word-wrap"
    }
    BrandText {
        id: slogan
        objectName: "slogan"
        y: headline_second.y + headline_second.height + 12
        width: Math.min(column.width, 410.6)
        text: column.t("让每一句话，都被彼此听懂。\n从线上会议到面对面交流，双向翻译随你开口。",
                     "Make every word understood.\nTwo-way translation, from meetings to in-person conversations.")
        font_size: column.short_page ? 14 : 16
        line_height: column.short_page ? 23 : 28.8
        color: "#536174"
        wrap: "word-wrap"
    }
    ShowcaseDemoCard {
        id: demo_card
        objectName: "demo_card"
        english: column.english
        y: column.card_y
        width: column.width
        wide: column.wide
    }
    ShowcaseFeatureBullets {
        objectName: "feature_bullets"
        english: column.english
        y: column.bullets_y
        width: column.width
        wide: column.wide
    }
}
