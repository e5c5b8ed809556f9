import QtQuick
import Velsor.Native
import Velsor.Ui

// The sign-in card's verification code row: the code box and the send button, which counts
// down to the next send.
Item {
    id: row

    // The sign-in card it belongs to: its palette and its state.
    required property Item sign_in_card
    readonly property alias code_field: code_field
    readonly property alias send_button: send_button
    // Whether the keyboard in the code box was handed there by a press of Send code whose code
    // has not come yet.
    property bool awaits_code: false

    objectName: "code_row"
    width: parent.width
    height: 78.4
    BrandText {
        objectName: "code_label"
        text: Lang.t("验证码", "Verification code")
        font_size: 14
        strong: true
    }
    ShowcaseInputBox {
        id: code_field
        objectName: "page_sms_code"
        y: 30.4
        width: parent.width - send_button.width - 8
        available: sign_in_card.sms_boxes_enabled
        unavailable_reason: sign_in_card.wait_reason
        read_only: App.sms_busy
        label: Lang.t("验证码", "Verification code")
        // The person waits here while the code is sent or checked: the reader hears on what,
        // and after a failure why.
        note: App.sms_busy || sign_in_card.status_failure ? sign_in_card.status_text : ""
        placeholder: Lang.t("6 位验证码", "6-digit code")
        Binding on text {
            value: App.sms_code
        }
        onEdited: text => App.edit_sign_in_field(SignInField.SmsCode, text)
        onHas_focusChanged: if (!has_focus) row.awaits_code = false
        // A second Return that comes as the keyboard is handed here belongs to the press before.
        onAccepted: if (!sign_in_card.just_handed_to(code_field)) sign_in_card.sign_in_with_code()
    }
    ShowcaseButton {
        id: send_button
        objectName: "page_send_button"
        x: parent.width - width
        y: 30.4
        width: sign_in_card.countdown ? 120 : Lang.english ? 94 : 96
        height: 48
        available: sign_in_card.sms_enabled && !sign_in_card.countdown
        unavailable_reason: sign_in_card.wait_reason
        label: sign_in_card.countdown ? App.sms_resend_seconds + Lang.t("秒后重发", "s to resend")
                              : Lang.t("获取验证码", "Send code")
        foreground: "#234e9e"
        strong: true
        fill: "#f8fafc"
        hover_fill: "#edf3ff"
        border_color: sign_in_card.rule_colour
        border_width: 1
        // From the keyboard the code box takes the keys once a code is asked for: the code
        // comes next, and the send makes this button unavailable (the countdown keeps it so)
        // while the box only turns read-only. A number the press refuses is corrected in its
        // own box, so the keyboard goes there instead; a press refused for another reason
        // keeps the keyboard, to press again.
        onClicked: {
            const from_keyboard = focused
            row.awaits_code = false
            sign_in_card.send_code()
            if (!from_keyboard || (App.sign_in_code_unsent && !App.sign_in_number_refused))
                return
            const landing = App.sign_in_number_refused ? sign_in_card.number_field : code_field
            landing.input.forceActiveFocus(Qt.TabFocusReason)
            row.awaits_code = landing === code_field
        }
    }
    // A request that ends without a code hands the keyboard back from the code box, where no
    // code will come: to the number when the message refuses it, else to Send code.
    Connections {
        target: App
        function onSign_in_code_unsentChanged() {
            if (!App.sign_in_code_unsent || !row.awaits_code)
                return
            row.awaits_code = false
            if (App.sign_in_number_refused)
                sign_in_card.number_field.input.forceActiveFocus(Qt.TabFocusReason)
            else if (send_button.available && send_button.enabled)
                send_button.take_keyboard()
        }
    }
}
