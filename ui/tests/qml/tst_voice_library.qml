import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui
import "placement.js" as Placement

// The voice library layer on the real window root: when it shows, its card's place, its texts
// in both languages, the saved-voice rows and what choosing one leads to, the postpaid
// confirmation, the Doubao query form, the Tab cycle over the zones and rows with its scrolling,
// the ways it closes and the callbacks it raises.
TestCase {
    id: test
    name: "VoiceLibrary"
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
        id: host_component
        Item {
            property alias host: host
            VoiceLibraryHost {
                id: host
                anchors.fill: parent
            }
        }
    }

    Component {
        id: spy_component
        SignalSpy {}
    }

    function voice(number, fields) {
        const id = "voice-" + number
        const row = {
            title: id + " · 2026-12-01", id: id, name: "Voice " + number,
            needs_confirmation: false, usable: true, selected: false
        }
        for (const key in fields)
            row[key] = fields[key]
        return row
    }
    function voices(count) {
        const rows = []
        for (let i = 0; i < count; ++i)
            rows.push(voice(i))
        return rows
    }

    function reset_window(doubao) {
        Theme.dark_mode = false
        App.english_ui = false
        App.signed_in = true
        App.current_page = 0
        App.windows_platform = false
        App.translating = false
        App.voice_options_busy = doubao
        App.voice_provider_qwen = !doubao
        App.saved_voice_selected = false
        App.saved_voices_loading = true
        App.voice_manager_notice = ""
        App.voice_manager_state = 0
        App.reference_page_open = false
        App.voice_prefix_option = true
        App.voice_name_prefix = ""
        App.voice_manager_busy = false
    }

    // The window with the library open on `rows`; Doubao's variant shows only while the voice
    // options are being rebuilt.
    function open_library(rows, doubao) {
        reset_window(doubao === true)
        App.set_saved_voices(rows)
        const root = createTemporaryObject(root_component, test)
        verify(root)
        root.requestActivate()
        tryVerify(() => root.active, 5000)
        App.voice_manager_busy = true
        tryVerify(() => find(root, "voice_library_panel") !== null, 5000)
        waitForRendering(root.contentItem, 5000)
        TestHooks.clear_calls()
        return root
    }

    function find(item, name) {
        return TestHooks.find(item, name)
    }
    function panel_of(root) {
        return find(root, "voice_library_panel")
    }
    function row(root, index) {
        return find(panel_of(root).list, "voice_row:" + index)
    }
    function calls() {
        return Array.from(TestHooks.calls())
    }
    function inside(item, other) {
        for (let i = item; i; i = i.parent) {
            if (i === other)
                return true
        }
        return false
    }
    function shown(item) {
        return item !== null && item.visible
    }
    // The postpaid question, once the panel's column has made room for it: it comes up inside the
    // column, and a click aimed at its buttons before then lands on the query form above.
    function confirmation(root) {
        const card = find(panel_of(root), "postpaid_confirmation")
        verify(card)
        Placement.placed(test, card.confirm_button)
        return card
    }

    function test_card_place_data() {
        return [
            {tag: "roomy", w: 1280, h: 880, card: [300, 150, 680, 580]},
            {tag: "just enough", w: 728, h: 628, card: [24, 24, 680, 580]},
            {tag: "small", w: 600, h: 500, card: [24, 24, 552, 452]},
            {tag: "huge", w: 2000, h: 1200, card: [660, 310, 680, 580]},
        ]
    }
    function test_card_place(data) {
        reset_window(false)
        const view = createTemporaryObject(host_component, test, {width: data.w, height: data.h})
        const panel = view.host.panel
        const card = panel.card
        const at = card.mapToItem(view, 0, 0)
        compare([at.x, at.y, card.width, card.height], data.card)
        // The rows take the content width whatever the card's size.
        compare(panel.content_width, Math.max(data.card[2] - 48, 50))
    }

    function test_layer_follows_the_window_data() {
        return [
            {tag: "qwen", qwen: true, busy: false, shown: true},
            {tag: "doubao", qwen: false, busy: false, shown: false},
            {tag: "doubao while options rebuild", qwen: false, busy: true, shown: true},
        ]
    }
    function test_layer_follows_the_window(data) {
        const root = open_library([], false)
        App.voice_provider_qwen = data.qwen
        App.voice_options_busy = data.busy
        tryCompare(root.conditions, "voice_library_panel", data.shown)
        tryVerify(() => (find(root, "voice_library_panel") !== null) === data.shown, 5000)
    }

    function test_texts_data() {
        return [
            {tag: "qwen zh", english: false, doubao: false,
             title: "千问 · 我的音色", prepare: "准备参考音频", close: "关闭音色管理",
             note: "这里只管理本机保存的音色，不同步业务空间。创建成功后，音色也会出现在翻译音色下拉框中。",
             empty: "还没有可用的克隆音色", lock: "翻译中不能更改音色，请先停止翻译",
             local: "当前仅显示本机音色；使用服务时请在翻译设置中配置 API key。",
             progress: "正在查询音色…"},
            {tag: "doubao en", english: true, doubao: true,
             title: "Doubao · My voices", prepare: "Prepare reference audio", close: "Close voice manager",
             note: "Manage voices saved on this computer. Newly created voices also appear in the translation voice menu.",
             empty: "No cloned voices available yet", lock: "Stop translation before changing voices",
             local: "Only locally saved voices are shown. Configure the service API key before using translation.",
             progress: "Querying voices…"},
        ]
    }
    function test_texts(data) {
        const root = open_library([], data.doubao)
        App.english_ui = data.english
        const panel = panel_of(root)
        compare(find(panel, "voice_library_title").text, data.title)
        compare(panel.prepare_button.text, data.prepare)
        compare(panel.close_button.accessible_label, data.close)
        compare(panel.close_button.icon, "close")
        compare(find(panel, "voice_library_note").text, data.note)
        compare(find(panel, "saved_voices_empty").text, data.empty)
        verify(shown(find(panel, "saved_voices_empty")))
        // The conditional lines exist only while their state holds.
        verify(!shown(find(panel, "voice_change_lock")))
        verify(!shown(find(panel, "local_voices_notice")))
        verify(!shown(find(panel, "voice_query_indicator")))
        // No spinner waits hidden, keeping the window's animation clock running.
        compare(find(panel, "query_spinner"), null)
        verify(!shown(find(panel, "voice_manager_notice")))
        App.translating = true
        App.saved_voices_loading = false
        App.saved_voice_selected = true
        compare(find(panel, "voice_change_lock").text, data.lock)
        compare(find(panel, "local_voices_notice").text, data.local)
        compare(find(panel, "query_progress_text").text, data.progress)
        verify(shown(find(panel, "voice_change_lock")))
        verify(shown(find(panel, "local_voices_notice")))
        verify(shown(find(panel, "voice_query_indicator")))
        verify(find(panel, "query_spinner").compact)
        // Stacked in their fixed order.
        tryVerify(() => find(panel, "local_voices_notice").y < find(panel, "voice_query_row").y)
        tryVerify(() => find(panel, "voice_query_row").y < find(panel, "voice_change_lock").y)
        tryVerify(() => find(panel, "voice_change_lock").y < find(panel, "saved_voices_empty").y)
        compare(find(panel, "saved_voices_empty").height, 60)
    }

    function test_status_line_data() {
        return [
            {tag: "none", code: 0, zh: "", en: ""},
            {tag: "negative", code: -1, zh: "", en: ""},
            {tag: "synced", code: 1, zh: "音色已同步", en: "Voices synced"},
            {tag: "not created", code: 2, zh: "音色尚未创建", en: "This voice hasn't been created"},
            {tag: "training", code: 3, zh: "音色训练中，请稍后再次查询", en: "Voice training is in progress; query again later"},
            {tag: "failed", code: 4, zh: "音色训练失败；当前选择未改变", en: "Voice training failed; your selection was kept"},
            {tag: "incompatible", code: 5, zh: "音色尚不兼容当前同传模型", en: "This voice isn't compatible with the current translation model"},
            {tag: "saved", code: 6, zh: "已保存音色选择", en: "Voice selection saved"},
            {tag: "beyond", code: 9, zh: "已保存音色选择", en: "Voice selection saved"},
        ]
    }
    function test_status_line(data) {
        const root = open_library([voice(0)], false)
        App.voice_manager_state = data.code
        const line = find(panel_of(root), "voice_manager_status")
        compare(line.visible, data.zh !== "")
        if (data.zh === "")
            return
        compare(line.text, data.zh)
        App.english_ui = true
        compare(line.text, data.en)
        compare(line.color, Theme.text_muted)
    }

    // The application writes the notice in the interface language; the line shows it as it is.
    function test_notice_line_is_red_and_shown_as_written() {
        const root = open_library([voice(0)], false)
        App.english_ui = true
        App.voice_manager_notice = "Check the voice ID, API key and workspace in translation settings."
        const line = find(panel_of(root), "voice_manager_notice")
        verify(line.visible)
        compare(line.color, Theme.danger)
        compare(line.text, "Check the voice ID, API key and workspace in translation settings.")
        Theme.dark_mode = true
        compare(String(line.color), "#f06363")
    }

    // What a row shows and whether a click, Return or Space on it chooses the voice.
    function test_row_states_data() {
        return [
            {tag: "usable", fields: {}, translating: false, querying: false,
             label: "使用此音色", detail: "voice-0 · 2026-12-01", amber: false, chooses: true},
            {tag: "in use", fields: {selected: true}, translating: false, querying: false,
             label: "使用中", detail: "voice-0 · 2026-12-01", amber: false, chooses: false},
            {tag: "incompatible", fields: {usable: false}, translating: false, querying: false,
             label: "使用此音色", detail: "与当前服务配置不兼容", amber: true, chooses: false},
            {tag: "translating", fields: {}, translating: true, querying: false,
             label: "使用此音色", detail: "voice-0 · 2026-12-01", amber: false, chooses: false},
            {tag: "querying", fields: {}, translating: false, querying: true,
             label: "使用此音色", detail: "voice-0 · 2026-12-01", amber: false, chooses: false},
        ]
    }
    function test_row_states(data) {
        const root = open_library([voice(0, data.fields)], false)
        App.translating = data.translating
        App.saved_voice_selected = data.querying
        const item = row(root, 0)
        compare(item.height, 72)
        compare(item.use_button.text, data.label)
        compare(item.use_button.opacity, data.chooses ? 1 : 0.45)
        compare(item.use_button.width, 112)
        compare(find(item, "voice_detail").text, data.detail)
        compare(find(item, "voice_detail").color, data.amber ? Theme.warning_text : Theme.text_muted)
        // The row takes the keyboard: the screen reader hears which voice it is and whether it
        // is the one in use.
        compare(item.row_keys.Accessible.role, Accessible.ListItem)
        compare(item.row_keys.Accessible.name, data.fields.selected ? "Voice 0 · 使用中" : "Voice 0")
        compare(item.row_keys.Accessible.description, data.detail)
        const chosen = data.chooses ? ["select_saved_voice:voice-0,false"] : []
        const raised = createTemporaryObject(spy_component, test, {target: item,
                                                                   signalName: "use_voice"})
        mouseClick(Placement.placed(test, item.use_button))
        compare(calls(), chosen, "click")
        for (const key of [Qt.Key_Return, Qt.Key_Space]) {
            TestHooks.clear_calls()
            mouseClick(Placement.placed(test, item), 30, 30)
            verify(item.row_keys.activeFocus)
            keyClick(key)
            compare(calls(), chosen, "key " + key)
        }
        // The row itself asks only while the voice may be chosen.
        compare(raised.count, data.chooses ? 3 : 0)
        // Other keys pass the row.
        TestHooks.clear_calls()
        keyClick(Qt.Key_Down)
        compare(calls(), [])
        App.english_ui = true
        compare(item.use_button.text, data.fields.selected ? "In use" : "Use this voice")
    }

    function test_long_name_keeps_the_button_in_place() {
        const long_name = "A voice with a very long name that cannot fit in one line of the row at all"
        const root = open_library([voice(0, {name: long_name, title: long_name + long_name})], false)
        const item = row(root, 0)
        const name = find(item, "voice_name")
        verify(name.truncated)
        verify(find(item, "voice_detail").truncated)
        compare(item.use_button.mapToItem(item, 0, 0).x, item.width - 128)
        compare(item.use_button.mapToItem(item, 0, 0).y, 12)
    }

    function test_postpaid_voice_asks_first() {
        const root = open_library([voice(0), voice(1, {needs_confirmation: true, name: "Postpaid one"})],
                                  true)
        const panel = panel_of(root)
        mouseClick(row(root, 1).use_button)
        compare(calls(), [])
        compare(panel.pending_voice_id, "voice-1")
        const card = confirmation(root)
        compare(find(card, "pending_voice_name").text, "Postpaid one")
        compare(card.cancel_button.text, "取消")
        compare(card.confirm_button.text, "确认并使用")
        compare([card.cancel_button.width, card.confirm_button.width], [80, 140])
        // Both buttons sit against the card's right padding.
        tryVerify(() => card.width === panel.content_width
                  && card.confirm_button.mapToItem(card, 0, 0).x + 140 === card.width - 12)
        compare(card.cancel_button.mapToItem(card, 0, 0).x, card.width - 12 - 228)
        verify(card.cancel_button.focused)
        App.english_ui = true
        compare(card.confirm_button.text, "Confirm and use")
        compare(find(card, "explanation").text,
                "The first formal synthesis locks this postpaid voice and incurs a slot fee. After confirmation, starting translation will use this voice.")
    }

    function test_confirmation_answers_data() {
        return [
            {tag: "return answers cancel", keys: [Qt.Key_Return], calls: []},
            {tag: "click cancel", click: "cancel", calls: []},
            {tag: "tab then space confirms", keys: [Qt.Key_Tab, Qt.Key_Space],
             calls: ["select_saved_voice:voice-2,true"]},
            {tag: "tab then return confirms", keys: [Qt.Key_Tab, Qt.Key_Return],
             calls: ["select_saved_voice:voice-2,true"]},
            {tag: "click confirm", click: "confirm", calls: ["select_saved_voice:voice-2,true"]},
        ]
    }
    function test_confirmation_answers(data) {
        const root = open_library([voice(0), voice(1), voice(2, {needs_confirmation: true})], true)
        const panel = panel_of(root)
        const item = row(root, 2)
        mouseClick(item, 30, 30)
        keyClick(Qt.Key_Return)
        const card = confirmation(root)
        if (data.click === "cancel")
            mouseClick(card.cancel_button)
        else if (data.click === "confirm")
            mouseClick(card.confirm_button)
        for (const key of data.keys || [])
            keyClick(key)
        compare(calls(), data.calls)
        compare(panel.pending_voice_id, "")
        tryVerify(() => find(panel, "postpaid_confirmation") === null)
        // The row that asked has the keyboard again.
        tryVerify(() => row(root, 2).row_keys.activeFocus)
    }

    // A double click on an answer of the postpaid question answers it once and leaves the voice
    // manager open: the card goes with the first click, and the second came through the card to
    // the dimmed window around it and closed the manager. A double click outside the card still
    // closes the manager.
    function test_a_double_click_on_an_answer_keeps_the_manager_open_data() {
        const rows = []
        for (const english of [false, true]) {
            const lang = english ? ", en" : ", zh"
            rows.push({ tag: "Confirm and use" + lang, english: english, on: "confirm",
                        calls: ["select_saved_voice:voice-1,true"], open: true })
            rows.push({ tag: "Cancel" + lang, english: english, on: "cancel", calls: [], open: true })
            rows.push({ tag: "outside the card" + lang, english: english, on: "", calls: [], open: false })
        }
        return rows
    }
    function test_a_double_click_on_an_answer_keeps_the_manager_open(data) {
        const interval = Qt.styleHints.mouseDoubleClickInterval
        // Room for a busy machine's steps between the two clicks.
        TestHooks.set_double_click_interval(Math.max(interval, 2000))
        try {
            const root = open_library([voice(0), voice(1, {needs_confirmation: true})], true)
            App.english_ui = data.english
            const panel = panel_of(root)
            mouseClick(Placement.placed(test, row(root, 1).use_button))
            const card = confirmation(root)
            TestHooks.clear_calls()
            if (data.on === "")
                mouseDoubleClickSequence(root.contentItem, 10, 10)
            else
                mouseDoubleClickSequence(data.on === "confirm" ? card.confirm_button : card.cancel_button)
            compare(calls(), data.calls)
            compare(App.voice_manager_busy, data.open)
            if (data.open)
                tryCompare(panel, "pending_voice_id", "")
        } finally {
            TestHooks.set_double_click_interval(interval)
            App.english_ui = false
        }
    }

    function test_confirm_waits_for_translation_to_stop() {
        const root = open_library([voice(0, {needs_confirmation: true})], true)
        const panel = panel_of(root)
        mouseClick(row(root, 0).use_button)
        const card = confirmation(root)
        App.translating = true
        verify(!card.confirm_button.enabled)
        compare(card.confirm_button.opacity, 0.45)
        // Tab stays on Cancel while Confirm cannot act.
        keyClick(Qt.Key_Tab)
        verify(card.cancel_button.focused)
        mouseClick(Placement.placed(test, card.confirm_button))
        compare(calls(), [])
        App.translating = false
        verify(card.confirm_button.enabled)
        keyClick(Qt.Key_Tab)
        verify(card.confirm_button.focused)
        keyClick(Qt.Key_Tab)
        verify(card.cancel_button.focused)
    }

    // Each Tab (or Shift+Tab) and where the keyboard is after it.
    function test_tab_cycle_data() {
        return [
            {tag: "qwen forward", doubao: false, rows: 3, shift: false,
             stops: ["row0", "row1", "row2", "prepare", "close", "row0"]},
            {tag: "qwen backward", doubao: false, rows: 3, shift: true,
             stops: ["prepare", "row2", "row1", "row0", "close"]},
            {tag: "qwen empty", doubao: false, rows: 0, shift: false,
             stops: ["prepare", "close", "prepare"]},
            {tag: "qwen empty while querying", doubao: false, rows: 0, shift: false, querying: true,
             stops: ["close", "close"]},
            {tag: "qwen last row while translating", doubao: false, rows: 2, shift: false, translating: true,
             stops: ["row0", "row1", "close"]},
            {tag: "doubao without a query text", doubao: true, rows: 2, shift: false,
             stops: ["choice", "field", "row0", "row1", "prepare", "close"]},
            {tag: "doubao with a query text", doubao: true, rows: 1, shift: false, text: "S_1",
             stops: ["choice", "field", "query", "row0", "prepare"]},
            {tag: "doubao backward", doubao: true, rows: 1, shift: true, text: "S_1",
             stops: ["prepare", "row0", "query", "field", "choice", "close"]},
        ]
    }
    function test_tab_cycle(data) {
        const root = open_library(voices(data.rows), data.doubao)
        App.voice_name_prefix = data.text || ""
        App.saved_voice_selected = data.querying === true
        App.translating = data.translating === true
        const panel = panel_of(root)
        verify(panel.close_button.focused, "the keyboard starts on the close button")
        const form = find(panel, "doubao_query_form")
        const where = () => {
            const holder = root.activeFocusItem
            if (inside(holder, panel.close_button)) return "close"
            if (inside(holder, panel.prepare_button)) return "prepare"
            if (form && inside(holder, form.choice_keys)) return "choice"
            if (form && inside(holder, form.field)) return "field"
            if (form && inside(holder, form.query_button)) return "query"
            for (let i = 0; i < data.rows; ++i)
                if (inside(holder, row(root, i))) return "row" + i
            return holder ? holder.objectName : "nothing"
        }
        const seen = []
        for (let i = 0; i < data.stops.length; ++i) {
            keyClick(Qt.Key_Tab, data.shift ? Qt.ShiftModifier : Qt.NoModifier)
            seen.push(where())
        }
        compare(seen, data.stops)
    }

    function test_focus_scrolls_the_row_into_view() {
        const root = open_library(voices(20), false)
        App.windows_platform = true  // the window is ready: lists show the overlay bar
        const panel = panel_of(root)
        const list = panel.list
        // Shift+Tab from close lands on Prepare, once more on the last row, which comes into view.
        keyClick(Qt.Key_Tab, Qt.ShiftModifier)
        keyClick(Qt.Key_Tab, Qt.ShiftModifier)
        tryVerify(() => row(root, 19) !== null && row(root, 19).row_keys.activeFocus)
        compare(list.contentY - list.originY, 20 * 72 - list.height)
        // Tab from the last row goes on to Prepare and then to close; the offset stays.
        keyClick(Qt.Key_Tab)
        verify(panel.prepare_button.focused)
        keyClick(Qt.Key_Tab)
        keyClick(Qt.Key_Tab)
        tryVerify(() => row(root, 0).row_keys.activeFocus)
        compare(list.contentY - list.originY, 0)
        // The overlay bar shows while the rows overflow, along their right edge.
        verify(panel.list_overflows)
        const bar = find(panel, "voice_list_scroll_bar")
        verify(bar)
        compare(bar.mapToItem(list, 0, 0).x, panel.content_width - 15)
        compare(bar.maximum, 20 * 72 - list.height)
        // The bar scrolls the list.
        bar.move_to(-144)
        compare(list.contentY - list.originY, 144)
        App.set_saved_voices(voices(2))
        tryVerify(() => !panel.list_overflows)
        verify(find(panel, "voice_list_scroll_bar") === null)
    }

    function test_query_form() {
        const root = open_library([voice(0)], true)
        const panel = panel_of(root)
        const form = find(panel, "doubao_query_form")
        verify(form)
        // The window's defaults: the postpaid custom name, an empty field, Query disabled.
        verify(form.choice.second_selected)
        compare(form.field.placeholder, "VelsorVoice01")
        compare(form.field.accessible_label, "豆包自定义名称")
        verify(!form.query_button.enabled)
        compare(form.query_button.opacity, 0.45)
        mouseClick(form.field.input)
        keyClick("S")
        compare(App.voice_name_prefix, "S")
        verify(form.query_button.enabled)
        // The window's value shows in the field, also after typing.
        App.voice_name_prefix = "S_42"
        compare(form.field.text, "S_42")
        // The choice: click, arrows and Space, locked while a query runs.
        mouseClick(form.choice.first_segment)
        verify(!App.voice_prefix_option)
        compare(form.field.placeholder, "S_\u2026")
        compare(form.field.accessible_label, "豆包槽位 ID")
        compare(form.field.text, "S_42")
        compare(panel.focus_zone, VoiceLibraryRules.QueryChoiceZone)
        form.choice_keys.forceActiveFocus()
        keyClick(Qt.Key_Right)
        verify(App.voice_prefix_option)
        keyClick(Qt.Key_Left)
        verify(!App.voice_prefix_option)
        keyClick(Qt.Key_Left)
        verify(!App.voice_prefix_option)
        keyClick(Qt.Key_Space)
        verify(App.voice_prefix_option)
        App.saved_voice_selected = true
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_Left)
        mouseClick(Placement.placed(test, form.choice.first_segment))
        verify(App.voice_prefix_option)
        verify(!form.query_button.enabled)
        App.saved_voice_selected = false
        // Query: a click, Space and Return on the focused button; Return in the field does not.
        mouseClick(Placement.placed(test, form.field.input))
        keyClick(Qt.Key_Return)
        compare(calls(), [])
        mouseClick(form.query_button)
        keyClick(Qt.Key_Tab)
        verify(form.query_button.focused)
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_Return)
        compare(calls(), ["query_voices", "query_voices", "query_voices"])
        // Without a key nothing may be queried.
        App.saved_voices_loading = false
        verify(!form.query_button.enabled)
        App.english_ui = true
        compare(form.query_button.text, "Query voice")
        compare(form.choice.first_label, "Existing prepaid slot")
        compare(form.choice.second_label, "Postpaid custom name")
    }

    function test_closing_and_the_reference_page_data() {
        return [
            {tag: "close button", how: "close"},
            {tag: "backdrop", how: "backdrop"},
            {tag: "escape", how: "escape"},
        ]
    }
    function test_closing_and_the_reference_page(data) {
        const root = open_library([voice(0)], false)
        const panel = panel_of(root)
        // A click inside the card leaves it open.
        mouseClick(panel.card, 300, 500)
        verify(App.voice_manager_busy)
        if (data.how === "close")
            mouseClick(panel.close_button)
        else if (data.how === "backdrop")
            mouseClick(find(root, "voice_library_dismiss"), 10, 10)
        else
            keyClick(Qt.Key_Escape)
        verify(!App.voice_manager_busy)
        tryVerify(() => find(root, "voice_library_panel") === null)
    }

    function test_prepare_opens_the_reference_page_and_gets_the_keyboard_back() {
        const root = open_library([voice(0)], false)
        const panel = panel_of(root)
        mouseClick(panel.prepare_button)
        verify(App.reference_page_open)
        panel.close_button.take_focus()
        App.reference_page_open = false
        verify(panel.prepare_button.focused)
        // Disabled while a query or a translation runs.
        App.translating = true
        compare(panel.prepare_button.opacity, 0.45)
        mouseClick(Placement.placed(test, panel.prepare_button))
        verify(!App.reference_page_open)
    }

    Component {
        id: option_row_component
        OptionRow {
            first_label: "浅色"
            second_label: "Postpaid custom name"
        }
    }

    // The two-choice selector: segment sizes from the labels, the selection drawn from one flag,
    // every activation reported (also of the selected segment), other keys passed on.
    function test_option_row() {
        // In the test's own window, so that it is shown and can take the keyboard.
        const row = createTemporaryObject(option_row_component, test.Window.window.contentItem)
        const chosen = createTemporaryObject(spy_component, test, {target: row,
                                                                   signalName: "option_chosen"})
        const first = row.first_segment
        const second = row.second_segment
        compare(first.width, row.first_width)
        compare(row.implicitWidth, row.first_width + row.second_width + 8)
        compare(row.implicitHeight, 36)
        compare([first.x, first.y, first.height], [3, 3, 30])
        compare(second.x, 3 + first.width + 2)
        verify(first.selected && !second.selected)
        row.second_selected = true
        verify(!first.selected && second.selected)
        Theme.dark_mode = false
        verify(find(second, "outline").visible)
        Theme.dark_mode = true
        verify(!find(second, "outline").visible)
        Theme.dark_mode = false
        mouseClick(second)
        mouseClick(first)
        second.keys_item.forceActiveFocus()
        verify(second.focused)
        keyClick(Qt.Key_Return)
        compare(chosen.count, 3)
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_Left)
        compare(chosen.count, 4)
        compare([chosen.signalArguments[0][0], chosen.signalArguments[1][0],
                 chosen.signalArguments[2][0], chosen.signalArguments[3][0]],
                [true, false, true, true])
        // The row never changes its own choice.
        verify(row.second_selected)
    }
}
