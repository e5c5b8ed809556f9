import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui

// The live transcript: its rows and header (service error, day separator), the caption cards
// with their language tags and time labels, and the follow-the-newest rule while rows arrive.
TestCase {
    id: test
    name: "Transcript"
    when: windowShown
    width: 1000
    height: 600
    visible: true

    Component {
        id: view_component
        TranscriptView {
            width: 1000
            height: 600
            rows: App.caption_rows
            time_texts: App.caption_live_rows
        }
    }

    Component {
        id: pane_component
        CaptionPane {
            width: 696
        }
    }

    function caption(mine, original, translation) {
        // A live row without its translation is still waiting for it.
        return { mine: mine, original: original, translation: translation,
                 awaiting_translation: translation === "" }
    }

    function captions(count, first) {
        const rows = []
        for (let i = 0; i < count; ++i)
            rows.push(caption(i % 3 === 0, "original " + (first + i), "translation " + (first + i)))
        return rows
    }

    function find(item, name) {
        return TestHooks.find(item, name)
    }

    function init() {
        App.english_ui = false
        Theme.dark_mode = false
        App.windows_platform = true
        App.set_caption_rows([])
        App.set_caption_live_rows([])
    }

    function view_with(rows) {
        App.set_caption_rows(rows)
        const view = createTemporaryObject(view_component, test)
        verify(view)
        tryVerify(() => view.list.count === rows.length)
        return view
    }

    function row_at(view, index) {
        view.list.positionViewAtIndex(index, ListView.Contain)
        return view.list.itemAtIndex(index)
    }

    // ---- Rows and header -----------------------------------------------------------------

    function test_first_row_header_data() {
        return [
            { tag: "no header part", error: false, day: "", header: 20 },
            { tag: "day separator", error: false, day: "14:05:32", header: 62 },
            { tag: "day label of one space", error: false, day: " ", header: 62 },
        ]
    }
    function test_first_row_header(data) {
        TestHooks.select_language("en")
        const view = view_with(captions(3, 0))
        view.day_separator_suffix = data.day
        view.service_error_visible = data.error
        const first = row_at(view, 0)
        const card = find(first, "caption_card")
        tryCompare(card, "y", data.header)
        compare(first.height, data.header + card.height)
        const separator = find(first, "day_separator")
        compare(separator !== null, data.day !== "")
        if (separator)
            compare(separator.text, "Today " + data.day)
        // Later rows carry no header; the last keeps 12 below its card.
        const middle = row_at(view, 1)
        compare(find(middle, "caption_card").y, 0)
        compare(middle.height, find(middle, "caption_card").height)
        const last = row_at(view, 2)
        compare(last.height, find(last, "caption_card").height + 12)
    }

    function test_service_error_block_heads_the_first_row() {
        TestHooks.select_language("en")
        const view = view_with(captions(2, 0))
        view.service_name = "Gemini Live"
        view.day_separator_suffix = "09:00:00"
        view.service_error_visible = true
        const first = row_at(view, 0)
        const block = find(first, "transcript_service_error")
        verify(block !== null)
        compare(block.title, "Couldn't connect to Gemini Live")
        compare(block.width, 696)
        const card = find(first, "caption_card")
        tryCompare(card, "y", 20 + block.height + 20 + 4 + 18 + 20)
        let retried = 0
        let opened = 0
        view.retry.connect(() => ++retried)
        view.open_settings.connect(() => ++opened)
        // Later rows hold the header parts too, never shown.
        const later = find(row_at(view, 1), "transcript_service_error")
        verify(later === null || !later.visible)
        view.list.positionViewAtBeginning()
        mouseClick(find(block, "retry_button"))
        mouseClick(find(block, "check_button"))
        compare([retried, opened], [1, 1])
        view.service_error_visible = false
        tryCompare(card, "y", 20 + 4 + 18 + 20)
    }

    function test_row_geometry_data() {
        return [
            { tag: "wide", width: 1000, content: 696, x: 152 },
            { tag: "narrow", width: 600, content: 536, x: 32 },
        ]
    }
    function test_row_geometry(data) {
        App.windows_platform = false
        const view = view_with(captions(1, 0))
        view.width = data.width
        const card = find(row_at(view, 0), "caption_card")
        tryCompare(card, "width", data.content)
        compare(card.x, data.x)
    }

    function test_language_tags_data() {
        return [
            { tag: "fallback, zh speaker, own", dir: 0, mine: true, source: "ZH", target: "EN" },
            { tag: "fallback, zh speaker, theirs", dir: 0, mine: false, source: "EN", target: "ZH" },
            { tag: "fallback, en speaker, own", dir: 1, mine: true, source: "EN", target: "ZH" },
            { tag: "fallback, en speaker, theirs", dir: 1, mine: false, source: "ZH", target: "EN" },
            { tag: "own pair", mine: true, original: "JA", translation: "KO", source: "JA", target: "KO" },
            { tag: "own pair mirrored for theirs", mine: false, original: "JA", translation: "KO",
              mirror: true, source: "KO", target: "JA" },
            { tag: "their tags win for theirs", mine: false, original: "JA", translation: "KO",
              first: "FR", second: "DE", source: "FR", target: "DE" },
            { tag: "their tags ignored for own", mine: true, original: "JA", translation: "KO",
              first: "FR", second: "DE", source: "JA", target: "KO" },
        ]
    }
    function test_language_tags(data) {
        const view = view_with([caption(data.mine, "a", "b")])
        view.direction_en_to_zh = data.dir !== undefined ? data.dir : 0
        view.badge_original_code = data.original !== undefined ? data.original : ""
        view.badge_translation_code = data.translation !== undefined ? data.translation : ""
        view.badge_pair_enabled = data.mirror === true
        view.badge_pair_first = data.first !== undefined ? data.first : ""
        view.badge_pair_second = data.second !== undefined ? data.second : ""
        const card = find(row_at(view, 0), "caption_card")
        compare(card.original_code, data.source)
        compare(card.translation_code, data.target)
        compare(find(card, "badge_text").text, data.mine ? data.target : data.source)
    }

    function test_time_texts_shorter_than_rows() {
        App.set_caption_live_rows(["10:00:01"])
        const view = view_with(captions(2, 0))
        compare(find(row_at(view, 0), "caption_card").time_text, "10:00:01")
        compare(find(row_at(view, 1), "caption_card").time_text, "")
    }

    // ---- Caption card --------------------------------------------------------------------

    function test_caption_card_sides_data() {
        return [
            { tag: "theirs pending", mine: false, translation: "", main: "Translating",
              second: "Hello there", main_caret: true, second_caret: false, badge: "EN",
              read: "Them: Translating EN Hello there" },
            { tag: "theirs translated", mine: false, translation: "你好", main: "你好",
              second: "Hello there", main_caret: false, second_caret: false, badge: "EN",
              read: "Them: 你好 EN Hello there" },
            { tag: "own pending", mine: true, translation: "", main: "Hello there",
              second: "Translating", main_caret: false, second_caret: true, badge: "ZH",
              read: "Me: Hello there ZH Translating" },
            { tag: "own translated", mine: true, translation: "你好", main: "Hello there",
              second: "你好", main_caret: false, second_caret: false, badge: "ZH",
              read: "Me: Hello there ZH 你好" },
            // A caption with one side alone shows only the line it has: no empty line above or
            // below it, and no badge for a side that is not there.
            { tag: "theirs lost", mine: false, translation: "", awaiting: false, main: "",
              second: "Hello there", main_caret: false, second_caret: false, badge: "EN",
              read: "Them: EN Hello there" },
            { tag: "own lost", mine: true, translation: "", awaiting: false, main: "Hello there",
              second: "", main_caret: false, second_caret: false, badge: "ZH",
              read: "Me: Hello there" },
            { tag: "theirs sentence lost", mine: false, original: "", translation: "你好", awaiting: false,
              main: "你好", second: "", main_caret: false, second_caret: false, badge: "EN",
              read: "Them: 你好" },
            { tag: "own sentence lost", mine: true, original: "", translation: "你好", awaiting: false,
              main: "", second: "你好", main_caret: false, second_caret: false, badge: "ZH",
              read: "Me: ZH 你好" },
        ]
    }
    function test_caption_card_sides(data) {
        TestHooks.select_language("en")
        const pane = createTemporaryObject(pane_component, test)
        pane.mine = data.mine
        pane.original_text = data.original !== undefined ? data.original : "Hello there"
        pane.translated_text = data.translation
        pane.awaiting_translation = data.awaiting !== false
        const main = find(pane, "main_line")
        const second = find(pane, "second_line")
        compare(main.text, data.main)
        compare(second.text, data.second)
        compare(main.show_caret, data.main_caret)
        compare(second.show_caret, data.second_caret)
        compare(find(pane, "badge_text").text, data.badge)
        compare(main.color, data.main === "Translating" ? Theme.text_muted : Theme.text)
        const bubble = find(pane, "bubble")
        if (data.mine) {
            verify(bubble.width < 0.78 * pane.width)
            compare(bubble.x + bubble.width, pane.width)
            compare(bubble.radius, 18)
        } else {
            compare(bubble.width, pane.width)
            compare(bubble.x, 0)
            compare(bubble.color, Qt.rgba(0, 0, 0, 0))
        }
        // The bubble holds the lines that have text and nothing else, its padding around them.
        const lines = [main, find(pane, "second_row")].filter(line => line.visible)
        compare(lines.length, (data.main !== "" ? 1 : 0) + (data.second !== "" ? 1 : 0))
        const padding = data.mine ? 10 : 0
        compare(lines[0].y, padding)
        const last = lines[lines.length - 1]
        compare(last.y + last.height + padding, bubble.height)
        compare(pane.height, 22 + bubble.height + 24)
        compare(pane.Accessible.name, data.read)
    }

    function test_long_own_caption_caps_the_bubble() {
        const pane = createTemporaryObject(pane_component, test)
        pane.mine = true
        pane.original_text = "这是一段很长的发言，".repeat(30)
        pane.translated_text = "This is a long caption. ".repeat(30)
        const bubble = find(pane, "bubble")
        compare(bubble.width, 0.78 * 696)
        compare(find(pane, "main_line").width, 0.78 * 696 - 32)
    }

    function test_pending_own_caption_keeps_room_for_the_caret() {
        const pane = createTemporaryObject(pane_component, test)
        pane.mine = true
        pane.original_text = "好"
        pane.awaiting_translation = true
        pane.translated_text = "Translating"
        const translated = find(pane, "bubble").width
        pane.translated_text = ""
        TestHooks.select_language("en")
        // The placeholder reads the same word as the translation it stands for.
        compare(find(pane, "second_line").text, "Translating")
        compare(find(pane, "bubble").width, translated + 5)
    }

    function test_time_label_sides_data() {
        return [
            { tag: "own", mine: true, before: true, after: false },
            { tag: "theirs", mine: false, before: false, after: true },
        ]
    }
    function test_time_label_sides(data) {
        const pane = createTemporaryObject(pane_component, test)
        pane.mine = data.mine
        compare(find(pane, "time_before"), null)
        compare(find(pane, "time_after"), null)
        pane.time_text = "14:05:32"
        compare(find(pane, "time_before") !== null, data.before)
        compare(find(pane, "time_after") !== null, data.after)
        const header = find(pane, "caption_header")
        const name = find(pane, "speaker_name")
        const time = find(pane, data.mine ? "time_before" : "time_after")
        tryCompare(header, "width", name.implicitWidth + 8 + time.implicitWidth)
        compare(header.x, data.mine ? pane.width - header.width : 0)
        pane.speaker_label = "会场"
        compare(name.text, "会场")
    }

    // ---- Follow the newest row -------------------------------------------------------------

    // Counts the frames the test's window draws until stop(). settle() waits for a quiet spell
    // of 100 ms with no frame, longer than any pause the list takes before it fills a margin,
    // so that a frame asked for earlier is not taken for the next step's.
    function frame_counter() {
        const window = test.Window.window
        const counter = { count: 0 }
        const add = () => { ++counter.count }
        window.frameSwapped.connect(add)
        counter.settle = () => {
            for (let seen = -1; seen !== counter.count;) {
                seen = counter.count
                wait(100)
            }
        }
        counter.stop = () => window.frameSwapped.disconnect(add)
        return counter
    }

    function at_bottom(view) {
        return Math.abs(view.scroll_position - view.max_scroll) <= 1
    }

    function test_follows_newest_while_at_the_bottom_through_1000_rows() {
        const view = view_with([])
        view.follow_newest = true
        const batch = 50
        let rows = []
        let inserted_only = true
        view.list.model.modelReset.connect(() => { inserted_only = false })
        for (let first = 0; first < 1000; first += batch) {
            rows = rows.concat(captions(batch, first))
            App.set_caption_rows(rows)
            tryVerify(() => view.list.count === rows.length)
            // The newest row is laid out on screen and the view sits at the bottom.
            tryVerify(() => view.list.itemAtIndex(rows.length - 1) !== null && at_bottom(view), 5000,
                      "at the bottom after row " + rows.length)
        }
        verify(inserted_only, "appended rows reach the view as insertions")
        verify(view.content_overflows)
        tryVerify(() => find(view, "overlay_bar") !== null)
        // The last row is on screen.
        verify(view.list.itemAtIndex(999) !== null)

        // A reader who scrolled up stays where they are while rows arrive: the same row stays at
        // the top of the view.
        view.scroll_to(view.max_scroll - 300)
        verify(!view.pinned)
        waitForRendering(view, 5000)
        const top_row = view.list.indexAt(10, view.list.contentY + 10)
        const top_offset = view.list.itemAtIndex(top_row).y - view.list.contentY
        const height_before = view.content_height
        rows = rows.concat(captions(batch, 1000))
        App.set_caption_rows(rows)
        tryVerify(() => view.list.count === 1050 && view.content_height > height_before)
        waitForRendering(view, 5000)
        compare(view.list.indexAt(10, view.list.contentY + 10), top_row)
        compare(view.list.itemAtIndex(top_row).y - view.list.contentY, top_offset)
        verify(!view.pinned)
        verify(view.list.itemAtIndex(1049) === null, "the new rows are below the view")

        // Back at the bottom (within 1 px), the next rows are followed again.
        view.scroll_to(view.max_scroll - 0.5)
        verify(view.pinned)
        rows = rows.concat(captions(batch, 1050))
        App.set_caption_rows(rows)
        tryVerify(() => view.list.itemAtIndex(1099) !== null && at_bottom(view), 5000)
    }

    // A long meeting's window of the newest rows moves on by a row with each caption: the view
    // follows it at the bottom, takes it as a removal and an insertion, and makes no row far above
    // what it shows (a made first row would be rebuilt, header and all, with every caption).
    function test_a_full_window_moving_on_keeps_to_the_rows_in_view() {
        const window_rows = 200
        // Rows "original first" to "original first + 199", each row as it was in the window before.
        const newest = first => captions(window_rows + first, 0).slice(first)
        const view = view_with(newest(0))
        view.follow_newest = true
        view.go_to_bottom()
        tryVerify(() => at_bottom(view), 5000)
        let reset = false
        let removed = 0
        view.list.model.modelReset.connect(() => { reset = true })
        view.list.model.rowsRemoved.connect(() => { ++removed })
        for (let first = 1; first <= 10; ++first) {
            App.set_caption_rows(newest(first))
            tryVerify(() => view.list.itemAtIndex(window_rows - 1) !== null
                      && view.list.itemAtIndex(window_rows - 1).caption.original
                         === "original " + (first + window_rows - 1) && at_bottom(view), 5000,
                      "the newest row in view after a move by " + first)
            waitForRendering(view, 5000)
            const made_first = Array.from(view.list.contentItem.children)
                .some(child => child.index === 0 && child.caption !== undefined)
            verify(!made_first, "the first row, far above the view, is not made")
        }
        verify(!reset)
        compare(removed, 10)
    }

    // A reader who scrolled back in a long meeting keeps reading while the window of the newest
    // rows moves on under them: the row they read stays where it is on the screen as the oldest
    // rows leave above it and new ones come below, and End brings them to the newest again.
    function test_a_reader_scrolled_back_keeps_the_row_read_while_the_window_moves_on() {
        const window_rows = 200
        const newest = first => captions(window_rows + first, 0).slice(first)
        const view = view_with(newest(0))
        view.follow_newest = true
        view.go_to_bottom()
        tryVerify(() => at_bottom(view), 5000)
        view.scroll_to(view.max_scroll / 2)
        verify(!view.pinned)
        waitForRendering(view, 5000)
        const read = view.list.indexAt(10, view.list.contentY + 10)
        const read_text = view.list.itemAtIndex(read).caption.original
        const read_offset = view.list.itemAtIndex(read).y - view.list.contentY
        const moves = 10
        for (let first = 1; first <= moves; ++first) {
            App.set_caption_rows(newest(first))
            tryVerify(() => view.list.count === window_rows
                      && view.list.model.get(window_rows - 1).original
                         === "original " + (first + window_rows - 1), 5000)
            waitForRendering(view, 5000)
            const item = view.list.itemAtIndex(read - first)
            verify(item !== null, "the row read is still made after a move by " + first)
            compare(item.caption.original, read_text)
            compare(item.y - view.list.contentY, read_offset,
                    "the row read keeps its place after a move by " + first)
            verify(!view.pinned)
        }
        view.list.forceActiveFocus()
        keyClick(Qt.Key_End)
        tryVerify(() => at_bottom(view) && view.pinned, 5000)
        App.set_caption_rows(newest(moves + 1))
        tryVerify(() => view.list.itemAtIndex(window_rows - 1) !== null
                  && view.list.itemAtIndex(window_rows - 1).caption.original
                     === "original " + (moves + window_rows) && at_bottom(view), 5000,
                  "the newest row followed again after End")
    }

    // Moving on, the window's rows that scroll out of view are given to the rows that scroll in:
    // once the first few moves have made the rows it keeps aside, a long meeting makes no row.
    function test_a_moving_window_reuses_the_rows_that_leave_the_view() {
        const window_rows = 200
        const newest = first => captions(window_rows + first, 0).slice(first)
        const view = view_with(newest(0))
        view.follow_newest = true
        view.go_to_bottom()
        tryVerify(() => at_bottom(view), 5000)
        const rows_made = () => Array.from(view.list.contentItem.children)
            .filter(child => child.caption !== undefined)
        const move_to = first => {
            App.set_caption_rows(newest(first))
            tryVerify(() => view.list.itemAtIndex(window_rows - 1) !== null
                      && view.list.itemAtIndex(window_rows - 1).caption.original
                         === "original " + (first + window_rows - 1) && at_bottom(view), 5000,
                      "the newest row in view after a move by " + first)
        }
        const warm_up = 10
        for (let first = 1; first <= warm_up; ++first)
            move_to(first)
        const made = new Set(rows_made())
        const made_before = made.size
        for (let first = warm_up + 1; first <= warm_up + 20; ++first) {
            move_to(first)
            for (const row of rows_made())
                made.add(row)
        }
        compare(made.size, made_before, "rows made over 20 moves after the first " + warm_up)
    }

    // A caption that arrives while the view follows the newest row is drawn in one frame with
    // the move that shows it: the first frame after it already shows the new row at the bottom.
    function test_the_first_frame_after_a_caption_shows_it_at_the_bottom() {
        const view = view_with(captions(40, 0))
        view.follow_newest = true
        view.go_to_bottom()
        tryVerify(() => at_bottom(view), 5000)
        const window = test.Window.window
        const frames = frame_counter()
        for (let n = 41; n <= 46; ++n) {
            frames.settle()
            let drawn = null
            const look = () => {
                if (drawn === null)
                    drawn = { bottom: at_bottom(view), newest: view.list.itemAtIndex(n - 1) !== null }
            }
            window.frameSwapped.connect(look)
            App.set_caption_rows(captions(n, 0))
            tryVerify(() => drawn !== null, 5000)
            window.frameSwapped.disconnect(look)
            verify(drawn.bottom && drawn.newest,
                   "row " + n + " drawn at the bottom in its first frame: " + JSON.stringify(drawn))
        }
        frames.stop()
    }

    // A caption that moves a full window on by one row while the view follows the newest row
    // costs the window one frame and no more: a frame with nothing in it after the caption's
    // own doubled what a long meeting's captions cost to draw.
    function test_a_caption_moving_the_window_on_draws_one_frame() {
        const window_rows = 40
        const view = view_with(captions(window_rows, 0))
        view.follow_newest = true
        view.go_to_bottom()
        tryVerify(() => at_bottom(view), 5000)
        const frames = frame_counter()
        const counts = []
        for (let first = 1; first <= 6; ++first) {
            frames.settle()
            const before = frames.count
            App.set_caption_rows(captions(window_rows, first))
            tryVerify(() => frames.count > before, 5000)
            frames.settle()
            counts.push(frames.count - before)
        }
        frames.stop()
        compare(JSON.stringify(counts), JSON.stringify([1, 1, 1, 1, 1, 1]), "frames per caption")
    }

    function test_hold_position_never_scrolls() {
        const view = view_with(captions(40, 0))
        view.follow_newest = true
        view.hold_position = true
        view.scroll_to(0)
        App.set_caption_rows(captions(80, 0))
        tryVerify(() => view.list.count === 80)
        waitForRendering(view, 5000)
        compare(view.scroll_position, 0)
    }

    function test_rows_get_room_for_the_overlay_bar() {
        const view = view_with(captions(2, 0))
        compare(view.content_overflows, false)
        compare(view.row_width, 1000)
        App.set_caption_rows(captions(60, 0))
        tryCompare(view, "content_overflows", true)
        compare(view.row_width, 985)
        App.windows_platform = false
        compare(view.row_width, 1000)
        compare(find(view, "overlay_bar"), null)
    }
}
