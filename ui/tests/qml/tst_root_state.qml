import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui

// The root's popup functions, each on a fresh RootState over the test file's window.
TestCase {
    id: test
    name: "RootState"

    Component {
        id: state_component
        RootState {
            window_width: 1280
            window_height: 880
        }
    }


    function fresh() {
        App.current_page = 0
        App.translating = false
        App.venue_running = false
        App.audio_preparing = false
        App.start_pending = false
        App.settings_visible = false
        App.managed_mode = true
        App.direction_en_to_zh = 0
        return createTemporaryObject(state_component, test)
    }

    function test_device_sheet_same_row_closes_other_row_switches() {
        const s = fresh()
        s.toggle_device_sheet(true, 1)
        compare(s.device_sheet_open, true)
        compare(s.device_sheet_kind, 1)
        compare(s.device_sheet_input, true)
        compare(s.device_sheet_output_row, false)
        s.toggle_device_sheet(false, 2)
        compare(s.device_sheet_open, true)
        compare(s.device_sheet_kind, 2)
        compare(s.device_sheet_output_row, true)
        s.toggle_device_sheet(false, 2)
        compare(s.device_sheet_open, false)
        compare(s.device_sheet_armed, true)
    }

    function test_device_sheet_rows_refused_data() {
        return [
            { tag: "source row while translating", kind: 5, input: false, setup: () => { App.translating = true }, opens: false },
            { tag: "meeting speaker while preparing", kind: 6, input: false, setup: () => { App.audio_preparing = true }, opens: false },
            { tag: "microphone while translating", kind: 1, input: true, setup: () => { App.translating = true }, opens: true },
            { tag: "venue page while the venue runs", kind: 1, input: true, setup: () => { App.current_page = 2; App.venue_running = true }, opens: false },
        ]
    }
    function test_device_sheet_rows_refused(data) {
        const s = fresh()
        data.setup()
        s.toggle_device_sheet(data.input, data.kind)
        compare(s.device_sheet_open, data.opens)
    }

    function test_meeting_speaker_dialog_rows() {
        const s = fresh()
        App.windows_platform = true
        s.toggle_device_sheet(false, 6)
        compare(s.device_sheet_rows.length, 1)
        compare(s.device_sheet_selected, 0)
        App.meeting_bus_verified = true
        App.source_is_meeting_bus = false
        compare(s.device_sheet_rows, ["VelsorMeetingBus", "你的耳机 · 在 Velsor 中采集会议应用"])
        compare(s.device_sheet_selected, 1)
        App.source_is_meeting_bus = true
        compare(s.device_sheet_selected, 0)
        App.meeting_bus_verified = false
        App.source_is_meeting_bus = false
        App.windows_platform = false
    }

    function test_device_dialog_rows_by_page_data() {
        return [
            { tag: "venue input", venue: true, input: true, output_row: false, rows: ["Venue mic"] },
            { tag: "venue output ignores the output-row flag", venue: true, input: false, output_row: false, rows: ["Hall speaker"] },
            { tag: "meeting input", venue: false, input: true, output_row: false, rows: ["关闭", "USB mic"] },
            { tag: "meeting output", venue: false, input: false, output_row: true, rows: ["Headphones"] },
            { tag: "meeting source", venue: false, input: false, output_row: false, rows: ["关闭", "系统声音（所有应用）"] },
        ]
    }
    function test_device_dialog_rows_by_page(data) {
        const s = fresh()
        App.set_venue_capture_devices(["Venue mic"])
        App.set_venue_speaker_devices(["Hall speaker"])
        App.set_microphone_options(["关闭", "USB mic"])
        App.set_output_options(["Headphones"])
        s.device_sheet_venue = data.venue
        s.device_sheet_input = data.input
        s.device_sheet_output_row = data.output_row
        compare(s.device_sheet_rows, data.rows)
    }

    function test_language_picker_pair_highlight_data() {
        return [
            { tag: "zh-en source", direction: 0, slot: 0, highlight: 0 },
            { tag: "zh-en target", direction: 0, slot: 1, highlight: 1 },
            { tag: "en-zh source", direction: 1, slot: 0, highlight: 1 },
            { tag: "en-zh target", direction: 1, slot: 1, highlight: 0 },
        ]
    }
    function test_language_picker_pair_highlight(data) {
        const s = fresh()
        App.direction_en_to_zh = data.direction
        s.toggle_language_picker(data.slot)
        compare(s.language_picker_open, true)
        compare(s.language_picker_highlight, data.highlight)
        s.toggle_language_picker(data.slot)
        compare(s.language_picker_open, false)
    }

    function test_language_picker_refused_while_session_starts() {
        const s = fresh()
        App.start_pending = true
        s.toggle_language_picker(0)
        compare(s.language_picker_open, false)
    }

    function test_venue_source_picker_needs_two_languages() {
        const s = fresh()
        App.current_page = 2
        App.set_venue_voices(["中文"])
        s.toggle_language_picker(0)
        compare(s.language_picker_open, false)
        App.set_venue_voices(["中文", "English"])
        s.toggle_language_picker(0)
        compare(s.language_picker_open, true)
        compare(s.language_picker_venue, true)
    }

    function test_highlight_wraps_around() {
        const s = fresh()
        App.current_page = 2
        App.set_venue_languages(["English", "日本語", "Deutsch"])
        App.venue_language_index = 0
        s.toggle_language_picker(1)
        s.move_language_highlight(-1)
        compare(s.language_picker_highlight, 2)
        s.move_language_highlight(1)
        compare(s.language_picker_highlight, 0)
    }

    function test_venue_reveal_keeps_the_highlight_visible() {
        const s = fresh()
        App.current_page = 2
        const many = []
        for (let i = 0; i < 30; ++i)
            many.push("L" + i)
        App.set_venue_languages(many)
        App.venue_language_index = 20
        s.toggle_language_picker(1)
        // row 20 at y 800 must fit into 460 px: scroll = 460 - 800 - 40
        compare(s.language_picker_scroll, -380)
        s.move_language_highlight(-20)
        compare(s.language_picker_scroll, 0)
    }

    function test_route_picker_closes_other_popups() {
        const s = fresh()
        s.route_languages_mode = true
        s.service_menu_open = true
        s.voice_picker_open = true
        s.toggle_route_language_picker(2)
        compare(s.language_picker_open, true)
        compare(s.language_picker_route, true)
        compare(s.service_menu_open, false)
        compare(s.voice_picker_open, false)
        compare(s.language_picker_highlight, 1)
        s.toggle_route_language_picker(2)
        compare(s.language_picker_open, false)
        s.toggle_route_language_picker(4)
        compare(s.language_picker_open, false)
    }

    function test_service_highlight_steps_data() {
        return [
            { tag: "forward from 0 skips disabled", start: 0, forward: true, result: 5 },
            { tag: "forward from 5", start: 5, forward: true, result: 3 },
            { tag: "forward from 3", start: 3, forward: true, result: 0 },
            { tag: "backward from 0", start: 0, forward: false, result: 3 },
            { tag: "backward from 5 skips disabled", start: 5, forward: false, result: 0 },
            { tag: "forward from 4", start: 4, forward: true, result: 3 },
            // A highlight outside the menu (the application wrote one) steps as from 4.
            { tag: "forward from -1", start: -1, forward: true, result: 3 },
            { tag: "backward from 7 skips disabled", start: 7, forward: false, result: 0 },
        ]
    }
    function test_service_highlight_steps(data) {
        const s = fresh()
        s.service_menu_highlight = data.start
        s.step_service_highlight(data.forward)
        compare(s.service_menu_highlight, data.result)
    }

    function test_select_node_data() {
        return [
            { tag: "valid", index: 2, managed: true, node: 2 },
            { tag: "too high", index: 3, managed: true, node: 0 },
            { tag: "negative", index: -1, managed: true, node: 0 },
            { tag: "own keys", index: 1, managed: false, node: 0 },
        ]
    }
    function test_select_node(data) {
        const s = fresh()
        App.node_index = 0
        App.managed_mode = data.managed
        s.node_picker_open = true
        s.select_node(data.index)
        compare(App.node_index, data.node)
        compare(s.node_picker_open, data.node === 0)
    }

    function test_headphone_route_active() {
        const s = fresh()
        compare(s.headphone_route_active, false)
        App.windows_platform = true
        compare(s.headphone_route_active, true)
        App.source_is_meeting_bus = true
        App.meeting_bus_verified = true
        compare(s.headphone_route_active, false)
        App.current_page = 2
        App.meeting_bus_verified = false
        compare(s.headphone_route_active, false)
        App.windows_platform = false
        App.source_is_meeting_bus = false
    }
}
