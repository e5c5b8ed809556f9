import QtQuick
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// A labelled rule opening the sign-in dialog's phone rows: the label keeps its one-line width
// and the two lines share what is left.
RowLayout {
    property int mode: SignInMode.SignIn

    objectName: "phone_divider"
    spacing: 8

    Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: 1
        color: Theme.border
    }
    Text {
        objectName: "phone_divider_label"
        Layout.preferredHeight: 18
        text: mode === SignInMode.LinkPhone ? Lang.t("输入要绑定的手机号", "Phone number to link")
                         : Lang.t("或使用手机号登录", "Or sign in with a phone number")
        font.pixelSize: Theme.text_size_xs
        font.family: App.ui_font_family
        verticalAlignment: Text.AlignVCenter
        color: Theme.text_muted
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: 1
        color: Theme.border
    }
}
