import QtQuick
import Velsor.Native
import Velsor.Ui

// Who holds the keyboard when a popup opens or closes: each popup's open flag is watched, and
// after the change (never inside it) the popup's key handler takes the focus, or the window's
// own handler gets it back. Closing by a route that hands the focus elsewhere (a device row
// that re-opens the sheet, a voice picker mode above 2, the settings window) leaves it alone.
Item {
    id: handover

    required property RootState root_state

    width: 0
    height: 0
    visible: false

    // The hand-overs asked for and not yet run, by name, oldest first, each once. They run when
    // the event loop turns after the change that asked for them, or before the next key press
    // if it comes first: the display server hands a burst of keys over together, and a key that
    // came with the one that opened a popup belongs to the popup, not to the control beneath it.
    property var due: []
    function after_change(step) {
        if (due.indexOf(step) >= 0)
            return
        due = due.concat([step])
        Qt.callLater(handover.run_due)
    }
    // Runs the hand-overs due so far; one that one of them asks for waits for its own turn.
    function run_due() {
        const steps = due
        due = []
        for (const step of steps)
            handover[step]()
    }

    function device_sheet_changed() {
        const s = root_state
        if (s.device_sheet_open) {
            s.focus_requested("device_sheet")
        } else if (!App.settings_visible && !(s.device_sheet_armed && s.device_sheet_kind !== PickerRules.SettingsForm)) {
            s.focus_requested("window")
        } else if (!App.settings_visible) {
            s.focus_requested("opener")
        }
    }

    function voice_picker_changed() {
        const s = root_state
        if (s.voice_picker_open) {
            s.voice_picker_in_settings = App.settings_visible
                && (App.settings_tab === SettingsTab.AudioDevices
                    || (App.settings_tab === SettingsTab.Translation
                        && VoiceRules.has_voices(App.meeting_service_index)))
            const n = s.row_count(s.voice_picker_rows)
            s.voice_picker_highlight = Math.max(Math.min(s.voice_picker_current, n - 1), 0)
            s.voice_picker_scroll = 0
            s.reveal_voice_picker_highlight()
            s.focus_requested("voice_picker")
        } else if (App.settings_visible) {
            return
        } else if (s.voice_picker_mode >= VoiceRules.MeetingPageRow) {
            s.voice_picker_dismissals += 1
            s.focus_requested("window")
        } else {
            s.focus_requested("window")
        }
    }

    function language_picker_changed() {
        const s = root_state
        if (s.language_picker_open)
            s.sync_language_picker()
        else
            s.focus_requested("window")
    }

    function service_menu_changed() {
        const s = root_state
        if (s.service_menu_open) {
            s.service_menu_highlight = s.service_menu_venue ? App.venue_service_index
                                                            : App.meeting_service_index
            s.focus_requested("service_menu")
        } else if (!App.settings_visible) {
            s.focus_requested("window")
        }
    }

    // The node picker's keys belong to it while it is shown.
    function node_picker_changed() {
        if (root_state.node_picker_open)
            root_state.focus_requested("node_picker")
    }

    // The monitor card and the voice lock confirmation take the keyboard themselves; when
    // they close it goes back to the control that opened them.
    function popover_closed() {
        if (!root_state.monitor_dialog_open && !App.voice_confirm_visible && !App.settings_visible)
            window_takes_focus()
    }

    function window_takes_focus() {
        root_state.focus_requested("window")
    }

    // The sign-in screen hands the keyboard to the Hi-Fi Cable guide when it is open below.
    function sign_in_screen_changed() {
        if (root_state.sign_in_screen_visible)
            return
        if (App.audio_setup_open)
            App.audio_setup_focus_request += 1
        else
            window_takes_focus()
    }

    function meeting_example_changed() {
        if (!root_state.meeting_setup_example_open)
            window_takes_focus()
    }

    Connections {
        target: handover.root_state
        function onDevice_sheet_openChanged() {
            // The highlight starts on the current row in the change that opens the sheet: keys
            // that come in the same burst as the opening one (the display server hands them over
            // together) move it before the focus hand-over below runs.
            const s = handover.root_state
            if (s.device_sheet_open) {
                s.device_sheet_selection = s.device_sheet_current
                s.device_sheet_scroll = 0
            }
            handover.after_change("device_sheet_changed")
        }
        function onVoice_picker_openChanged() {
            handover.after_change("voice_picker_changed")
        }
        function onLanguage_picker_openChanged() {
            handover.after_change("language_picker_changed")
        }
        function onService_menu_openChanged() {
            handover.after_change("service_menu_changed")
        }
        function onNode_picker_openChanged() {
            handover.after_change("node_picker_changed")
        }
        function onSign_in_screen_visibleChanged() {
            handover.after_change("sign_in_screen_changed")
        }
        function onMeeting_setup_example_openChanged() {
            handover.after_change("meeting_example_changed")
        }
        function onMonitor_dialog_openChanged() {
            handover.after_change("popover_closed")
        }
    }

    Connections {
        target: App
        function onCurrent_page_changed() {
            handover.after_change("window_takes_focus")
        }
        function onVoice_confirm_visible_changed() {
            handover.after_change("popover_closed")
        }
    }
}
