import QtQuick
import Velsor.Native

// The card at the top of the account page: who is signed in (the account's line and its sign-in
// methods) or, signed out, an invitation to sign in, beside a round user badge. Information only.
Rectangle {
    id: card

    property bool signed_in: false
    property string account_title: ""
    // As the application stores it; shown in the interface language.
    property string sign_in_methods_text: ""

    readonly property real section_height: Math.max(description_label.height + 56, 80)

    height: section_height
    radius: 12
    color: Theme.background
    border.width: 1
    border.color: Theme.border

    Rectangle {
        objectName: "icon_disc"
        x: 16
        y: (card.height - 44) * 0.5
        width: 44
        height: 44
        radius: 22
        color: Theme.accent_soft

        SymbolIcon {
            x: 11
            y: 11
            width: 22
            height: 22
            icon: "user"
            color: Theme.accent
        }
    }

    TextLabel {
        objectName: "title"
        x: 74
        y: 16
        width: Math.max(card.width - 90, 0)
        height: 24
        text: card.signed_in ? card.account_title : Lang.t("尚未登录", "Not signed in")
        font_size: 20
        font_weight: Font.DemiBold
        color: Theme.text
        overflow: "elide"
    }

    TextLabel {
        id: description_label
        objectName: "description"
        x: 74
        y: 44
        width: Math.max(card.width - 90, 0)
        height: implicitHeight
        text: card.signed_in ? card.sign_in_methods_text
                             : Lang.t("使用 Google 或手机号登录，管理账号和余额。",
                                      "Sign in with Google or your phone to manage your account and balance.")
        font_size: 12
        color: Theme.text_muted
        wrap: "word-wrap"
    }
}
