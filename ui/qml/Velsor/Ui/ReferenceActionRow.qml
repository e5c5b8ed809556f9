import QtQuick
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// The reference audio page's three actions in equal cells: choose a WAV file, record (or stop,
// or record again) and preview the original.
Row {
    id: action_row

    // The reference audio page it acts for.
    required property Item reference_page
    readonly property alias choose_button: choose_button
    readonly property alias record_button: record_button
    readonly property alias preview_button: preview_button

    objectName: "action_row"
    Layout.fillWidth: true
    Layout.preferredHeight: 36
    spacing: 8

    // Three equal cells, none narrower than 80 px.
    readonly property real cell_width: Math.max((width - 2 * spacing) / 3, 80)

    ActionButton {
        id: choose_button
        objectName: "choose_button"
        width: action_row.cell_width
        height: 36
        compact: false
        variant: "secondary"
        enabled: reference_page.choose_enabled
        available: reference_page.actions_available
        text: Lang.t("选择 WAV 文件", "Choose WAV file")
        onFocusedChanged: if (focused) reference_page.focused_button = ReferencePageRules.Choose
        onClicked: reference_page.choose_file()
    }
    ActionButton {
        id: record_button
        objectName: "record_button"
        // A second press right after the first (a person unsure it took) would stop the recording
        // that just began, or start one over the take just kept.
        single_press: true
        width: action_row.cell_width
        height: 36
        compact: false
        variant: "secondary"
        enabled: reference_page.record_enabled
        available: reference_page.actions_available
        text: {
            switch (ReferencePageRules.record_caption_of(reference_page.recording, reference_page.playable)) {
            case ReferencePageRules.StopRecording: return Lang.t("停止录制", "Stop recording")
            case ReferencePageRules.RecordAgain: return Lang.t("重新录制", "Record again")
            default: return Lang.t("开始录制", "Start recording")
            }
        }
        onFocusedChanged: if (focused) reference_page.focused_button = ReferencePageRules.Record
        onClicked: reference_page.toggle_recording()
    }
    ActionButton {
        id: preview_button
        objectName: "preview_button"
        // The take starts playing a moment after the press: a second press right after the
        // first would stop it as it began.
        single_press: true
        width: action_row.cell_width
        height: 36
        compact: false
        variant: "secondary"
        enabled: reference_page.preview_enabled
        available: reference_page.actions_available
        text: reference_page.previewing ? Lang.t("停止试听", "Stop preview")
                              : Lang.t("原音试听", "Preview original")
        onFocusedChanged: if (focused) reference_page.focused_button = ReferencePageRules.Preview
        onClicked: reference_page.toggle_preview()
    }
}
