import QtQuick
import Velsor.Native
import Velsor.Ui

// "Install Hi-Fi" in the incoming-audio row: a link-style button that opens the audio set-up
// at its step 4, and publishes its window rectangle as the set-up guide's slot 4.
ActionButton {
    id: button

    required property RootState root_state

    readonly property int guide_slot: 4
    readonly property int audio_setup_step: 4
    readonly property real row_height: 51

    objectName: "install_hifi_button"
    variant: "link"
    text: Lang.t("安装 Hi-Fi", "Install Hi-Fi")
    implicitHeight: row_height
    height: row_height
    onClicked: App.open_audio_setup(audio_setup_step)

    WindowAnchor {
        target: button
        onMoved: (window_x, window_y, width) => button.root_state.register_step_anchor(
                     button.guide_slot, window_x, window_y, width, button.row_height)
    }
}
