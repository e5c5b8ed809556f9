import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui
import "placement.js" as Placement

// The voice block of the audio devices page in the real window's settings: its two rows'
// texts in both languages, which row shows the open voice list, what opens the list from the
// pointer and the keys, the Tab walk through and out of the block, the rows' heights, where
// the list opens, and a choice made in the list that the rows then show.
TestCase {
    id: test
    name: "VoiceOptionsBlock"
    when: windowShown

    Component {
        id: root_component
        AppWindowRoot {
            width: 1280
            height: 880
            visible: true
        }
    }

    property bool settled: false
    function mark_settled() {
        settled = true
    }
    // Returns once the reactions queued so far, and the passes they cascade into, have run.
    function settle() {
        for (let i = 0; i < 4; ++i) {
            settled = false
            Qt.callLater(mark_settled)
            tryVerify(() => settled, 5000)
        }
    }

    function reset_app() {
        TestHooks.select_language("")
        Theme.dark_mode = false
        App.current_page = 0
        App.windows_platform = true
        App.signed_in = true
        App.translating = false
        App.voice_manager_busy = false
        App.voice_options_busy = false
        App.voice_settings_notice = ""
        App.meeting_service_index = ServiceKind.Doubao
        App.voice_mode_index = 0
        App.voice_option_index = 1
        App.voice_picker_enabled = false
        App.voice_clone_available = false
        App.settings_tab = SettingsTab.AudioDevices
        App.settings_visible = true
    }

    function find(item, name) {
        return TestHooks.find(item, name)
    }

    function calls() {
        return Array.from(TestHooks.calls())
    }

    // The window with its settings on the audio devices page, scrolled so that the block shows.
    function fresh(prepare) {
        reset_app()
        if (prepare)
            prepare()
        const root = createTemporaryObject(root_component, test)
        verify(root)
        root.requestActivate()
        tryVerify(() => root.active, 5000)
        settle()
        const block = find(root.contentItem, "voice_options_block")
        verify(block)
        const page = find(root.contentItem, "audio_devices_page")
        const scroll = page.flickable
        scroll.contentY = Math.min(block.mapToItem(scroll.contentItem, 0, 0).y - 40,
                                   scroll.contentHeight - scroll.height)
        waitForRendering(root.contentItem, 5000)
        TestHooks.clear_calls()
        return { root: root, s: root.root_state, block: block, page: page }
    }

    function row(w, doubao) {
        return doubao ? w.block.doubao_row : w.block.qwen_row
    }
    function focused(w) {
        return w.root.activeFocusItem
    }

    function test_texts_data() {
        const unavailable = ["已保存的音色不可用，请重新选择", "The saved voice is unavailable; choose another voice"]
        const live = ["按每路输入实时克隆说话人音色，无需预先创建",
                      "Clone each input speaker in real time; no pre-created voice is needed"]
        return [
            { tag: "zh fixed voices", lang: "", en: 0, qwen_live: false, doubao_live: false, mode: 0, option: 1,
              qwen_note: "切换后请重新开始翻译；两路译声使用同一音色", doubao_note: "固定音色用于中文或英语译声；两路译声使用同一音色",
              qwen_value: "女声 · Tina · 甜美温暖", doubao_value: "女声 · VV" },
            { tag: "en fixed voices", lang: "en", en: 1, qwen_live: false, doubao_live: false, mode: 3, option: 2,
              qwen_note: "Restart translation after switching; both directions share one voice",
              doubao_note: "Fixed voices support Chinese or English; both directions use the same voice",
              qwen_value: "Male · Ethan · Bright", doubao_value: "Male · Jingqiang Kanye" },
            { tag: "zh live clones", lang: "", en: 0, qwen_live: true, doubao_live: true, mode: 6, option: 0,
              qwen_note: live[0], doubao_note: live[0], qwen_value: "实时克隆输入声音", doubao_value: "实时克隆输入声音" },
            { tag: "en saved voices gone", lang: "en", en: 1, qwen_live: true, doubao_live: false, mode: -1, option: -1,
              qwen_note: live[1], doubao_note: "Fixed voices support Chinese or English; both directions use the same voice",
              qwen_value: unavailable[1], doubao_value: unavailable[1] },
            { tag: "zh saved voices gone", lang: "", en: 0, qwen_live: false, doubao_live: true, mode: -1, option: -1,
              qwen_note: "切换后请重新开始翻译；两路译声使用同一音色", doubao_note: live[0],
              qwen_value: unavailable[0], doubao_value: unavailable[0] },
            { tag: "en past the lists' ends", lang: "en", en: 1, qwen_live: false, doubao_live: false, mode: 7, option: 3,
              qwen_note: "Restart translation after switching; both directions share one voice",
              doubao_note: "Fixed voices support Chinese or English; both directions use the same voice",
              qwen_value: "", doubao_value: "" },
        ]
    }
    function test_texts(data) {
        const w = fresh(() => {
            TestHooks.select_language(data.lang)
            App.voice_picker_enabled = data.qwen_live
            App.voice_clone_available = data.doubao_live
            App.voice_mode_index = data.mode
            App.voice_option_index = data.option
        })
        compare(w.block.qwen_row.title, ["千问音色", "Qwen voice"][data.en])
        compare(w.block.doubao_row.title, ["豆包音色", "Doubao voice"][data.en])
        compare(w.block.qwen_row.description, data.qwen_note)
        compare(w.block.doubao_row.description, data.doubao_note)
        compare(find(w.block.qwen_row, "value").text, data.qwen_value)
        compare(find(w.block.doubao_row, "value").text, data.doubao_value)
        // Both titles and both notes follow a switch of the language at once.
        TestHooks.select_language(data.lang === "en" ? "" : "en")
        compare(w.block.qwen_row.title, ["千问音色", "Qwen voice"][1 - data.en])
        compare(w.block.doubao_row.title, ["豆包音色", "Doubao voice"][1 - data.en])
        verify(w.block.doubao_row.description !== data.doubao_note)
    }

    // Which row shows the open list follows the window's list and its open flag only.
    function test_open_row_data() {
        return [
            { tag: "Qwen list open", mode: VoiceRules.SettingsQwenRow, open: true, qwen: true, doubao: false },
            { tag: "Doubao list open", mode: VoiceRules.SettingsDoubaoRow, open: true, qwen: false, doubao: true },
            { tag: "Doubao list closed", mode: VoiceRules.SettingsDoubaoRow, open: false, qwen: false, doubao: false },
            { tag: "Qwen list closed", mode: VoiceRules.SettingsQwenRow, open: false, qwen: false, doubao: false },
            { tag: "the translation tab's list", mode: VoiceRules.SettingsMeetingRow, open: true, qwen: false, doubao: false },
            { tag: "the meeting page's list", mode: VoiceRules.MeetingPageRow, open: true, qwen: false, doubao: false },
        ]
    }
    function test_open_row(data) {
        const w = fresh()
        w.s.voice_picker_mode = data.mode
        w.s.voice_picker_open = data.open
        compare(w.block.qwen_row.expanded, data.qwen)
        compare(w.block.doubao_row.expanded, data.doubao)
    }

    // A click, or Space, Return, Up or Down on a row's box opens the window's list of that
    // row; the same again closes it. Nothing opens while a translation runs.
    function test_activation_data() {
        const rows = []
        for (const doubao of [false, true]) {
            const keys = { "click": "click", "Space": Qt.Key_Space, "Return": Qt.Key_Return, "Up": Qt.Key_Up,
                           "Down": Qt.Key_Down }
            for (const name in keys) {
                rows.push({ tag: (doubao ? "Doubao " : "Qwen ") + name, doubao: doubao, how: keys[name],
                            translating: false })
            }
            rows.push({ tag: (doubao ? "Doubao" : "Qwen") + " while translating", doubao: doubao, how: "click",
                        translating: true })
            rows.push({ tag: (doubao ? "Doubao" : "Qwen") + " Return while translating", doubao: doubao,
                        how: Qt.Key_Return, translating: true })
        }
        return rows
    }
    function test_activation(data) {
        const w = fresh()
        const r = row(w, data.doubao)
        w.s.open_dropdown_index = 1
        if (data.how !== "click")
            r.focus_picker()
        App.translating = data.translating
        if (data.how === "click")
            mouseClick(Placement.placed(test, r.box))
        else
            keyClick(data.how)
        if (data.translating) {
            compare(w.s.voice_picker_open, false)
            compare(w.s.open_dropdown_index, 1)
            return
        }
        compare(w.s.voice_picker_open, true)
        compare(w.s.open_dropdown_index, -1)
        compare(w.s.voice_picker_mode, data.doubao ? VoiceRules.SettingsDoubaoRow : VoiceRules.SettingsQwenRow)
        compare(r.expanded, true)
        compare(row(w, !data.doubao).expanded, false)
        // The list lists that row's voices.
        compare(w.s.voice_picker_list, data.doubao ? VoiceRules.DoubaoOptions : VoiceRules.QwenModes)
        // Opening the other row while one list is open switches the list and closes it.
        row(w, !data.doubao).activate()
        compare(w.s.voice_picker_open, false)
        compare(w.s.voice_picker_mode, data.doubao ? VoiceRules.SettingsQwenRow : VoiceRules.SettingsDoubaoRow)
        compare(calls(), [])
    }

    function test_tab_walk() {
        const w = fresh()
        const qwen_keys = w.block.qwen_row.keys_item
        const doubao_keys = w.block.doubao_row.keys_item
        const manager_keys = find(w.page, "qwen_manager_button").keys_item
        w.block.qwen_row.focus_picker()
        keyClick(Qt.Key_Tab)
        verify(doubao_keys.activeFocus, "Tab from the Qwen row")
        keyClick(Qt.Key_Backtab)
        verify(qwen_keys.activeFocus, "Shift+Tab from the Doubao row")
        w.block.doubao_row.focus_picker()
        keyClick(Qt.Key_Tab)
        verify(manager_keys.activeFocus, "Tab from the Doubao row leaves to the manager button")
        // Shift+Tab from the Qwen row leaves for the control before the block.
        w.block.qwen_row.focus_picker()
        keyClick(Qt.Key_Backtab)
        const before = focused(w)
        verify(before !== qwen_keys && before !== doubao_keys)
        compare(before.nextItemInFocusChain(true), qwen_keys)
        compare(App.tab_key_count, 0)
    }

    function test_heights() {
        const w = fresh()
        const block = w.block
        const qwen_note = find(block.qwen_row, "description")
        const doubao_note = find(block.doubao_row, "description")
        // Each row is its note's height + 23, at least the box's 38, + 25; the rows stand
        // without a gap and the block is as high as both.
        const expect_rows = () => {
            compare(block.qwen_row.height, Math.max(qwen_note.height + 23, 38) + 25)
            compare(block.doubao_row.height, Math.max(doubao_note.height + 23, 38) + 25)
            compare(block.doubao_row.y, block.qwen_row.height)
            compare(block.height, block.qwen_row.height + block.doubao_row.height)
        }
        block.width = 760
        expect_rows()
        const one_line = block.qwen_row.height
        // A narrow block wraps the Qwen note: its row grows and the Doubao row moves down.
        block.width = 330
        verify(block.qwen_row.height > one_line)
        expect_rows()
    }

    // Each row tells the window where its box is; the list opens there.
    function test_anchors() {
        const w = fresh()
        for (const doubao of [false, true]) {
            const box = row(w, doubao).box
            const at = box.mapToItem(null, 0, 0)
            tryCompare(w.s, doubao ? "voice_row_rect_2" : "voice_row_rect_1", Qt.rect(at.x, at.y, 260, 38))
            row(w, doubao).activate()
            compare(w.s.voice_picker_anchor, Qt.rect(at.x, at.y, 260, 38))
            w.s.voice_picker_open = false
        }
    }

    // The list opened from a row: a choice reaches the application and shows in the row, which
    // takes the keyboard back; a Tab in the list moves on from the row.
    function test_choice_from_the_list_data() {
        return [
            { tag: "Doubao", doubao: true, call: "voice_option_selected:2", index: "voice_option_index",
              value: "男声 · 京腔侃爷" },
            { tag: "Qwen", doubao: false, call: "voice_mode_selected:1", index: "voice_mode_index",
              value: "女声 · Serena · 温柔" },
        ]
    }
    function test_choice_from_the_list(data) {
        const w = fresh()
        const r = row(w, data.doubao)
        r.focus_picker()
        keyClick(Qt.Key_Return)
        verify(w.s.voice_picker_open)
        settle()
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Return)
        compare(calls(), [data.call])
        compare(w.s.voice_picker_open, false)
        compare(App[data.index], data.doubao ? 2 : 1)
        compare(find(r, "value").text, data.value)
        settle()
        tryVerify(() => r.keys_item.activeFocus, 2000, "the row takes the keyboard back")
        // Tab in the open list closes it and moves on from the row.
        keyClick(Qt.Key_Space)
        verify(w.s.voice_picker_open)
        settle()
        keyClick(Qt.Key_Tab)
        compare(w.s.voice_picker_open, false)
        const next = data.doubao ? find(w.page, "qwen_manager_button").keys_item : w.block.doubao_row.keys_item
        tryVerify(() => next.activeFocus, 2000, "Tab moved on from the row")
    }
}
