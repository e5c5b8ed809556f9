import QtQuick
import Velsor.Native
import Velsor.Ui

// What the window does after some of its state changes: close the popups that no longer fit,
// reset selections, and tell the application that a panel opened or closed. Each reaction
// remembers the value it last saw and acts once per change, after the change (never inside
// it, never for the initial value). Reactions run in passes: one that writes a watched
// property makes the next pass run that property's reaction, never a nested one.
Item {
    id: reactions

    required property RootState root_state

    width: 0
    height: 0
    visible: false

    // The watched values by reaction name, read fresh on each pass.
    function current(name) {
        const s = root_state
        switch (name) {
        case "signed_in": return App.signed_in
        case "community_tab_shown": return s.community_tab_shown
        case "route_languages_mode": return s.route_languages_mode
        case "sign_in_screen_visible": return s.sign_in_screen_visible
        case "meeting_example_available": return s.meeting_example_available
        case "meeting_example_open": return s.meeting_setup_example_open
        case "meeting_service_index": return App.meeting_service_index
        case "translating": return App.translating
        case "settings_visible": return App.settings_visible
        case "settings_tab": return App.settings_tab
        case "monitor_dialog_open": return s.monitor_dialog_open
        case "current_page": return App.current_page
        case "voice_manager_open": return App.voice_manager_busy
        case "reference_page_open": return App.reference_page_open
        case "audio_setup_serial": return App.audio_setup_serial
        case "source_picker_open": return s.source_picker_open
        }
        return undefined
    }

    property var last: ({})
    property var queue: []
    property bool scheduled: false

    function watch(name) {
        if (queue.indexOf(name) < 0)
            queue.push(name)
        if (!scheduled) {
            scheduled = true
            Qt.callLater(reactions.run_pass)
        }
    }

    function run_pass() {
        scheduled = false
        const pass = queue
        queue = []
        for (const name of pass) {
            const value = current(name)
            if (value === last[name])
                continue
            last[name] = value
            react(name, value)
        }
    }

    readonly property var eight_clear_flags: [false, false, false, false, false, false, false, false]

    function react(name, value) {
        const s = root_state
        switch (name) {
        case "signed_in":
            if (!value) {
                s.node_picker_open = false
                App.cancel_pending_start()
            }
            break
        case "community_tab_shown":
            if (value)
                App.invoke_refresh_wechat_qr()
            break
        case "route_languages_mode":
            // The meeting language rows and their drop-downs come or go with the mode.
            s.open_dropdown_index = -1
            s.route_list_flags = Array.from(eight_clear_flags)
            if (s.language_picker_route)
                s.language_picker_open = false
            break
        case "sign_in_screen_visible":
            if (value) {
                App.show_sign_in_screen()
                s.service_menu_open = false
                s.language_picker_open = false
                s.device_sheet_open = false
                s.voice_picker_open = false
                s.meeting_setup_example_open = false
            }
            break
        case "meeting_example_available":
            if (!value) {
                s.meeting_setup_example_open = false
                s.meeting_example_offsets = [0, 0, 0, 0]
            }
            break
        case "meeting_example_open":
            // The example cannot stay open while it is unavailable.
            if (value && !s.meeting_example_available)
                s.meeting_setup_example_open = false
            break
        case "meeting_service_index":
            s.voice_picker_open = false
            s.voice_options_offset = 0
            break
        case "translating":
            if (value) {
                // The live panel goes as the meeting starts (by the shortcut, which leaves the
                // pickers open): its node and voice pickers would stay beside nothing.
                s.node_picker_open = false
                if (s.voice_picker_open && s.voice_picker_mode === VoiceRules.MeetingPageRow)
                    s.voice_picker_open = false
                if (s.language_picker_route)
                    s.language_picker_open = false
            } else {
                App.invoke_refresh_history()
            }
            break
        case "settings_visible":
            s.monitor_dialog_open = false
            s.route_list_flags = Array.from(eight_clear_flags)
            if (value) {
                s.device_sheet_venue = false
                s.service_menu_venue = false
                s.language_picker_open = false
            } else {
                s.open_dropdown_index = -1
                s.voice_picker_open = false
                s.voice_picker_in_settings = false
                s.voice_picker_tab_requests = 0
                App.show_voice_panel(VoicePanel.Manager, false)
            }
            break
        case "settings_tab":
            s.open_dropdown_index = -1
            s.voice_picker_open = false
            s.voice_picker_in_settings = false
            s.voice_picker_mode = 0
            break
        case "monitor_dialog_open":
            if (!value)
                App.invoke_monitor_volume_changed(App.monitor_volume)
            break
        case "current_page":
            s.service_menu_open = false
            s.language_picker_open = false
            s.device_sheet_open = false
            s.voice_picker_open = false
            if (value === WindowPage.Meeting || value === WindowPage.Venue)
                App.invoke_page_selected(value)
            if (value === WindowPage.Venue && App.signed_in)
                App.invoke_reload_account()
            break
        case "voice_manager_open":
            if (value) {
                s.voice_manager_opened = true
            } else {
                App.show_voice_panel(VoicePanel.Reference, false)
            }
            break
        case "audio_setup_serial":
            // The Hi-Fi Cable guide opens over the device dialog and the device popup: both
            // close, whether the guide was shown already or not.
            s.device_sheet_open = false
            break
        case "source_picker_open":
            App.invoke_source_picker_shown(value)
            break
        case "reference_page_open":
            if (value) {
                App.invoke_reset_reference()
            } else {
                App.show_voice_panel(VoicePanel.Creation, false)
                App.invoke_refresh_reference_state()
            }
            break
        }
    }

    readonly property var watched: [
        "signed_in", "community_tab_shown", "route_languages_mode",
        "sign_in_screen_visible", "meeting_example_available", "meeting_example_open",
        "meeting_service_index", "translating", "settings_visible", "settings_tab",
        "monitor_dialog_open", "current_page", "voice_manager_open", "reference_page_open",
        "audio_setup_serial", "source_picker_open"
    ]

    Component.onCompleted: {
        const seen = {}
        for (const name of watched)
            seen[name] = current(name)
        last = seen
    }

    Connections {
        target: App
        function onSigned_in_changed() { reactions.watch("signed_in") }
        function onMeeting_service_index_changed() { reactions.watch("meeting_service_index") }
        function onTranslating_changed() { reactions.watch("translating") }
        function onSettings_visible_changed() { reactions.watch("settings_visible") }
        function onSettings_tab_changed() { reactions.watch("settings_tab") }
        function onCurrent_page_changed() { reactions.watch("current_page") }
        function onVoice_manager_busy_changed() { reactions.watch("voice_manager_open") }
        function onReference_page_open_changed() { reactions.watch("reference_page_open") }
        function onAudio_setup_serial_changed() { reactions.watch("audio_setup_serial") }
    }

    Connections {
        target: reactions.root_state
        function onCommunity_tab_shownChanged() { reactions.watch("community_tab_shown") }
        function onRoute_languages_modeChanged() { reactions.watch("route_languages_mode") }
        function onSign_in_screen_visibleChanged() { reactions.watch("sign_in_screen_visible") }
        function onMeeting_example_availableChanged() { reactions.watch("meeting_example_available") }
        function onMeeting_setup_example_openChanged() { reactions.watch("meeting_example_open") }
        function onMonitor_dialog_openChanged() { reactions.watch("monitor_dialog_open") }
        function onSource_picker_openChanged() { reactions.watch("source_picker_open") }
    }
}
