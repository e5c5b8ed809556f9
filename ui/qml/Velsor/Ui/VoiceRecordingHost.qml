import QtQuick
import Velsor.Native
import Velsor.Ui

// The window's layer for the reference audio page: the dimmed backdrop, whose click closes the
// page, and the page's card centred on it, at most 680 × 580 and 24 px inside the window. It
// feeds the card from the window and turns the card's actions into window actions.
Rectangle {
    id: host

    readonly property alias flow: flow

    objectName: "voice_recording_host"
    color: Theme.scrim

    MouseArea {
        objectName: "dismiss_area"
        anchors.fill: parent
        hoverEnabled: true
        onWheel: wheel => wheel.accepted = true
        onClicked: App.show_voice_panel(VoicePanel.Reference, false)
    }

    VoiceRecordingFlow {
        id: flow
        objectName: "voice_recording_flow"
        width: Math.max(Math.min(host.width - 48, 680), 0)
        height: Math.max(Math.min(host.height - 48, 580), 0)
        x: (host.width - width) / 2
        y: (host.height - height) / 2
        doubao_selected: !App.voice_provider_qwen
        translating: App.translating
        job_active: App.reference_job_active
        recording: App.reference_playback_active
        previewing: App.reference_busy
        playable: App.reference_playable
        microphone_available: App.speak_available
        creation_busy: App.voice_creation_busy
        creation_open: App.voice_creation_running
        status_code: App.reference_status_code
        reading_text: App.reading_script_text
        file_text: App.reference_file_text
        detail_text: App.reference_detail_text
        duration_text: App.reference_duration_text
        level: App.reference_level
        onClose_requested: App.show_voice_panel(VoicePanel.Reference, false)
        onCopy_reading_text: App.invoke_copy_text(App.reading_script_text)
        onChoose_file: App.invoke_choose_reference_file()
        onToggle_recording: App.invoke_toggle_reference_recording()
        onToggle_preview: App.invoke_play_reference()
        onContinue_to_creation: App.show_voice_panel(VoicePanel.Creation, true)
    }
}
