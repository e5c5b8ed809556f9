import QtQuick
import Velsor.Native
import Velsor.Ui

// The voice creation layer: the dimmed backdrop over the whole window (a click on it closes the
// form), and the form centred on it, at most 680 × 580 and at least 24 px from every edge. It
// feeds the form from the window, carries the form's edits back at once and turns its requests
// into the window's actions.
Rectangle {
    id: host

    readonly property alias form: form

    objectName: "voice_creation_host"
    color: Theme.scrim

    MouseArea {
        objectName: "dismiss_area"
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onClicked: App.show_voice_panel(VoicePanel.Creation, false)
        onWheel: wheel => wheel.accepted = true
    }

    VoiceCreationForm {
        id: form
        objectName: "voice_creation_form"
        width: Math.min(host.width - 48, 680)
        height: Math.min(host.height - 48, 580)
        x: (host.width - width) / 2
        y: (host.height - height) / 2

        doubao_selected: !App.voice_provider_qwen
        busy: App.voice_creation_busy
        translating: App.translating
        reference_playable: App.reference_playable
        creation_state: App.voice_creation_state
        training_state: App.voice_training_state
        status_text: App.voice_creation_status_text
        display_name: App.voice_slot_id
        target_id: App.voice_name
        reference_text: App.voice_reference_text
        audio_english: App.voice_audio_english
        use_custom_name: App.voice_use_existing_slot
        allow_retrain: App.voice_allow_retrain
        preview_text: App.voice_preview_text

        onDisplay_name_edited: text => App.edit_voice_text(VoiceText.SlotId, text)
        onTarget_id_edited: text => App.edit_voice_text(VoiceText.Name, text)
        onReference_text_edited: text => App.edit_voice_text(VoiceText.ReferenceText, text)
        onPreview_text_edited: text => App.edit_voice_text(VoiceText.PreviewText, text)
        onAudio_english_chosen: english => App.choose_voice_flag(VoiceFlag.AudioEnglish, english)
        onUse_custom_name_chosen: custom_name => App.choose_voice_flag(VoiceFlag.UseExistingSlot,
                                                                      custom_name)
        onAllow_retrain_toggled: allowed => App.choose_voice_flag(VoiceFlag.AllowRetrain, allowed)

        onClose: App.show_voice_panel(VoicePanel.Creation, false)
        onInputs_changed: App.invoke_voice_form_provider_changed()
        onQuery_training_status: App.invoke_voice_creation_poll()
        onCreate: App.invoke_create_voice()
        // The library lies open beneath on the form's provider (they share the provider flag):
        // leaving the reference page shows it, and its list is rebuilt for the new voice.
        onView_voice_library: {
            App.show_voice_panel(VoicePanel.Reference, false)
            App.invoke_voice_library_idle()
        }
    }
}
