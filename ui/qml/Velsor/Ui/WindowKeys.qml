import QtQml
import Velsor.Native
import Velsor.Ui

// The window's keyboard model: the keys of the device sheet and the voice picker, the
// start/stop shortcut (Ctrl or Meta with Return, seen before the focused element), and the
// Escape binding that closes one overlay per press. Each key function answers whether it took
// the key. Work that belongs to the pages is asked for through the signals.
QtObject {
    id: keys

    required property RootState root_state

    // Apply the device sheet's row, or the voice picker's row (which also closes the picker).
    signal device_row_chosen(int index)
    signal voice_row_chosen(int index)
    // Apply the service menu's highlighted service, or the language picker's highlighted row.
    signal service_chosen(int index)
    signal language_chosen(int index)

    function steps(text) {
        return text === KeyText.up_text ? -1 : text === KeyText.down_text ? 1 : 0
    }

    // Keys of the device sheet while it is open; modifiers are ignored.
    function device_sheet_key(event) {
        const s = root_state
        const text = KeyText.text(event)
        if (text === KeyText.escape_text) {
            s.device_sheet_open = false
            return true
        }
        const step = steps(text)
        if (step !== 0) {
            const n = s.row_count(s.device_sheet_rows)
            if (n > 0)
                s.device_sheet_selection = s.wrap(s.device_sheet_selection + step + n, n)
            return true
        }
        if (text === KeyText.return_text || text === KeyText.space_text) {
            device_row_chosen(s.device_sheet_selection)
            return true
        }
        return false
    }

    // Keys of the service menu while it is open. The settings entry opens the translation
    // settings; the inert entry takes the key and does nothing.
    function service_menu_key(event) {
        const s = root_state
        const text = KeyText.text(event)
        if (text === KeyText.escape_text) {
            s.service_menu_open = false
            return true
        }
        const step = steps(text)
        if (step !== 0) {
            s.step_service_highlight(step > 0)
            return true
        }
        if (text === KeyText.return_text || text === KeyText.space_text) {
            if (s.service_menu_highlight === s.service_menu_settings_entry) {
                App.open_settings(SettingsTab.Translation)
                s.service_menu_open = false
            } else if (s.service_menu_highlight !== s.service_menu_inert_entry) {
                service_chosen(s.service_menu_highlight)
                s.service_menu_open = false
            }
            return true
        }
        return false
    }

    // Keys of the language picker while it is open: Tab moves down, Shift+Tab up.
    function language_picker_key(event) {
        const s = root_state
        const text = KeyText.text(event)
        if (text === KeyText.escape_text) {
            s.language_picker_open = false
            return true
        }
        const step = steps(text)
        if (step !== 0) {
            s.move_language_highlight(step)
            return true
        }
        if (text === KeyText.tab_text) {
            s.move_language_highlight(KeyText.shift(event) ? -1 : 1)
            return true
        }
        if (text === KeyText.return_text || text === KeyText.space_text) {
            language_chosen(s.language_picker_highlight)
            return true
        }
        return false
    }

    // Keys of the node picker while it is shown. The highlight stops at both ends; a choice
    // or a dismissal gives the keyboard back to the window, whether or not the node changed.
    readonly property int last_node_row: 2
    function node_picker_key(event) {
        const s = root_state
        const text = KeyText.text(event)
        if (text === KeyText.escape_text) {
            node_picker_close()
            return true
        }
        const step = steps(text)
        if (step !== 0) {
            s.node_picker_highlight = Math.max(0, Math.min(s.node_picker_highlight + step, last_node_row))
            return true
        }
        if (text === KeyText.return_text || text === KeyText.space_text) {
            node_picker_row_chosen(s.node_picker_highlight)
            return true
        }
        return false
    }

    // A row of the node picker was clicked.
    function node_picker_row_chosen(index) {
        root_state.select_node(index)
        root_state.focus_requested("window")
    }

    // The node picker was dismissed without a choice.
    function node_picker_close() {
        root_state.node_picker_open = false
        root_state.focus_requested("window")
    }

    // Keys of the voice picker while it is open. An empty list takes the highlight to 0.
    function voice_picker_key(event) {
        const s = root_state
        const text = KeyText.text(event)
        if (text === KeyText.escape_text) {
            s.voice_picker_open = false
            return true
        }
        if (text === KeyText.tab_text) {
            s.voice_picker_in_settings = false
            s.voice_picker_open = false
            s.voice_picker_tab_backward = KeyText.shift(event)
            s.voice_picker_tab_requests += 1
            return true
        }
        const step = steps(text)
        if (step !== 0) {
            const n = s.row_count(s.voice_picker_rows)
            s.voice_picker_highlight = n > 0 ? s.wrap(s.voice_picker_highlight + step + n, n) : 0
            s.reveal_voice_picker_highlight()
            return true
        }
        if (text === KeyText.return_text || text === KeyText.space_text) {
            voice_row_chosen(s.voice_picker_highlight)
            return true
        }
        return false
    }

    // An overlay that owns the keyboard while it is shown: the shortcut leaves it alone.
    readonly property bool shortcut_blocked: App.update_dialog_visible || App.update_required
        || App.session_failure_visible || App.settings_visible
        || App.onboarding_visible || App.sign_in_dialog_visible || root_state.sign_in_screen_visible
        || App.audio_setup_open || root_state.monitor_dialog_open || App.prestart_passed
        || App.installing_virtual_devices || root_state.meeting_setup_example_open
        || root_state.route_language_list_active || App.install_requested
        || App.voice_manager_busy || App.voice_confirm_visible

    // The start/stop shortcut, offered every key press before the focused element; the window
    // decides what the press does. An overlay that blocks the shortcut still takes its key and
    // does nothing with it: its buttons take Return whatever the modifiers, and the shortcut
    // pressed from habit would press the focused one ("Quit Velsor" on a required update).
    function shortcut_key(event) {
        if ((event.modifiers & (Qt.ControlModifier | Qt.MetaModifier)) === 0)
            return false
        if (KeyText.text(event) !== KeyText.return_text)
            return false
        if (shortcut_blocked)
            return true
        root_state.take_start_reply(App.press_start_stop(StartPress.Shortcut))
        return true
    }

    // Escape, offered every key press the window gets before the focused element: it closes
    // the topmost overlay whichever element holds the keyboard. It is taken here and not by a
    // window shortcut, which acts only while the platform counts the window as its active one;
    // a window nobody clicked gets the keyboard without that (no window manager, or focus that
    // follows the pointer), as one that starts signed in, used by keyboard alone, does.
    function escape_key(event) {
        const modifiers = Qt.ShiftModifier | Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier
        if (KeyText.text(event) !== KeyText.escape_text || (event.modifiers & modifiers) !== 0
                || !escape_enabled)
            return false
        close_top_overlay()
        return true
    }

    // The first-run guide run again from Settings is left with Escape, as a person who only
    // looks at it again expects; the first run is gone through by its own buttons.
    readonly property bool onboarding_again_shown: App.onboarding_visible && App.onboarding_again

    // The WAV file dialog takes its own Escape: it lies over the reference page, which would
    // otherwise close under it and leave the dialog open.
    readonly property bool escape_enabled: {
        const s = root_state
        if (App.audio_setup_open || s.route_language_list_active || App.reference_choosing_file)
            return false
        return App.update_dialog_visible || App.session_failure_visible || s.sign_in_screen_visible
            || App.sign_in_dialog_visible || App.voice_confirm_visible || App.voice_manager_busy
            || s.open_dropdown_index >= 0 || s.delete_confirm_open || App.prestart_passed
            || App.installing_virtual_devices || s.monitor_dialog_open || s.voice_picker_open
            || s.device_sheet_open || onboarding_again_shown || s.language_picker_open
            || s.service_menu_open || App.settings_visible
    }

    // Closes the topmost open overlay, exactly one; a required update cannot be dismissed and
    // then nothing else closes either.
    function close_top_overlay() {
        const s = root_state
        if (App.update_dialog_visible) {
            App.dismiss_update()
        } else if (App.session_failure_visible) {
            App.dismiss_session_failure()
        } else if (App.sign_in_dialog_visible || s.sign_in_screen_visible) {
            App.dismiss_sign_in()
        } else if (App.voice_confirm_visible) {
            App.show_voice_panel(VoicePanel.Confirm, false)
        } else if (App.voice_creation_running) {
            App.show_voice_panel(VoicePanel.Creation, false)
        } else if (App.reference_page_open) {
            App.show_voice_panel(VoicePanel.Reference, false)
        } else if (App.voice_manager_busy) {
            App.show_voice_panel(VoicePanel.Manager, false)
        } else if (s.monitor_dialog_open) {
            s.monitor_dialog_open = false
        } else if (s.open_dropdown_index >= 0) {
            s.open_dropdown_index = -1
        } else if (s.delete_confirm_open) {
            s.delete_confirm_open = false
        } else if (App.prestart_passed) {
            App.close_key_dialog()
        } else if (App.installing_virtual_devices) {
            App.show_install_prompt(false)
        } else if (s.voice_picker_open) {
            s.voice_picker_open = false
        } else if (s.device_sheet_open) {
            s.device_sheet_open = false
        } else if (onboarding_again_shown) {
            App.leave_onboarding()
        } else if (s.language_picker_open) {
            s.language_picker_open = false
        } else if (s.service_menu_open) {
            s.service_menu_open = false
        } else if (App.settings_visible) {
            App.close_settings()
        }
    }
}
