import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui

// The window's reactions to its own state on the real window root: what closes, what resets
// and which callbacks reach the application, once per change, in later passes for cascades.
TestCase {
    id: test
    name: "WindowReactions"
    when: windowShown

    Component {
        id: root_component
        AppWindowRoot {
            width: 1280
            height: 880
            visible: true
        }
    }

    property bool settled: false
    function mark_settled() {
        settled = true
    }
    // Returns once the reactions queued so far, and the passes they cascade into, have run.
    function settle() {
        for (let i = 0; i < 4; ++i) {
            settled = false
            Qt.callLater(mark_settled)
            tryVerify(() => settled, 5000)
        }
    }

    function reset_app() {
        App.current_page = 0
        App.signed_in = true
        App.sign_in_required = false
        App.translating = false
        App.start_pending = false
        App.settings_visible = false
        App.settings_tab = 0
        App.prestart_passed = false
        App.voice_manager_busy = false
        App.reference_page_open = false
        App.voice_creation_running = false
        App.splash_visible = false
        App.windows_platform = true
        App.monitor_volume = 15
        App.meeting_service_index = 0
        App.voice_settings_notice = ""
        App.sign_in_dialog_visible = false
        App.sign_in_dialog_mode = 0
    }

    function fresh() {
        reset_app()
        const root = createTemporaryObject(root_component, test)
        verify(root)
        settle()
        TestHooks.clear_calls()
        return root
    }

    function calls() {
        return Array.from(TestHooks.calls())
    }

    function test_page_switch_data() {
        return [
            { tag: "history", page: 1, signed_in: true, calls: [] },
            { tag: "meeting from history", from: 1, page: 0, signed_in: true, calls: ["page_selected:0"] },
            { tag: "venue signed in", page: 2, signed_in: true, calls: ["page_selected:2", "reload_account"] },
            { tag: "venue signed out", page: 2, signed_in: false, calls: ["page_selected:2"] },
        ]
    }
    function test_page_switch(data) {
        const root = fresh()
        const s = root.root_state
        App.signed_in = data.signed_in
        App.current_page = data.from === undefined ? 0 : data.from
        settle()
        TestHooks.clear_calls()
        s.service_menu_open = true
        s.device_sheet_open = true
        s.voice_picker_open = true
        App.api_key_dialog_venue = true
        App.current_page = data.page
        settle()
        compare(s.service_menu_open, false)
        compare(s.device_sheet_open, false)
        compare(s.voice_picker_open, false)
        compare(App.api_key_dialog_venue, false)
        compare(calls(), data.calls)
    }

    function test_same_value_triggers_nothing() {
        const root = fresh()
        App.current_page = 2
        App.current_page = 0
        settle()
        compare(calls(), [])
        App.translating = true
        settle()
        App.translating = false
        settle()
        App.translating = false
        settle()
        compare(calls(), ["refresh_history"])
    }

    function test_signing_out_cancels_a_pending_start() {
        const root = fresh()
        const s = root.root_state
        App.start_pending = true
        s.node_picker_open = true
        App.signed_in = false
        settle()
        compare(s.node_picker_open, false)
        compare(App.start_pending, false)
    }

    function test_community_tab_asks_each_time_it_shows() {
        const root = fresh()
        App.settings_tab = 5
        App.settings_visible = true
        settle()
        App.settings_tab = 2
        settle()
        App.settings_tab = 5
        settle()
        compare(calls(), ["refresh_wechat_qr", "refresh_wechat_qr"])
    }

    function test_closing_settings_cascades_to_the_voice_pages() {
        const root = fresh()
        const s = root.root_state
        App.settings_visible = true
        App.voice_manager_busy = true
        App.reference_page_open = true
        App.voice_creation_running = true
        settle()
        TestHooks.clear_calls()
        s.open_dropdown_index = 3
        s.voice_picker_tab_requests = 4
        App.settings_visible = false
        settle()
        compare(App.voice_manager_busy, false)
        compare(App.reference_page_open, false)
        compare(App.voice_creation_running, false)
        compare(s.open_dropdown_index, -1)
        compare(s.voice_picker_tab_requests, 0)
        compare(calls(), ["refresh_reference_state"])
        verify(s.voice_manager_opened)
    }

    function test_settings_tab_resets_the_voice_picker() {
        const root = fresh()
        const s = root.root_state
        s.voice_picker_mode = 3
        s.voice_picker_open = true
        s.open_dropdown_index = 1
        App.settings_tab = 1
        settle()
        compare(s.voice_picker_mode, 0)
        compare(s.voice_picker_open, false)
        compare(s.open_dropdown_index, -1)
    }

    function test_opening_settings_clears_venue_flags_data() {
        return [
            { tag: "api key dialog closed", api_key: false, venue_kept: false },
            { tag: "api key dialog open", api_key: true, venue_kept: true },
        ]
    }
    function test_opening_settings_clears_venue_flags(data) {
        const root = fresh()
        const s = root.root_state
        App.prestart_passed = data.api_key
        settle()
        App.api_key_dialog_venue = true
        s.service_menu_venue = true
        s.monitor_dialog_open = true
        App.settings_visible = true
        settle()
        compare(App.api_key_dialog_venue, data.venue_kept)
        compare(s.service_menu_venue, false)
        compare(s.monitor_dialog_open, false)
        // Closing the monitor dialog saves its volume.
        compare(calls(), ["monitor_volume_changed:15"])
    }

    // The meeting language drop-downs go with the per-route mode: an open one is closed, so
    // that Escape and the voice row's keyboard do not wait on a list nobody sees.
    function test_per_route_mode_closes_the_language_drop_down_data() {
        return [{ tag: "to per-route lists", qwen: true }, { tag: "back", qwen: false }]
    }
    function test_per_route_mode_closes_the_language_drop_down(data) {
        const root = fresh()
        const s = root.root_state
        App.meeting_picker_qwen_lists = !data.qwen
        settle()
        s.open_dropdown_index = 0
        App.meeting_picker_qwen_lists = data.qwen
        settle()
        compare(s.open_dropdown_index, -1)
    }

    function test_api_key_dialog_opens_clean() {
        const root = fresh()
        const s = root.root_state
        // What the dialog showed when it was last left: the typed key and a refusal.
        App.api_key_input = "sk-old"
        App.api_key_dialog_error = "bad key"
        // The workspace in force, and an edit the settings refused, still in their field.
        App.qwen_workspace_id = "ws-123"
        App.selected_voice_id = "ws-123!"
        App.prestart_passed = true
        settle()
        compare(App.api_key_input, "")
        compare(App.api_key_dialog_error, "")
        compare(App.active_voice_id, "ws-123")
    }

    function test_sign_in_screen_closes_everything() {
        const root = fresh()
        const s = root.root_state
        App.settings_visible = true
        s.service_menu_open = true
        App.api_key_input = "sk"
        App.sign_in_required = true
        App.signed_in = false
        settle()
        compare(App.settings_visible, false)
        compare(s.service_menu_open, false)
        compare(App.api_key_input, "")
        verify(calls().indexOf("refresh_sign_in_options") >= 0)
    }

    function test_meeting_example_cannot_open_while_unavailable() {
        const root = fresh()
        const s = root.root_state
        App.windows_platform = false
        settle()
        s.meeting_setup_example_open = true
        settle()
        compare(s.meeting_setup_example_open, false)
        App.windows_platform = true
        settle()
        s.meeting_setup_example_open = true
        s.meeting_example_offsets = [1, 2, 3, 4]
        settle()
        compare(s.meeting_setup_example_open, true)
        App.current_page = 2
        settle()
        compare(s.meeting_setup_example_open, false)
        compare(s.meeting_example_offsets, [0, 0, 0, 0])
    }

    function test_route_mode_change_clears_route_lists() {
        const root = fresh()
        const s = root.root_state
        s.route_list_flags = [true, true]
        s.language_picker_route = true
        s.language_picker_open = true
        s.route_languages_mode = true
        settle()
        compare(s.route_list_flags, [false, false, false, false, false, false, false, false])
        compare(s.language_picker_open, false)
    }

    function test_service_change_closes_voice_picker() {
        const root = fresh()
        const s = root.root_state
        s.voice_picker_open = true
        App.voice_settings_notice = "x"
        App.voice_settings_notice_kind = VoiceNotice.SaveFailed
        s.voice_options_offset = 40
        App.meeting_service_index = 3
        settle()
        compare(s.voice_picker_open, false)
        compare(App.voice_settings_notice, "")
        compare(App.voice_settings_notice_kind, VoiceNotice.Clear)
        compare(s.voice_options_offset, 0)
    }

    function test_translation_start_closes_route_picker() {
        const root = fresh()
        const s = root.root_state
        s.node_picker_open = true
        s.language_picker_route = true
        s.language_picker_open = true
        App.translating = true
        settle()
        compare(s.node_picker_open, false)
        compare(s.language_picker_open, false)
    }

    function test_reference_page_reports() {
        const root = fresh()
        App.reference_page_open = true
        settle()
        App.voice_creation_running = true
        App.reference_page_open = false
        settle()
        compare(App.voice_creation_running, false)
        compare(calls(), ["reset_reference", "refresh_reference_state"])
    }

    // Opening the Hi-Fi Cable guide closes the device dialog and the device popup, also when
    // the guide shows already; off Windows the request does nothing and they stay.
    function test_audio_setup_closes_the_device_pickers_data() {
        return [
            { tag: "dialog", shown: true, windows: true, guide_open: false, closes: true },
            { tag: "sheet", shown: false, windows: true, guide_open: false, closes: true },
            { tag: "guide shown already", shown: true, windows: true, guide_open: true, closes: true },
            { tag: "not on Windows", shown: true, windows: false, guide_open: false, closes: false },
        ]
    }
    function test_audio_setup_closes_the_device_pickers(data) {
        const root = fresh()
        const s = root.root_state
        App.windows_platform = data.windows
        App.audio_setup_open = data.guide_open
        s.device_sheet_shown = data.shown
        s.device_sheet_open = true
        settle()
        App.open_audio_setup(2)
        settle()
        compare(s.device_sheet_open, !data.closes)
        compare(App.audio_setup_open, data.windows || data.guide_open)
        App.audio_setup_open = false
    }
}
