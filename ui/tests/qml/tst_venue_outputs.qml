import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui

// The venue outputs editor in the live panel of the real window: where it stands, its mode
// buttons, its list of additional outputs (titles, pickers, Remove, Add) and every edit it
// passes to the window, by pointer, keys and the assistive press, also while a session runs.
LivePanelTestCase {
    name: "VenueOutputs"

    readonly property var languages: ["English", "日本語", "Français"]

    function output_rows(count) {
        const rows = []
        for (let i = 0; i < count; ++i)
            rows.push({ speaker_options: ["Hall Left", "Hall Right", "Booth"],
                        speaker_keys: ["uid:left", "uid:right", "uid:booth"],
                        speaker_index: i % 3, language_index: i % 3 })
        return rows
    }

    // A venue page panel with `count` additional outputs in multiple-output mode.
    function venue_panel(count, width) {
        const panel = fresh(width || 900, 1400, () => {
            App.current_page = 2
            App.set_venue_languages(languages)
            App.venue_multi_output = count > 0
            App.set_venue_service_rows(output_rows(count))
        })
        return panel
    }

    function test_editor_stands_only_on_the_venue_page() {
        const panel = fresh(2000, 1400)
        compare(find(panel, "venue_outputs_editor"), null)
        App.current_page = 1
        compare(find(panel, "venue_outputs_editor"), null)
        App.current_page = 2
        const editor = part(panel, "venue_outputs_editor")
        // 32 from the column's edge, at most 696 wide, 20 clear above and below.
        compare([editor.width, editor.height], [696, 40])
        compare(find(panel, "venue_outputs_slot").height, 80)
        App.current_page = 0
        tryVerify(() => find(panel, "venue_outputs_editor") === null)
    }

    function test_mode_buttons_data() {
        return [
            { tag: "one output, multi clicked", multi: false, button: "multi_output_button",
              how: "click", call: "venue_multi_output_changed:true" },
            // The highlighted button still asks; the window decides.
            { tag: "one output, one by Space", multi: false, button: "one_output_button",
              how: "space", call: "venue_multi_output_changed:false" },
            { tag: "multi, one by Return", multi: true, button: "one_output_button",
              how: "return", call: "venue_multi_output_changed:false" },
            { tag: "multi, multi assistive", multi: true, button: "multi_output_button",
              how: "press", call: "venue_multi_output_changed:true" },
            { tag: "running, click", multi: false, button: "multi_output_button", how: "click",
              locked: true },
            { tag: "running, assistive", multi: true, button: "one_output_button", how: "press",
              locked: true },
        ]
    }
    function test_mode_buttons(data) {
        const panel = venue_panel(data.multi ? 1 : 0)
        const editor = part(panel, "venue_outputs_editor")
        const one = find(editor, "one_output_button")
        const multi = find(editor, "multi_output_button")
        compare([one.variant, multi.variant],
                data.multi ? ["ghost", "primary"] : ["primary", "ghost"])
        // Two halves 8 apart.
        compare([one.x, multi.x, one.width, multi.width], [0, 352, 344, 344])
        App.venue_running = !!data.locked
        compare(one.opacity, data.locked ? 0.45 : 1)
        const button = find(editor, data.button)
        if (data.locked)
            data.how === "click" ? mouseClick(button) : button.activate()
        else
            activate(button, data.how)
        compare(calls(), data.call ? [data.call] : [])
        compare(App.venue_multi_output, data.multi)
    }

    function test_button_widths_data() {
        return [
            { tag: "200 wide", width: 200 + 64, button: 96, second: 104 },
            { tag: "100 wide keeps 64", width: 100 + 64, button: 64, second: 72 },
        ]
    }
    function test_button_widths(data) {
        const panel = venue_panel(0, data.width)
        const editor = part(panel, "venue_outputs_editor")
        compare(find(editor, "one_output_button").width, data.button)
        compare(find(editor, "multi_output_button").x, data.second)
    }

    function test_list_by_rows_data() {
        return [
            { tag: "no rows", count: 0 },
            { tag: "one row", count: 1 },
            { tag: "three rows", count: 3 },
            { tag: "31 rows", count: 31 },
        ]
    }
    function test_list_by_rows(data) {
        const panel = venue_panel(1)
        App.set_venue_service_rows(output_rows(data.count))
        const editor = part(panel, "venue_outputs_editor")
        const list = part(editor, "venue_output_list")
        const note = find(editor, "output_note")
        verify(note)
        // Rows of 112, 8 apart, then the 36 high add button.
        tryCompare(list, "height", 120 * data.count + 36)
        compare(editor.height, 8 + 32 + 10 + note.height + 10 + list.height)
        for (let i = 0; i < data.count; ++i) {
            const row = find(list, "venue_output_row_" + i)
            compare([row.y, row.height, row.width], [120 * i, 112, 696])
            compare(find(row, "output_title").text, "输出 " + (i + 2))
        }
        compare(find(list, "add_output_button").y, 120 * data.count)
        // The list never refuses more itself.
        find(list, "add_output_button").activate()
        compare(calls(), ["add_venue_output"])
    }

    function test_mode_off_removes_note_and_list() {
        const panel = venue_panel(3)
        const editor = part(panel, "venue_outputs_editor")
        part(editor, "venue_output_row_2")
        App.venue_multi_output = false
        tryVerify(() => find(editor, "venue_output_list") === null)
        compare(find(editor, "output_note"), null)
        tryCompare(editor, "height", 40)
        App.venue_multi_output = true
        verify(part(editor, "venue_output_row_2"))
    }

    function test_row_texts_data() {
        return [
            { tag: "zh", lang: "", title: "输出 3", remove: "移除", language: "目标语言",
              remove_names: ["移除输出 2", "移除输出 3"],
              speaker: "播报扬声器", shown_language: "日本語", add: "添加语言与扬声器",
              note: "上方为输出 1。每个输出请选择不同的扬声器，所有语言共享同一路输入。",
              buttons: ["一路输入 · 一路输出", "一路输入 · 多路输出"] },
            { tag: "en", lang: "en", title: "Output 3", remove: "Remove", language: "Target language",
              remove_names: ["Remove Output 2", "Remove Output 3"],
              speaker: "Playback speaker", shown_language: "日本語", add: "Add language and speaker",
              note: "Output 1 is above. Choose a different speaker for each output. All languages share one input.",
              buttons: ["One input · One output", "One input · Multiple outputs"] },
        ]
    }
    function test_row_texts(data) {
        const panel = venue_panel(2)
        verify(TestHooks.select_language(data.lang))
        const editor = part(panel, "venue_outputs_editor")
        const row = part(editor, "venue_output_row_1")
        compare(find(row, "output_title").text, data.title)
        compare(find(row, "remove_output_button").text, data.remove)
        compare(find(row, "remove_output_button").width, 76)
        // Each Remove button names its output to a screen reader.
        compare([0, 1].map(i => find(find(part(editor, "venue_output_row_" + i),
                                           "remove_output_button"), "keys").Accessible.name),
                data.remove_names)
        compare(find(row, "language_heading").text, data.language)
        compare(find(row, "speaker_heading").text, data.speaker)
        // The fields are the window's pickers: a screen reader reads "Output 3 · Target
        // language: English".
        compare(find(find(row, "language_picker"), "keys").Accessible.name,
                data.title + " · " + data.language + ": " + data.shown_language)
        compare(find(find(row, "speaker_picker"), "keys").Accessible.name,
                data.title + " · " + data.speaker + ": Hall Right")
        compare(find(find(row, "speaker_picker"), "keys").Accessible.role, Accessible.ComboBox)
        compare(find(editor, "add_output_button").text, data.add)
        compare(find(editor, "output_note").text, data.note)
        compare([find(editor, "one_output_button").text, find(editor, "multi_output_button").text],
                data.buttons)
    }

    // The fields show the record's choices, or what is wanted while none is made, and share
    // the room the headings leave 1 : 2.
    function test_fields_show_the_record() {
        const panel = venue_panel(1)
        App.set_venue_service_rows([{ speaker_options: ["Hall Left", "Hall Right"],
                                      speaker_index: 1, speaker_prompt: "", language_index: 2 },
                                    { speaker_options: [], speaker_index: -1,
                                      speaker_prompt: "Select a device", language_index: -1 }])
        const first = part(panel, "venue_output_row_0")
        const language = find(first, "language_picker")
        const speaker = find(first, "speaker_picker")
        compare([language.label, speaker.label], ["Français", "Hall Right"])
        compare([language.y, language.height, speaker.height], [51, 32, 32])
        compare(speaker.width - 96, 2 * (language.width - 96))
        compare(speaker.x + speaker.width, 696 - 12)
        const second = find(panel, "venue_output_row_1")
        compare([find(second, "language_picker").label, find(second, "speaker_picker").label],
                ["请选择目标语言", "Select a device"])
    }

    // A field opens the window's own picker beside it (as output 1's fields do): the row's
    // choices as options, the one in the record selected and under the keyboard, the empty
    // choice no option; the field shows it open.
    function test_a_field_opens_the_window_picker_data() {
        return [
            { tag: "language", field: "language_picker", options: ["English", "日本語", "Français"],
              selected: 1, title: "目标语言" },
            { tag: "speaker", field: "speaker_picker", options: ["Hall Left", "Hall Right", "Booth"],
              selected: 1, title: "播报扬声器" },
        ]
    }
    function test_a_field_opens_the_window_picker(data) {
        const panel = venue_panel(3)
        const row = part(panel, "venue_output_row_1")
        const field = find(row, data.field)
        mouseClick(field)
        const layer = find(root.contentItem, "layer:device_select_dialog")
        tryVerify(() => layer.item !== null)
        const card = find(layer.item, "device_card")
        verify(card && card.visible)
        compare(find(card, "title").text, data.title)
        for (let i = 0; i < data.options.length; ++i) {
            const option = find(card, "option_" + i)
            verify(option, "option " + i)
            compare(option.label, data.options[i])
            compare(option.selected, i === data.selected, "option " + i)
        }
        compare(find(card, "option_" + data.options.length), null)
        verify(field.expanded)
        // Above the field, beside it.
        verify(card.mapToItem(root.contentItem, 0, card.height).y <= field.mapToItem(root.contentItem, 0, 0).y)
        // A moment later: a click at once would be the second of a double-click.
        TestHooks.end_single_press_guard()
        mouseClick(field)
        tryVerify(() => layer.item === null)
        verify(!field.expanded)
    }

    function test_a_row_without_a_speaker_offers_no_empty_choice() {
        const panel = venue_panel(1)
        App.set_venue_service_rows([{ speaker_options: ["Hall Left"], speaker_index: -1,
                                      speaker_prompt: "Select a device", language_index: 0 }])
        mouseClick(find(part(panel, "venue_output_row_0"), "speaker_picker"))
        const layer = find(root.contentItem, "layer:device_select_dialog")
        tryVerify(() => layer.item !== null)
        compare(find(layer.item, "option_0").label, "Hall Left")
        compare(find(layer.item, "option_0").selected, false)
        compare(find(layer.item, "option_1"), null)
    }

    // The card reports the least width its two lines need, and the editor its mode buttons'
    // least width; in a card narrower than that the title keeps its whole text.
    function test_rows_report_their_least_width() {
        const panel = venue_panel(1)
        const editor = part(panel, "venue_outputs_editor")
        compare(find(editor, "mode_row").implicitWidth, 136)
        const row = part(editor, "venue_output_row_0")
        const title = find(row, "output_title")
        const pickers = find(row, "language_heading").implicitWidth + find(row, "speaker_heading").implicitWidth
                        + 2 * 96 + 3 * 12
        compare(row.implicitWidth, 24 + Math.max(title.implicitWidth + 12 + 76, pickers))
        row.width = 60
        compare(title.width, title.implicitWidth)
    }

    function test_row_edits_data() {
        return [
            { tag: "language of the third row by click", row: 2, field: "language_picker",
              choice: 1, calls: ["venue_output_changed:2,4,1"] },
            // A speaker's list is refreshed as it opens.
            { tag: "speaker of the first row by click", row: 0, field: "speaker_picker",
              choice: 2, calls: ["refresh_venue_devices", "venue_output_changed:0,1,2"] },
            { tag: "speaker of the second row by keys", row: 1, field: "speaker_picker",
              keys: [Qt.Key_Down, Qt.Key_Return],
              calls: ["refresh_venue_devices", "venue_output_changed:1,1,2"] },
            { tag: "remove the second row by click", row: 1, remove: "click",
              calls: ["remove_venue_output:1"] },
            { tag: "remove by Space", row: 2, remove: "space", calls: ["remove_venue_output:2"] },
            { tag: "remove by assistive press", row: 0, remove: "press",
              calls: ["remove_venue_output:0"] },
        ]
    }
    function test_row_edits(data) {
        const panel = venue_panel(3)
        const row = part(panel, "venue_output_row_" + data.row)
        if (data.remove) {
            activate(find(row, "remove_output_button"), data.remove)
        } else {
            const field = find(row, data.field)
            const before = field.label
            const layer = find(root.contentItem, "layer:device_select_dialog")
            if (data.keys) {
                activate(field, "space")
                tryVerify(() => layer.item !== null)
                for (const key of data.keys)
                    keyClick(key)
            } else {
                mouseClick(field)
                tryVerify(() => layer.item !== null)
                // The test's panel lies over the window's layers: the option is pressed as a
                // click presses it.
                find(layer.item, "option_" + data.choice).activate()
            }
            tryVerify(() => layer.item === null)
            // The record did not change: the field shows it still.
            compare(field.label, before)
        }
        compare(calls(), data.calls)
    }

    // A speaker's list open by keyboard while speakers come and go under it, as the program edits
    // the output's record in place: the keyboard's row stays on its speaker, or stands in for it
    // while it is gone and goes back to it when it comes again. Return chooses the keyboard's row.
    function test_the_keyboard_row_stays_on_its_speaker_data() {
        const usb = { options: ["USB", "Hall Left", "Hall Right", "Booth"],
                      keys: ["uid:usb", "uid:left", "uid:right", "uid:booth"] }
        const away = { options: ["Hall Left"], keys: ["uid:left"] }
        return [
            { tag: "a speaker plugged in above it", lists: [usb], rows: [2], labels: ["Hall Right"] },
            { tag: "a speaker pulled out above it",
              lists: [{ options: ["Hall Right", "Booth"], keys: ["uid:right", "uid:booth"] }],
              rows: [0], labels: ["Hall Right"] },
            { tag: "gone while the audio server restarts, then back with one more", lists: [away, usb],
              rows: [0, 2], labels: ["Hall Left", "Hall Right"] },
            // The person chose where the keyboard is since: the speaker coming back leaves it.
            { tag: "the keyboard moved while it was gone",
              lists: [{ options: ["Hall Left", "Booth"], keys: ["uid:left", "uid:booth"] }, usb],
              rows: [1, 1], moved_to: 0, labels: ["Booth", "Hall Left"] },
        ]
    }
    function test_the_keyboard_row_stays_on_its_speaker(data) {
        const panel = venue_panel(3)
        const field = find(part(panel, "venue_output_row_1"), "speaker_picker")
        const layer = find(root.contentItem, "layer:device_select_dialog")
        activate(field, "space")
        tryVerify(() => layer.item !== null)
        const s = root.root_state
        compare(s.device_sheet_selection, 1)
        for (let i = 0; i < data.lists.length; ++i) {
            const rows = output_rows(3)
            rows[1].speaker_options = data.lists[i].options
            rows[1].speaker_keys = data.lists[i].keys
            rows[1].speaker_index = data.lists[i].keys.indexOf("uid:right")
            App.set_venue_service_rows(rows)
            compare(s.device_sheet_selection, data.rows[i], "list " + i)
            const option = find(find(layer.item, "device_card"), "option_" + data.rows[i])
            verify(option.highlighted, "list " + i)
            compare(option.label, data.labels[i], "list " + i)
            if (i === 0 && data.moved_to !== undefined)
                s.device_sheet_selection = data.moved_to
        }
    }

    // A person unsure the first press took presses Add again at once: one output comes, not
    // two.
    function test_a_quick_second_add_acts_once_data() {
        return ["click", "space", "return"].map(how => ({ tag: how, how: how }))
    }
    function test_a_quick_second_add_acts_once(data) {
        const add = find(part(venue_panel(3), "venue_output_list"), "add_output_button")
        activate(add, data.how)
        activate(add, data.how)
        compare(calls(), ["add_venue_output"])
    }

    // A quick second Remove lands on the row that moved up under the pointer (or the keyboard):
    // it is part of the first press and takes no second output.
    function test_a_quick_second_remove_acts_once_data() {
        return ["click", "space"].map(how => ({ tag: how, how: how }))
    }
    function test_a_quick_second_remove_acts_once(data) {
        const panel = venue_panel(3)
        activate(find(part(panel, "venue_output_row_0"), "remove_output_button"), data.how)
        activate(find(part(panel, "venue_output_row_1"), "remove_output_button"), data.how)
        compare(calls(), ["remove_venue_output:0"])
    }

    // The wall clock set between a quick double Remove (a time sync) moves nothing: the second
    // press is still part of the first; and one a person makes after the interval takes its
    // output, however the wall clock stands.
    function test_the_wall_clock_never_decides_a_second_remove_data() {
        return [
            { tag: "an hour forward at once", move: 3600 * 1000, pause: false,
              calls: ["remove_venue_output:0"] },
            { tag: "an hour back at once", move: -3600 * 1000, pause: false,
              calls: ["remove_venue_output:0"] },
            { tag: "standing still, after the interval", move: 0, pause: true,
              calls: ["remove_venue_output:0", "remove_venue_output:1"] },
        ]
    }
    function test_the_wall_clock_never_decides_a_second_remove(data) {
        const panel = venue_panel(3)
        const interval = Qt.styleHints.mouseDoubleClickInterval
        // Room for a busy machine's steps between two presses at once; the pause outlasts it.
        TestHooks.set_double_click_interval(data.pause ? 300 : 2000)
        TestHooks.pin_wall_clock()
        try {
            activate(find(part(panel, "venue_output_row_0"), "remove_output_button"), "click")
            TestHooks.move_wall_clock(data.move)
            if (data.pause)
                wait(500)
            activate(find(part(panel, "venue_output_row_1"), "remove_output_button"), "click")
        } finally {
            TestHooks.restore_wall_clock()
            TestHooks.set_double_click_interval(interval)
        }
        compare(calls(), data.calls)
    }

    // A last Remove recorded ahead of the window's clock was never one it measured: it holds
    // nothing, and the next Remove takes its output.
    function test_a_remove_before_the_clock_went_back_is_past() {
        const panel = venue_panel(3)
        const list = part(panel, "venue_output_list")
        list.removed_at = WindowClock.now() + 3600 * 1000
        activate(find(part(panel, "venue_output_row_1"), "remove_output_button"), "click")
        compare(calls(), ["remove_venue_output:1"])
    }

    // The output a person adds by keyboard comes above Add and pushes it down: the page follows
    // the keyboard there, unless the person had scrolled Add out of view themselves.
    function test_the_page_follows_add_down_data() {
        return [
            { tag: "add in view", scrolled_away: false, follows: true },
            { tag: "scrolled away first", scrolled_away: true, follows: false },
        ]
    }
    function test_the_page_follows_add_down(data) {
        const panel = fresh(900, 700, () => {
            App.current_page = 2
            App.set_venue_languages(languages)
            App.venue_multi_output = true
            App.set_venue_service_rows(output_rows(2))
        })
        const scroll = find(panel, "panel_scroll")
        const add = part(panel, "add_output_button")
        add.take_focus()
        const shown = () => {
            const place = add.mapToItem(scroll, 0, 0)
            return place.y >= 0 && place.y + add.height <= scroll.height
        }
        tryVerify(shown)
        if (data.scrolled_away) {
            scroll.contentY = 0
            verify(!shown())
        }
        const before = scroll.contentY
        for (let count = 3; count <= 5; ++count) {
            App.set_venue_service_rows(output_rows(count))
            part(panel, "venue_output_row_" + (count - 1))
            waitForRendering(root.contentItem, 5000)
        }
        verify(add.focused)
        if (data.follows)
            verify(shown(), "Add out of view at " + add.mapToItem(scroll, 0, 0).y)
        else
            compare(scroll.contentY, before)
    }

    // A window made smaller (a corner dragged, a smaller screen) keeps the control that holds
    // the keyboard in view when it was in view, and leaves a page scrolled away from it alone.
    function test_the_page_keeps_the_keyboard_in_view_as_it_shrinks_data() {
        return [
            { tag: "add in view", scrolled_away: false, follows: true },
            { tag: "scrolled away first", scrolled_away: true, follows: false },
        ]
    }
    function test_the_page_keeps_the_keyboard_in_view_as_it_shrinks(data) {
        const panel = fresh(900, 880, () => {
            App.current_page = 2
            App.set_venue_languages(languages)
            App.venue_multi_output = true
            App.set_venue_service_rows(output_rows(8))
        })
        const scroll = find(panel, "panel_scroll")
        const add = part(panel, "add_output_button")
        add.take_focus()
        const shown = () => {
            const place = add.mapToItem(scroll, 0, 0)
            return place.y >= 0 && place.y + add.height <= scroll.height
        }
        tryVerify(shown)
        if (data.scrolled_away) {
            scroll.contentY = 0
            verify(!shown())
        }
        const before = scroll.contentY
        panel.height = 600
        waitForRendering(root.contentItem, 5000)
        verify(add.focused)
        if (data.follows)
            verify(shown(), "Add out of view at " + add.mapToItem(scroll, 0, 0).y)
        else
            compare(scroll.contentY, before)
    }

    // Remove pressed by keyboard takes its row away with the button that held the keyboard: the
    // keyboard goes on from the same place, the Remove of the row that took it, else of the row
    // above, else (no output left, one output again) the mode the venue is in now; refused, it
    // stays where it was.
    function test_the_keyboard_stays_where_a_row_went_data() {
        return [
            { tag: "a middle row", rows: 3, row: 1, lands: "venue_output_row_1" },
            { tag: "the last row", rows: 3, row: 2, lands: "venue_output_row_1" },
            { tag: "the only row", rows: 1, row: 0, lands: "one_output_button" },
            { tag: "refused", rows: 3, row: 1, refused: true, lands: "venue_output_row_1" },
        ]
    }
    function test_the_keyboard_stays_where_a_row_went(data) {
        const panel = venue_panel(data.rows)
        const editor = part(panel, "venue_outputs_editor")
        const button = find(part(editor, "venue_output_row_" + data.row), "remove_output_button")
        activate(button, "space")
        compare(calls(), ["remove_venue_output:" + data.row])
        // What the window writes back, in its order: the mode first, then the rows.
        if (!data.refused) {
            App.venue_multi_output = data.rows > 1
            App.set_venue_service_rows(output_rows(data.rows - 1))
        }
        const target = data.lands === "one_output_button" ? find(editor, data.lands)
                     : find(part(editor, data.lands), "remove_output_button")
        verify(target)
        tryVerify(() => target.focused, 1000)
        if (data.refused)
            compare(target, button)
        // Nothing lands the keyboard a second time.
        wait(50)
        verify(target.focused)
    }

    function test_locked_rows_rest() {
        const panel = venue_panel(2)
        const row = part(panel, "venue_output_row_0")
        App.venue_running = true
        compare(find(row, "remove_output_button").enabled, false)
        // The fields stay in the Tab order, saying they cannot be changed now.
        for (const name of ["language_picker", "speaker_picker"])
            compare(find(row, name).available, false, name)
        compare(find(panel, "add_output_button").enabled, false)
        mouseClick(find(row, "remove_output_button"))
        find(panel, "add_output_button").activate()
        mouseClick(find(row, "speaker_picker"))
        activate(find(row, "language_picker"), "space")
        compare(find(root.contentItem, "layer:device_select_dialog").item, null)
        compare(calls(), [])
        App.venue_running = false
        compare(find(row, "speaker_picker").available, true)
        find(panel, "add_output_button").activate()
        compare(calls(), ["add_venue_output"])
    }

    // A speaker unplugged from a venue of 32 outputs is marked on its own output's row, and a
    // screen reader hears which output lost it; the other rows stay clear, and the mark goes
    // once the speaker is back.
    function test_a_lost_speaker_is_marked_on_its_output_data() {
        return [
            { tag: "output 1", lost: 1, heard: "输出 1 扬声器 · 不可用" },
            { tag: "output 3", lost: 3, heard: "输出 3 · 扬声器不可用" },
            { tag: "output 32", lost: 32, heard: "输出 32 · 扬声器不可用" },
        ]
    }
    function test_a_lost_speaker_is_marked_on_its_output(data) {
        const panel = venue_panel(31)
        App.venue_running = true
        const editor = part(panel, "venue_outputs_editor")
        const first_mark = find(find(panel, "speaker_row"), "ready_mark")
        const marks = () => {
            const shown = first_mark.ok ? [] : [1]
            for (let r = 0; r < 31; ++r) {
                if (find(find(editor, "venue_output_row_" + r), "speaker_lost_mark").visible)
                    shown.push(r + 2)
            }
            return shown
        }
        const show = lost => {
            // As the window has it: the venue cannot start while any speaker is gone.
            App.venue_outputs_valid = lost === 0
            App.venue_speaker_found = lost !== 1
            const rows = output_rows(31)
            if (lost > 1)
                rows[lost - 2].speaker_found = false
            App.set_venue_service_rows(rows)
        }
        show(data.lost)
        compare(marks(), [data.lost])
        const mark = data.lost === 1 ? first_mark
                                     : find(find(editor, "venue_output_row_" + (data.lost - 2)),
                                            "speaker_lost_mark")
        compare(mark.Accessible.name, data.heard)
        compare(mark.Accessible.ignored, false)
        show(0)
        compare(marks(), [])
        compare(mark.Accessible.ignored, true)
    }

    // The rows follow the window's list in place: a removed record renumbers those below.
    function test_rows_follow_the_list() {
        const panel = venue_panel(3)
        const editor = part(panel, "venue_outputs_editor")
        const rows = output_rows(3)
        rows.splice(0, 1)
        App.set_venue_service_rows(rows)
        tryVerify(() => find(editor, "venue_output_row_2") === null)
        compare(find(editor, "venue_outputs_editor"), editor)
        compare(find(find(editor, "venue_output_row_1"), "output_title").text, "输出 3")
    }
}
