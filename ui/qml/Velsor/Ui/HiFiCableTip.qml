import QtQuick
import Velsor.Native
import Velsor.Ui

// The invitation to add the optional Hi-Fi Cable while the meeting bus is missing: a full-width
// link under the title row that opens the audio set-up at its step 3, and publishes its window
// rectangle as the set-up guide's slot 3.
ActionButton {
    id: tip

    required property RootState root_state

    readonly property int guide_slot: 3
    readonly property int audio_setup_step: 3
    readonly property real row_height: 36

    objectName: "hifi_cable_tip"
    variant: "link"
    compact: false
    label_inset: 10
    text: Lang.t("为了更好的体验，建议安装 Hi-Fi Cable（可跳过）",
                 "For a better experience, install Hi-Fi Cable (optional)")
    onClicked: App.open_audio_setup(audio_setup_step)

    WindowAnchor {
        target: tip
        onMoved: (window_x, window_y, width) => tip.root_state.register_step_anchor(
                     tip.guide_slot, window_x, window_y, width, tip.row_height)
    }
}
