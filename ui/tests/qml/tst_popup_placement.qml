import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui

// Where the popups open, from the rectangles and places the invoking elements report.
TestCase {
    id: test
    name: "PopupPlacement"

    Component {
        id: state_component
        RootState {
            window_width: 1280
            window_height: 880
        }
    }

    function fresh() {
        App.current_page = 0
        App.set_venue_voices(["中文", "English"])
        App.set_venue_languages(["English", "日本語", "Français"])
        App.venue_voice_index = 1
        App.venue_language_index = -1
        return createTemporaryObject(state_component, test)
    }

    function test_device_sheet_place_data() {
        return [
            { tag: "no row kind", kind: 0, rect: null, x: 520, y: 250 },
            { tag: "microphone row", kind: 1, rect: Qt.rect(40, 300, 200, 48), x: 40, y: 354 },
            { tag: "speaker row", kind: 2, rect: Qt.rect(60, 360, 200, 48), x: 60, y: 414 },
            { tag: "control bar row, kind 3", kind: 3, rect: Qt.rect(300, 700, 120, 40), x: 300, y: 690 },
            { tag: "control bar row, kind 5", kind: 5, rect: Qt.rect(10, 700, 90, 40), x: 10, y: 694 },
            { tag: "row not reported yet", kind: 6, rect: null, x: 0, y: -6 },
            { tag: "unknown kind", kind: 9, rect: null, x: 520, y: 250 },
        ]
    }
    function test_device_sheet_place(data) {
        const s = fresh()
        if (data.rect)
            s["device_row_rect_" + data.kind] = data.rect
        s.device_sheet_kind = data.kind
        compare(s.device_sheet_x, data.x)
        compare(s.device_sheet_y, data.y)
    }

    function test_route_list_place_data() {
        return [
            { tag: "long list capped at 420", rows: 30, button_y: 200, y: 218, height: 420 },
            { tag: "short list", rows: 3, button_y: 200, y: 218, height: 134 },
            { tag: "near the bottom edge", rows: 3, button_y: 800, y: 818, height: 50 },
        ]
    }
    function test_route_list_place(data) {
        const s = fresh()
        const rows = []
        for (let i = 0; i < data.rows; ++i)
            rows.push("L" + i)
        s.route_target_language_rows = rows
        s.language_picker_route_kind = 3
        s.report_route_button(3, 500, data.button_y, 120)
        compare(s.route_language_list_y, data.y)
        compare(s.route_language_list_height, data.height)
        compare(s.route_button_metric_a[3], 500)
        compare(s.route_button_metric_b[3], 120)
        compare(s.route_button_y[0], 0)
    }

    function test_route_list_active_data() {
        return [
            { tag: "mode cleared, picker open", mode: false, open: true, route: true, flags: [], active: false },
            { tag: "picker open from the routes", mode: true, open: true, route: true, flags: [], active: true },
            { tag: "picker open from the pair", mode: true, open: true, route: false, flags: [], active: false },
            { tag: "a list flag", mode: true, open: false, route: false, flags: [false, false, false, false, false, false, false, true], active: true },
            { tag: "flag beyond the eighth", mode: true, open: false, route: false, flags: [false, false, false, false, false, false, false, false, true], active: false },
        ]
    }
    function test_route_list_active(data) {
        const s = fresh()
        s.route_languages_mode = data.mode
        s.language_picker_route = data.route
        s.language_picker_open = data.open
        s.route_list_flags = data.flags
        compare(s.route_language_list_active, data.active)
    }

    function test_route_rows_by_kind_parity() {
        const s = fresh()
        s.route_source_language_rows = ["a"]
        s.route_target_language_rows = ["b", "c"]
        for (const kind of [0, 2, -2]) {
            s.language_picker_route_kind = kind
            compare(s.route_language_rows, ["a"])
        }
        for (const kind of [1, 3, -1]) {
            s.language_picker_route_kind = kind
            compare(s.route_language_rows, ["b", "c"])
        }
    }

    // ---- Voice picker ----------------------------------------------------------------------

    function test_current_voice_label_data() {
        const unavailable = "已保存的音色不可用，请重新选择"
        return [
            { tag: "gemini", page: 0, service: 1, option: -1, mode: -1, target: 0, label: "服务默认音色" },
            { tag: "qwen clone", page: 0, service: 3, option: 0, mode: 6, target: 0, label: "实时克隆输入声音" },
            { tag: "qwen none", page: 0, service: 3, option: 0, mode: -1, target: 0, label: unavailable },
            { tag: "doubao none", page: 0, service: 0, option: -1, mode: 0, target: 0, label: unavailable },
            { tag: "doubao past the end", page: 0, service: 0, option: 9, mode: 0, target: 0, label: "" },
            { tag: "doubao vv", page: 0, service: 0, option: 1, mode: 0, target: 0, label: "女声 · VV" },
            { tag: "venue none, gemini meeting", page: 2, service: 1, option: 0, mode: 0, target: -1, label: unavailable },
            { tag: "venue voice", page: 2, service: 1, option: 0, mode: 0, target: 1, label: "Voice B" },
        ]
    }
    function test_current_voice_label(data) {
        const s = fresh()
        App.set_venue_targets(["Voice A", "Voice B"])
        App.current_page = data.page
        App.meeting_service_index = data.service
        App.voice_option_index = data.option
        App.voice_mode_index = data.mode
        App.venue_target_index = data.target
        compare(s.current_voice_label, data.label)
    }

    function test_voice_picker_lists_by_mode_data() {
        return [
            { tag: "mode 0, doubao meeting", mode: 0, service: 0, doubao: true, first: "实时克隆输入声音" },
            { tag: "mode 0, qwen meeting", mode: 0, service: 3, doubao: false, first: "女声 · Tina · 甜美温暖" },
            { tag: "mode 1 always qwen", mode: 1, service: 0, doubao: false, first: "女声 · Tina · 甜美温暖" },
            { tag: "mode 2 always doubao", mode: 2, service: 3, doubao: true, first: "实时克隆输入声音" },
            { tag: "mode 3, doubao meeting", mode: 3, service: 0, doubao: true, first: "实时克隆输入声音" },
            { tag: "mode 4, the venue's voices", mode: 4, service: 0, doubao: false, first: "Voice A" },
        ]
    }
    function test_voice_picker_lists_by_mode(data) {
        const s = fresh()
        App.set_venue_targets(["Voice A", "Voice B"])
        App.set_voice_modes(["女声 · Tina · 甜美温暖", "实时克隆输入声音"])
        App.set_voice_option_details(["实时克隆输入声音", "女声 · VV"])
        App.voice_option_index = 1
        App.voice_mode_index = 0
        App.venue_target_index = -1
        App.meeting_service_index = data.service
        s.voice_picker_mode = data.mode
        compare(s.voice_picker_doubao, data.doubao)
        compare(s.row_text(s.voice_picker_rows, 0), data.first)
        compare(s.voice_picker_current, data.mode === 4 ? -1 : data.doubao ? 1 : 0)
    }

    function test_voice_picker_anchor_by_mode_data() {
        return [
            { tag: "mode 0", mode: 0, y: 10 },
            { tag: "mode 1", mode: 1, y: 20 },
            { tag: "mode 2", mode: 2, y: 30 },
            { tag: "negative mode", mode: -1, y: 30 },
            { tag: "mode 3", mode: 3, y: 40 },
            { tag: "mode 4", mode: 4, y: 40 },
        ]
    }
    function test_voice_picker_anchor_by_mode(data) {
        const s = fresh()
        for (let i = 0; i < 4; ++i)
            s["voice_row_rect_" + i] = Qt.rect(5, 10 * (i + 1), 200, 44)
        s.voice_picker_mode = data.mode
        compare(s.voice_picker_anchor_y, data.y)
        compare(s.voice_picker_anchor_x, 5)
        compare(s.voice_picker_anchor_width, 200)
        compare(s.voice_picker_anchor_height, 44)
    }
}
