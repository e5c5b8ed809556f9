import QtQuick
import Velsor.Native
import Velsor.Ui

// The voice manager's layer: the dimmed window, a click outside the card closing the manager,
// and the library panel centred at most 680 × 580 with 24 px of the window left on every side.
// It feeds the panel the window's voice manager values and turns the panel's requests into
// window writes and callbacks.
Item {
    id: host

    readonly property alias panel: panel

    Rectangle {
        objectName: "voice_library_backdrop"
        anchors.fill: parent
        color: Theme.scrim

        BackdropDismissArea {
            objectName: "voice_library_dismiss"
            onDismissed: App.show_voice_panel(VoicePanel.Manager, false)
        }

        VoiceLibraryPanel {
            id: panel
            objectName: "voice_library_panel"
            panel_width: Math.min(host.width - 48, 680)
            panel_height: Math.min(host.height - 48, 580)
            x: (host.width - panel_width) / 2
            y: (host.height - panel_height) / 2
            width: panel_width
            height: panel_height
            provider_is_doubao: !App.voice_provider_qwen
            voice_query_running: App.saved_voice_selected
            voice_library_key_set: App.saved_voices_loading
            voice_manager_notice: App.voice_manager_notice
            saved_voices: App.saved_voices
            voice_manager_state: App.voice_manager_state
            reference_page_open: App.reference_page_open
            translating: App.translating
            // Linked both ways with the window's query choice and text: the Binding elements
            // follow the window also after the panel wrote its own value.
            Binding on query_option {
                value: App.voice_prefix_option
            }
            Binding on query_text {
                value: App.voice_name_prefix
            }
            onQuery_optionChanged: if (App.voice_prefix_option !== query_option)
                                       App.choose_voice_flag(VoiceFlag.PrefixQuery, query_option)
            onQuery_textChanged: if (App.voice_name_prefix !== query_text)
                                     App.edit_voice_text(VoiceText.NamePrefix, query_text)

            onClose: App.show_voice_panel(VoicePanel.Manager, false)
            onPrepare_reference: App.show_voice_panel(VoicePanel.Reference, true)
            onSelect_voice: (voice_id, confirmed) => App.invoke_select_saved_voice(voice_id, confirmed)
            onQuery_voice: App.invoke_query_voices()
        }
    }
}
