import QtQuick
import Velsor.Native
import Velsor.Ui

// The live panel's way into the system's sound settings while the audio set-up reports a
// problem: a full-width link over the heading, dimmed and inert while the audio is being
// prepared.
ActionButton {
    objectName: "audio_settings_hint"
    variant: "link"
    compact: false
    label_inset: 10
    enabled: !App.audio_preparing
    // One press, one settings window: a second press as by one unsure the first took opens no
    // second one.
    single_press: true
    text: Lang.t("检查 Windows 声音设置", "Check Windows audio settings")
    onClicked: App.invoke_open_sound_settings()
}
