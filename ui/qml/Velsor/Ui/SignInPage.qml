import QtQuick
import Velsor.Native
import Velsor.Ui

// The full sign-in page: a header row (logo, name, caption, language switch), the welcome
// column on the left and the sign-in card on the right. The column and the card shrink as a
// whole, never grow, to fit a short window; the content is centred in at most 1440 px.
Rectangle {
    id: page

    readonly property bool narrow: width < 1024
    readonly property real header_height: height < 900 ? 76 : narrow ? 92 : 108
    readonly property real side_margin: narrow ? 32 : width >= 1440 ? 64 : 48
    readonly property real header_width: Math.min(width, 1600)
    readonly property real content_x: side_margin + (width - Math.min(width, 1440)) / 2
    readonly property real content_width: Math.min(width, 1440) - 2 * side_margin
    readonly property real left_width: narrow ? content_width * 0.5 : content_width * 1.35 / 2.35
    readonly property real column_width: left_width - (width >= 1440 ? 32 : 0)
    readonly property real available_height: height - header_height - 32
    readonly property real headline_size: narrow ? 32 : Math.min(height < 900 ? 38 : 48, 0.037 * width)
    readonly property real card_padding: narrow ? 24 : 48
    readonly property real card_width: Math.min(content_width - left_width - card_padding - 1, 400)
    readonly property alias language_switch: language_switch
    readonly property alias card: card

    objectName: "sign_in_page"
    color: Theme.background

    Item {
        objectName: "header"
        x: (page.width - page.header_width) / 2
        width: page.header_width
        height: page.header_height

        Image {
            objectName: "logo"
            x: page.narrow ? 32 : 48
            y: (parent.height - height) / 2
            width: 36
            height: 36
            sourceSize: Qt.size(72, 72)
            source: "icons/app_icon.svg"
            smooth: true
            Accessible.role: Accessible.Graphic
        }
        Text {
            objectName: "brand"
            x: page.narrow ? 80 : 96
            height: parent.height
            text: "Velsor"
            font.pixelSize: 24
            font.weight: Font.Medium
            font.letterSpacing: -0.8
            font.family: App.ui_font_family
            color: Theme.text
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Rectangle {
            x: page.narrow ? 169 : 185
            y: (parent.height - height) / 2
            width: 1
            height: 19.2
            color: Theme.border
        }
        Text {
            objectName: "caption"
            x: page.narrow ? 186 : 202
            height: parent.height
            text: "LIVE TRANSLATION"
            font.pixelSize: 12
            font.letterSpacing: 1.5
            font.family: App.ui_font_family
            color: Theme.text_muted
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        ActionButton {
            id: language_switch
            objectName: "language_switch"
            variant: "ghost"
            compact: false
            width: Lang.english ? 108 : 103
            height: 44
            x: parent.width - (page.narrow ? 32 : 48) - width
            y: (parent.height - height) / 2
            // The other language, in its own words.
            text: Lang.english ? "简体中文" : "English"
            onClicked: {
                App.english_ui = !App.english_ui
                App.invoke_interface_language_changed(App.english_ui)
            }
        }
    }

    Item {
        id: column
        objectName: "welcome_column"
        readonly property real natural_height: sub_text.y + sub_text.height
        readonly property real fit_scale: Math.min(page.available_height / natural_height, 1)
        x: page.content_x
        y: page.header_height + 8 + (page.available_height - natural_height * fit_scale) / 2
        width: page.column_width
        height: natural_height
        scale: fit_scale
        transformOrigin: Item.TopLeft

        Rectangle {
            y: 18
            width: 6
            height: 6
            radius: 3
            color: Theme.accent
        }
        Text {
            objectName: "eyebrow"
            x: 14
            y: 12
            width: parent.width - 14
            text: "VOICE CONNECTS US"
            font.pixelSize: 12
            font.letterSpacing: 1.5
            font.family: "Consolas"
            lineHeight: 18
            lineHeightMode: Text.FixedHeight
            color: Theme.accent_strong
        }
        Text {
            id: line_one
            objectName: "headline_one"
            y: 44
            width: parent.width
            text: Lang.english ? "Different languages." : "语言不同，"
            font.pixelSize: page.headline_size
            font.weight: Font.Medium
            font.letterSpacing: -1.5
            font.family: App.ui_font_family
            lineHeight: 1.3 * page.headline_size
            lineHeightMode: Text.FixedHeight
            wrapMode: Text.Wrap
            color: Theme.text
        }
        Text {
            id: line_two
            objectName: "headline_two"
            y: line_one.y + line_one.height
            width: parent.width
            text: Lang.english ? "One conversation." : "对话依然自然。"
            font: line_one.font
            lineHeight: line_one.lineHeight
            lineHeightMode: Text.FixedHeight
            wrapMode: Text.Wrap
            color: Theme.accent
        }
        Text {
            id: sub_text
            objectName: "sub_text"
            y: line_two.y + line_two.height + 12
            width: Math.min(parent.width, 410.6)
            text: Lang.english
                  ? "Make every word understood.\nTwo-way translation, from meetings to in-person conversations."
                  : "让每一句话，都被彼此听懂。\n从线上会议到面对面交流，双向翻译随你开口。"
            font.pixelSize: page.height < 900 ? 14 : 16
            font.family: App.ui_font_family
            lineHeight: page.height < 900 ? 23 : 28.8
            lineHeightMode: Text.FixedHeight
            wrapMode: Text.Wrap
            color: Theme.text_muted
        }
    }

    Rectangle {
        objectName: "card_rule"
        x: page.content_x + page.left_width
        y: page.header_height + 8
        width: 1
        height: page.available_height
        color: Theme.border
    }

    SignInPageCard {
        id: card
        readonly property real fit_scale: Math.min(page.available_height / implicitHeight, 1)
        x: page.content_x + page.left_width + page.card_padding
        y: page.header_height + 8 + (page.available_height - implicitHeight * fit_scale) / 2
        width: page.card_width
        scale: fit_scale
        transformOrigin: Item.TopLeft
    }
}
