import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui
import "placement.js" as Placement

// The window's pickers over the real window root: the shared list's scrolling, the node picker,
// the service picker, the language picker in its meeting, pair, venue and per-route modes, and
// the voice picker; what each shows in both languages and what a click or a key does.
TestCase {
    id: test
    name: "Picker"
    when: windowShown

    Component {
        id: root_component
        AppWindowRoot {
            width: 1280
            height: 880
            visible: true
        }
    }

    Component {
        id: panel_component
        PickerListPanel {
            width: 238
            height: 120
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
        App.venue_running = false
        App.windows_platform = true
        App.settings_visible = false
        App.settings_tab = 3
        App.node_index = 0
        App.route_index = 0
        App.meeting_service_index = 0
        App.venue_service_index = 0
        App.set_service_options([false, false, false, false])
        App.direction_en_to_zh = 0
        App.meeting_picker_single_list = false
        App.meeting_picker_qwen_lists = false
        App.set_meeting_language_rows([])
        App.set_venue_voices(["中文", "English", "日本語"])
        App.venue_voice_index = 0
        App.set_venue_languages(["English", "日本語"])
        App.venue_language_index = 1
        App.voice_option_index = 0
        App.voice_mode_index = 0
        App.set_venue_targets(["Alloy", "Echo"])
        App.venue_target_index = 0
        App.set_caption_rows([])
        TestHooks.select_language("")
        TestHooks.clear_calls()
    }

    function fresh() {
        reset_app()
        // A new window is a new moment: the last case's click of an entry now gone is over.
        TestHooks.end_single_press_guard()
        const root = createTemporaryObject(root_component, test)
        verify(root)
        root.requestActivate()
        tryVerify(() => root.active, 5000)
        settle()
        TestHooks.clear_calls()
        return root
    }

    function find(item, name) {
        return TestHooks.find(item, name)
    }

    function shown_layer(root, name) {
        tryVerify(() => find(root, "layer:" + name).item !== null)
        settle()
        return find(root, "layer:" + name).item
    }

    function calls() {
        return Array.from(TestHooks.calls())
    }

    property bool settled: false
    function mark_settled() {
        settled = true
    }
    function settle() {
        settled = false
        Qt.callLater(mark_settled)
        tryVerify(() => settled, 5000)
    }

    // ---- The shared list ---------------------------------------------------------------

    function test_list_keeps_the_highlight_in_view_data() {
        return [
            { tag: "three rows fit: full width, no bar", rows: 3, steps: [[2, 0]], width: 238 },
            { tag: "a fourth row brings the bar", rows: 4, steps: [[0, 0]], width: 223 },
            { tag: "below the view: last visible row", rows: 4, steps: [[3, -40]], width: 223 },
            { tag: "back above: first visible row", rows: 4, steps: [[3, -40], [0, 0]], width: 223 },
            { tag: "a visible row does not scroll", rows: 6, steps: [[5, -120], [3, -120], [4, -120]],
              width: 223 },
            { tag: "past the end only clamps", rows: 4, steps: [[3, -40], [4, -40], [-1, -40]], width: 223 }
        ]
    }

    function test_list_keeps_the_highlight_in_view(data) {
        reset_app()
        const options = []
        for (let i = 0; i < data.rows; ++i)
            options.push("Node " + i)
        const panel = createTemporaryObject(panel_component, test, { options: options })
        for (const [highlight, offset] of data.steps) {
            panel.highlighted_index = highlight
            compare(panel.viewport_y, offset, "highlight " + highlight)
        }
        compare(panel.viewport_width, data.width)
        compare(find(panel, "option_0").width, data.width)
        // Removing rows while scrolled shows at once whether the rest overflows.
        panel.options = options.slice(0, 2)
        compare(panel.content_overflows, false)
        compare(panel.viewport_y, 0)
    }

    // ---- Node picker ---------------------------------------------------------------------

    function open_node_picker(root, rect) {
        const s = root.root_state
        s.node_button_rect = rect
        s.node_picker_highlight = App.node_index
        s.node_picker_open = true
        const layer = shown_layer(root, "node_picker")
        // The live panel's node selector reports its own place as the window settles: the
        // place under test is set again once the picker is shown.
        s.node_button_rect = rect
        return layer
    }

    function test_node_picker_place_and_rows_data() {
        return [
            { tag: "under the selector, zh", rect: Qt.rect(500, 300, 200, 32), lang: "",
              x: 500, y: 336, rows: ["上海", "新加坡"] },
            { tag: "pushed in from the right and the bottom, en", rect: Qt.rect(1200, 840, 200, 32),
              lang: "en", x: 1020, y: 736, rows: ["Shanghai", "Singapore"] }
        ]
    }

    function test_node_picker_place_and_rows(data) {
        const root = fresh()
        verify(TestHooks.select_language(data.lang))
        const picker = open_node_picker(root, data.rect)
        const card = find(picker, "node_card")
        compare([card.x, card.y, card.width, card.height], [data.x, data.y, 250, 132])
        // The first row is the automatic choice with what it measured.
        compare(find(card, "option_0").label, root.root_state.node_auto_label)
        for (let i = 1; i < 3; ++i)
            compare(find(card, "option_" + i).label, data.rows[i - 1])
    }

    function test_node_picker_choices() {
        const root = fresh()
        const s = root.root_state
        open_node_picker(root, Qt.rect(500, 300, 200, 32))
        tryVerify(() => popup_keyboard(root) === "node_picker_keys")
        // The highlight stops at both ends.
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Down)
        compare(s.node_picker_highlight, 2)
        keyClick(Qt.Key_Return)
        compare(calls(), ["node_selected:2"])
        compare(App.node_index, 2)
        compare(s.node_picker_open, false)
        // The settings refused it: the application puts the node in force back, and the
        // picker and the selector show that one.
        App.node_index = 0
        let picker = open_node_picker(root, Qt.rect(500, 300, 200, 32))
        compare(find(picker, "option_0").selected, true)
        compare(find(picker, "option_2").selected, false)
        // A click chooses too; during a run nothing changes and the picker stays.
        App.translating = true
        mouseClick(find(picker, "option_1"))
        compare(s.node_picker_open, true)
        compare(App.node_index, 0)
        App.translating = false
        // A moment later: a click at once would be the second of a double-click.
        TestHooks.end_single_press_guard()
        mouseClick(find(picker, "option_1"))
        compare(calls(), ["node_selected:2", "node_selected:1"])
        compare(s.node_picker_open, false)
        picker = open_node_picker(root, Qt.rect(500, 300, 200, 32))
        mouseClick(root.contentItem, 20, 800)
        compare(s.node_picker_open, false)
    }

    // A double-click on the control that opens a list, a sheet or the monitor card opens it once
    // and leaves it open, as a click does: the second click belonged to the first, where the
    // layer's backdrop, or the opener itself, took it and closed the layer at once.
    function test_a_double_click_on_an_opener_opens_it_once_data() {
        const sheet = ["refresh_audio_devices"]
        return [
            { tag: "microphone strip", page: WindowPage.Meeting, lang: "", opener: "mic_strip",
              calls: sheet, layer: "device_select_dialog" },
            { tag: "speaker strip, English", page: WindowPage.Meeting, lang: "en", opener: "speaker_strip",
              calls: sheet, layer: "device_select_dialog" },
            { tag: "venue microphone strip", page: WindowPage.Venue, lang: "", opener: "mic_strip",
              calls: ["refresh_venue_devices"], layer: "device_select_dialog" },
            { tag: "monitor", page: WindowPage.Meeting, lang: "en", opener: "monitor_toggle", calls: [],
              layer: "monitor_dialog" },
            { tag: "I speak", page: WindowPage.Meeting, lang: "", opener: "source_language_button", calls: [],
              layer: "language_picker_popup" },
            { tag: "They speak, English", page: WindowPage.Meeting, lang: "en", opener: "target_language_button",
              calls: [], layer: "language_picker_popup" },
            { tag: "service button", page: WindowPage.Meeting, lang: "", opener: "service_button", calls: [],
              layer: "service_picker" },
            { tag: "venue service button, English", page: WindowPage.Venue, lang: "en", opener: "service_button",
              calls: [], layer: "service_picker" },
        ]
    }
    function test_a_double_click_on_an_opener_opens_it_once(data) {
        const root = fresh()
        verify(TestHooks.select_language(data.lang))
        App.current_page = data.page
        settle()
        TestHooks.clear_calls()
        mouseDoubleClickSequence(find(root, data.opener))
        const layer = shown_layer(root, data.layer)
        // Nothing closes it a moment later either.
        wait(Qt.styleHints.mouseDoubleClickInterval)
        verify(find(root, "layer:" + data.layer).item === layer)
        compare(calls().filter(call => !call.startsWith("source_picker")), data.calls)
    }

    // ---- Service picker ----------------------------------------------------------------

    function open_service_picker(root, venue) {
        const s = root.root_state
        App.current_page = venue ? WindowPage.Venue : WindowPage.Meeting
        settle()
        TestHooks.clear_calls()
        s.toggle_service_menu()
        return shown_layer(root, "service_picker")
    }

    function test_service_rows_data() {
        return [
            { tag: "zh managed", lang: "", managed: true, keys: [false, false, false, false],
              rows: [["service_3", "千问 Live", "千问 qwen3.8-livetranslate · Velsor 服务"],
                     ["service_0", "豆包同声传译", "豆包同声传译 2.0 · Velsor 服务"],
                     ["service_1", "Gemini Live", "即将上架"],
                     ["service_2", "OpenAI Realtime", "即将上架"]] },
            { tag: "en personal keys", lang: "en", managed: false, keys: [false, false, false, true],
              rows: [["service_3", "Qwen Live", "Qwen qwen3.8-livetranslate · Key configured"],
                     ["service_0", "Doubao Interpreter", "Doubao Simultaneous Interpretation 2.0 · No key"],
                     ["service_1", "Gemini Live", "Coming soon"]] }
        ]
    }

    function test_service_rows(data) {
        const root = fresh()
        verify(TestHooks.select_language(data.lang))
        App.managed_mode = data.managed
        App.set_service_options(data.keys)
        const picker = open_service_picker(root, false)
        const card = find(picker, "service_card")
        compare([card.x, card.y], [264, 48])
        let y = -1
        for (const [name, title, subtitle] of data.rows) {
            const row = find(picker, name)
            compare([row.label, row.subtitle], [title, subtitle])
            verify(row.y > y, name + " in display order")
            y = row.y
        }
        compare(find(picker, "service_0").selected, true)
        compare(find(picker, "service_1").enabled, false)
        compare(find(picker, "manage_services").label,
                data.lang === "en" ? "Manage services and keys…" : "管理服务与密钥…")
    }

    function test_service_choices_data() {
        return [
            { tag: "meeting", venue: false, row: "service_3", calls: ["service_selected:3"], closed: true },
            { tag: "venue", venue: true, row: "service_3", calls: ["venue_setting_selected:2,3"], closed: true },
            { tag: "coming soon", venue: false, row: "service_1", calls: [], closed: false },
            { tag: "signed out", venue: false, row: "service_3", signed_out: true, calls: [], closed: false }
        ]
    }

    function test_service_choices(data) {
        const root = fresh()
        const picker = open_service_picker(root, data.venue)
        if (data.signed_out)
            App.signed_in = false
        mouseClick(find(picker, data.row))
        compare(calls(), data.calls)
        compare(root.root_state.service_menu_open, !data.closed)
        if (!data.venue && data.closed)
            compare(App.meeting_service_index, 3)
    }

    function test_service_keys_and_manage_entry() {
        const root = fresh()
        const s = root.root_state
        open_service_picker(root, false)
        tryVerify(() => popup_keyboard(root) === "service_menu_keys")
        compare(s.service_menu_highlight, 0)
        // Gemini and OpenAI are skipped: Down from Doubao lands on the settings entry.
        keyClick(Qt.Key_Down)
        compare(s.service_menu_highlight, 5)
        keyClick(Qt.Key_Down)
        compare(s.service_menu_highlight, 3)
        keyClick(Qt.Key_Return)
        compare(calls(), ["service_selected:3"])
        compare(s.service_menu_open, false)
        const picker = open_service_picker(root, false)
        mouseClick(find(picker, "manage_services"))
        compare([s.service_menu_open, App.settings_visible, App.settings_tab],
                [false, true, SettingsTab.Translation])
    }

    // An entry the keyboard reached by Tab is the one Space or Return takes: a screen reader
    // named it, whatever entry the arrow keys had highlighted before. Tab is the menu's way
    // out and back in, so the keyboard can stand on any entry.
    function test_service_menu_takes_the_entry_tab_reached_data() {
        return [
            { tag: "meeting, shift+tab to Qwen, space", venue: false, key: Qt.Key_Backtab,
              modifiers: Qt.ShiftModifier, press: Qt.Key_Space, entry: "service_3",
              calls: ["service_selected:3"], settings: false },
            { tag: "venue, shift+tab to Qwen, return", venue: true, key: Qt.Key_Backtab,
              modifiers: Qt.ShiftModifier, press: Qt.Key_Return, entry: "service_3",
              calls: ["venue_setting_selected:2,3"], settings: false },
            { tag: "venue, tab to the settings entry, space", venue: true, key: Qt.Key_Tab,
              modifiers: Qt.NoModifier, press: Qt.Key_Space, entry: "manage_services", calls: [],
              settings: true }
        ]
    }

    function test_service_menu_takes_the_entry_tab_reached(data) {
        const root = fresh()
        const s = root.root_state
        const picker = open_service_picker(root, data.venue)
        // The highlight, which the keyboard follows, on the service in use (Doubao).
        tryVerify(() => root.activeFocusItem === find(find(picker, "service_0"), "keys"))
        keyClick(data.key, data.modifiers)
        settle()
        compare(root.activeFocusItem, find(find(picker, data.entry), "keys"))
        keyClick(data.press)
        compare(calls(), data.calls)
        compare([s.service_menu_open, App.settings_visible], [false, data.settings])
    }

    function test_node_picker_takes_the_row_tab_reached_data() {
        return [
            { tag: "tab, return", key: Qt.Key_Tab, modifiers: Qt.NoModifier, press: Qt.Key_Return, row: 2 },
            { tag: "shift+tab, space", key: Qt.Key_Backtab, modifiers: Qt.ShiftModifier, press: Qt.Key_Space, row: 0 }
        ]
    }

    function test_node_picker_takes_the_row_tab_reached(data) {
        const root = fresh()
        App.node_index = 1
        const picker = open_node_picker(root, Qt.rect(500, 300, 200, 32))
        tryVerify(() => root.activeFocusItem === find(find(picker, "option_1"), "keys"))
        keyClick(data.key, data.modifiers)
        settle()
        compare(root.activeFocusItem, find(find(picker, "option_" + data.row), "keys"))
        keyClick(data.press)
        compare(calls(), ["node_selected:" + data.row])
        compare(root.root_state.node_picker_open, false)
    }

    // ---- Language picker ---------------------------------------------------------------

    // A meeting list of `count` languages; row i is usable on the source side unless it is in
    // `no_source`, and on the target side always.
    function language_rows(count, no_source) {
        const rows = []
        for (let i = 0; i < count; ++i) {
            rows.push({ chinese_name: i === 0 ? "中文" : "语言" + i, code: "l" + i, english_name: "Language " + i,
                        native_name: i === 0 ? "中文" : "Native " + i,
                        source_position: no_source.indexOf(i) >= 0 ? -1 : i, target_position: i })
        }
        return rows
    }

    function use_meeting_list(count, no_source) {
        const rows = language_rows(count, no_source)
        App.set_meeting_language_rows(rows)
        const positions = [34]
        for (let i = 1; i < count; ++i)
            positions.push(positions[i - 1] + 55 + (i === 2 ? 36 : 0))
        App.set_meeting_picker_chip_positions(positions)
        const source_list = []
        const target_list = []
        for (let i = 0; i < count; ++i) {
            if (no_source.indexOf(i) < 0)
                source_list.push(i)
            target_list.push(i)
        }
        App.set_meeting_picker_source_list(source_list)
        App.set_meeting_picker_target_list(target_list)
        App.meeting_picker_source_row = 0
        App.meeting_picker_target_row = 1
        App.meeting_picker_source_pick = 0
        App.meeting_picker_target_pick = 1
        App.meeting_picker_single_list = true
    }

    function open_language_picker(root, slot) {
        settle()
        TestHooks.clear_calls()
        root.root_state.toggle_language_picker(slot)
        return shown_layer(root, "language_picker_popup")
    }

    // The meeting's language rows hold the keyboard as the arrow keys move the highlight, so
    // a screen reader follows the rows.
    function test_the_keyboard_follows_the_meeting_language_rows() {
        const root = fresh()
        use_meeting_list(5, [])
        const popup = open_language_picker(root, 0)
        settle()
        const row_of = item => {
            for (let i = item; i; i = i.parent) {
                if (String(i.objectName).startsWith("meeting_row_"))
                    return i
            }
            return null
        }
        const holder = () => root.activeFocusItem
        tryVerify(() => holder().objectName === "keys" && row_of(holder()) !== null, 5000,
                  "the keyboard is not on a language row: " + holder())
        compare(holder().forward_to.objectName, "language_picker_keys")
        const first = row_of(holder())
        compare(first.index, root.root_state.language_picker_highlight)
        compare(holder().Accessible.role, Accessible.ListItem)
        keyClick(Qt.Key_Down)
        const next = row_of(holder())
        verify(next !== null && next !== first, "Down left the keyboard behind")
        compare(next.index, root.root_state.language_picker_highlight)
    }

    // An opened list hands the keyboard to its highlighted option once and leaves it there: a
    // list that took it back and gave it again on each of its opening steps left a screen
    // reader, which reads the option after the last of those moves, silent.
    function test_an_opened_list_keeps_the_keyboard_on_its_option_data() {
        return [
            { tag: "my language", slot: 0 },
            { tag: "their language", slot: 1 },
            { tag: "service", slot: -1 },
        ]
    }

    function test_an_opened_list_keeps_the_keyboard_on_its_option(data) {
        const root = fresh()
        use_meeting_list(5, [])
        settle()
        const holders = []
        const record = () => holders.push(root.activeFocusItem)
        root.activeFocusItemChanged.connect(record)
        if (data.slot < 0)
            root.root_state.toggle_service_menu()
        else
            root.root_state.toggle_language_picker(data.slot)
        tryVerify(() => root.activeFocusItem && root.activeFocusItem.forward_to, 5000,
                  "no option took the keyboard: " + root.activeFocusItem)
        settle()
        settle()
        root.activeFocusItemChanged.disconnect(record)
        const first = holders.findIndex(item => item && item.forward_to)
        const moves = holders.slice(first).map(item => item ? item.objectName : "none")
        compare(moves.length, 1, "the keyboard moved on after the option: " + moves.join(" → "))
    }

    function test_meeting_language_rows_data() {
        return [
            { tag: "my side zh", slot: 0, lang: "", title: "我说的语言", chosen: 0,
              row2: ["Native 2", "语言2"] },
            { tag: "their side en", slot: 1, lang: "en", title: "Language they speak", chosen: 1,
              row2: ["Native 2", "Language 2"] }
        ]
    }

    function test_meeting_language_rows(data) {
        const root = fresh()
        verify(TestHooks.select_language(data.lang))
        use_meeting_list(79, [5])
        const popup = open_language_picker(root, data.slot)
        const card = find(popup, "language_card")
        compare(find(card, "title").text, data.title)
        compare(card.height, 580)
        const opener = data.slot === 0 ? root.root_state.language_button_rect_0
                                       : root.root_state.language_button_rect_1
        const place = card.mapToItem(null, 0, 0)
        compare([place.x, place.y], [opener.x, 50])
        const row2 = find(card, "meeting_row_2")
        compare([find(row2, "option").label, find(row2, "option").subtitle], data.row2)
        verify(find(row2, "more_languages") !== null)
        // The language's own name only, where it is the same in the interface language.
        compare(find(find(card, "meeting_row_0"), "option").subtitle, data.lang === "en" ? "Language 0" : "")
        compare(find(find(card, "meeting_row_" + data.chosen), "option").selected, true)
        compare(find(find(card, "meeting_row_5"), "option").enabled, data.slot !== 0)
        verify(find(card, "model_hint").visible)
    }

    // Once the window is ready the list stands 1 px inside the card's frame with 6 px above and
    // below its rows, the card is the rows plus 14, and an overflowing list's bar stands 2 px
    // inside the card's right edge with rounded ends; before that the list is inset by 7.
    function test_language_card_frame_data() {
        return [
            { tag: "short list", ready: true, count: 2, inset: 1, padding: 6 },
            { tag: "long list", ready: true, count: 79, inset: 1, padding: 6, bar_x: 243 },
            { tag: "window not ready", ready: false, count: 2, inset: 7, padding: 0 },
        ]
    }
    function test_language_card_frame(data) {
        const root = fresh()
        App.windows_platform = data.ready
        use_meeting_list(data.count, [])
        const popup = open_language_picker(root, 0)
        const card = find(popup, "language_card")
        const list = find(card, "language_list")
        compare([list.x, list.y, list.width], [data.inset, data.inset, 260 - 2 * data.inset])
        compare(list.height, card.height - 2 * data.inset)
        const row = find(card, "meeting_row_0")
        compare(row.mapToItem(card, 0, 0).x, data.inset + 6)
        compare(find(card, "header").mapToItem(card, 0, 0).y, data.inset + data.padding)
        compare(card.height, Math.min(card.content_height + 14, 580))
        if (data.bar_x !== undefined) {
            const bar = find(card, "overlay_bar")
            compare(bar.parent.x, data.bar_x)
            compare(bar.corner_radius, 11)
            compare(row.width, 260 - 2 - 12 - 15)
        } else {
            compare(row.width, 260 - 2 * data.inset - 12)
        }
        App.windows_platform = true
    }

    function test_meeting_language_choices_data() {
        return [
            { tag: "my side", slot: 0, row: 40, calls: ["meeting_language_selected:0,40"], closed: true },
            { tag: "their side", slot: 1, row: 5, calls: ["meeting_language_selected:1,5"], closed: true },
            { tag: "not on my side", slot: 0, row: 5, calls: [], closed: false },
            { tag: "during a run", slot: 1, row: 3, translating: true, calls: [], closed: false }
        ]
    }

    function test_meeting_language_choices(data) {
        const root = fresh()
        use_meeting_list(79, [5])
        const popup = open_language_picker(root, data.slot)
        if (data.translating)
            App.translating = true
        const card = find(popup, "language_card")
        // The row is brought into view as the keyboard would, then clicked.
        root.root_state.language_picker_highlight = data.row
        root.root_state.reveal_meeting_language_highlight()
        const option = find(find(card, "meeting_row_" + data.row), "option")
        // The keyboard's ring stands only on a row that can be chosen.
        compare(option.highlighted, data.closed)
        mouseClick(option)
        compare(calls(), data.calls)
        compare(root.root_state.language_picker_open, !data.closed)
        if (!data.closed) {
            // The keys' choice of the same row is refused as well.
            root.window_keys.language_chosen(data.row)
            compare(calls(), data.calls)
        }
    }

    function test_meeting_language_keys_scroll_the_card() {
        const root = fresh()
        const s = root.root_state
        use_meeting_list(79, [1])
        const popup = open_language_picker(root, 0)
        tryVerify(() => popup_keyboard(root) === "language_picker_keys")
        compare(s.language_picker_highlight, 0)
        // Row 1 is not offered on this side: Down skips it.
        keyClick(Qt.Key_Down)
        compare(s.language_picker_highlight, 2)
        for (let i = 0; i < 12; ++i)
            keyClick(Qt.Key_Down)
        compare(s.language_picker_highlight, 14)
        const list = find(popup, "language_list")
        const row = find(popup, "meeting_row_14")
        const top = row.mapToItem(list, 0, 0).y
        verify(top >= 0 && top + row.height <= list.height, "row 14 in view at " + top)
        keyClick(Qt.Key_Return)
        compare(calls(), ["meeting_language_selected:0,14"])
    }

    function test_pair_and_venue_choices_data() {
        return [
            { tag: "pair flips the direction", page: 0, slot: 1, row: 0,
              calls: ["direction_selected:1"], direction: 1 },
            { tag: "pair already in force", page: 0, slot: 0, row: 0, calls: [], direction: 0 },
            { tag: "venue speech language", page: 2, slot: 0, row: 2,
              calls: ["venue_setting_selected:3,2"], direction: 0 },
            { tag: "venue playback language", page: 2, slot: 1, row: 0,
              calls: ["venue_setting_selected:4,0"], direction: 0 }
        ]
    }

    function test_pair_and_venue_choices(data) {
        const root = fresh()
        App.current_page = data.page
        App.set_meeting_language_rows(language_rows(2, []))
        const popup = open_language_picker(root, data.slot)
        const card = find(popup, "language_card")
        const name = data.page === 2 ? "venue_row_" + data.row : "meeting_row_" + data.row
        let row = find(card, name)
        if (data.page !== 2)
            row = find(row, "option")
        mouseClick(row)
        compare(calls(), data.calls)
        compare(App.direction_en_to_zh, data.direction)
        compare(root.root_state.language_picker_open, false)
    }

    function test_other_language_button_switches_the_card() {
        const root = fresh()
        const s = root.root_state
        use_meeting_list(10, [])
        open_language_picker(root, 0)
        const other = s.language_button_rect_1
        verify(other.width > 0)
        mouseClick(root.contentItem, other.x + 5, other.y + 10)
        compare([s.language_picker_open, s.language_picker_slot], [true, 1])
        mouseClick(root.contentItem, other.x + 5, other.y + 10)
        compare(s.language_picker_open, false)
        open_language_picker(root, 0)
        mouseClick(root.contentItem, 1200, 800)
        compare(s.language_picker_open, false)
    }

    function test_route_language_choice() {
        const root = fresh()
        const s = root.root_state
        App.meeting_picker_qwen_lists = true
        App.set_qwen_source_labels(["中文", "English", "日本語"])
        App.set_qwen_target_labels(["中文", "English"])
        App.qwen_listen_source = 1
        s.report_route_button(2, 700, 40, 120)
        settle()
        s.toggle_route_language_picker(2)
        const popup = shown_layer(root, "language_picker_popup")
        const card = find(popup, "chip_detail_pane")
        verify(card)
        compare(find(card, "option_1").selected, true)
        mouseClick(find(card, "option_2"))
        compare(calls(), ["qwen_meeting_language_selected:2,2"])
        compare(s.language_picker_open, false)
    }

    function use_route_lists() {
        App.meeting_picker_qwen_lists = true
        App.set_qwen_source_labels(["中文", "English", "日本語"])
        App.set_qwen_target_labels(["中文", "English"])
        App.qwen_speak_source = 2
        App.qwen_speak_target = 1
    }

    // With a route list open, a click on another route button moves the list there, on the
    // open one closes it, anywhere else closes it; a choice while a meeting runs is refused.
    function test_route_buttons_over_the_open_list_data() {
        return [
            { tag: "other button switches", clicks: [3], open: true, kind: 3 },
            { tag: "same button closes", clicks: [1], open: false },
            { tag: "other then same closes", clicks: [0, 0], open: false },
            { tag: "elsewhere closes", clicks: [-1], open: false }
        ]
    }

    function test_route_buttons_over_the_open_list(data) {
        const root = fresh()
        const s = root.root_state
        use_route_lists()
        tryVerify(() => s.route_button_metric_b[3] > 0, 5000, "the route buttons report their places")
        // The buttons show the languages in force from the application's lists.
        const chips = find(root, "route_chip_row")
        compare([find(chips, "chip0").language_name, find(chips, "chip1").language_name],
                ["日本語", "English"])
        s.toggle_route_language_picker(1)
        const popup = shown_layer(root, "language_picker_popup")
        for (const kind of data.clicks) {
            if (kind < 0) {
                mouseClick(root.contentItem, 1200, 800)
            } else {
                verify(find(popup, "chip_hit_row_" + kind))
                mouseClick(root.contentItem, s.route_button_metric_a[kind], s.route_button_y[kind])
            }
        }
        compare(s.language_picker_open, data.open)
        if (data.open) {
            compare(s.language_picker_route_kind, data.kind)
            tryVerify(() => find(popup, "chip_detail_pane") !== null)
            compare(find(popup, "chip_detail_pane").list.options, s.route_target_language_rows)
        }
        compare(calls(), [])
    }

    // A button's click zone never reaches over the sidebar or past the window's right edge.
    function test_route_button_zones_stay_inside_the_page_data() {
        return [
            { tag: "inside", centre: 700, width: 80, x: 660, zone: 80 },
            { tag: "over the sidebar edge", centre: 262, width: 40, x: 252, zone: 30 },
            { tag: "past the right edge", centre: 1270, width: 40, x: 1250, zone: 30 },
            { tag: "not yet placed", centre: 0, width: 0, x: 252, zone: 0 }
        ]
    }
    function test_route_button_zones_stay_inside_the_page(data) {
        const root = fresh()
        const s = root.root_state
        use_route_lists()
        tryVerify(() => s.route_button_metric_b[3] > 0, 5000, "the route buttons report their places")
        s.toggle_route_language_picker(1)
        const popup = shown_layer(root, "language_picker_popup")
        compare(popup.width, 1280)
        s.report_route_button(2, data.centre, 60, data.width)
        const zone = find(popup, "chip_hit_row_2")
        compare([zone.x, zone.width], [data.x, data.zone])
    }

    // The pane centres on its button, keeps 8 px inside the right edge and never starts left
    // of x 260.
    function test_chip_pane_place_data() {
        return [
            { tag: "centred", centre: 700, x: 570 },
            { tag: "right edge", centre: 1250, x: 1012 },
            { tag: "left limit", centre: 300, x: 260 }
        ]
    }

    function test_chip_pane_place(data) {
        const root = fresh()
        const s = root.root_state
        use_route_lists()
        tryVerify(() => s.route_button_metric_b[3] > 0, 5000, "the route buttons report their places")
        settle()
        s.report_route_button(0, data.centre, 40, 120)
        s.toggle_route_language_picker(0)
        const pane = find(shown_layer(root, "language_picker_popup"), "chip_detail_pane")
        // The real button may report its own place once more while the window settles; the
        // rule under test is where the pane goes for the place reported last.
        tryVerify(() => {
            s.report_route_button(0, data.centre, 40, 120)
            return pane.x === data.x && pane.y === 58
        }, 5000, "the pane follows the reported place")
        compare([pane.x, pane.y, pane.width], [data.x, 58, 260])
        compare(pane.height, 3 * 40 + 14)
        compare([pane.list.x, pane.list.y, pane.list.width], [7, 7, 246])
    }

    function test_chip_choice_refused_while_translating() {
        const root = fresh()
        const s = root.root_state
        use_route_lists()
        settle()
        s.toggle_route_language_picker(0)
        const pane = find(shown_layer(root, "language_picker_popup"), "chip_detail_pane")
        App.translating = true
        mouseClick(find(pane, "option_2"))
        compare(calls(), [])
        compare(s.language_picker_open, true)
    }

    // ---- Voice picker ------------------------------------------------------------------

    function test_voice_choices_data() {
        return [
            { tag: "Doubao options zh", service: ServiceKind.Doubao, mode: 3, lang: "", row: 1,
              label: "女声 · VV", calls: ["voice_option_selected:1"], index: "voice_option_index" },
            { tag: "Qwen modes en", service: ServiceKind.Qwen, mode: 3, lang: "en", row: 3,
              label: "Male · Ethan · Bright", calls: ["voice_mode_selected:3"], index: "voice_mode_index" },
            { tag: "venue voices", service: ServiceKind.Doubao, mode: 4, lang: "", row: 1,
              label: "Echo", calls: ["venue_setting_selected:5,1"] },
            // The settings' voice row's picker stays open as a meeting starts, and chooses nothing
            // while it runs; the meeting page's goes with the live panel.
            { tag: "during a meeting run", service: ServiceKind.Doubao, mode: 0, lang: "", row: 1,
              translating: true, label: "女声 · VV", calls: [], stays_open: true },
            { tag: "the meeting page's as a meeting starts", service: ServiceKind.Doubao, mode: 3, lang: "",
              translating: true, closes: true },
            // A saved voice after the seven modes is chosen by its id; the mode stays as it is
            // until the application holds the voice.
            { tag: "saved Qwen voice", service: ServiceKind.Qwen, mode: 3, lang: "", row: 7, saved: true,
              label: "我的预先音色 · Ada", calls: ["select_voice:qv-ada,false"], kept: "voice_mode_index" }
        ]
    }

    function test_voice_choices(data) {
        const root = fresh()
        verify(TestHooks.select_language(data.lang))
        App.meeting_service_index = data.service
        const rows_of = model => Array.from({ length: model.count }, (_, i) => model.get(i))
        const kept_modes = rows_of(App.voice_modes)
        const kept_ids = rows_of(App.voice_option_ids)
        if (data.saved) {
            const modes = []
            for (let i = 0; i < 7; ++i)
                modes.push({ text: ["模式 " + i, "Mode " + i] })
            modes.push({ text: ["我的预先音色 · Ada", "My saved voice · Ada"] })
            App.set_voice_modes(modes)
            App.set_voice_option_ids(["Tina", "Serena", "Cindy", "Ethan", "Raymond", "Harvey", "@realtime", "qv-ada"])
            App.voice_mode_index = 2
        }
        const s = root.root_state
        s.voice_row_rect_3 = Qt.rect(600, 500, 300, 32)
        s.voice_picker_mode = data.mode
        settle()
        TestHooks.clear_calls()
        s.voice_picker_open = true
        const popup = shown_layer(root, "voice_picker_popup")
        if (data.translating) {
            App.translating = true
            // What the window does as the meeting starts comes on the next turn.
            settle()
        }
        if (data.closes) {
            compare(s.voice_picker_open, false)
            return
        }
        const option = Placement.placed(test, find(popup, "option_" + data.row))
        compare(option.label, data.label)
        mouseClick(option)
        compare(calls(), data.calls)
        compare(s.voice_picker_open, data.stays_open === true)
        if (data.index)
            compare(App[data.index], data.row)
        if (data.kept)
            compare(App[data.kept], 2)
        if (data.saved) {
            App.set_voice_modes(kept_modes)
            App.set_voice_option_ids(kept_ids)
        }
    }

    function test_voice_card_place_data() {
        return [
            { tag: "below the selector", rect: Qt.rect(600, 300, 300, 32), x: 600, y: 336 },
            { tag: "above where the bottom is near", rect: Qt.rect(600, 800, 300, 32), x: 600, y: 800 - 134 - 4 },
            { tag: "kept 10 from the right edge", rect: Qt.rect(1100, 300, 300, 32), x: 830, y: 336 }
        ]
    }

    function test_voice_card_place(data) {
        const root = fresh()
        const s = root.root_state
        s.voice_row_rect_3 = data.rect
        s.voice_picker_mode = 3
        s.voice_picker_open = true
        const card = find(shown_layer(root, "voice_picker_popup"), "voice_card")
        // Three Doubao options: 3 × 40 + 14.
        compare([card.x, card.y, card.width, card.height], [data.x, data.y, 440, 134])
        // The window keeps where the card stands.
        compare([s.voice_dialog_card_x, s.voice_dialog_card_y, s.voice_dialog_card_width,
                 s.voice_dialog_card_height], [data.x, data.y, 440, 134])
    }

    // With no options the card is 14 high, and the empty list keeps its least 50 × 50.
    function test_empty_voice_list_keeps_its_least_size() {
        const root = fresh()
        const s = root.root_state
        const rows_of = model => Array.from({ length: model.count }, (_, i) => model.get(i))
        const kept = rows_of(App.voice_option_details)
        App.set_voice_option_details([])
        try {
            s.voice_row_rect_3 = Qt.rect(600, 300, 300, 32)
            s.voice_picker_mode = 3
            s.voice_picker_open = true
            const popup = shown_layer(root, "voice_picker_popup")
            compare(find(popup, "voice_card").height, 14)
            const list = find(popup, "voice_list")
            compare([list.width, list.height], [426, 50])
        } finally {
            App.set_voice_option_details(kept)
        }
    }
}
