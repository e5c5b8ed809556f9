import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui

// The history page on the real window root: which body shows, the search field and its
// no-match block, the session rows and their scroll bar, the record column with its Export
// and Delete buttons, and the archived transcript, with the callbacks that reach the
// application.
TestCase {
    id: test
    name: "HistoryPage"
    when: windowShown

    Component {
        id: root_component
        AppWindowRoot {
            width: 1280
            height: 880
            visible: true
        }
    }

    function session(i, starts) {
        return { date_label: i < 3 ? "今天" : "昨天", id: "s" + i, meta: "14:0" + (i % 10) + " · 3 分钟 · Qwen Live",
                 title: "Session " + i, starts_day: starts === undefined ? (i === 0 || i === 3) : starts }
    }
    function sessions(count) {
        const rows = []
        for (let i = 0; i < count; ++i)
            rows.push(session(i))
        return rows
    }
    function caption(i, mine, codes) {
        return { original: "original " + i, source_code: codes ? "ja" : "", target_code: codes ? "ko" : "",
                 time: "09:00:0" + i, translation: "translation " + i, mine: mine, venue: false }
    }

    function reset_app() {
        TestHooks.select_language("")
        App.current_page = WindowPage.History
        Theme.dark_mode = false
        App.signed_in = true
        App.windows_platform = true
        App.set_history_rows([])
        App.set_history_all_rows([])
        App.history_search_text = ""
        App.history_selected_id = ""
        App.history_folder_notice = ""
        App.history_record_title = ""
        App.history_record_meta = ""
        App.history_record_venue = false
        App.history_record_running = false
        App.set_history_record_rows([])
        TestHooks.clear_calls()
    }

    function fresh() {
        reset_app()
        const root = createTemporaryObject(root_component, test)
        verify(root)
        tryVerify(() => find(root, "navigation_sidebar") !== null, 5000)
        root.requestActivate()
        tryVerify(() => root.active, 5000)
        waitForRendering(root.contentItem, 5000)
        return root
    }

    function find(item, name) {
        return TestHooks.find(item, name)
    }

    function calls() {
        return Array.from(TestHooks.calls())
    }

    // The list lays its rows out on its next polish: wait for the row.
    function row_item(root, id) {
        tryVerify(() => find(root, "history_row:" + id) !== null, 5000)
        return find(root, "history_row:" + id)
    }

    // Activates a clickable item as the user would: a click, or Space or Return (or another
    // key) while its key scope has the focus.
    function activate(item, how, click_target) {
        if (how === "click") {
            mouseClick(click_target ? click_target : item)
            return
        }
        find(item, "keys").forceActiveFocus()
        keyClick(how === "space" ? Qt.Key_Space : how === "return" ? Qt.Key_Return : Qt.Key_E)
    }

    // ---- Which body the page shows ---------------------------------------------------------

    function test_body_choice_data() {
        return [
            { tag: "empty archive", page: 1, rows: 0, search: "", header: true, empty: true, list: false },
            { tag: "search without matches", page: 1, rows: 0, search: "xyz", header: true, empty: false, list: true },
            { tag: "sessions", page: 1, rows: 1, search: "", header: true, empty: false, list: true },
            { tag: "meeting page", page: 0, rows: 1, search: "", header: false, empty: false, list: false },
            { tag: "venue page", page: 2, rows: 0, search: "", header: false, empty: false, list: false },
        ]
    }
    function test_body_choice(data) {
        const root = fresh()
        App.set_history_rows(sessions(data.rows))
        App.history_search_text = data.search
        App.current_page = data.page
        compare(find(root, "history_header") !== null, data.header)
        compare(find(root, "history_divider") !== null, data.header)
        compare(find(root, "history_empty_state") !== null, data.empty)
        compare(find(root, "history_page") !== null, data.list)
        if (data.header) {
            const divider = find(root, "history_divider")
            compare(divider.height, 1)
            compare(find(root, "history_header").height, 52)
            compare(divider.mapToItem(null, 0, 0).y, find(root, "history_header").mapToItem(null, 0, 52).y)
        }
        // The no-match block shows exactly while the page lists nothing.
        if (data.list)
            compare(find(root, "history_no_match") !== null, data.rows === 0)
    }

    function test_header_texts_data() {
        return [
            { tag: "zh", lang: "", title: "历史记录", note: "记录只保存在本机" },
            { tag: "en", lang: "en", title: "History", note: "Stored only on this device" },
        ]
    }
    function test_header_texts(data) {
        const root = fresh()
        TestHooks.select_language(data.lang)
        const header = find(root, "history_header")
        compare(find(header, "history_title").text, data.title)
        const note = find(header, "history_storage_note")
        compare(note.text, data.note)
        compare(find(header, "history_title").mapToItem(header, 0, 0).x, 22)
        fuzzyCompare(note.mapToItem(header, note.width, 0).x, header.width - 16, 0.5)
    }

    // ---- Empty state ------------------------------------------------------------------------

    function test_empty_state_button_data() {
        return [
            { tag: "click", how: "click" },
            { tag: "space", how: "space" },
            { tag: "return", how: "return" },
        ]
    }
    function test_empty_state_button(data) {
        const root = fresh()
        App.history_selected_id = "kept"
        const button = find(root, "start_meeting_button")
        verify(button)
        activate(button, data.how)
        compare(App.current_page, WindowPage.Meeting)
        compare(App.history_selected_id, "kept")
        compare(App.history_search_text, "")
        // No history callback; the window's own reaction to the page change may follow.
        compare(calls().filter(c => !c.startsWith("page_selected")), [])
        compare(find(root, "history_empty_state"), null)
    }

    function test_empty_state_layout_data() {
        return [
            { tag: "zh", lang: "", title: "还没有会话记录", label: "开始会议翻译" },
            { tag: "en", lang: "en", title: "No sessions yet", label: "Start meeting translation" },
        ]
    }
    function test_empty_state_layout(data) {
        const root = fresh()
        TestHooks.select_language(data.lang)
        const empty = find(root, "history_empty_state")
        compare(find(empty, "empty_title").text, data.title)
        const button = find(empty, "start_meeting_button")
        compare(button.text, data.label)
        // The column is 360 wide on a wide page, centred, 96 below the top.
        const column = find(empty, "empty_column")
        compare(column.width, 360)
        compare(column.y, 96)
        fuzzyCompare(column.x, (empty.width - 360) / 2, 0.5)
        fuzzyCompare(button.mapToItem(empty, 0, 0).x + button.width / 2, empty.width / 2, 0.5)
        verify(button.width > 60)
        // A key other than Space or Return passes on.
        find(button, "keys").forceActiveFocus()
        keyClick(Qt.Key_A)
        compare(App.current_page, WindowPage.History)
    }

    // While the sessions folder cannot be reached the empty page says so, where it was, whole,
    // in place of "No sessions yet" and of what will appear here; with the running meeting alone
    // listed, the record column says it.
    function test_a_folder_out_of_reach_is_said_in_place_of_no_sessions() {
        const root = fresh()
        const said = "会话记录不可用：无法列出文件夹 /home/person/.config/Velsor/sessions：文件或文件夹不存在"
        App.history_folder_notice = said
        const empty = find(root, "history_empty_state")
        verify(empty !== null)
        const notice = find(empty, "empty_folder_notice")
        verify(notice.visible)
        compare(notice.text, said)
        verify(!find(empty, "empty_title").visible)
        verify(!find(empty, "empty_description").visible)
        const column = find(empty, "empty_column")
        // The layout places it at its next polish.
        tryVerify(() => notice.width === column.width && notice.line_count > 1)

        App.set_history_rows(sessions(1))
        const hint = find(root, "record_empty_text")
        compare(hint.text, said)
        const record_column = find(root, "history_record_column")
        verify(hint.x >= 0 && hint.x + hint.width <= record_column.width)

        App.history_folder_notice = ""
        compare(find(root, "record_empty_text").text, "选择左侧的一条记录")
        App.set_history_rows([])
        verify(find(find(root, "history_empty_state"), "empty_title").visible)
    }

    // ---- Search field and the no-match block ------------------------------------------------

    function test_typing_searches_on_every_edit() {
        const root = fresh()
        App.set_history_rows(sessions(2))
        const field = find(root, "history_search_field")
        field.focus_input()
        keyClick(Qt.Key_A)
        keyClick(Qt.Key_B)
        compare(App.history_search_text, "ab")
        compare(calls(), ["history_search_changed:a", "history_search_changed:ab"])
        // Return does not search again.
        keyClick(Qt.Key_Return)
        compare(calls().length, 2)
        // The clear button empties the text and searches once with nothing.
        TestHooks.clear_calls()
        mouseClick(find(field, "clear_button"))
        compare(App.history_search_text, "")
        compare(calls(), ["history_search_changed:"])
        compare(find(field, "clear_button"), null)
        // The application's own change shows in the field without a search.
        TestHooks.clear_calls()
        App.history_search_text = "from the app"
        compare(field.text, "from the app")
        compare(calls(), [])
    }

    function test_no_match_message_data() {
        return [
            { tag: "zh", lang: "", search: " budget ", message: "没有与“ budget ”匹配的记录", link: "清除搜索" },
            { tag: "en", lang: "en", search: "xyz", message: "No records match “xyz”", link: "Clear search" },
            { tag: "dollar patterns", lang: "en", search: "$$ $& $' $`", message: "No records match “$$ $& $' $`”",
              link: "Clear search" },
        ]
    }
    function test_no_match_message(data) {
        const root = fresh()
        TestHooks.select_language(data.lang)
        App.history_search_text = data.search
        const block = find(root, "history_no_match")
        compare(find(block, "no_match_message").text, data.message)
        compare(find(block, "clear_search_link").text, data.link)
        // The block sits under the 63 px search area and is its message plus 58 high.
        compare(block.mapToItem(find(root, "history_list_column"), 0, 0).y, 63)
        compare(block.height, find(block, "no_match_message").height + 58)
        // A long search text wraps the message and the block grows with it.
        const short_height = block.height
        App.history_search_text = "a very long search text that cannot fit on one line of the block at all"
        verify(block.height > short_height)
    }

    function test_clear_search_link_data() {
        return [
            { tag: "click", how: "click", archive_empty: false },
            { tag: "space", how: "space", archive_empty: false },
            { tag: "return", how: "return", archive_empty: false },
            { tag: "empty archive", how: "click", archive_empty: true },
        ]
    }
    function test_clear_search_link(data) {
        const root = fresh()
        // The application's search handler: every session matches the empty text.
        App.history_search_text = "nothing"
        waitForRendering(root.contentItem, 5000)
        const field = find(root, "history_search_field")
        // The application's search handler refills the list from the whole archive.
        if (!data.archive_empty)
            TestHooks.refill_history_on_search(sessions(2))
        activate(find(root, "clear_search_link"), data.how)
        compare(App.history_search_text, "")
        compare(calls(), ["history_search_changed:"])
        if (data.archive_empty) {
            // Nothing to list and nothing searched: the empty state replaces the page.
            tryVerify(() => find(root, "history_empty_state") !== null)
            return
        }
        compare(find(root, "history_no_match"), null)
        compare(find(root, "history_search_field"), field)
        compare(field.text, "")
        tryVerify(() => field.has_focus)
    }

    // The link goes with its first click and the list fills beneath it: the second click of a
    // double click, by one unsure the first took, opens no record, by mouse or by touchpad tap
    // (a press the display server sends some time after the first).
    function test_clear_link_double_click_opens_nothing_beneath_data() {
        return [
            { tag: "double click", gap: 0 },
            { tag: "second click as the list is drawn", gap: 80 },
        ]
    }
    function test_clear_link_double_click_opens_nothing_beneath(data) {
        const root = fresh()
        App.history_search_text = "nothing"
        waitForRendering(root.contentItem, 5000)
        TestHooks.refill_history_on_search(sessions(2))
        const link = find(root, "clear_search_link")
        const at = link.mapToItem(root.contentItem, link.width / 2, link.height / 2)
        mouseClick(root.contentItem, at.x, at.y)
        // The first record's row now lies under the pointer.
        const row = row_item(root, "s0")
        wait(data.gap)
        const on_row = row.mapFromItem(root.contentItem, at.x, at.y)
        verify(row.contains(on_row))
        mouseClick(root.contentItem, at.x, at.y)
        compare(calls(), ["history_search_changed:"])
        compare(App.history_selected_id, "")
        // A click a moment later is the person's next act, and opens the record.
        wait(Qt.styleHints.mouseDoubleClickInterval + 50)
        mouseClick(root.contentItem, at.x, at.y)
        compare(calls(), ["history_search_changed:", "select_record:s0"])
    }

    function test_clear_link_passes_other_keys() {
        const root = fresh()
        App.history_search_text = "nothing"
        const link = find(root, "clear_search_link")
        find(link, "keys").forceActiveFocus()
        verify(find(link, "focus_ring") !== null)
        keyClick(Qt.Key_A)
        compare(App.history_search_text, "nothing")
        compare(calls(), [])
    }

    // ---- Rows and the list's scroll bar ------------------------------------------------------

    function test_rows_data() {
        return [
            { tag: "first of its day", index: 0, height: 95, day: true },
            { tag: "same day", index: 1, height: 61, day: false },
        ]
    }
    function test_rows(data) {
        const root = fresh()
        App.set_history_rows(sessions(3))
        const row = row_item(root, "s" + data.index)
        compare(row.height, data.height)
        compare(find(row, "day_header") !== null, data.day)
        compare(find(row, "session_card").y, data.day ? 34 : 0)
        compare(find(row, "session_title").text, "Session " + data.index)
        compare(find(row, "keys").Accessible.name, "Session " + data.index + ", " + session(data.index).meta)
        compare(row.width, 283)
    }

    function test_row_selection_data() {
        return [
            { tag: "click", how: "click" },
            { tag: "space", how: "space" },
            { tag: "return", how: "return" },
        ]
    }
    function test_row_selection(data) {
        const root = fresh()
        App.set_history_rows(sessions(3))
        const row = row_item(root, "s1")
        activate(row, data.how, find(row, "session_card"))
        compare(calls(), ["select_record:s1"])
        // Only the row whose id the application selects is drawn selected.
        App.history_selected_id = "s1"
        compare(find(row, "session_card").color, Theme.pressed_overlay)
        compare(find(row_item(root, "s2"), "session_card").color, Qt.rgba(0, 0, 0, 0))
        App.history_selected_id = "unknown"
        compare(row.selected, false)
    }

    function test_focused_row_shows_its_ring_and_passes_other_keys() {
        const root = fresh()
        App.set_history_rows(sessions(3))
        const row = row_item(root, "s1")
        find(row, "keys").forceActiveFocus()
        compare(find(row, "session_card").border.width, 2)
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_A)
        compare(calls(), [])
    }

    function test_list_scroll_bar_data() {
        return [
            { tag: "few rows", count: 3, bar: false, width: 283 },
            { tag: "forty rows", count: 40, bar: true, width: 268 },
        ]
    }
    function test_list_scroll_bar(data) {
        const root = fresh()
        App.set_history_rows(sessions(data.count))
        const page = find(root, "history_page")
        tryCompare(page, "list_overflows", data.bar)
        const bar = find(root, "history_list_scroll_bar")
        compare(bar !== null, data.bar)
        compare(row_item(root, "s0").width, data.width)
        if (!data.bar)
            return
        // The bar and the list move together.
        const list = find(root, "history_list")
        bar.move_to(-200)
        fuzzyCompare(list.contentY - list.originY, 200, 0.5)
        list.contentY = list.originY + 100
        fuzzyCompare(bar.value, -100, 0.5)
        compare(list.contentWidth <= list.width || list.contentWidth === -1, true)
    }

    // Tab walks every row of a long list in order, each scrolled into view as it takes the
    // keyboard, at the window's usual height and in a window made lower to fit a small screen;
    // Shift+Tab walks back the same way.
    function test_tab_walks_every_row_in_view_data() {
        return [
            { tag: "usual height", height: 880 },
            { tag: "low window", height: 480 },
        ]
    }
    function test_tab_walks_every_row_in_view(data) {
        const root = fresh()
        root.height = data.height
        const count = 40
        App.set_history_rows(sessions(count))
        const list = find(root, "history_list")
        tryCompare(list, "height", data.height - (880 - 764), 5000)
        const in_view = row => {
            const top = row.mapToItem(list, 0, 0).y
            return top >= 0 && top + row.height <= list.height + 0.5
        }
        const check = (id, key) => {
            const row = row_item(root, id)
            tryVerify(() => find(row, "keys").activeFocus, 2000, key + " reaches " + id)
            tryVerify(() => in_view(row), 2000, id + " is scrolled into view")
        }
        row_item(root, "s0")
        find(root, "history_page").focus_search()
        for (let i = 0; i < count; ++i) {
            keyClick(Qt.Key_Tab)
            check("s" + i, "Tab")
        }
        for (let i = count - 2; i >= 0; --i) {
            keyClick(Qt.Key_Backtab)
            check("s" + i, "Shift+Tab")
        }
        // Before the first row, the search field.
        keyClick(Qt.Key_Backtab)
        const in_search = () => {
            for (let up = root.activeFocusItem; up; up = up.parent) {
                if (up === find(root, "history_search_field"))
                    return true
            }
            return false
        }
        tryVerify(in_search, 2000,
                  "Shift+Tab from the first row reaches the search field")
    }

    // The row, if any, that holds the keyboard, and where it lies in the list's view.
    function keyboard_row(root) {
        for (let at = root.activeFocusItem; at; at = at.parent) {
            if (String(at.objectName).startsWith("history_row:"))
                return at
        }
        return null
    }
    function inside(item, outer) {
        for (let at = item; at; at = at.parent) {
            if (at === outer)
                return true
        }
        return false
    }

    // A long archive: the list makes only the rows near its view, and Tab and the arrows walk
    // them all in order, each scrolled into view; Tab leaves the list past either end, where the
    // arrows stay on its first or last row.
    function test_keys_walk_every_row_of_a_long_list_data() {
        const tab = Qt.Key_Tab
        return [
            { tag: "down past the view", from: 0, presses: 30, key: tab, shift: false, to: "s30" },
            { tag: "up past the view", from: 399, presses: 30, key: tab, shift: true, to: "s369" },
            { tag: "down from the last row", from: 399, presses: 1, key: tab, shift: false, to: "" },
            { tag: "up from the first row", from: 0, presses: 1, key: tab, shift: true, to: "search" },
            { tag: "arrow down past the view", from: 0, presses: 30, key: Qt.Key_Down, to: "s30" },
            { tag: "arrow up past the view", from: 399, presses: 30, key: Qt.Key_Up, to: "s369" },
            { tag: "arrow down at the last row", from: 399, presses: 1, key: Qt.Key_Down, to: "s399" },
            { tag: "arrow up at the first row", from: 0, presses: 1, key: Qt.Key_Up, to: "s0" },
        ]
    }
    function test_keys_walk_every_row_of_a_long_list(data) {
        const root = fresh()
        App.set_history_rows(sessions(400))
        const list = find(root, "history_list")
        list.positionViewAtIndex(data.from, ListView.Contain)
        const start = row_item(root, "s" + data.from)
        // The page's opening hands the keyboard to the window when the event loop turns.
        wait(0)
        find(start, "keys").forceActiveFocus(Qt.TabFocusReason)
        compare(keyboard_row(root), start)
        for (let i = 0; i < data.presses; ++i)
            keyClick(data.key, data.shift ? Qt.ShiftModifier : Qt.NoModifier)
        const row = keyboard_row(root)
        if (data.to === "search") {
            verify(inside(root.activeFocusItem, find(root, "history_search_field")))
            return
        }
        if (data.to === "") {
            verify(root.activeFocusItem !== null)
            verify(!inside(root.activeFocusItem, list))
            return
        }
        verify(row !== null)
        compare(row.objectName, "history_row:" + data.to)
        // The arrows only move the keyboard: no record is opened on the way.
        compare(calls(), [])
        const top = row.mapToItem(list, 0, 0).y
        verify(top >= 0 && top + row.height <= list.height,
               "row at " + top + " of a list " + list.height + " high")
    }

    // A record deleted by keyboard from its prompt: the keyboard goes on from where the record
    // stood in the list, the row that took its place drawn in view, and never to a control far
    // from it (the sidebar, or the last row a walk through a long list passed).
    function test_the_keyboard_goes_on_from_a_deleted_record_data() {
        return [
            { tag: "a row between others", rows: 4, deleted: 1, to: "s2" },
            { tag: "the last row", rows: 4, deleted: 3, to: "s2" },
            { tag: "the only row a search found", rows: 1, deleted: 0, to: "search", search: "Session 0" },
            { tag: "a row deep in a long list", rows: 400, deleted: 200, to: "s201" },
            // One who came to the record from the search field goes back there.
            { tag: "a row found by a search", rows: 4, deleted: 1, to: "search", from_search: true },
            // The list came back from empty with the record still selected from before: the
            // page, made again, knows which record it shows.
            { tag: "a record selected before the list came back", rows: 4, deleted: 1, to: "s2",
              selected_before: true },
            // Nothing left stored: the empty state's way to the meeting page, never the
            // sidebar's first entry.
            { tag: "the only record", rows: 1, deleted: 0, to: "开始会议翻译" },
            { tag: "the only record, in English", rows: 1, deleted: 0, lang: "en",
              to: "Start meeting translation" },
        ]
    }
    function test_the_keyboard_goes_on_from_a_deleted_record(data) {
        const root = fresh()
        if (data.lang)
            TestHooks.select_language(data.lang)
        const rows = sessions(data.rows)
        App.history_search_text = data.search === undefined ? "" : data.search
        if (data.selected_before) {
            App.history_selected_id = "s" + data.deleted
            tryVerify(() => find(root, "history_empty_state") !== null, 5000)
        }
        App.set_history_rows(rows)
        const list = find(root, "history_list")
        list.positionViewAtIndex(data.deleted, ListView.Contain)
        const id = "s" + data.deleted
        const row = row_item(root, id)
        // The page's opening hands the keyboard to the window when the event loop turns.
        wait(0)
        // The person opens the record from its row by Return, or by a click with the keyboard
        // in the search field, and goes on to its Delete.
        if (data.from_search) {
            find(find(root, "history_search_field"), "input").forceActiveFocus(Qt.TabFocusReason)
            mouseClick(find(row, "session_card"))
        } else {
            find(row, "keys").forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
        }
        compare(calls(), ["select_record:" + id])
        App.history_selected_id = id
        tryVerify(() => find(root, "record_delete_button") !== null, 5000)
        find(find(root, "record_delete_button"), "keys").forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Space)
        verify(root.root_state.delete_confirm_open)
        keyClick(Qt.Key_Tab)
        compare(root.activeFocusItem.Accessible.name, data.lang ? "Delete" : "删除")
        TestHooks.clear_calls()
        TestHooks.answer_delete_with(rows.filter(r => r.id !== id))
        keyClick(Qt.Key_Space)
        compare(calls(), ["delete_record:" + id])
        tryVerify(() => !root.root_state.delete_confirm_open, 5000)
        wait(0)
        if (data.to === "search") {
            verify(inside(root.activeFocusItem, find(root, "history_search_field")),
                   "the keyboard is on " + root.activeFocusItem)
            return
        }
        if (data.rows === 1 && data.search === undefined) {
            verify(inside(root.activeFocusItem, find(root, "start_meeting_button")),
                   "the keyboard is on " + root.activeFocusItem)
            compare(root.activeFocusItem.Accessible.name, data.to)
            return
        }
        const now = keyboard_row(root)
        verify(now !== null, "the keyboard is on " + root.activeFocusItem)
        compare(now.objectName, "history_row:" + data.to)
        const top = now.mapToItem(list, 0, 0).y
        verify(top >= 0 && top + now.height <= list.height,
               "row at " + top + " of a list " + list.height + " high")
    }

    // ---- Record column ------------------------------------------------------------------------

    function test_record_column_data() {
        return [
            { tag: "zh", lang: "", hint: "选择左侧的一条记录", export_label: "导出", delete_label: "删除" },
            { tag: "en", lang: "en", hint: "Select a record on the left", export_label: "Export", delete_label: "Delete" },
        ]
    }
    function test_record_column(data) {
        const root = fresh()
        TestHooks.select_language(data.lang)
        App.set_history_rows(sessions(3))
        compare(find(root, "record_empty_text").text, data.hint)
        compare(find(root, "record_export_button"), null)
        App.history_record_title = "Weekly sync"
        App.history_record_meta = "今天 14:00 · 3 分钟"
        App.history_selected_id = "s1"
        compare(find(root, "record_empty_text"), null)
        const pane = find(root, "record_pane_slot").item
        const export_button = find(root, "record_export_button")
        const delete_button = find(root, "record_delete_button")
        compare(export_button.text, data.export_label)
        // A screen reader hears which record the two act on.
        compare([find(export_button, "keys").Accessible.name, find(delete_button, "keys").Accessible.name],
                [data.export_label + " · Weekly sync", data.delete_label + " · Weekly sync"])
        compare(delete_button.text, data.delete_label)
        // Delete sits 32 from the right, Export 12 before it; the title ends 12 before Export.
        fuzzyCompare(delete_button.x + delete_button.width, pane.width - 32, 0.5)
        fuzzyCompare(export_button.x + export_button.width, delete_button.x - 12, 0.5)
        const title = find(root, "record_title")
        fuzzyCompare(title.x + title.width, export_button.x - 12, 0.5)
        compare(title.text, "Weekly sync")
        // An id that names no listed session still shows the pane; clearing brings the hint back.
        App.history_selected_id = "not-listed"
        verify(find(root, "record_export_button") !== null)
        App.history_selected_id = ""
        compare(find(root, "record_empty_text").text, data.hint)
    }

    // The record of the session that runs cannot be deleted until it ends: its Delete keeps its
    // place in the Tab order, tells a screen reader why and offers no prompt, by key or by click,
    // and a line under the meta line says why; once the session has ended the same Delete asks.
    function test_the_running_record_offers_no_deletion_data() {
        return [
            { tag: "zh", lang: "", reason: "不能删除进行中的会话" },
            { tag: "en", lang: "en", reason: "An active session cannot be deleted" },
        ]
    }
    function test_the_running_record_offers_no_deletion(data) {
        const root = fresh()
        TestHooks.select_language(data.lang)
        App.set_history_rows(sessions(3))
        App.history_record_title = "Weekly sync"
        App.history_record_meta = "今天 14:00 · 3 分钟"
        App.history_record_running = true
        App.history_selected_id = "s0"
        tryVerify(() => find(root, "record_delete_button") !== null, 5000)
        const delete_button = find(root, "record_delete_button")
        const note = find(root, "record_running_note")
        verify(note.visible)
        compare(note.text, data.reason)
        const meta = find(root, "record_meta")
        verify(note.y >= meta.y + meta.height, "the note under the meta line")
        verify(note.y + note.height <= find(root, "record_header").height, "the note inside the header")
        find(find(root, "record_export_button"), "keys").forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Tab)
        compare(root.activeFocusItem, find(delete_button, "keys"))
        compare(root.activeFocusItem.Accessible.description, data.reason)
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_Return)
        mouseClick(delete_button)
        wait(0)
        verify(!root.root_state.delete_confirm_open)
        compare(calls(), [])

        App.history_record_running = false
        verify(!note.visible)
        find(delete_button, "keys").forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Space)
        verify(root.root_state.delete_confirm_open)
    }

    // A session's title as long as the archive makes one (the venue's heading and 36 characters of
    // the first caption) is read whole in the record's header, in both languages, at the window's
    // usual width and in the windows of small or scaled screens (1366 x 768 at 125 %, 1920 x 1080
    // at 200 %, 1280 x 720 at 150 %): it goes on in further lines before the Export button (two
    // at the usual width), or under the buttons across the header where the room beside them is
    // narrow, the meta line and the transcript moving down by them, the transcript keeping a
    // good part of the pane; a title that fits keeps its one line.
    function test_record_title_read_whole_data() {
        const long_title = "会场口译 · Weekly product sync with the design team"
        const cases = []
        for (const window of [{ name: "1280", width: 1280, height: 880, under: false },
                              { name: "960", width: 960, height: 478, under: true },
                              { name: "1093", width: 1093, height: 552, under: false },
                              { name: "853", width: 853, height: 440, under: true }]) {
            for (const lang of ["", "en"]) {
                cases.push({ tag: window.name + ", " + (lang || "zh"), width: window.width,
                             height: window.height, lang: lang, title: long_title, wraps: true,
                             under: window.under })
            }
        }
        cases.push({ tag: "a short title, 1280", width: 1280, height: 880, lang: "en",
                     title: "Weekly sync", wraps: false, under: false })
        return cases
    }
    function test_record_title_read_whole(data) {
        const root = fresh()
        root.minimumWidth = 0
        root.minimumHeight = 0
        root.width = data.width
        root.height = data.height
        TestHooks.select_language(data.lang)
        App.set_history_rows(sessions(3))
        App.history_record_title = data.title
        App.history_record_meta = "今天 14:57 · 42 分钟 · 豆包同声传译 · zh-en"
        App.history_selected_id = "s1"
        tryCompare(root.contentItem, "width", data.width)
        waitForRendering(root.contentItem, 5000)
        const title = find(root, "record_title")
        const shown = find(title, "text")
        verify(!shown.truncated, "\"" + data.title + "\" is cut at " + title.width + " px")
        verify(shown.contentHeight <= title.height + 0.5, "every line of the title is drawn")
        compare(title.line_count > 1, data.wraps, "the title's lines: " + title.line_count)
        const export_button = find(root, "record_export_button")
        if (data.under) {
            verify(title.y >= export_button.y + export_button.height, "the title under the buttons")
        } else {
            verify(title.x + shown.contentWidth <= export_button.x - 12 + 0.5,
                   "the title ends before Export")
        }
        const meta = find(root, "record_meta")
        fuzzyCompare(meta.y, title.y + title.line_count * 24 + 4, 0.5)
        const header = find(root, "record_header")
        verify(meta.y + meta.height <= header.height, "the meta line inside the header")
        const body = find(root, "record_transcript")
        fuzzyCompare(body.y, header.height, 0.5)
        const pane = find(root, "record_pane_slot").item
        verify(body.height >= pane.height / 3, "the transcript keeps " + body.height + " of "
               + pane.height + " px")
    }

    function test_record_buttons_data() {
        return [
            { tag: "export click", button: "record_export_button", how: "click", calls: ["export_record:s1"], prompt: false },
            { tag: "export space", button: "record_export_button", how: "space", calls: ["export_record:s1"], prompt: false },
            { tag: "export return", button: "record_export_button", how: "return", calls: ["export_record:s1"], prompt: false },
            { tag: "export letter", button: "record_export_button", how: "letter", calls: [], prompt: false },
            { tag: "delete click", button: "record_delete_button", how: "click", calls: [], prompt: true },
            { tag: "delete space", button: "record_delete_button", how: "space", calls: [], prompt: true },
            { tag: "delete letter", button: "record_delete_button", how: "letter", calls: [], prompt: false },
        ]
    }
    function test_record_buttons(data) {
        const root = fresh()
        App.set_history_rows(sessions(3))
        App.history_selected_id = "s1"
        activate(find(root, data.button), data.how)
        compare(calls(), data.calls)
        compare(root.root_state.delete_confirm_open, data.prompt)
        root.root_state.delete_confirm_open = false
    }

    // ---- Archived transcript -----------------------------------------------------------------

    function test_caption_tags_data() {
        return [
            { tag: "zh-en, own", en_zh: false, mine: true, codes: false, source: "ZH", target: "EN" },
            { tag: "zh-en, other side", en_zh: false, mine: false, codes: false, source: "EN", target: "ZH" },
            { tag: "en-zh, own", en_zh: true, mine: true, codes: false, source: "EN", target: "ZH" },
            { tag: "en-zh, other side", en_zh: true, mine: false, codes: false, source: "ZH", target: "EN" },
            { tag: "codes win", en_zh: true, mine: true, codes: true, source: "ja", target: "ko" },
        ]
    }
    function test_caption_tags(data) {
        const root = fresh()
        App.set_history_rows(sessions(1))
        App.history_record_venue = data.en_zh
        App.set_history_record_rows([caption(0, data.mine, data.codes)])
        App.history_selected_id = "s0"
        const card = find(root, "record_caption_card")
        verify(card)
        compare(card.original_code, data.source)
        compare(card.translation_code, data.target)
        compare(card.speaker_label, "")
    }

    // A long record is read from the keyboard: Tab from Delete stops on its captions, named for a
    // screen reader, and the reading keys scroll them, End to the very last caption.
    function test_a_long_record_scrolls_by_keyboard_data() {
        return [
            { tag: "down", key: Qt.Key_Down, from: 0, moved: 40 },
            { tag: "page down", key: Qt.Key_PageDown, from: 0, moved: "page" },
            { tag: "page up", key: Qt.Key_PageUp, from: 2000, moved: "-page" },
            { tag: "up", key: Qt.Key_Up, from: 2000, moved: -40 },
            { tag: "home", key: Qt.Key_Home, from: 2000, moved: "top" },
            { tag: "end", key: Qt.Key_End, from: 0, moved: "end" },
        ]
    }
    function test_a_long_record_scrolls_by_keyboard(data) {
        const root = fresh()
        App.set_history_rows(sessions(1))
        const captions = []
        for (let i = 0; i < 3000; ++i) {
            const row = caption(i % 10, i % 2 === 0, false)
            // Captions of a few words and of several lines, as a meeting makes them.
            if (i % 7 === 3)
                row.original = "a long caption ".repeat(40)
            captions.push(row)
        }
        App.set_history_record_rows(captions)
        App.history_selected_id = "s0"
        const body = find(root, "record_transcript")
        const list = find(body, "record_list")
        wait(0)
        find(find(root, "record_delete_button"), "keys").forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Tab)
        compare(root.activeFocusItem, list)
        compare(list.Accessible.name, "字幕")
        TestHooks.select_language("en")
        compare(list.Accessible.name, "Captions")
        body.scroll_to(data.from)
        // What the reader sees move: a caption in the middle of the view.
        const seen = list.itemAt(list.width / 2, list.contentY + list.height / 2)
        verify(seen !== null)
        const before = seen.mapToItem(list, 0, 0).y
        keyClick(data.key)
        if (data.moved === "end") {
            tryVerify(() => !isPolishScheduled(list), 5000)
            const last = list.itemAtIndex(2999)
            verify(last !== null)
            const bottom = last.mapToItem(list, 0, last.height).y
            verify(Math.abs(bottom - list.height) < 1, "last row ends at " + bottom + " of " + list.height)
            return
        }
        if (data.tag === "home") {
            const first = list.itemAtIndex(0)
            verify(first !== null)
            compare(first.mapToItem(list, 0, 0).y, 0)
            return
        }
        const page = body.visible_height * 0.875
        const moved = data.moved === "page" ? page : data.moved === "-page" ? -page : data.moved
        fuzzyCompare(before - seen.mapToItem(list, 0, 0).y, moved, 0.5)
        compare(root.activeFocusItem, list)
    }

    // A record with no captions says so, in the window's language; one with captions does not.
    function test_a_record_without_captions_says_so() {
        const root = fresh()
        App.set_history_rows(sessions(1))
        App.set_history_record_rows([])
        App.history_selected_id = "s0"
        const empty = find(root, "record_no_captions")
        verify(empty && empty.visible)
        compare(empty.text, "该会话没有字幕")
        // Nothing to read: the keyboard does not stop on the empty transcript.
        compare(find(root, "record_list").activeFocusOnTab, false)
        TestHooks.select_language("en")
        compare(empty.text, "This session has no captions")
        App.set_history_record_rows([caption(0, true, false)])
        verify(!find(root, "record_no_captions").visible)
    }

    function test_venue_rows_name_the_venue() {
        const root = fresh()
        App.set_history_rows(sessions(1))
        App.set_history_record_rows([{ original: "a", translation: "b", time: "", mine: false, venue: true }])
        App.history_selected_id = "s0"
        compare(find(root, "record_caption_card").speaker_label, "会场")
        TestHooks.select_language("en")
        compare(find(root, "record_caption_card").speaker_label, "Venue")
    }

    function test_transcript_starts_at_the_top_for_each_record() {
        const root = fresh()
        App.set_history_rows(sessions(2))
        const rows = []
        for (let i = 0; i < 30; ++i)
            rows.push(caption(i % 10, i % 2 === 0, false))
        App.set_history_record_rows(rows)
        App.history_selected_id = "s0"
        let body = find(root, "record_transcript")
        tryCompare(body, "content_overflows", true)
        verify(find(body, "overlay_bar") !== null)
        body.scroll_to(400)
        compare(body.scroll_position, 400)
        // The same record again keeps the transcript where it was.
        App.history_selected_id = "s0"
        compare(find(root, "record_transcript"), body)
        compare(body.scroll_position, 400)
        // Another record starts from the top.
        App.history_selected_id = "s1"
        body = find(root, "record_transcript")
        tryCompare(body, "scroll_position", 0)
        // The first card has 20 above it; the rows leave the bar's 15 px free.
        const card = find(body, "record_caption_card")
        compare(card.y, 20)
        compare(card.parent.width, body.width - 15)
    }

    function test_theme_switch_keeps_the_selection() {
        const root = fresh()
        App.set_history_rows(sessions(2))
        App.history_selected_id = "s1"
        const pane = find(root, "record_pane_slot").item
        compare(find(root, "history_record_column").color, Qt.color("#fafafa"))
        Theme.dark_mode = true
        compare(find(root, "history_record_column").color, Qt.color("#1f1f1f"))
        compare(find(root, "record_pane_slot").item, pane)
        Theme.dark_mode = false
    }
}
