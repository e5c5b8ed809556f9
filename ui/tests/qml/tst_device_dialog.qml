import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui
import "placement.js" as Placement

// The device picker over the real window root, in both forms: the dialog beside the device row
// that opened it (its place and size per row, texts, the rows under it, Refresh, what a chosen
// row does) and the settings sheet centred over the dimmed window.
TestCase {
    id: test
    name: "DeviceDialog"
    when: windowShown

    Component {
        id: root_component
        AppWindowRoot {
            width: 1280
            height: 880
            visible: true
        }
    }

    // The popup key handler the keyboard works through: the handler itself, or the highlighted
    // option that holds the keyboard in its place and passes each key on to it.
    function popup_keyboard(root) {
        const item = root.activeFocusItem
        return !item ? "" : item.forward_to ? item.forward_to.objectName : item.objectName
    }

    function reset_app() {
        App.current_page = 0
        App.english_ui = false
        Theme.dark_mode = false
        App.signed_in = true
        App.managed_mode = true
        App.translating = false
        App.start_pending = false
        App.session_state = SessionState.Idle
        App.audio_preparing = false
        App.audio_setup_open = false
        App.venue_running = false
        App.windows_platform = true
        App.settings_visible = false
        App.meeting_bus_verified = false
        App.source_is_meeting_bus = false
        App.set_microphone_options(["关闭", "系统默认", "USB Mic"])
        App.microphone_index = 1
        App.set_output_options(["Speakers", "USB Headset"])
        App.output_index = 0
        App.set_source_options(["会议应用", "系统声音", "浏览器"])
        App.source_index = 1
        App.set_venue_capture_devices(["Stage Mixer", "Lectern"])
        App.venue_capture_index = 0
        App.set_venue_speaker_devices(["Hall Speakers"])
        App.venue_speaker_index = 0
        App.set_caption_rows([])
        TestHooks.select_language("")
        TestHooks.clear_calls()
    }

    function fresh() {
        reset_app()
        const root = createTemporaryObject(root_component, test)
        verify(root)
        root.requestActivate()
        tryVerify(() => root.active, 5000)
        return root
    }

    function find(item, name) {
        return TestHooks.find(item, name)
    }

    function layer_item(root, name) {
        return find(root, "layer:" + name).item
    }

    // The calls the window made, but for its notes that a source picker opened or closed
    // (test_only_the_source_pickers_say_they_are_shown follows those).
    function calls() {
        return Array.from(TestHooks.calls()).filter(call => !call.startsWith("source_picker_shown"))
    }

    property bool settled: false
    function mark_settled() {
        settled = true
    }
    // Lets the window's deferred reactions to the last change run.
    function settle() {
        settled = false
        Qt.callLater(mark_settled)
        tryVerify(() => settled, 5000)
    }

    // Opens the dialog from the row of `kind` laid at `rect` (window coordinates).
    function open_dialog(root, input, kind, rect) {
        const s = root.root_state
        // The rows report their own places once laid out; the test's place comes after.
        settle()
        TestHooks.clear_calls()
        s["device_row_rect_" + kind] = rect
        s.toggle_device_sheet(input, kind)
        tryVerify(() => find(root, "layer:device_select_dialog").item !== null)
        settle()
        return layer_item(root, "device_select_dialog")
    }

    // ---- Place and size ------------------------------------------------------------------

    function test_dialog_place_and_size_data() {
        // The hint of the microphone and speaker rows takes one line of 18 px in both
        // languages here; content = 44 + 40 per row + hint block + 14.
        return [
            { tag: "panel microphone hangs 6 below its row", kind: 1, input: true,
              rect: Qt.rect(300, 200, 220, 32), x: 300, y: 238, rows: 3, capped: false },
            { tag: "panel row near the bottom: the room is the limit", kind: 1, input: true,
              rect: Qt.rect(300, 742, 220, 32), x: 300, y: 780, rows: 3, height: 90 },
            { tag: "control bar speaker grows upwards", kind: 4, input: false,
              rect: Qt.rect(620, 820, 210, 40), x: 620, bottom: 810, rows: 2 },
            { tag: "incoming audio ends 6 above its row", kind: 5, input: false,
              rect: Qt.rect(580, 680, 200, 32), x: 580, bottom: 674, rows: 3 },
            { tag: "far right keeps 10 from the edge", kind: 1, input: true,
              rect: Qt.rect(1200, 200, 60, 32), x: 936, y: 238, rows: 3 },
            { tag: "far left stops at 262", kind: 3, input: true,
              rect: Qt.rect(100, 820, 210, 40), x: 262, bottom: 810, rows: 3 },
            { tag: "thirteen rows stop at 580", kind: 1, input: true, many: 13,
              rect: Qt.rect(300, 60, 220, 32), x: 300, y: 98, rows: 13, height: 580 }
        ]
    }

    function test_dialog_place_and_size(data) {
        const root = fresh()
        if (data.many) {
            const names = []
            for (let i = 0; i < data.many; ++i)
                names.push("Mic " + i)
            App.set_microphone_options(names)
        }
        const dialog = open_dialog(root, data.input, data.kind, data.rect)
        const card = find(dialog, "device_card")
        const hint = find(dialog, "hint")
        const content = 44 + 40 * data.rows + hint.implicitHeight + 10 + 14
        const height = data.height !== undefined ? data.height : content
        compare(card.x, data.x)
        compare(card.height, height)
        if (data.y !== undefined)
            compare(card.y, data.y)
        else
            compare(card.y + card.height, data.bottom)
        // The window keeps where the card stands.
        const s = root.root_state
        compare([s.device_dialog_card_x, s.device_dialog_card_y, s.device_dialog_card_height],
                [card.x, card.y, card.height])
        if (data.height === 580) {
            // The list scrolls: its overlay bar is shown and the keyboard row stays in view.
            const list = find(dialog, "device_list")
            verify(list.content_overflows)
            root.root_state.device_sheet_selection = 12
            compare(list.viewport_y, list.height - 13 * 40)
        }
    }

    function test_header_by_language_data() {
        return [
            { tag: "zh", lang: "", title_width: 212, refresh_x: 232, refresh_width: 78, refresh: "刷新",
              heard: "刷新 · 我的麦克风" },
            // "Refresh" and its icon need 100 px in the English face: the button grows, the
            // title gives way.
            { tag: "en", lang: "en", title_width: 190, refresh_x: 210, refresh_width: 100, refresh: "Refresh",
              heard: "Refresh · My microphone" }
        ]
    }

    function test_header_by_language(data) {
        const root = fresh()
        verify(TestHooks.select_language(data.lang))
        const dialog = open_dialog(root, true, 1, Qt.rect(300, 200, 220, 32))
        compare(find(dialog, "title").width, data.title_width)
        const refresh = find(dialog, "refresh_button")
        compare([refresh.x, refresh.width, refresh.height], [data.refresh_x, data.refresh_width, 30])
        compare(refresh.text, data.refresh)
        // A screen reader hears which list is refreshed.
        compare(find(refresh, "keys").Accessible.name, data.heard)
    }

    function test_titles_and_hints_data() {
        return [
            { tag: "microphone zh", kind: 1, input: true, page: 0, lang: "",
              title: "我的麦克风", hint: "用于翻译你自己讲话的输入设备。" },
            { tag: "speaker en", kind: 2, input: false, page: 0, lang: "en",
              title: "My speakers", hint: "Their translated voice plays here. Velsor virtual devices are hidden." },
            { tag: "incoming audio en", kind: 5, input: false, page: 0, lang: "en",
              title: "Incoming audio", hint: "Choose the system or app audio to translate." },
            { tag: "meeting speaker zh", kind: 6, input: false, page: 0, lang: "",
              title: "会议扬声器", hint: "请在会议软件中选择相同的扬声器。" },
            { tag: "venue capture en", kind: 3, input: true, page: 2, lang: "en",
              title: "Capture device", hint: "Capture speech from the venue microphone or mixer." },
            { tag: "venue speaker zh", kind: 4, input: false, page: 2, lang: "",
              title: "播报扬声器", hint: "目标语言译声从这里播报；不显示 Velsor 虚拟声卡。" }
        ]
    }

    function test_titles_and_hints(data) {
        const root = fresh()
        verify(TestHooks.select_language(data.lang))
        App.current_page = data.page
        const dialog = open_dialog(root, data.input, data.kind, Qt.rect(400, 500, 200, 32))
        compare(find(dialog, "title").text, data.title)
        compare(find(dialog, "hint").text, data.hint)
    }

    // ---- Choosing a row --------------------------------------------------------------------

    function test_row_click_data() {
        return [
            { tag: "microphone", kind: 1, input: true, row: 2,
              calls: ["refresh_audio_devices", "microphone_selected:2"], index: "microphone_index" },
            { tag: "speaker", kind: 2, input: false, row: 1,
              calls: ["refresh_audio_devices", "output_selected:1"], index: "output_index" },
            { tag: "control bar microphone", kind: 3, input: true, row: 0,
              calls: ["refresh_audio_devices", "microphone_selected:0"], index: "microphone_index" },
            { tag: "incoming audio", kind: 5, input: false, row: 2,
              calls: ["refresh_audio_devices", "source_selected:2"], index: "source_index" },
            { tag: "Hi-Fi Cable row", kind: 6, input: false, row: 0, bus: true,
              calls: ["refresh_audio_devices", "select_meeting_bus_source"] },
            { tag: "headphones row under the cable", kind: 6, input: false, row: 1, bus: true,
              calls: ["refresh_audio_devices", "use_hifi_cable_source"] },
            { tag: "headphones row alone", kind: 6, input: false, row: 0, bus: false,
              calls: ["refresh_audio_devices", "use_hifi_cable_source"] },
            { tag: "venue capture", kind: 1, input: true, row: 1, page: 2,
              calls: ["refresh_venue_devices", "venue_setting_selected:0,1"] },
            // A refused choice leaves the picker open where its row still stands (a dialog
            // beside the live panel goes with it once a session runs).
            { tag: "incoming audio while audio is prepared", kind: 5, input: false, row: 2,
              later: "audio_preparing", calls: ["refresh_audio_devices"], stays_open: true },
            { tag: "bar venue speaker while the venue runs", kind: 4, input: false, row: 0, page: 2,
              later: "venue_running", calls: ["refresh_venue_devices"], stays_open: true }
        ]
    }

    function test_row_click(data) {
        const root = fresh()
        App.current_page = data.page !== undefined ? data.page : 0
        App.meeting_bus_verified = data.bus === true
        const dialog = open_dialog(root, data.input, data.kind, Qt.rect(400, 300, 200, 32))
        if (data.later)
            App[data.later] = true
        const option = find(dialog, "option_" + data.row)
        verify(option)
        mouseClick(Placement.placed(test, option))
        compare(calls(), data.calls)
        compare(root.root_state.device_sheet_open, data.stays_open === true)
        if (data.index)
            compare(App[data.index], data.row)
    }

    // The program follows which applications play while a picker lists the other side's audio
    // sources, and only then: it hears when such a picker opens and when it closes.
    function test_only_the_source_pickers_say_they_are_shown_data() {
        return [
            { tag: "panel microphone", kind: 1, input: true, says: false },
            { tag: "panel speaker", kind: 2, input: false, says: false },
            { tag: "incoming audio", kind: 5, input: false, says: true },
            { tag: "meeting speaker", kind: 6, input: false, says: false },
            { tag: "venue capture", kind: 1, input: true, page: 2, says: false }
        ]
    }

    function test_only_the_source_pickers_say_they_are_shown(data) {
        const root = fresh()
        const s = root.root_state
        App.current_page = data.page !== undefined ? data.page : 0
        settle()
        TestHooks.clear_calls()
        s["device_row_rect_" + data.kind] = Qt.rect(400, 300, 200, 32)
        s.toggle_device_sheet(data.input, data.kind)
        settle()
        s.device_sheet_open = false
        settle()
        const said = Array.from(TestHooks.calls()).filter(call => call.startsWith("source_picker_shown"))
        compare(said, data.says ? ["source_picker_shown:true", "source_picker_shown:false"] : [])
    }

    function test_keys_choose_the_keyboard_row() {
        const root = fresh()
        const dialog = open_dialog(root, true, 1, Qt.rect(300, 200, 220, 32))
        tryVerify(() => popup_keyboard(root) === "device_sheet_keys")
        const list = find(dialog, "device_list")
        compare(list.highlighted_index, 1)
        keyClick(Qt.Key_Up)
        keyClick(Qt.Key_Up)
        compare(list.highlighted_index, 2)
        compare(list.selected_index, 1)
        keyClick(Qt.Key_Return)
        compare(App.microphone_index, 2)
        compare(root.root_state.device_sheet_open, false)
    }

    // ---- Hot spots, backdrop, Refresh ---------------------------------------------------

    function test_rows_under_the_dialog() {
        const root = fresh()
        const s = root.root_state
        s.device_row_rect_2 = Qt.rect(300, 400, 200, 32)
        open_dialog(root, true, 1, Qt.rect(300, 200, 220, 32))
        TestHooks.clear_calls()
        // Another row switches the dialog to it and refreshes again.
        mouseClick(root.contentItem, 320, 410)
        compare(s.device_sheet_kind, 2)
        compare(s.device_sheet_open, true)
        compare(calls(), ["refresh_audio_devices"])
        // The same row again closes it.
        mouseClick(root.contentItem, 320, 410)
        compare(s.device_sheet_open, false)
        // The card's header does not hold a press: it reaches the backdrop, which closes.
        const dialog = open_dialog(root, true, 1, Qt.rect(300, 200, 220, 32))
        const title = find(dialog, "title")
        mouseClick(title, 5, 5)
        compare(s.device_sheet_open, false)
        open_dialog(root, true, 1, Qt.rect(300, 200, 220, 32))
        mouseClick(root.contentItem, 1200, 500)
        compare(s.device_sheet_open, false)
    }

    // A row's spot stands only while the row does: once captions show or a session runs
    // or starts, only the control bar's two rows stay; the venue page has no meeting speaker.
    function test_spots_follow_their_rows_data() {
        return [
            { tag: "idle meeting page", shown: [1, 2, 3, 4, 5, 6] },
            { tag: "translating", translating: true, shown: [3, 4] },
            { tag: "starting", starting: true, shown: [3, 4] },
            { tag: "a failed session's captions", captions: true, shown: [3, 4] },
            { tag: "venue page", page: 2, shown: [1, 2, 3, 4] },
        ]
    }
    function test_spots_follow_their_rows(data) {
        const root = fresh()
        const s = root.root_state
        if (data.page !== undefined)
            App.current_page = data.page
        settle()
        for (const kind of [1, 2, 4, 5, 6])
            s["device_row_rect_" + kind] = Qt.rect(300, 100 + 40 * kind, 200, 32)
        open_dialog(root, true, 3, Qt.rect(300, 120, 200, 32))
        App.translating = data.translating === true
        App.start_pending = data.starting === true
        if (data.captions) {
            App.set_caption_rows([{ original: "Hello", translation: "你好", time: "09:30:00", mine: false }])
            App.session_state = SessionState.Failed
        }
        const dialog = layer_item(root, "device_select_dialog")
        verify(dialog)
        const shown = [1, 2, 3, 4, 5, 6].filter(kind => find(dialog, "hot_spot_" + kind).visible)
        compare(shown, data.shown)
        App.session_state = SessionState.Idle
    }

    // A dialog beside a row of the live panel goes with the panel: once a session starts or
    // captions show, its row is no longer on the page. The control bar's rows stay, and so do
    // their dialogs; the keyboard goes back to the window.
    function test_a_dialog_goes_with_its_row_data() {
        return [
            { tag: "panel microphone, a session starts", kind: 1, input: true, change: "translating", closes: true },
            { tag: "panel speaker, a start pending", kind: 2, input: false, change: "starting", closes: true },
            { tag: "incoming audio, captions", kind: 5, input: false, change: "captions", closes: true },
            { tag: "meeting speaker, a session starts", kind: 6, input: false, change: "translating", closes: true },
            { tag: "bar microphone, a session starts", kind: 3, input: true, change: "translating", closes: false },
            { tag: "bar speaker, captions", kind: 4, input: false, change: "captions", closes: false },
        ]
    }
    function test_a_dialog_goes_with_its_row(data) {
        const root = fresh()
        const s = root.root_state
        open_dialog(root, data.input, data.kind, Qt.rect(300, 200, 220, 32))
        tryVerify(() => popup_keyboard(root) === "device_sheet_keys")
        if (data.change === "translating")
            App.translating = true
        else if (data.change === "starting")
            App.start_pending = true
        else {
            App.set_caption_rows([{ original: "Hello", translation: "你好", time: "09:30:00", mine: false }])
            App.session_state = SessionState.Failed
        }
        settle()
        compare(s.device_sheet_open, !data.closes)
        compare(find(root, "layer:device_select_dialog").item !== null, !data.closes)
        if (data.closes)
            tryVerify(() => root.activeFocusItem !== null && popup_keyboard(root) !== "device_sheet_keys")
        else
            compare(popup_keyboard(root), "device_sheet_keys")
        App.session_state = SessionState.Idle
    }

    function test_refresh_data() {
        return [
            { tag: "click", page: 0, how: "click", call: "refresh_audio_devices" },
            { tag: "Space", page: 0, how: "space", call: "refresh_audio_devices" },
            { tag: "Return on the venue page", page: 2, how: "return", call: "refresh_venue_devices" }
        ]
    }

    function test_refresh(data) {
        const root = fresh()
        App.current_page = data.page
        const dialog = open_dialog(root, true, 1, Qt.rect(300, 200, 220, 32))
        TestHooks.clear_calls()
        const refresh = find(dialog, "refresh_button")
        if (data.how === "click") {
            mouseClick(refresh)
        } else {
            refresh.take_focus()
            keyClick(data.how === "space" ? Qt.Key_Space : Qt.Key_Return)
        }
        compare(calls().filter(call => call.startsWith("refresh")), [data.call])
        compare(root.root_state.device_sheet_open, true)
    }

    // ---- The settings sheet ------------------------------------------------------------

    function open_sheet(root, input, output_row) {
        const s = root.root_state
        s.device_sheet_input = input
        s.device_sheet_output_row = output_row
        s.device_sheet_kind = 0
        s.device_sheet_shown = false
        s.device_sheet_open = true
        tryVerify(() => find(root, "layer:device_select_sheet").item !== null)
        settle()
        verify(!find(root, "layer:device_select_dialog").item)
        return layer_item(root, "device_select_sheet")
    }

    function test_sheet_kinds_data() {
        return [
            { tag: "microphone zh", input: true, output_row: false, lang: "", row: 2,
              title: "选择我的麦克风", subtitle: "选择当前可用的音频设备", call: "microphone_selected:2" },
            { tag: "output en", input: false, output_row: true, lang: "en", row: 1,
              title: "Translated audio output",
              subtitle: "Choose a physical output device for the other side\u2019s translated voice",
              call: "output_selected:1" },
            { tag: "other side en", input: false, output_row: false, lang: "en", row: 0,
              title: "Select other-side audio", subtitle: "Choose an available audio device",
              call: "source_selected:0" }
        ]
    }

    function test_sheet_kinds(data) {
        const root = fresh()
        verify(TestHooks.select_language(data.lang))
        const sheet = open_sheet(root, data.input, data.output_row)
        compare(find(sheet, "title").text, data.title)
        compare(find(sheet, "subtitle").text, data.subtitle)
        const panel = find(sheet, "device_panel")
        compare([panel.x, panel.y, panel.width, panel.height], [400, 225, 480, 430])
        mouseClick(find(sheet, "option_" + data.row))
        compare(calls(), [data.call])
        compare(root.root_state.device_sheet_open, false)
    }

    // A row chosen by a double-click closes the sheet with the first click: the second reaches
    // nothing that lay beneath the row, where it switched the billing mode or opened the voice
    // list or another device list. A click there afterwards does reach what lies beneath.
    function test_a_row_double_clicked_chooses_once_and_presses_nothing_beneath_data() {
        const billing = { calls: ["service_mode_changed:true"], layer: "" }
        const voices = { calls: [], layer: "voice_picker_popup" }
        const devices = { calls: ["refresh_audio_devices"], layer: "device_select_dialog" }
        return [
            { tag: "microphone", lang: "", input: true, output_row: false, row: 2, size: [1280, 880],
              call: "microphone_selected:2", beneath: billing },
            { tag: "other side", lang: "", input: false, output_row: false, row: 2, size: [1440, 900],
              call: "source_selected:2", beneath: billing },
            { tag: "microphone, English", lang: "en", input: true, output_row: false, row: 0, size: [1280, 880],
              call: "microphone_selected:0", beneath: voices },
            { tag: "output, English", lang: "en", input: false, output_row: true, row: 0, size: [980, 760],
              call: "output_selected:0", beneath: devices },
            { tag: "other side, English", lang: "en", input: false, output_row: false, row: 2, size: [980, 760],
              call: "source_selected:2", beneath: voices },
        ]
    }
    function test_a_row_double_clicked_chooses_once_and_presses_nothing_beneath(data) {
        const root = fresh()
        root.width = data.size[0]
        root.height = data.size[1]
        verify(TestHooks.select_language(data.lang))
        waitForRendering(root.contentItem, 5000)
        TestHooks.end_single_press_guard()
        const sheet = open_sheet(root, data.input, data.output_row)
        const option = find(sheet, "option_" + data.row)
        const at = option.mapToItem(root.contentItem, option.width / 2, option.height / 2)
        const opened = () => ["device_select_sheet", "device_select_dialog", "voice_picker_popup"]
                             .filter(name => layer_item(root, name) !== null)
        TestHooks.clear_calls()
        mouseDoubleClickSequence(root.contentItem, at.x, at.y)
        settle()
        compare(calls(), [data.call])
        compare(opened(), [])
        // Once the double-click is over, a click there is the person's own.
        TestHooks.clear_calls()
        TestHooks.end_single_press_guard()
        mouseClick(root.contentItem, at.x, at.y)
        settle()
        compare(calls(), data.beneath.calls)
        compare(opened(), data.beneath.layer === "" ? [] : [data.beneath.layer])
    }

    // The sheet is modal: Tab and Shift+Tab go round its own controls (Refresh, the rows,
    // Done) and never reach the settings window or the window beneath its dimmed backdrop.
    function test_sheet_keeps_the_tab_keys_data() {
        return [
            { tag: "over the settings window", settings: true },
            { tag: "over the window alone", settings: false }
        ]
    }

    function test_sheet_keeps_the_tab_keys(data) {
        const root = fresh()
        App.settings_visible = data.settings
        App.settings_tab = SettingsTab.AudioDevices
        settle()
        const sheet = open_sheet(root, false, false)
        const panel = find(sheet, "device_panel")
        const inside = item => {
            for (let i = item; i; i = i.parent) {
                if (i === panel)
                    return true
            }
            return false
        }
        const refresh = find(find(sheet, "refresh_button"), "keys")
        const done = find(find(sheet, "done_button"), "keys")
        const rows = root.root_state.row_count(root.root_state.device_sheet_rows)
        verify(rows > 0)
        for (const backward of [false, true]) {
            const stops = []
            // Round the rows and both buttons, and once more.
            for (let i = 0; i < 2 * (rows + 2); ++i) {
                if (backward)
                    keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
                else
                    keyClick(Qt.Key_Tab)
                settle()
                const holder = root.activeFocusItem
                verify(inside(holder), "a Tab press left the sheet for " + (holder ? holder.objectName : "nothing"))
                stops.push(holder)
            }
            verify(stops.indexOf(refresh) >= 0, "Refresh is a Tab stop")
            verify(stops.indexOf(done) >= 0, "Done is a Tab stop")
            compare(root.root_state.device_sheet_open, true)
        }
        compare(calls(), [])
    }

    // A row the keyboard reached by Tab is the one Space or Return chooses: a screen reader
    // named it, whatever row the arrow keys had highlighted before. The settings sheet and the
    // live page's dialog alike.
    function test_sheet_chooses_the_row_tab_reached_data() {
        return [
            { tag: "sheet, tab, return", dialog: false, key: Qt.Key_Tab, modifiers: Qt.NoModifier, press: Qt.Key_Return, row: 2 },
            { tag: "sheet, shift+tab, space", dialog: false, key: Qt.Key_Backtab, modifiers: Qt.ShiftModifier, press: Qt.Key_Space, row: 0 },
            { tag: "incoming audio dialog, tab, return", dialog: true, key: Qt.Key_Tab, modifiers: Qt.NoModifier, press: Qt.Key_Return, row: 2 },
            { tag: "incoming audio dialog, shift+tab, space", dialog: true, key: Qt.Key_Backtab, modifiers: Qt.ShiftModifier, press: Qt.Key_Space, row: 0 }
        ]
    }

    function test_sheet_chooses_the_row_tab_reached(data) {
        const root = fresh()
        const sheet = data.dialog ? open_dialog(root, false, PickerRules.IncomingAudio, Qt.rect(400, 500, 200, 32))
                                  : open_sheet(root, false, false)
        // The arrow keys' highlight, which the keyboard follows, on the middle row.
        root.root_state.device_sheet_selection = 1
        settle()
        compare(root.activeFocusItem, find(find(sheet, "option_1"), "keys"))
        TestHooks.clear_calls()
        keyClick(data.key, data.modifiers)
        settle()
        compare(root.activeFocusItem, find(find(sheet, "option_" + data.row), "keys"))
        keyClick(data.press)
        compare(calls(), ["source_selected:" + data.row])
        compare(root.root_state.device_sheet_open, false)
    }

    function test_sheet_buttons_and_backdrop() {
        const root = fresh()
        const s = root.root_state
        let sheet = open_sheet(root, true, false)
        // A screen reader hears which list is refreshed.
        compare(find(find(sheet, "refresh_button"), "keys").Accessible.name, "刷新 · 选择我的麦克风")
        mouseClick(find(sheet, "refresh_button"))
        compare(calls(), ["refresh_audio_devices"])
        compare(s.device_sheet_open, true)
        const done = find(sheet, "done_button")
        done.take_focus()
        keyClick(Qt.Key_Return)
        compare(s.device_sheet_open, false)
        // A press on the panel where no control is closes it too, and so does the backdrop.
        sheet = open_sheet(root, true, false)
        mouseClick(find(sheet, "device_panel"), 300, 50)
        compare(s.device_sheet_open, false)
        sheet = open_sheet(root, true, false)
        mouseClick(root.contentItem, 20, 20)
        compare(s.device_sheet_open, false)
    }
}
