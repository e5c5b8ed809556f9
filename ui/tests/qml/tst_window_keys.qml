import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui

// The window's keyboard on the real window root: the popups' keys, the start/stop shortcut
// seen before the focused element, Escape closing one overlay per press, and the focus
// hand-over when popups open and close.
TestCase {
    id: test
    name: "WindowKeys"
    when: windowShown

    Component {
        id: root_component
        AppWindowRoot {
            width: 1280
            height: 880
            visible: true
        }
    }

    SignalSpy {
        id: device_rows
        signalName: "device_row_chosen"
    }
    SignalSpy {
        id: voice_rows
        signalName: "voice_row_chosen"
    }
    SignalSpy {
        id: services
        signalName: "service_chosen"
    }
    SignalSpy {
        id: languages
        signalName: "language_chosen"
    }

    // The popup key handler the keyboard works through: the handler itself, or the highlighted
    // option that holds the keyboard in its place and passes each key on to it.
    function popup_keyboard(root) {
        const item = root.activeFocusItem
        return !item ? "" : item.forward_to ? item.forward_to.objectName : item.objectName
    }

    function reset_app() {
        TestHooks.end_start_press_guard()
        App.current_page = 0
        App.signed_in = true
        App.sign_in_required = false
        App.translating = false
        App.start_pending = false
        App.status_notice = ""
        App.session_status_text = ""
        App.session_state = SessionState.Idle
        App.managed_mode = true
        App.listen_route_ready = true
        App.windows_platform = false
        App.settings_visible = false
        App.settings_tab = 0
        App.update_dialog_visible = false
        App.update_required = false
        App.session_failure_visible = false
        App.sign_in_dialog_visible = false
        App.sign_in_dialog_mode = 0
        App.voice_confirm_visible = false
        App.voice_manager_busy = false
        App.voice_creation_running = false
        App.reference_page_open = false
        App.prestart_passed = false
        App.installing_virtual_devices = false
        App.install_requested = false
        App.onboarding_visible = false
        App.audio_setup_open = false
        App.set_microphone_options(["关闭", "Mic A", "Mic B"])
        App.microphone_index = 1
        App.voice_mode_index = 0
        TestHooks.clear_calls()
    }

    function fresh() {
        reset_app()
        const root = createTemporaryObject(root_component, test)
        verify(root)
        root.requestActivate()
        tryVerify(() => root.active, 5000)
        for (const spy of [device_rows, voice_rows, services, languages]) {
            spy.clear()
            spy.target = root.window_keys
        }
        return root
    }

    // Returns once the reactions queued so far have run (queued calls run in order).
    property bool settled: false
    function mark_settled() {
        settled = true
    }
    function settle() {
        settled = false
        Qt.callLater(mark_settled)
        tryVerify(() => settled, 5000)
    }

    function calls() {
        return Array.from(TestHooks.calls())
    }

    // ---- The keyboard on the options ------------------------------------------------------

    // The option a popup's keyboard rests on: the highlighted entry holds the focus (a screen
    // reader follows it as a list item) and passes its keys on to the popup's handler.
    function focused_option(root, handler) {
        const item = root.activeFocusItem
        if (!item || item.objectName !== "keys" || item.forward_to === null
                || item.forward_to.objectName !== handler)
            return null
        return item.parent
    }

    function test_the_focus_moves_through_the_options_data() {
        return [
            { tag: "device sheet", handler: "device_sheet_keys", open: root => {
                App.set_microphone_options(["关闭", "Mic A", "Mic B"])
                App.microphone_index = 1
                root.root_state.toggle_device_sheet(true, 1)
            }, first: "Mic A", next: "Mic B", closed_on: "microphone_picker" },
            { tag: "voice picker", handler: "voice_picker_keys", open: root => {
                root.root_state.voice_picker_mode = 1
                App.set_voice_modes(["a", "b", "c"])
                root.root_state.voice_picker_open = true
            }, first: "a", next: "b" },
            { tag: "service menu", handler: "service_menu_keys", open: root => {
                root.root_state.service_menu_open = true
            } },
        ]
    }
    function test_the_focus_moves_through_the_options(data) {
        const root = fresh()
        TestHooks.select_language("en")
        data.open(root)
        settle()
        // The highlighted option takes the keyboard once the handler's focus change is over.
        tryVerify(() => focused_option(root, data.handler) !== null, 5000,
                  "the keyboard is not on an option: " + root.activeFocusItem)
        const first = focused_option(root, data.handler)
        verify(first.highlighted)
        const keys = first.keys_item
        compare(keys.Accessible.role, Accessible.ListItem)
        compare(keys.Accessible.selected, first.selected)
        if (data.first !== undefined)
            verify(keys.Accessible.name.startsWith(data.first), keys.Accessible.name)
        keyClick(Qt.Key_Down)
        const next = focused_option(root, data.handler)
        verify(next !== null && next !== first, "Down left the keyboard behind")
        verify(next.highlighted && !first.highlighted)
        if (data.next !== undefined)
            verify(next.keys_item.Accessible.name.startsWith(data.next), next.keys_item.Accessible.name)
        // Closed, the popup leaves the keyboard with the window or the picker it belongs to.
        keyClick(Qt.Key_Escape)
        tryVerify(() => root.activeFocusItem === root.window_key_handler
                  || (root.activeFocusItem.parent && root.activeFocusItem.parent.objectName === data.closed_on))
    }

    // A list rebuilt while one of its options holds the keyboard keeps the popup's keys alive.
    function test_a_rebuilt_list_keeps_the_keyboard() {
        const root = fresh()
        const s = root.root_state
        App.set_microphone_options(["关闭", "Mic A", "Mic B"])
        s.toggle_device_sheet(true, 1)
        settle()
        tryVerify(() => focused_option(root, "device_sheet_keys") !== null, 5000)
        App.set_microphone_options(["关闭", "Mic A", "Mic B", "Mic C"])
        settle()
        compare(popup_keyboard(root), "device_sheet_keys")
        s.device_sheet_selection = 2
        keyClick(Qt.Key_Down)
        compare(s.device_sheet_selection, 3)
        verify(focused_option(root, "device_sheet_keys") !== null)
    }

    // ---- Device sheet ----------------------------------------------------------------------

    function test_device_sheet_keys_data() {
        return [
            { tag: "down", rows: 3, from: 1, key: Qt.Key_Down, to: 2 },
            { tag: "down wraps to the first row", rows: 3, from: 2, key: Qt.Key_Down, to: 0 },
            { tag: "up wraps to the last row", rows: 3, from: 0, key: Qt.Key_Up, to: 2 },
            { tag: "up", rows: 3, from: 2, key: Qt.Key_Up, to: 1 },
            { tag: "empty sheet keeps the highlight", rows: 0, from: 1, key: Qt.Key_Down, to: 1 },
        ]
    }
    function test_device_sheet_keys(data) {
        const root = fresh()
        const s = root.root_state
        App.set_microphone_options(["关闭", "Mic A", "Mic B"].slice(0, data.rows))
        s.toggle_device_sheet(true, 1)
        settle()
        compare(popup_keyboard(root), "device_sheet_keys")
        s.device_sheet_selection = data.from
        keyClick(data.key)
        compare(s.device_sheet_selection, data.to)
        compare(s.device_sheet_open, true)
    }

    // Keys that come in the same burst as the one that opened the sheet, before the event loop
    // turns again, each move the highlight: the opening does not put it back after them.
    function test_keys_in_the_opening_burst_each_move_the_highlight() {
        const root = fresh()
        const s = root.root_state
        App.set_microphone_options(["关闭", "Mic A", "Mic B", "Mic C"])
        s.toggle_device_sheet(true, 1)
        const opened_on = s.device_sheet_selection
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Down)
        settle()
        compare(s.device_sheet_selection, (opened_on + 2) % 4)
        keyClick(Qt.Key_Return)
        compare(device_rows.count, 1)
        compare(device_rows.signalArguments[0][0], (opened_on + 2) % 4)
    }

    function test_device_sheet_return_chooses_and_escape_closes() {
        const root = fresh()
        const s = root.root_state
        s.toggle_device_sheet(true, 1)
        settle()
        compare(popup_keyboard(root), "device_sheet_keys")
        compare(s.device_sheet_selection, 1)
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Return)
        compare(device_rows.count, 1)
        compare(device_rows.signalArguments[0][0], 2)
        // The choice is applied and closes the sheet.
        compare(App.microphone_index, 2)
        compare(s.device_sheet_open, false)
        s.toggle_device_sheet(true, 1)
        settle()
        keyClick(Qt.Key_Space)
        compare(device_rows.count, 2)
        s.toggle_device_sheet(true, 1)
        settle()
        keyClick(Qt.Key_A)
        compare(device_rows.count, 2)
        keyClick(Qt.Key_Escape)
        compare(s.device_sheet_open, false)
    }

    // ---- Voice picker ----------------------------------------------------------------------

    function test_voice_picker_keys_data() {
        return [
            { tag: "down", rows: ["a", "b", "c"], from: 0, key: Qt.Key_Down, to: 1 },
            { tag: "down wraps", rows: ["a", "b", "c"], from: 2, key: Qt.Key_Down, to: 0 },
            { tag: "up wraps", rows: ["a", "b", "c"], from: 0, key: Qt.Key_Up, to: 2 },
            { tag: "empty list goes to 0", rows: [], from: 3, key: Qt.Key_Up, to: 0 },
        ]
    }
    function test_voice_picker_keys(data) {
        const root = fresh()
        const s = root.root_state
        s.voice_picker_mode = 1
        App.set_voice_modes(data.rows)
        s.voice_picker_open = true
        settle()
        compare(popup_keyboard(root), "voice_picker_keys")
        s.voice_picker_highlight = data.from
        keyClick(data.key)
        compare(s.voice_picker_highlight, data.to)
    }

    function test_voice_picker_opens_on_the_clamped_choice_data() {
        return [
            { tag: "none chosen", current: -1, rows: ["a", "b"], highlight: 0 },
            { tag: "beyond the list", current: 7, rows: ["a", "b", "c"], highlight: 2 },
            { tag: "empty list", current: 3, rows: [], highlight: 0 },
            { tag: "in range", current: 1, rows: ["a", "b"], highlight: 1 },
        ]
    }
    function test_voice_picker_opens_on_the_clamped_choice(data) {
        const root = fresh()
        const s = root.root_state
        s.voice_picker_mode = 1
        App.set_voice_modes(data.rows)
        App.voice_mode_index = data.current
        s.voice_picker_open = true
        tryCompare(s, "voice_picker_highlight", data.highlight)
        compare(s.voice_picker_scroll, 0)
    }

    function test_voice_picker_tab_leaves_it() {
        const root = fresh()
        const s = root.root_state
        s.voice_picker_mode = 1
        App.set_voice_modes(["a", "b"])
        s.voice_picker_open = true
        settle()
        compare(popup_keyboard(root), "voice_picker_keys")
        keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
        compare(s.voice_picker_open, false)
        compare(s.voice_picker_tab_backward, true)
        compare(s.voice_picker_tab_requests, 1)
    }

    function test_voice_picker_return_chooses_the_highlight() {
        const root = fresh()
        const s = root.root_state
        s.voice_picker_mode = 1
        App.set_voice_modes(["a", "b"])
        s.voice_picker_open = true
        settle()
        compare(popup_keyboard(root), "voice_picker_keys")
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Return)
        compare(voice_rows.count, 1)
        compare(voice_rows.signalArguments[0][0], 1)
    }

    function test_voice_picker_closing_by_mode() {
        const root = fresh()
        const s = root.root_state
        // Mode 0 first: the page row's picker takes the keyboard back once its list closes,
        // and would then be the opener a later list gives it back to.
        s.voice_picker_mode = 0
        s.voice_picker_open = true
        settle()
        compare(popup_keyboard(root), "voice_picker_keys")
        s.voice_picker_open = false
        tryVerify(() => root.activeFocusItem === root.window_key_handler)
        compare(s.voice_picker_dismissals, 0)
        s.voice_picker_mode = 4
        s.voice_picker_open = true
        settle()
        compare(popup_keyboard(root), "voice_picker_keys")
        s.voice_picker_open = false
        tryCompare(s, "voice_picker_dismissals", 1)
    }

    // ---- Service menu and language picker -------------------------------------------------

    function open_service_menu(root) {
        root.root_state.service_menu_open = true
        settle()
        compare(popup_keyboard(root), "service_menu_keys")
    }

    function test_service_menu_steps_data() {
        return [
            { tag: "up from 0 to Qwen", from: 0, key: Qt.Key_Up, to: 3 },
            { tag: "down from 0 skips the disabled", from: 0, key: Qt.Key_Down, to: 5 },
            { tag: "down from the settings entry", from: 5, key: Qt.Key_Down, to: 3 },
        ]
    }
    function test_service_menu_steps(data) {
        const root = fresh()
        App.meeting_service_index = 0
        open_service_menu(root)
        root.root_state.service_menu_highlight = data.from
        keyClick(data.key)
        compare(root.root_state.service_menu_highlight, data.to)
    }

    // Keys the display server hands over in the same burst as the one that opened the menu,
    // before the event loop turns, reach the menu, from the current service on: Down then
    // Return goes on to the settings entry and opens Settings.
    function test_keys_in_the_menus_opening_burst_reach_the_menu() {
        const root = fresh()
        App.meeting_service_index = 0
        root.root_state.service_menu_open = true
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Return)
        compare(services.count, 0)
        compare(App.settings_visible, true)
        compare(root.root_state.service_menu_open, false)
    }

    function test_service_menu_choice_data() {
        return [
            { tag: "a service", highlight: 3, key: Qt.Key_Return, chosen: [3], open: false, settings: false },
            { tag: "a service by space", highlight: 0, key: Qt.Key_Space, chosen: [0], open: false, settings: false },
            { tag: "the settings entry", highlight: 5, key: Qt.Key_Return, chosen: [], open: false, settings: true },
            { tag: "entry 4 takes the key", highlight: 4, key: Qt.Key_Return, chosen: [], open: true, settings: false },
            { tag: "a letter passes", highlight: 3, key: Qt.Key_Q, chosen: [], open: true, settings: false },
            { tag: "escape closes", highlight: 3, key: Qt.Key_Escape, chosen: [], open: false, settings: false },
        ]
    }
    function test_service_menu_choice(data) {
        const root = fresh()
        App.settings_tab = 2
        open_service_menu(root)
        root.root_state.service_menu_highlight = data.highlight
        keyClick(data.key)
        compare(services.count, data.chosen.length)
        if (data.chosen.length > 0)
            compare(services.signalArguments[0][0], data.chosen[0])
        compare(root.root_state.service_menu_open, data.open)
        compare(App.settings_visible, data.settings)
        compare(App.settings_tab, data.settings ? 0 : 2)
    }

    function test_language_picker_keys_data() {
        return [
            { tag: "down", key: Qt.Key_Down, modifiers: Qt.NoModifier, highlight: 2, open: true },
            { tag: "up", key: Qt.Key_Up, modifiers: Qt.NoModifier, highlight: 0, open: true },
            { tag: "tab moves down", key: Qt.Key_Tab, modifiers: Qt.NoModifier, highlight: 2, open: true },
            { tag: "shift+tab moves up", key: Qt.Key_Backtab, modifiers: Qt.ShiftModifier, highlight: 0, open: true },
            { tag: "escape closes without a choice", key: Qt.Key_Escape, modifiers: Qt.NoModifier, highlight: 1, open: false },
        ]
    }
    function test_language_picker_keys(data) {
        const root = fresh()
        const s = root.root_state
        App.current_page = 2
        App.set_venue_voices(["中文", "English", "日本語"])
        App.venue_voice_index = 1
        // A page switch closes the popups once it has been made.
        settle()
        s.toggle_language_picker(0)
        settle()
        compare(popup_keyboard(root), "language_picker_keys")
        compare(s.language_picker_highlight, 1)
        keyClick(data.key, data.modifiers)
        compare(s.language_picker_highlight, data.highlight)
        compare(s.language_picker_open, data.open)
        compare(languages.count, 0)
        if (data.open) {
            keyClick(Qt.Key_Return)
            compare(languages.count, 1)
            compare(languages.signalArguments[0][0], data.highlight)
        }
    }

    function test_personal_key_missing_data() {
        return [
            { tag: "qwen without a key", signed_in: true, managed: false, service: 3, keys: [true, false, false, false], missing: true },
            { tag: "doubao with a key", signed_in: true, managed: false, service: 0, keys: [true, false, false, false], missing: false },
            { tag: "managed service", signed_in: true, managed: true, service: 3, keys: [false, false, false, false], missing: false },
            { tag: "signed out", signed_in: false, managed: false, service: 3, keys: [false, false, false, false], missing: false },
            { tag: "list too short", signed_in: true, managed: false, service: 3, keys: [true], missing: true },
        ]
    }
    function test_personal_key_missing(data) {
        const root = fresh()
        App.signed_in = data.signed_in
        App.managed_mode = data.managed
        App.meeting_service_index = data.service
        App.set_service_options(data.keys)
        compare(root.root_state.personal_key_missing, data.missing)
        compare(root.root_state.managed_mode_active, data.signed_in && data.managed)
    }

    // ---- Node picker -----------------------------------------------------------------------

    function test_node_labels_data() {
        return [
            { tag: "signed out, zh", signed_in: false, probe: false, route: 0, node: 0, en: false, auto: "自动（登录后探测）" },
            { tag: "signed out, en", signed_in: false, probe: false, route: 0, node: 0, en: true, auto: "Auto \u00b7 sign in to check" },
            { tag: "checking", signed_in: true, probe: false, route: 0, node: 0, en: true, auto: "Auto \u00b7 checking\u2026" },
            { tag: "no measurement", signed_in: true, probe: true, route: 7, node: 0, en: false, auto: "自动（暂无测量结果）" },
            { tag: "singapore when signed out", signed_in: false, probe: false, route: 2, node: 0, en: true, auto: "Auto-Singapore" },
            { tag: "shanghai chosen automatically", signed_in: true, probe: true, route: 1, node: 0, en: false, auto: "自动-上海" },
            { tag: "shanghai chosen", signed_in: true, probe: true, route: 1, node: 1, en: true, auto: "Auto-Shanghai", label: "Shanghai" },
            { tag: "unknown node", signed_in: true, probe: true, route: 1, node: 5, en: false, auto: "自动-上海", label: "新加坡" },
        ]
    }
    function test_node_labels(data) {
        const root = fresh()
        App.signed_in = data.signed_in
        App.route_probe_ok = data.probe
        App.route_index = data.route
        App.node_index = data.node
        App.english_ui = data.en
        compare(root.root_state.node_auto_label, data.auto)
        compare(root.root_state.node_label, data.label === undefined ? data.auto : data.label)
        App.english_ui = false
        App.node_index = 0
        App.route_index = 0
    }

    function test_node_picker_keys_data() {
        return [
            { tag: "down stops at the last row", from: 0, keys: [Qt.Key_Down, Qt.Key_Down, Qt.Key_Down], highlight: 2, open: true },
            { tag: "up stops at the first row", from: 0, keys: [Qt.Key_Up], highlight: 0, open: true },
            { tag: "escape closes", from: 1, keys: [Qt.Key_Escape], highlight: 1, open: false },
            { tag: "return chooses", from: 1, keys: [Qt.Key_Down, Qt.Key_Return], highlight: 2, open: false, node: 2 },
            { tag: "a letter passes", from: 1, keys: [Qt.Key_X], highlight: 1, open: true },
        ]
    }
    function test_node_picker_keys(data) {
        const root = fresh()
        const s = root.root_state
        App.node_index = 0
        s.node_picker_highlight = data.from
        s.node_picker_open = true
        settle()
        compare(popup_keyboard(root), "node_picker_keys")
        for (const key of data.keys)
            keyClick(key)
        settle()
        compare(s.node_picker_highlight, data.highlight)
        compare(s.node_picker_open, data.open)
        compare(App.node_index, data.node === undefined ? 0 : data.node)
        compare(popup_keyboard(root), data.open ? "node_picker_keys" : "window_key_handler")
    }

    function test_node_choice_refused_while_translating_still_returns_focus() {
        const root = fresh()
        const s = root.root_state
        App.node_index = 0
        s.node_picker_open = true
        settle()
        App.translating = true
        s.node_picker_highlight = 1
        keyClick(Qt.Key_Return)
        settle()
        compare(App.node_index, 0)
        compare(popup_keyboard(root), "window_key_handler")
    }

    // ---- Start/stop shortcut ---------------------------------------------------------------

    function test_shortcut_data() {
        return [
            { tag: "starts the meeting", setup: () => {}, modifier: Qt.ControlModifier,
              translating: true, calls: ["request_start"], notice: "", status: "正在连接" },
            { tag: "meta works like control", setup: () => {}, modifier: Qt.MetaModifier,
              translating: true, calls: ["request_start"], notice: "", status: "正在连接" },
            { tag: "plain return passes", setup: () => {}, modifier: Qt.NoModifier,
              translating: false, calls: [], notice: "", status: "" },
            { tag: "stops a running meeting", setup: () => { App.translating = true; App.status_notice = "x"; App.listen_route_ready = false },
              modifier: Qt.ControlModifier, translating: false, calls: ["stop_translation", "refresh_history"], notice: "", status: "" },
            { tag: "audio not ready", setup: () => { App.listen_route_ready = false },
              modifier: Qt.ControlModifier, translating: false, calls: [], notice: "请检查音频设备", status: "" },
            { tag: "history page does nothing", setup: () => { App.current_page = 1 },
              modifier: Qt.ControlModifier, translating: false, calls: [], notice: "", status: "" },
            { tag: "settings open passes", setup: () => { App.settings_visible = true },
              modifier: Qt.ControlModifier, translating: false, calls: [], notice: "", status: "" },
            { tag: "api key dialog passes", setup: () => { App.prestart_passed = true },
              modifier: Qt.ControlModifier, translating: false, calls: [], notice: "", status: "" },
            { tag: "route list passes", setup: () => { test.root.root_state.route_languages_mode = true; test.settle(); test.root.root_state.route_list_flags = [false, false, true] },
              modifier: Qt.ControlModifier, translating: false, calls: [], notice: "", status: "" },
        ]
    }
    property var root: null
    function test_shortcut(data) {
        root = fresh()
        data.setup()
        keyClick(Qt.Key_Return, data.modifier)
        settle()
        compare(App.translating, data.translating)
        compare(App.status_notice, data.notice)
        compare(App.session_status_text, data.status)
        compare(calls(), data.calls)
    }

    // On the venue page and while a start is pending the shortcut does what the start button
    // does, popups closed first; on the meeting page it leaves them open.
    function test_shortcut_runs_the_start_action_data() {
        return [
            { tag: "venue page starts the venue", setup: () => { App.current_page = 2; App.venue_service_ready = true },
              calls: ["start_venue"], key_dialog: false, popups_closed: true },
            { tag: "pending start is cancelled", setup: () => { App.start_pending = true },
              calls: ["stop_translation"], key_dialog: false, popups_closed: false },
            { tag: "no key opens the key dialog", setup: () => { App.managed_mode = false; App.personal_key_ready = false },
              calls: [], key_dialog: true, popups_closed: false },
            { tag: "venue without a key opens its key dialog", setup: () => { App.current_page = 2; App.managed_mode = false; App.venue_service_ready = false },
              calls: [], key_dialog: true, popups_closed: true },
        ]
    }
    function test_shortcut_runs_the_start_action(data) {
        const root = fresh()
        data.setup()
        settle()
        root.root_state.service_menu_open = true
        TestHooks.clear_calls()
        keyClick(Qt.Key_Return, Qt.ControlModifier)
        compare(calls(), data.calls)
        compare(App.translating, false)
        compare(App.start_pending, false)
        compare(App.prestart_passed, data.key_dialog)
        compare(App.api_key_dialog_venue, data.key_dialog && App.current_page === WindowPage.Venue)
        compare(root.root_state.service_menu_open, !data.popups_closed)
    }

    // The shortcut starts the meeting with a device picker open, which it leaves open; one
    // beside the live panel goes with the panel, one beside the control bar stays, in either
    // language.
    function test_shortcut_with_a_device_picker_open_data() {
        return [
            { tag: "live panel microphone, zh", kind: 1, english: false, stays: false },
            { tag: "live panel microphone, en", kind: 1, english: true, stays: false },
            { tag: "control bar microphone, zh", kind: 3, english: false, stays: true },
            { tag: "control bar microphone, en", kind: 3, english: true, stays: true },
        ]
    }
    function test_shortcut_with_a_device_picker_open(data) {
        const root = fresh()
        App.english_ui = data.english
        const s = root.root_state
        s.toggle_device_sheet(true, data.kind)
        settle()
        compare(popup_keyboard(root), "device_sheet_keys")
        keyClick(Qt.Key_Return, Qt.ControlModifier)
        settle()
        compare(App.translating, true)
        compare(calls(), ["refresh_audio_devices", "request_start"])
        compare(s.device_sheet_open, data.stays)
        compare(popup_keyboard(root) === "device_sheet_keys", data.stays)
        // The next press stops the meeting wherever the keyboard went.
        TestHooks.end_start_press_guard()
        keyClick(Qt.Key_Return, Qt.ControlModifier)
        compare(App.translating, false)
        App.english_ui = false
    }

    // The live panel's voice picker goes with the panel when the shortcut starts the meeting;
    // the settings' voice pickers are not the panel's and stay.
    function test_shortcut_with_a_voice_picker_open_data() {
        return [
            { tag: "live panel voice, zh", mode: 3, english: false, stays: false },
            { tag: "live panel voice, en", mode: 3, english: true, stays: false },
            { tag: "settings voice row, zh", mode: 1, english: false, stays: true },
            { tag: "settings voice row, en", mode: 1, english: true, stays: true },
        ]
    }
    function test_shortcut_with_a_voice_picker_open(data) {
        const root = fresh()
        App.english_ui = data.english
        const s = root.root_state
        App.set_voice_modes(["a", "b"])
        s.voice_picker_mode = data.mode
        s.voice_picker_open = true
        settle()
        compare(popup_keyboard(root), "voice_picker_keys")
        keyClick(Qt.Key_Return, Qt.ControlModifier)
        settle()
        compare(App.translating, true)
        compare(s.voice_picker_open, data.stays)
        compare(root.conditions.voice_picker_popup, data.stays)
        App.english_ui = false
    }

    function test_shortcut_comes_before_the_focused_handler() {
        const root = fresh()
        const s = root.root_state
        s.voice_picker_mode = 1
        App.set_voice_modes(["a", "b"])
        s.voice_picker_open = true
        settle()
        compare(popup_keyboard(root), "voice_picker_keys")
        keyClick(Qt.Key_Return, Qt.ControlModifier)
        compare(App.translating, true)
        compare(voice_rows.count, 0)
        keyClick(Qt.Key_Return)
        compare(voice_rows.count, 1)
    }

    // An overlay that blocks the shortcut, and a page without it, takes Ctrl+Return and
    // Meta+Return and does nothing with them: the control that holds the keyboard in it takes a plain Return only. Each
    // case puts the keyboard on a control that acts on Return and says whether it acted.
    function layer_item(root, name) {
        return find(root, "layer:" + name).item
    }
    function find(item, name) {
        return TestHooks.find(item, name)
    }
    function called(name) {
        return calls().indexOf(name) >= 0
    }
    readonly property var blocked_overlays: [
        { tag: "required update, Quit Velsor",
          open: () => { App.update_required = true; App.update_dialog_visible = true },
          focus: root => layer_item(root, "update_dialog").later_button.take_focus(),
          acted: () => called("quit_application") },
        { tag: "optional update, Later",
          open: () => { App.update_dialog_visible = true },
          focus: root => layer_item(root, "update_dialog").later_button.take_focus(),
          acted: () => !App.update_dialog_visible },
        { tag: "optional update, Download update as it opens",
          open: () => { App.update_dialog_visible = true },
          focus: root => verify(layer_item(root, "update_dialog").download_button.focused),
          acted: () => called("open_update_download") },
        { tag: "key dialog, Cancel",
          open: () => { App.managed_mode = false; App.prestart_passed = true },
          focus: root => find(layer_item(root, "api_key_dialog"), "cancel_button").take_focus(),
          acted: () => !App.prestart_passed },
        { tag: "install prompt, Install",
          open: () => { App.installing_virtual_devices = true },
          focus: root => find(layer_item(root, "virtual_device_install_dialog"), "install_button").take_focus(),
          acted: () => called("install_virtual_devices") },
        { tag: "session failure, its button",
          open: () => { App.session_failure_visible = true },
          focus: root => find(layer_item(root, "session_failure_dialog"), "dismiss_button").take_focus(),
          acted: () => !App.session_failure_visible },
        { tag: "sign-in dialog, Send code",
          open: () => { App.sms_sign_in_available = true; App.sign_in_dialog_visible = true },
          focus: root => find(layer_item(root, "sign_in_screen"), "send_code_button").take_focus(),
          acted: () => called("send_sms_code") },
        { tag: "sign-in page, the code box",
          open: () => { App.sms_sign_in_available = true; App.sign_in_required = true; App.signed_in = false },
          focus: root => {
              tryVerify(() => find(root, "page_sms_code") !== null, 5000)
              find(root, "page_sms_code").input.forceActiveFocus(Qt.TabFocusReason)
          },
          acted: () => called("verify_sms_code") },
        { tag: "the History page, the sidebar's Settings",
          open: () => { App.current_page = WindowPage.History },
          focus: root => find(root, "nav:settings").take_focus(),
          acted: () => App.settings_visible },
        { tag: "Settings, the close button",
          open: () => { App.settings_visible = true },
          focus: root => layer_item(root, "settings_shell").close_button.take_focus(),
          acted: () => !App.settings_visible },
        { tag: "the device list of the audio settings",
          open: () => { App.settings_tab = SettingsTab.AudioDevices; App.settings_visible = true },
          focus: root => {
              const row = find(layer_item(root, "settings_shell"), "microphone_row")
              find(row.picker_box, "keys").forceActiveFocus(Qt.TabFocusReason)
              keyClick(Qt.Key_Space)
              test.settle()
              compare(popup_keyboard(root), "device_sheet_keys")
          },
          acted: () => device_rows.count > 0 },
    ]
    function test_a_blocked_shortcut_presses_nothing_data() {
        const cases = []
        for (const overlay of blocked_overlays) {
            for (const english of [false, true])
                cases.push(Object.assign({}, overlay, { tag: overlay.tag + (english ? ", en" : ", zh"), english: english }))
        }
        return cases
    }
    function test_a_blocked_shortcut_presses_nothing(data) {
        const root = fresh()
        App.english_ui = data.english
        try {
            data.open()
            settle()
            data.focus(root)
            settle()
            TestHooks.clear_calls()
            const holder = root.activeFocusItem
            verify(holder)
            for (const modifier of [Qt.ControlModifier, Qt.MetaModifier]) {
                keyClick(Qt.Key_Return, modifier)
                settle()
                verify(!data.acted(), "a modified Return pressed what holds the keyboard")
                compare(root.activeFocusItem, holder)
                compare(App.translating, false)
                compare(calls(), [])
            }
            // The keyboard was where the case says: a plain Return acts there.
            keyClick(Qt.Key_Return)
            settle()
            verify(data.acted(), "the plain Return reached the control")
        } finally {
            App.english_ui = false
            App.sign_in_required = false
            App.signed_in = true
        }
    }

    // ---- Escape ----------------------------------------------------------------------------

    // Opens every overlay named, then presses Escape once per expected closing.
    function test_escape_closes_one_overlay_per_press_data() {
        return [
            { tag: "drop-down before settings", open: ["dropdown", "settings"], order: ["dropdown", "settings"] },
            { tag: "pickers in order", open: ["service", "language", "device", "voice"],
              order: ["voice", "device", "language", "service"] },
            { tag: "dialogs before popups", open: ["settings", "api_key", "monitor", "failure"],
              order: ["failure", "monitor", "api_key", "settings"] },
            { tag: "voice pages above the manager", open: ["manager", "creation", "reference"],
              order: ["creation", "reference", "manager"] },
        ]
    }
    function open_overlay(s, name) {
        switch (name) {
        case "dropdown": s.open_dropdown_index = 2; break
        case "settings": App.settings_visible = true; break
        case "service": s.service_menu_open = true; break
        case "language": s.language_picker_open = true; break
        case "device": s.device_sheet_open = true; break
        case "voice": s.voice_picker_open = true; break
        case "api_key": App.prestart_passed = true; break
        case "monitor": s.monitor_dialog_open = true; break
        case "failure": App.session_failure_visible = true; break
        case "manager": App.voice_manager_busy = true; break
        case "creation": App.voice_creation_running = true; break
        case "reference": App.reference_page_open = true; break
        }
    }
    function is_open(s, name) {
        switch (name) {
        case "dropdown": return s.open_dropdown_index >= 0
        case "settings": return App.settings_visible
        case "service": return s.service_menu_open
        case "language": return s.language_picker_open
        case "device": return s.device_sheet_open
        case "voice": return s.voice_picker_open
        case "api_key": return App.prestart_passed
        case "monitor": return s.monitor_dialog_open
        case "failure": return App.session_failure_visible
        case "manager": return App.voice_manager_busy
        case "creation": return App.voice_creation_running
        case "reference": return App.reference_page_open
        }
        return false
    }
    function test_escape_closes_one_overlay_per_press(data) {
        const root = fresh()
        const s = root.root_state
        // The settings window first: opening it closes the monitor dialog.
        if (data.open.indexOf("settings") >= 0) {
            open_overlay(s, "settings")
            settle()
        }
        for (const name of data.open)
            open_overlay(s, name)
        if (data.open.indexOf("api_key") >= 0) {
            // A key typed after the dialog opened; Escape must not leave it for the next opening.
            settle()
            App.api_key_input = "sk-typed"
        }
        for (let i = 0; i < data.order.length; ++i) {
            root.window_key_handler.forceActiveFocus()
            keyClick(Qt.Key_Escape)
            for (let j = 0; j < data.order.length; ++j)
                compare(is_open(s, data.order[j]), j > i, data.order[j] + " after press " + (i + 1))
        }
        if (data.open.indexOf("api_key") >= 0)
            compare(App.api_key_input, "")
    }

    function test_escape_keeps_a_required_update() {
        const root = fresh()
        App.update_dialog_visible = true
        App.update_required = true
        App.settings_visible = true
        keyClick(Qt.Key_Escape)
        compare(App.update_dialog_visible, true)
        compare(App.settings_visible, true)
        App.update_required = false
        keyClick(Qt.Key_Escape)
        compare(App.update_dialog_visible, false)
        compare(App.settings_visible, true)
    }

    function test_escape_dismisses_sign_in_by_mode_data() {
        return [
            { tag: "sign in", mode: 0, call: "cancel_google_sign_in" },
            { tag: "linking", mode: 2, call: "cancel_link" },
        ]
    }
    function test_escape_dismisses_sign_in_by_mode(data) {
        const root = fresh()
        App.sign_in_dialog_visible = true
        App.sign_in_dialog_mode = data.mode
        compare(root.window_keys.escape_enabled, true)
        root.window_keys.close_top_overlay()
        compare(calls(), [data.call])
        compare(App.sign_in_dialog_visible, false)
        compare(App.sign_in_dialog_mode, 0)
    }

    function test_escape_disabled_data() {
        return [
            { tag: "nothing open", setup: s => {}, enabled: false },
            { tag: "audio set-up open", setup: s => { App.audio_setup_open = true; App.settings_visible = true }, enabled: false },
            { tag: "route list showing", setup: s => { s.route_languages_mode = true; s.route_list_flags = [true]; App.settings_visible = true }, enabled: false },
            { tag: "creation form alone", setup: s => { App.voice_creation_running = true }, enabled: false },
            { tag: "settings", setup: s => { App.settings_visible = true }, enabled: true },
        ]
    }
    function test_escape_disabled(data) {
        const root = fresh()
        data.setup(root.root_state)
        compare(root.window_keys.escape_enabled, data.enabled)
    }

    // ---- Focus hand-over -------------------------------------------------------------------

    function test_focus_returns_to_the_window() {
        const root = fresh()
        const s = root.root_state
        s.service_menu_venue = true
        App.venue_service_index = 3
        s.service_menu_open = true
        tryVerify(() => popup_keyboard(root) === "service_menu_keys")
        compare(s.service_menu_highlight, 3)
        s.service_menu_open = false
        tryVerify(() => root.activeFocusItem === root.window_key_handler)
        s.device_sheet_kind = 0
        s.device_sheet_armed = false
        s.device_sheet_open = true
        tryVerify(() => popup_keyboard(root) === "device_sheet_keys")
        s.device_sheet_open = false
        tryVerify(() => root.activeFocusItem === root.window_key_handler)
    }

    function test_page_switch_gives_the_window_the_focus() {
        const root = fresh()
        const s = root.root_state
        s.voice_picker_open = true
        settle()
        compare(popup_keyboard(root), "voice_picker_keys")
        App.current_page = 1
        tryVerify(() => root.activeFocusItem === root.window_key_handler)
    }
}
