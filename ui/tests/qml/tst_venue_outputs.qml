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
              speaker: "播报扬声器", add: "添加语言与扬声器",
              note: "上方为输出 1。每个输出请选择不同的扬声器，所有语言共享同一路输入。",
              buttons: ["一路输入 · 一路输出", "一路输入 · 多路输出"] },
            { tag: "en", lang: "en", title: "Output 3", remove: "Remove", language: "Target language",
              speaker: "Playback speaker", add: "Add language and speaker",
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
        compare(find(row, "language_heading").text, data.language)
        compare(find(row, "speaker_heading").text, data.speaker)
        compare(find(row, "language_picker").Accessible.name, data.title + " · " + data.language)
        compare(find(row, "speaker_picker").Accessible.name, data.title + " · " + data.speaker)
        compare(find(editor, "add_output_button").text, data.add)
        compare(find(editor, "output_note").text, data.note)
        compare([find(editor, "one_output_button").text, find(editor, "multi_output_button").text],
                data.buttons)
    }

    // The pickers show the record's choices and share the room the headings leave 1 : 2.
    function test_pickers_show_the_record() {
        const panel = venue_panel(1)
        App.set_venue_service_rows([{ speaker_options: ["Hall Left", "Hall Right"],
                                      speaker_index: 1, language_index: 2 },
                                    { speaker_options: [], speaker_index: -1,
                                      language_index: -1 }])
        const first = part(panel, "venue_output_row_0")
        const language = find(first, "language_picker")
        const speaker = find(first, "speaker_picker")
        compare([language.displayText, speaker.displayText], ["Français", "Hall Right"])
        compare([language.y, language.height, speaker.height], [50, 34, 34])
        compare(speaker.width - speaker.least_width, 2 * (language.width - language.least_width))
        compare(speaker.x + speaker.width, 696 - 12)
        const second = find(panel, "venue_output_row_1")
        compare([find(second, "language_picker").displayText,
                 find(second, "speaker_picker").displayText], ["", ""])
        compare(find(second, "speaker_picker").count, 0)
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

    // Relative luminance and contrast, as readability is measured.
    function luminance(c) {
        const lin = v => v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4)
        return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b)
    }
    function contrast(a, b) {
        const la = luminance(a), lb = luminance(b)
        return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
    }

    // Every entry of an open picker list is readable in both themes, the one under the keyboard
    // included (its text once took the accent's white on the light hover shade).
    function test_open_lists_are_readable_data() {
        return [{ tag: "light", dark: false }, { tag: "dark", dark: true }]
    }
    function test_open_lists_are_readable(data) {
        const panel = venue_panel(1)
        Theme.dark_mode = data.dark
        const row = part(panel, "venue_output_row_0")
        for (const name of ["language_picker", "speaker_picker"]) {
            const picker = find(row, name)
            picker.popup.open()
            tryVerify(() => picker.popup.opened)
            const list = picker.popup.contentItem
            verify(list.count > 0, name)
            // The list opens with the current entry under the keyboard.
            compare(picker.highlightedIndex, picker.currentIndex)
            for (let j = 0; j < list.count; ++j) {
                const entry = list.itemAtIndex(j)
                const own = entry.background && entry.background.visible
                    ? entry.background.color : Qt.rgba(0, 0, 0, 0)
                const shade = own.a > 0 ? own : picker.popup.background.color
                verify(contrast(entry.contentItem.color, shade) >= 4.5,
                       name + " entry " + j + ": " + entry.contentItem.color + " on " + shade)
            }
            picker.popup.close()
            tryVerify(() => !picker.popup.visible)
        }
        Theme.dark_mode = false
    }

    function test_row_edits_data() {
        return [
            { tag: "language of the third row", row: 2, picker: "language_picker", choice: 1,
              call: "venue_output_changed:2,4,1" },
            { tag: "speaker of the first row", row: 0, picker: "speaker_picker", choice: 2,
              call: "venue_output_changed:0,1,2" },
            { tag: "remove the second row by click", row: 1, remove: "click",
              call: "remove_venue_output:1" },
            { tag: "remove by Space", row: 2, remove: "space", call: "remove_venue_output:2" },
            { tag: "remove by assistive press", row: 0, remove: "press",
              call: "remove_venue_output:0" },
        ]
    }
    function test_row_edits(data) {
        const panel = venue_panel(3)
        const row = part(panel, "venue_output_row_" + data.row)
        if (data.remove) {
            activate(find(row, "remove_output_button"), data.remove)
        } else {
            const picker = find(row, data.picker)
            const before = picker.currentIndex
            picker.popup.open()
            tryVerify(() => picker.popup.opened)
            const entry = picker.popup.contentItem.itemAtIndex(data.choice)
            verify(entry)
            mouseClick(entry)
            tryVerify(() => !picker.popup.visible)
            // The record did not change: the picker shows it still.
            compare(picker.currentIndex, before)
        }
        compare(calls(), [data.call])
    }

    function test_locked_rows_rest() {
        const panel = venue_panel(2)
        const row = part(panel, "venue_output_row_0")
        App.venue_running = true
        for (const name of ["remove_output_button", "language_picker", "speaker_picker"])
            compare(find(row, name).enabled, false, name)
        compare(find(panel, "add_output_button").enabled, false)
        mouseClick(find(row, "remove_output_button"))
        find(panel, "add_output_button").activate()
        mouseClick(find(row, "speaker_picker"))
        compare(calls(), [])
        App.venue_running = false
        compare(find(row, "speaker_picker").enabled, true)
        find(panel, "add_output_button").activate()
        compare(calls(), ["add_venue_output"])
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
