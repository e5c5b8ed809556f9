import QtQuick
import Velsor.Native
import Velsor.Ui

// The sign-in card of the full page: Google in the system browser, or a phone number and an
// SMS code, then the carrier note, the status line, the cancel row and the security footer.
// A running sign-in of either kind, or the start-up account check, disables every action.
Item {
    id: card

    readonly property bool busy: App.google_sign_in_pending || App.sms_busy || App.restoring_session
    readonly property bool google_enabled: App.google_sign_in_available && !busy
    readonly property bool sms_enabled: App.sms_sign_in_available && !busy
    readonly property bool countdown: App.sms_resend_seconds > 0
    readonly property string account_notice: RuntimeTextGlobal.tr(App.account_notice)
    readonly property string sign_in_message: RuntimeTextGlobal.tr(App.sign_in_dialog_message)
    readonly property string status_text: sign_in_message !== "" ? sign_in_message : account_notice
    readonly property alias google_button: google_button
    readonly property alias send_button: send_button
    readonly property alias sign_in_button: sign_in_button
    readonly property alias cancel_button: cancel_button
    readonly property alias code_field: code_field

    function continue_with_google() {
        App.sign_in_dialog_message = ""
        App.invoke_sign_in_with_google()
    }
    function send_code() {
        App.account_notice = ""
        App.invoke_send_sms_code()
    }
    function sign_in_with_code() {
        App.account_notice = ""
        App.invoke_verify_sms_code()
    }

    objectName: "sign_in_card"
    implicitHeight: content.implicitHeight

    Column {
        id: content
        width: card.width
        spacing: 0

        Text {
            objectName: "card_eyebrow"
            width: parent.width
            text: "YOUR NEXT CONVERSATION"
            font.pixelSize: 12
            font.letterSpacing: 2
            font.family: "Consolas"
            lineHeight: 18
            lineHeightMode: Text.FixedHeight
            color: Theme.text_muted
        }
        Item { width: 1; height: 12 }
        Text {
            objectName: "card_heading"
            width: parent.width
            text: Lang.t("欢迎使用 Velsor", "Welcome to Velsor")
            font.pixelSize: 32
            font.weight: Font.Medium
            font.letterSpacing: -0.8
            font.family: App.ui_font_family
            lineHeight: 44.8
            lineHeightMode: Text.FixedHeight
            color: Theme.text
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Item { width: 1; height: 8 }
        Text {
            objectName: "card_subheading"
            width: parent.width
            text: Lang.t("登录，开启跨语言对话。", "Sign in. Start a conversation.")
            font.pixelSize: 16
            font.family: App.ui_font_family
            wrapMode: Text.Wrap
            color: Theme.text_muted
        }
        Item { width: 1; height: 20 }
        ActionButton {
            id: google_button
            objectName: "page_google_button"
            variant: "secondary"
            compact: false
            font_size: 16
            width: parent.width
            height: 56
            enabled: card.google_enabled
            text: Lang.t("使用 Google 账号继续", "Continue with Google")
            onClicked: card.continue_with_google()
        }
        Item { width: 1; height: 12 }
        Item {
            width: parent.width
            height: browser_note.height
            SymbolIcon {
                y: 2
                width: 16
                height: 16
                icon: "shield"
            }
            Text {
                id: browser_note
                objectName: "browser_note"
                x: 24
                width: parent.width - 24
                text: Lang.t("将在系统浏览器中安全登录，Velsor 不获取你的 Google 密码。",
                             "Sign in securely in your system browser. Velsor never receives your Google password.")
                font.pixelSize: 12
                font.family: App.ui_font_family
                wrapMode: Text.Wrap
                color: Theme.text_muted
            }
        }
        Item { width: 1; height: 16 }
        Item {
            objectName: "phone_divider"
            width: parent.width
            height: 19.2
            Rectangle {
                y: 9
                width: (parent.width - divider_text.implicitWidth) / 2 - 8
                height: 1
                color: Theme.border
            }
            Text {
                id: divider_text
                anchors.horizontalCenter: parent.horizontalCenter
                height: parent.height
                text: Lang.t("或使用手机号", "or use your phone")
                font.pixelSize: 12
                font.family: App.ui_font_family
                verticalAlignment: Text.AlignVCenter
                color: Theme.text_muted
            }
            Rectangle {
                x: parent.width - width
                y: 9
                width: (parent.width - divider_text.implicitWidth) / 2 - 8
                height: 1
                color: Theme.border
            }
        }
        Item { width: 1; height: 16 }
        Text {
            objectName: "phone_label"
            text: Lang.t("手机号", "Phone number")
            font.pixelSize: 14
            font.weight: Font.Medium
            font.family: App.ui_font_family
            color: Theme.text
        }
        Item { width: 1; height: 10 }
        Item {
            width: parent.width
            height: 48
            TextField {
                objectName: "page_country_code"
                width: 80
                height: 48
                accessible_label: Lang.t("国家或地区区号", "Country calling code")
                read_only: !card.sms_enabled
                // Follows the window's value also after the user typed (two-way).
                Binding on text {
                    value: App.phone_country_code
                }
                onEdited: text => App.phone_country_code = text
            }
            TextField {
                objectName: "page_phone_number"
                x: 88
                width: parent.width - 88
                height: 48
                accessible_label: Lang.t("手机号", "Phone number")
                placeholder: Lang.t("请输入手机号", "Enter phone number")
                read_only: !card.sms_enabled
                // Follows the window's value also after the user typed (two-way).
                Binding on text {
                    value: App.phone_number
                }
                onEdited: text => App.phone_number = text
            }
        }
        Item { width: 1; height: 16 }
        Text {
            objectName: "code_label"
            text: Lang.t("验证码", "Verification code")
            font.pixelSize: 14
            font.weight: Font.Medium
            font.family: App.ui_font_family
            color: Theme.text
        }
        Item { width: 1; height: 10 }
        Item {
            width: parent.width
            height: 48
            TextField {
                id: code_field
                objectName: "page_sms_code"
                width: parent.width - send_button.width - 8
                height: 48
                accessible_label: Lang.t("验证码", "Verification code")
                placeholder: Lang.t("6 位验证码", "6-digit code")
                read_only: !card.sms_enabled
                // Follows the window's value also after the user typed (two-way).
                Binding on text {
                    value: App.sms_code
                }
                onEdited: text => App.sms_code = text
                onAccepted: if (card.sms_enabled) card.sign_in_with_code()
            }
            ActionButton {
                id: send_button
                objectName: "page_send_button"
                variant: "secondary"
                compact: false
                x: parent.width - width
                width: card.countdown ? 120 : Lang.english ? 94 : 96
                height: 48
                enabled: card.sms_enabled && !card.countdown
                text: card.countdown ? App.sms_resend_seconds + Lang.t("秒后重发", "s to resend")
                                     : Lang.t("获取验证码", "Send code")
                onClicked: card.send_code()
            }
        }
        Item { width: 1; height: 16 }
        ActionButton {
            id: sign_in_button
            objectName: "page_sign_in_button"
            variant: "primary"
            compact: false
            font_size: 16
            width: parent.width
            height: 50
            enabled: card.sms_enabled
            text: App.sms_busy ? Lang.t("正在验证…", "Verifying…") : Lang.t("登录", "Sign in")
            onClicked: card.sign_in_with_code()
        }
        Item { width: 1; height: 12 }
        Text {
            objectName: "carrier_note"
            width: parent.width
            text: Lang.t("验证码短信可能产生运营商费用", "Your carrier may charge for verification messages.")
            font.pixelSize: 12
            font.family: App.ui_font_family
            wrapMode: Text.Wrap
            color: Theme.text_muted
        }
        Item { width: 1; height: 12 }
        Text {
            objectName: "page_status"
            width: parent.width
            visible: text !== ""
            text: card.status_text
            font.pixelSize: 14
            font.family: App.ui_font_family
            wrapMode: Text.Wrap
            color: Theme.accent_strong
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        ActionButton {
            id: cancel_button
            objectName: "page_cancel_button"
            variant: "ghost"
            compact: false
            width: parent.width
            height: App.google_sign_in_pending || App.sms_busy ? 44 : 0
            visible: height > 0
            text: Lang.t("取消登录", "Cancel sign-in")
            onClicked: App.invoke_cancel_google_sign_in()
        }
        Item { width: 1; height: 12 }
        Item {
            objectName: "footer"
            width: parent.width
            height: footer_text.height + 17
            Rectangle {
                width: parent.width
                height: 1
                color: Theme.border
            }
            SymbolIcon {
                y: 19
                width: 16
                height: 16
                icon: "shield"
            }
            Text {
                id: footer_text
                x: 24
                y: 17
                width: parent.width - 24
                text: Lang.t("安全登录 · Google 或手机验证码", "Secure sign-in · Google or phone verification")
                font.pixelSize: 12
                font.family: App.ui_font_family
                wrapMode: Text.Wrap
                color: Theme.text_muted
            }
        }
    }
}
