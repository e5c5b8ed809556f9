import QtQuick
import Velsor.Native
import Velsor.Ui

// The sign-in card's rule between Google and the phone sign-in, with its label in the middle.
Row {
    // The sign-in card it belongs to: its palette and its state.
    required property Item sign_in_card

    objectName: "phone_divider"
    width: parent.width
    height: 19.2
    spacing: 8
    DividerLine {
        y: 9
        width: (parent.width - divider_text.width) / 2 - 8
        color: sign_in_card.rule_colour
    }
    BrandText {
        id: divider_text
        width: implicitWidth
        height: parent.height
        text: Lang.t("或使用手机号", "or use your phone")
        font_size: 12
        vertical_alignment: "center"
        color: sign_in_card.muted_ink
    }
    DividerLine {
        y: 9
        width: (parent.width - divider_text.width) / 2 - 8
        color: sign_in_card.rule_colour
    }
}
