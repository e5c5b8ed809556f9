import QtQuick
import Velsor.Native
import Velsor.Ui

// The sign-in card's phone number row: the calling code and the number, both following the
// window's values.
Item {
    // The sign-in card it belongs to: its palette and its state.
    required property Item sign_in_card
    readonly property alias number_field: number_field

    objectName: "phone_row"
    width: parent.width
    height: 78.4
    BrandText {
        objectName: "phone_label"
        text: Lang.t("手机号", "Phone number")
        font_size: 14
        strong: true
    }
    ShowcaseInputBox {
        objectName: "page_country_code"
        y: 30.4
        width: 80
        available: sign_in_card.sms_boxes_enabled
        unavailable_reason: sign_in_card.wait_reason
        read_only: App.sms_busy
        label: Lang.t("国家或地区区号", "Country calling code")
        // Follows the window's value also after the user typed (two-way).
        Binding on text {
            value: App.phone_country_code
        }
        onEdited: text => App.edit_sign_in_field(SignInField.CountryCode, text)
    }
    ShowcaseInputBox {
        id: number_field
        objectName: "page_phone_number"
        x: 88
        y: 30.4
        width: parent.width - 88
        available: sign_in_card.sms_boxes_enabled
        unavailable_reason: sign_in_card.wait_reason
        read_only: App.sms_busy
        label: Lang.t("手机号", "Phone number")
        placeholder: Lang.t("请输入手机号", "Enter phone number")
        Binding on text {
            value: App.phone_number
        }
        onEdited: text => App.edit_sign_in_field(SignInField.PhoneNumber, text)
    }
}
