import QtQuick
import Velsor.Native
import Velsor.Ui

// The muted note under the sign-in dialog's Google button: where the browser sign-in happens,
// or that linking leaves the account alone; a pending account message takes its place.
Text {
    property int mode: SignInMode.SignIn

    objectName: "google_note"
    text: App.account_notice !== "" ? App.account_notice
        : mode === SignInMode.LinkGoogle
        ? Lang.t("绑定不会退出当前账号；取消或失败不会改动账号",
                 "Linking never signs you out; cancelling or failing leaves the account unchanged")
        : Lang.t("将在系统浏览器中安全登录；Velsor 不获取你的 Google 密码",
                 "Sign-in opens in your system browser; Velsor never sees your Google password")
    font.pixelSize: Theme.text_size_xs
    font.family: App.ui_font_family
    wrapMode: Text.Wrap
    color: Theme.text_muted
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
