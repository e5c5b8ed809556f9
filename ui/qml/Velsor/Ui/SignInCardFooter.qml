import QtQuick
import Velsor.Native
import Velsor.Ui

// The sign-in card's footer under its rule: the shield and how the sign-in is secured.
Item {
    // The sign-in card it belongs to: its palette and its state.
    required property Item sign_in_card

    objectName: "card_footer"
    width: parent.width
    height: footer_text.height + 17
    DividerLine {
        width: parent.width
        color: sign_in_card.rule_colour
    }
    LineIcon {
        objectName: "footer_icon"
        y: 19
        width: 16
        height: 16
        icon: "shield"
    }
    BrandText {
        id: footer_text
        x: 24
        y: 17
        width: parent.width - 24
        text: Lang.t("安全登录 · Google 或手机验证码", "Secure sign-in · Google or phone verification")
        font_size: 12
        wrap: "word-wrap"
        color: sign_in_card.muted_ink
    }
}
