import QtQuick
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// The sign-in dialog's card: sign in (mode 0), link a Google account (1) or link a phone number
// (2, and any other value keeps every row under the phone-linking title). Google rows show off
// mode 2, phone and SMS rows off mode 1; the cancel button is always last, at the bottom.
Item {
    id: dialog

    readonly property int mode: App.sign_in_dialog_mode
    readonly property bool google_rows: mode !== SignInMode.LinkPhone
    readonly property bool phone_rows: mode !== SignInMode.LinkGoogle
    readonly property bool google_waiting: mode === SignInMode.LinkGoogle ? App.google_link_pending
                                                      : App.google_sign_in_pending
    readonly property bool google_busy: App.google_sign_in_pending || App.google_link_pending
    readonly property bool sms_usable: App.sms_sign_in_available && !App.sms_busy && !google_busy
    readonly property alias card: card
    // Whether the keyboard in the code box was handed there by a press of Send code whose code
    // has not come yet.
    property bool awaits_code: false

    objectName: "sign_in_dialog"

    readonly property real card_height: 620
    readonly property real card_padding: 28
    // The least room kept between the card and the window's top and bottom edges.
    readonly property real window_margin: 16

    Rectangle {
        id: card
        objectName: "sign_in_card_frame"
        x: (dialog.width - width) / 2
        y: (dialog.height - height) / 2
        width: 450
        // In a window lower than the card (a small or scaled screen) the card gives way to the
        // window and its rows scroll, following the keyboard, rather than its title and its
        // Cancel button lying beyond the window's edges.
        height: Math.max(Math.min(dialog.card_height, dialog.height - 2 * dialog.window_margin), 0)
        radius: 16
        color: Theme.surface
        border.width: 1
        border.color: Theme.border
        Accessible.role: Accessible.Dialog
        Accessible.name: title_text.text

        Flickable {
            id: rows_area
            objectName: "rows_area"
            anchors.fill: parent
            clip: true
            contentWidth: width
            contentHeight: Math.max(height, rows.implicitHeight + 2 * dialog.card_padding)
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentHeight > height
            WheelScroll { area: rows_area }
            FocusScroll { area: rows_area }

            ColumnLayout {
                id: rows
                objectName: "rows"
                x: dialog.card_padding
                y: dialog.card_padding
                width: rows_area.width - 2 * dialog.card_padding
                height: rows_area.contentHeight - 2 * dialog.card_padding
                spacing: 11

                RowLayout {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 38
                    spacing: 10
                    Image {
                        objectName: "logo"
                        Layout.preferredWidth: 38
                        Layout.preferredHeight: 38
                        sourceSize: Qt.size(76, 76)
                        source: "image://icon/app_icon"
                        smooth: true
                        Accessible.role: Accessible.Graphic
                    }
                    Text {
                        objectName: "brand"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 38
                        text: "Velsor"
                        font.pixelSize: Theme.text_size_xl
                        font.weight: Font.Bold
                        font.family: App.ui_font_family
                        color: Theme.text
                        verticalAlignment: Text.AlignVCenter
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
                Text {
                    id: title_text
                    objectName: "title"
                    Layout.fillWidth: true
                    text: dialog.mode === SignInMode.SignIn ? Lang.t("欢迎使用 Velsor", "Welcome to Velsor")
                        : dialog.mode === SignInMode.LinkGoogle ? Lang.t("绑定 Google 账号", "Link Google account")
                        : Lang.t("绑定手机号", "Link phone number")
                    font.pixelSize: Theme.text_size_xl
                    font.weight: Font.Bold
                    font.family: App.ui_font_family
                    color: Theme.text
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Text {
                    objectName: "subtitle"
                    Layout.fillWidth: true
                    text: dialog.mode === SignInMode.SignIn
                          ? Lang.t("登录后进入会议翻译与会场口译",
                                   "Sign in for meeting translation and venue interpretation")
                          : dialog.mode === SignInMode.LinkGoogle
                          ? Lang.t("将 Google 账号绑定到当前 Velsor 账号，保留余额、权益和历史",
                                   "Link a Google account to the current Velsor account; balance, entitlements and history stay")
                          : Lang.t("将手机号绑定到当前 Velsor 账号，保留余额、权益和历史",
                                   "Link a phone number to the current Velsor account; balance, entitlements and history stay")
                    font.pixelSize: Theme.text_size_sm
                    font.family: App.ui_font_family
                    wrapMode: Text.Wrap
                    color: Theme.text_muted
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                ActionButton {
                    objectName: "google_button"
                    visible: dialog.google_rows
                    Layout.fillWidth: true
                    Layout.preferredHeight: 42
                    variant: "primary"
                    compact: false
                    enabled: App.google_sign_in_available
                    // Waiting on the browser (or a code), it cannot act but keeps the keyboard that
                    // pressed it, where a disabled button would drop it on the dialog's face.
                    available: !dialog.google_busy && !App.sms_busy
                    text: dialog.google_waiting
                          ? Lang.t("正在等待浏览器授权…", "Waiting for browser authorization…")
                          : dialog.mode === SignInMode.LinkGoogle ? Lang.t("使用 Google 账号绑定", "Link with Google")
                          : Lang.t("使用 Google 账号继续", "Continue with Google")
                    onClicked: dialog.mode === SignInMode.LinkGoogle ? App.invoke_link_google() : App.invoke_sign_in_with_google()
                }
                GoogleSignInNote {
                    visible: dialog.google_rows
                    Layout.fillWidth: true
                    mode: dialog.mode
                }
                PhoneSectionDivider {
                    visible: dialog.phone_rows
                    Layout.fillWidth: true
                    Layout.preferredHeight: 18
                    mode: dialog.mode
                }
                PhoneNumberRow {
                    id: phone_row
                    visible: dialog.phone_rows
                    Layout.fillWidth: true
                    Layout.preferredHeight: 38
                    read_only: App.sms_busy || !App.sms_sign_in_available
                }
                ActionButton {
                    id: send_code_button
                    objectName: "send_code_button"
                    visible: dialog.phone_rows
                    Layout.fillWidth: true
                    Layout.preferredHeight: 38
                    variant: "secondary"
                    compact: false
                    enabled: dialog.sms_usable && App.sms_resend_seconds <= 0
                    text: App.sms_resend_seconds <= 0 ? Lang.t("获取验证码", "Send code")
                          : Lang.t("重新获取", "Resend") + " (" + App.sms_resend_seconds + "s)"
                    onClicked: {
                        // The code comes next: the keyboard goes on to its field instead of being
                        // lost with the button, which the countdown disables. A number the press
                        // refuses is corrected in its own box, so the keyboard goes there instead;
                        // a press refused for another reason keeps the keyboard, to press again.
                        const from_keyboard = focused
                        dialog.awaits_code = false
                        dialog.mode === SignInMode.LinkPhone ? App.invoke_send_link_sms_code() : App.invoke_send_sms_code()
                        if (!from_keyboard || (App.sign_in_code_unsent && !App.sign_in_number_refused))
                            return
                        (App.sign_in_number_refused ? phone_row.number_field : sms_code_field).focus_input()
                        dialog.awaits_code = !App.sign_in_number_refused
                    }
                }
                TextField {
                    id: sms_code_field
                    objectName: "sms_code_field"
                    visible: dialog.phone_rows
                    Layout.fillWidth: true
                    Layout.preferredHeight: 38
                    placeholder: Lang.t("6 位验证码", "6-digit code")
                    accessible_label: placeholder
                    read_only: App.sms_busy || !App.sms_sign_in_available
                    // Follows the window's value also after the user typed (two-way).
                    Binding on text {
                        value: App.sms_code
                    }
                    onEdited: text => App.edit_sign_in_field(SignInField.SmsCode, text)
                    onHas_focusChanged: if (!has_focus) dialog.awaits_code = false
                }
                ActionButton {
                    objectName: "confirm_button"
                    visible: dialog.phone_rows
                    Layout.fillWidth: true
                    Layout.preferredHeight: 42
                    variant: "primary"
                    compact: false
                    enabled: dialog.sms_usable
                    text: dialog.mode === SignInMode.LinkPhone
                          ? (App.sms_busy ? Lang.t("正在绑定…", "Linking…") : Lang.t("确认绑定", "Confirm link"))
                          : (App.sms_busy ? Lang.t("正在验证…", "Verifying…") : Lang.t("登录", "Sign in"))
                    onClicked: {
                        // The check disables the button: the keyboard waits in the code box, which
                        // turns read-only meanwhile and takes typing again after a refused code.
                        if (focused)
                            sms_code_field.focus_input()
                        dialog.mode === SignInMode.LinkPhone ? App.invoke_verify_link_sms_code() : App.invoke_verify_sms_code()
                    }
                }
                SignInMessageLine {
                    visible: dialog.phone_rows
                    Layout.fillWidth: true
                    mode: dialog.mode
                }
                Item {
                    objectName: "filler"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                }
                // At the right end of the row, 80 wide.
                ActionButton {
                    objectName: "cancel_button"
                    Layout.alignment: Qt.AlignRight
                    Layout.preferredWidth: 80
                    Layout.minimumWidth: 80
                    Layout.maximumWidth: 80
                    Layout.preferredHeight: 36
                    variant: "secondary"
                    compact: false
                    text: Lang.t("取消", "Cancel")
                    onClicked: App.dismiss_sign_in()
                }
            }
        }

        OverlayScrollBar {
            objectName: "rows_scroll_bar"
            host_width: card.width
            host_height: card.height
            visible_height: rows_area.height - 2 * card.radius
            content_height: rows_area.contentHeight - 2 * card.radius
            overflow: rows_area.contentHeight > rows_area.height
            Binding on offset {
                value: -rows_area.contentY
            }
            onScrolled: rows_area.contentY = -offset
        }
    }

    // A request that ends without a code hands the keyboard back from the code box, where no
    // code will come: to the number when the message refuses it, else to Send code.
    Connections {
        target: App
        function onSign_in_code_unsentChanged() {
            if (!App.sign_in_code_unsent || !dialog.awaits_code)
                return
            dialog.awaits_code = false
            if (App.sign_in_number_refused)
                phone_row.number_field.focus_input()
            else if (send_code_button.enabled)
                send_code_button.take_focus()
        }
    }
}
