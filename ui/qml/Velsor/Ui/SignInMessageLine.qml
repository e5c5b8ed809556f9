import QtQuick
import Velsor.Native
import Velsor.Ui

// The sign-in dialog's message line: the handlers' message, or while there is none a hint on
// SMS sign-in. A number that belongs to another account is the one message shown in danger red.
Text {
    property int mode: 0

    readonly property int line: DialogRules.sign_in_message_line(App.sign_in_dialog_message,
                                                                  App.sign_in_message_alert,
                                                                  App.sms_sign_in_available, mode)

    objectName: "sign_in_message_line"
    text: {
        switch (line) {
        case DialogRules.PhoneTakenLine:
        case DialogRules.HandlerMessageLine:
            return App.sign_in_dialog_message
        case DialogRules.SmsUnavailableLine:
            return Lang.t("短信登录暂不可用", "SMS sign-in is unavailable")
        case DialogRules.LinkCodeHintLine:
            return Lang.t("将向该手机号发送绑定验证码", "A linking code will be sent to this phone number")
        default:
            return Lang.t("验证码短信可能产生运营商费用", "The SMS code may incur carrier charges")
        }
    }
    font.pixelSize: Theme.text_size_xs
    font.family: App.ui_font_family
    wrapMode: Text.Wrap
    color: line === DialogRules.PhoneTakenLine ? Theme.danger : Theme.text_muted
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
