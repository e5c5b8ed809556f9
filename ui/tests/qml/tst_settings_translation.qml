import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui
import "placement.js" as Placement

// The settings window's Translation tab on the real window state: the language rows in their
// fixed and list forms and the per-route panel, the direction sentence, the service rows, the
// provider sections of each service with the key card, the workspace field, the key guide and
// the voice row, in both languages; every request it makes of the window, by click and key.
TestCase {
    id: test
    name: "SettingsTranslation"
    when: windowShown
    width: 576
    height: 1100

    Component {
        id: page_component
        Item {
            id: host
            property alias page: page
            property alias root_state: root_state
            width: 576
            height: 1100
            RootState {
                id: root_state
                window_width: host.width
                window_height: host.height
            }
            PickerActions {
                id: actions
                root_state: root_state
            }
            TranslationSettingsPage {
                id: page
                anchors.fill: parent
                root_state: root_state
                actions: actions
            }
        }
    }

    property var state: null

    function fresh(height) {
        TestHooks.select_language("")
        Theme.dark_mode = false
        App.windows_platform = true
        App.key_storage = KeyStorage.KeyFile
        App.signed_in = true
        App.settings_visible = true
        App.settings_tab = 0
        App.translating = false
        App.venue_running = false
        App.meeting_service_index = 0
        App.set_service_options([false, false, false, false])
        App.api_key_status_kind = ApiKeyStatus.Plain
        App.direction_en_to_zh = 0
        App.meeting_picker_single_list = false
        App.meeting_picker_qwen_lists = false
        App.set_meeting_language_rows([])
        App.meeting_picker_source_row = -1
        App.meeting_picker_target_row = -1
        App.set_meeting_picker_source_usable([])
        App.set_meeting_picker_target_usable([])
        App.provider_console_error = ""
        App.voice_settings_notice = ""
        App.selected_voice_id = ""
        App.active_voice_id = ""
        App.voice_choice_kind = 0
        App.prestart_passed = false
        App.api_key_dialog_service = 0
        App.voice_mode_index = 0
        App.voice_option_index = 0
        App.voice_picker_enabled = false
        App.voice_clone_available = false
        TestHooks.clear_calls()
        const host = createTemporaryObject(page_component, test.parent, { height: height || 1100 })
        verify(host)
        state = host.root_state
        waitForRendering(host, 5000)
        return host.page
    }

    function find(item, name) {
        return TestHooks.find(item, name)
    }

    // Chinese is the window's own language (no name); English is "en".
    function select(lang) {
        TestHooks.select_language(lang === "en" ? "en" : "")
    }

    function calls() {
        return Array.from(TestHooks.calls())
    }

    // Lets the column place its children after a change (positioners lay out before a frame).
    function settle(page) {
        waitForRendering(page, 2000)
    }

    function present(page, slot) {
        return find(page, slot).item !== null
    }

    function test_sections_by_service_data() {
        return [
            { tag: "doubao zh", service: 0, lang: "zh", heading: "豆包同声传译 设置", workspace: false, guide: true, voice: true },
            { tag: "gemini en", service: 1, lang: "en", heading: "Gemini Live settings", workspace: false, guide: false, voice: false },
            { tag: "openai zh", service: 2, lang: "zh", heading: "OpenAI Realtime 设置", workspace: false, guide: false, voice: false },
            { tag: "qwen en", service: 3, lang: "en", heading: "Qwen Live settings", workspace: true, guide: true, voice: true },
            { tag: "qwen zh", service: 3, lang: "zh", heading: "千问 Live 设置", workspace: true, guide: true, voice: true },
            { tag: "out of range", service: 7, lang: "en", heading: "", workspace: false, guide: false, voice: false },
        ]
    }
    function test_sections_by_service(data) {
        const page = fresh()
        select(data.lang)
        App.meeting_service_index = data.service
        const heading = find(page, "provider_heading")
        compare(heading.text, data.heading)
        compare(heading.height, 47.5)
        compare(present(page, "workspace_slot"), data.workspace)
        compare(present(page, "key_guide_slot"), data.guide)
        compare(present(page, "voice_row_slot"), data.voice)
        settle(page)
        verify(find(page, "key_card"))
        verify(find(page, "storage_note"))
        // The sections follow the key card in column order.
        const order = ["key_card", "workspace_row", "key_guide_row", "voice_row", "storage_note_row"]
            .map(name => find(page, name)).filter(item => item !== null)
        for (let i = 1; i < order.length; ++i)
            verify(order[i].mapToItem(page, 0, 0).y > order[i - 1].mapToItem(page, 0, 0).y, order[i].objectName)
    }

    function test_storage_note_follows_the_key_storage_data() {
        return [
            { tag: "keyring", storage: KeyStorage.Keyring,
              zh: "在此保存的密钥以 AES-256-GCM 加密，加解密密钥保存在桌面密钥环（Secret Service）中，不会写入 settings.toml。",
              en: "Keys saved here are encrypted with AES-256-GCM under a key kept in your desktop keyring (Secret Service), never written to settings.toml." },
            { tag: "no keyring", storage: KeyStorage.NoKeyring,
              zh: "没有运行桌面密钥环（Secret Service）：在此保存的密钥以 AES-256-GCM 加密，加解密密钥存放在只有你能读取的密钥文件中（~/.local/share/velsor/protect），不会写入 settings.toml。",
              en: "No desktop keyring (Secret Service) runs: keys saved here are encrypted with AES-256-GCM under a key file only you can read (~/.local/share/velsor/protect), never written to settings.toml." },
            { tag: "key file beside a keyring", storage: KeyStorage.KeyFile,
              zh: "在此保存的密钥以 AES-256-GCM 加密，加解密密钥存放在只有你能读取的密钥文件中（~/.local/share/velsor/protect），不会写入 settings.toml。",
              en: "Keys saved here are encrypted with AES-256-GCM under a key file only you can read (~/.local/share/velsor/protect), never written to settings.toml." },
        ]
    }
    function test_storage_note_follows_the_key_storage(data) {
        const page = fresh()
        App.key_storage = data.storage
        compare(find(page, "storage_note").text, data.zh)
        select("en")
        compare(find(page, "storage_note").text, data.en)
    }

    // While a translation runs the service is held, and while the meeting translates its
    // languages too: the tab says why at its top, in the window's language, the rows look
    // unavailable, and a click on them changes nothing.
    function test_held_while_translating_data() {
        return [
            { tag: "meeting translating", translating: true, venue: false, languages_held: true },
            { tag: "venue interpreting", translating: false, venue: true, languages_held: false },
        ]
    }
    function test_held_while_translating(data) {
        const page = fresh()
        App.meeting_service_index = 0
        App.translating = data.translating
        App.venue_running = data.venue
        settle(page)
        const notice = find(page, "held_notice_text")
        verify(notice !== null)
        compare(notice.text, "停止翻译后才能更改服务或语言")
        select("en")
        compare(notice.text, "Stop the translation to change the service or the languages")
        const top = item => item.mapToItem(page, 0, 0).y
        verify(top(notice) < top(find(page, "languages_heading")))

        const qwen = find(page, "service_row_3")
        compare(find(qwen, "short_name").opacity, 0.45)
        mouseClick(Placement.placed(test, qwen))
        compare(App.meeting_service_index, 0)
        compare(calls(), [])

        // A held language row fades as the held services do, title and explanation included,
        // while the keyboard's ring on it keeps its full colour.
        const speak = find(page, "speak_language_row")
        const box = find(speak, "picker_box")
        compare(Qt.colorEqual(box.color, Theme.hover_overlay), data.languages_held)
        const faded = data.languages_held ? 0.45 : 1
        for (const name of ["title", "description", "value", "chevron"])
            compare(find(speak, name).opacity, faded, name)
        find(speak, "keys").forceActiveFocus(Qt.TabFocusReason)
        tryVerify(() => find(speak, "focus_ring") !== null)
        compare(box.opacity, 1)
        compare(find(speak, "focus_ring").opacity, 1)
        mouseClick(Placement.placed(test, box))
        compare(state.open_dropdown_index, data.languages_held ? -1 : 0)
        state.open_dropdown_index = -1

        App.translating = false
        App.venue_running = false
        tryVerify(() => find(page, "held_notice_text") === null)
        compare(find(qwen, "short_name").opacity, 1)
        verify(Qt.colorEqual(box.color, Theme.surface))
        compare(find(speak, "title").opacity, 1)
    }

    function test_key_card_data() {
        return [
            { tag: "saved, no flag", lang: "en", status: ApiKeyStatus.SavedOnDevice, options: [false, false, false, false], service: 0,
              state: "Saved on this device", button: "Set key" },
            { tag: "run only zh", lang: "zh", status: ApiKeyStatus.ThisRunOnly, options: [true, false, false, false], service: 0,
              state: "仅本次运行可用 · 保存失败", button: "更换密钥" },
            { tag: "other status, key", lang: "en", status: ApiKeyStatus.Plain, options: [false, false, false, true], service: 3,
              state: "Key configured", button: "Replace key" },
            { tag: "cleared status", lang: "zh", status: ApiKeyStatus.Plain, options: [true, false, false, false], service: 0,
              state: "密钥已配置", button: "更换密钥" },
            { tag: "no key", lang: "en", status: ApiKeyStatus.Plain, options: [false, false, false, false], service: 1,
              state: "no key", button: "Set key" },
            { tag: "short list", lang: "en", status: ApiKeyStatus.Plain, options: [true, true], service: 3, state: "no key", button: "Set key" },
            { tag: "out of range", lang: "zh", status: ApiKeyStatus.Plain, options: [true, true, true, true], service: -1,
              state: "未配置密钥", button: "设置密钥" },
        ]
    }
    function test_key_card(data) {
        const page = fresh()
        select(data.lang)
        App.set_service_options(data.options)
        App.api_key_status_kind = data.status
        App.meeting_service_index = data.service
        const card = find(page, "key_card")
        compare(find(card, "description").text, data.state)
        compare(card.button.text, data.button)
        // The button is as wide as its label needs; the texts give up its width and 16 px.
        compare(find(card, "title").width, card.width - card.button.width - 16)
        compare(card.button.x + card.button.width, card.width)
    }

    function test_key_button_opens_the_dialog_data() {
        return [
            { tag: "click", how: "click" }, { tag: "space", how: Qt.Key_Space }, { tag: "return", how: Qt.Key_Return },
        ]
    }
    function test_key_button_opens_the_dialog(data) {
        const page = fresh()
        App.meeting_service_index = 3
        App.qwen_workspace_id = "ws-team1"
        const button = find(page, "key_card").button
        if (data.how === "click") {
            mouseClick(Placement.placed(test, button))
        } else {
            button.take_focus()
            keyClick(data.how)
        }
        compare(App.prestart_passed, true)
        compare(App.api_key_dialog_service, 3)
        compare(App.active_voice_id, "ws-team1")
    }

    function test_fixed_pair_rows_data() {
        return [
            { tag: "defaults zh", lang: "zh", direction: 0, speak: "中文", listen: "English · 英语", speak_index: 0, listen_index: 1,
              sentence: "我说中文，对方听到英语；对方说英语，我看到中文字幕、听到中文译声" },
            { tag: "reversed en", lang: "en", direction: 1, speak: "English", listen: "中文 · Chinese", speak_index: 1, listen_index: 0,
              sentence: "I speak English and they hear Chinese; they speak Chinese and I get English captions and voice" },
        ]
    }
    function test_fixed_pair_rows(data) {
        const page = fresh()
        select(data.lang)
        App.direction_en_to_zh = data.direction
        const speak = find(page, "speak_language_row")
        const listen = find(page, "listen_language_row")
        compare(speak.value, data.speak)
        compare(listen.value, data.listen)
        compare(speak.selected_index, data.speak_index)
        compare(listen.selected_index, data.listen_index)
        compare(speak.options.length, 0)
        compare(find(page, "summary_text").text, data.sentence)
    }

    function test_fixed_pair_choices_data() {
        return [
            { tag: "I speak Chinese again", side: 0, index: 0, direction: 0, after: 0, calls: [] },
            { tag: "I speak English", side: 0, index: 1, direction: 0, after: 1, calls: ["direction_selected:1"] },
            { tag: "they speak English again", side: 1, index: 1, direction: 0, after: 0, calls: [] },
            { tag: "they speak Chinese", side: 1, index: 0, direction: 0, after: 1, calls: ["direction_selected:1"] },
            { tag: "they speak English from reversed", side: 1, index: 1, direction: 1, after: 0, calls: ["direction_selected:0"] },
        ]
    }
    function test_fixed_pair_choices(data) {
        const page = fresh()
        App.direction_en_to_zh = data.direction
        const row = find(page, data.side === 0 ? "speak_language_row" : "listen_language_row")
        mouseClick(find(row, "picker_box"))
        compare(state.open_dropdown_index, data.side)
        settle(page)
        const choice = find(row, "fixed_choice_" + data.index)
        verify(choice)
        mouseClick(choice)
        compare(state.open_dropdown_index, -1)
        compare(App.direction_en_to_zh, data.after)
        compare(calls(), data.calls)
    }

    function test_row_toggling_data() {
        return [
            { tag: "click", how: "click" }, { tag: "space", how: Qt.Key_Space }, { tag: "return", how: Qt.Key_Return },
        ]
    }
    function test_row_toggling(data) {
        const page = fresh()
        const speak = find(page, "speak_language_row")
        const listen = find(page, "listen_language_row")
        function press(row) {
            if (data.how === "click") {
                mouseClick(Placement.placed(test, find(row, "picker_box")))
            } else {
                find(row, "keys").forceActiveFocus(Qt.TabFocusReason)
                keyClick(data.how)
            }
        }
        press(speak)
        compare(state.open_dropdown_index, 0)
        verify(speak.expanded)
        // Opening the other row closes this one; a second press closes it.
        press(listen)
        compare(state.open_dropdown_index, 1)
        verify(!speak.expanded)
        press(listen)
        compare(state.open_dropdown_index, -1)
        // Up and Down do not open a route row; a running translation disables both.
        find(speak, "keys").forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Down)
        compare(state.open_dropdown_index, -1)
        App.translating = true
        mouseClick(Placement.placed(test, find(speak, "picker_box")))
        compare(state.open_dropdown_index, -1)
    }

    // In an open language list Down and Up walk the keyboard through the choices that can be
    // taken, from the choice in force, and back up to the box; Return then chooses the one the
    // keyboard is on, and the list closing (by a choice or by Escape) gives the keyboard back to
    // the box. Closed, the arrows do nothing (test_row_toggling).
    function test_arrows_in_an_open_list_data() {
        const down = Qt.Key_Down
        const up = Qt.Key_Up
        const names = ["English", "简体中文", "日本語", "Deutsch"]
        return [
            { tag: "fixed pair, to the end and no further", keys: [down, down, down], at: "fixed_choice_1",
              chose: ["direction_selected:1"] },
            { tag: "fixed pair, from the choice in force", direction: 1, keys: [down, up], at: "fixed_choice_0",
              chose: ["direction_selected:0"] },
            { tag: "fixed pair, up past the first to the box", keys: [down, down, up, up], at: "box" },
            { tag: "fixed pair, closed by Escape", keys: [down, down], at: "fixed_choice_1", escape: true },
            { tag: "list, past what cannot be chosen", names: names, usable: [true, false, true, true], chosen: 0,
              keys: [down, down], at: "route_option_2", chose: ["meeting_language_selected:0,2"] },
            { tag: "list, from the first when the one in force cannot be taken", names: names,
              usable: [true, true, true, false], chosen: 3, keys: [down, down], at: "route_option_1",
              chose: ["meeting_language_selected:0,1"] },
        ]
    }
    function test_arrows_in_an_open_list(data) {
        const page = fresh()
        App.meeting_service_index = 1
        App.direction_en_to_zh = data.direction || 0
        if (data.names) {
            list_mode(data.names)
            App.meeting_picker_source_row = data.chosen
            App.set_meeting_picker_source_usable(data.usable)
        }
        const row = find(page, "speak_language_row")
        const box = find(row, "route_header").keys_item
        box.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Space)
        compare(state.open_dropdown_index, 0)
        settle(page)
        TestHooks.clear_calls()
        for (const key of data.keys)
            keyClick(key)
        compare(state.open_dropdown_index, 0)
        const at = data.at === "box" ? box : find(row, data.at).keys_item
        compare(page.Window.activeFocusItem, at)
        if (data.escape)
            state.open_dropdown_index = -1
        else
            keyClick(Qt.Key_Return)
        compare(state.open_dropdown_index, -1)
        compare(calls(), data.chose || [])
        // The list gone, the keyboard is back on the box, not on the place the list was.
        compare(page.Window.activeFocusItem, box)
    }

    // A language chosen by Tab and Space in an open list, or the list closed by Escape while
    // the keyboard is in it, leaves the keyboard on the row's box, never on the list that went.
    function test_keyboard_back_on_the_box_when_the_list_closes_data() {
        return [
            { tag: "chosen by Space", escape: false, chose: ["direction_selected:1"] },
            { tag: "closed by Escape", escape: true, chose: [] },
        ]
    }
    function test_keyboard_back_on_the_box_when_the_list_closes(data) {
        const page = fresh()
        const row = find(page, "speak_language_row")
        const box = find(row, "route_header").keys_item
        box.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Return)
        settle(page)
        keyClick(Qt.Key_Tab)
        keyClick(Qt.Key_Tab)
        compare(page.Window.activeFocusItem, find(row, "fixed_choice_1").keys_item)
        if (data.escape)
            state.open_dropdown_index = -1
        else
            keyClick(Qt.Key_Space)
        compare(state.open_dropdown_index, -1)
        compare(calls(), data.chose)
        compare(page.Window.activeFocusItem, box)
    }

    function list_mode(names) {
        const rows = names.map((name, i) => ({ native_name: name, code: "c" + i, chinese_name: name, english_name: name,
                                             source_position: i, target_position: i }))
        App.set_meeting_language_rows(rows)
        App.meeting_picker_single_list = true
    }

    function test_list_mode() {
        const page = fresh()
        select("en")
        App.meeting_service_index = 1
        list_mode(["English", "简体中文", "日本語"])
        App.meeting_picker_source_row = 1
        App.meeting_picker_target_row = 0
        App.set_meeting_picker_source_usable([true, true, false])
        App.set_meeting_picker_target_usable([true, true, true])
        const speak = find(page, "speak_language_row")
        compare(speak.value, "简体中文")
        compare(find(page, "listen_language_row").value, "English")
        compare(find(page, "summary_text").text, "I speak 简体中文; they speak English. Both directions use translated speech.")
        select("zh")
        compare(find(page, "summary_text").text, "我说简体中文，对方说English；双向翻译并播报译声。")
        mouseClick(Placement.placed(test, find(speak, "picker_box")))
        settle(page)
        const list = find(speak, "option_list")
        compare(list.height, 3 * 40 + 8)
        // The current entry is picked again; the unavailable one reports nothing.
        mouseClick(find(speak, "route_option_1"))
        compare(state.open_dropdown_index, -1)
        mouseClick(Placement.placed(test, find(speak, "picker_box")))
        settle(page)
        mouseClick(find(speak, "route_option_2"))
        compare(calls(), ["meeting_language_selected:0,1"])
        // A saved language the service does not offer shows an empty value.
        App.meeting_picker_target_row = -1
        compare(find(page, "listen_language_row").value, "")
        compare(find(page, "summary_text").text, "我说简体中文，对方说；双向翻译并播报译声。")
    }

    function test_option_panel_heights_data() {
        return [
            { tag: "fixed pair", count: 0, hint: false, choices: 82 },
            { tag: "one entry", count: 1, hint: false, choices: 48 },
            { tag: "seven entries", count: 7, hint: false, choices: 288 },
            { tag: "eight entries scroll", count: 8, hint: false, choices: 320, scrolls: true },
            { tag: "fixed pair with hint", count: 0, hint: true, choices: 82 },
            { tag: "many entries with hint", count: 20, hint: true, choices: 320, scrolls: true },
        ]
    }
    function test_option_panel_heights(data) {
        const page = fresh()
        App.meeting_service_index = data.hint ? 0 : 1
        if (data.count > 0)
            list_mode(Array.from({ length: data.count }, (_, i) => "L" + i))
        const row = find(page, "speak_language_row")
        const closed = row.height
        state.open_dropdown_index = 0
        const panel = find(row, "option_panel")
        verify(panel)
        const hint = data.hint ? find(row, "hint_text").height + 17 : 0
        compare(panel.height, data.choices + hint)
        compare(row.height, row.box_top + 38 + 6 + data.choices + hint + 13)
        verify(closed < row.height)
        compare(find(row, "hint_block") !== null, data.hint)
        if (data.hint)
            compare(find(row, "hint_block").mapToItem(panel, 0, 0).y, data.choices)
        const bar = find(row, "route_option_scroll")
        compare(bar ? bar.shown : false, !!data.scrolls)
    }

    // What the drop-down does on a user's pick: it moves to the entry, then reports it.
    function pick(combo, index) {
        combo.currentIndex = index
        combo.activated(index)
    }

    function test_route_panel() {
        const page = fresh()
        App.meeting_service_index = 3
        App.set_qwen_source_labels(["中文", "English", "日本語"])
        App.set_qwen_target_labels(["中文", "English"])
        App.qwen_speak_source = 0
        App.qwen_speak_target = 1
        App.qwen_listen_source = 1
        App.qwen_listen_target = 0
        App.meeting_picker_qwen_lists = true
        verify(find(page, "route_settings_panel"))
        compare(find(page, "speak_row_slot").item, null)
        compare(find(page, "summary_slot").item, null)
        const combo = find(find(page, "route_picker_2"), "combo")
        compare(combo.currentIndex, 1)
        compare(combo.count, 3)
        // A pick the application has not stored yet leaves the shown language as it was.
        pick(combo, 2)
        compare(calls(), ["qwen_meeting_language_selected:2,2"])
        compare(combo.currentIndex, 1)
        App.qwen_listen_source = 2
        compare(combo.currentIndex, 2)
        // Picking the shown language asks for nothing.
        pick(combo, 2)
        compare(calls().length, 1)
        App.translating = true
        compare(find(find(page, "route_picker_2"), "label").opacity, 0.45)
        App.translating = false
        App.meeting_picker_qwen_lists = false
        verify(find(page, "speak_language_row"))
        compare(find(page, "route_panel_slot").item, null)
    }

    // While the meeting translates, the per-route pickers are held as the language rows are:
    // faded, their boxes muted, still reached by Tab and heard with the reason, and neither a
    // click nor a key opens or changes one. Once it stops they work again.
    function test_route_pickers_held_while_translating_data() {
        return [0, 1, 2, 3].map(slot => ({ tag: "slot " + slot, slot: slot }))
    }
    function test_route_pickers_held_while_translating(data) {
        const page = fresh()
        App.meeting_service_index = 3
        App.set_qwen_source_labels(["中文", "English", "日本語"])
        App.set_qwen_target_labels(["中文", "English", "日本語"])
        App.qwen_speak_source = 0
        App.qwen_speak_target = 1
        App.qwen_listen_source = 1
        App.qwen_listen_target = 0
        App.meeting_picker_qwen_lists = true
        App.translating = true
        settle(page)
        const picker = find(page, "route_picker_" + data.slot)
        const combo = find(picker, "combo")
        compare(find(picker, "label").opacity, 0.45)
        compare(combo.contentItem.opacity, 0.45)
        compare(combo.indicator.opacity, 0.45)
        verify(Qt.colorEqual(combo.palette.button, Theme.hover_overlay))
        compare(combo.Accessible.description, "停止翻译后才能更改服务或语言")
        // Tab reaches it, and its ring is not faded.
        verify(combo.activeFocusOnTab && combo.enabled)
        combo.forceActiveFocus(Qt.TabFocusReason)
        verify(combo.activeFocus)
        compare(combo.opacity, 1)
        const before = combo.currentIndex
        for (const key of [Qt.Key_Space, Qt.Key_Return, Qt.Key_Down, Qt.Key_Up]) {
            keyClick(key)
            compare(combo.popup.visible, false, "key " + key)
            compare(combo.currentIndex, before, "key " + key)
        }
        mouseClick(combo)
        compare(combo.popup.visible, false)
        compare(calls(), [])
        compare(state.route_list_flags.some(open => open === true), false)
        // Tab still moves on.
        keyClick(Qt.Key_Tab)
        verify(!combo.activeFocus)

        App.translating = false
        compare(find(picker, "label").opacity, 1)
        compare(combo.contentItem.opacity, 1)
        verify(Qt.colorEqual(combo.palette.button, Theme.surface))
        compare(combo.Accessible.description, "")
        mouseClick(Placement.placed(test, combo))
        tryVerify(() => combo.popup.visible)
        combo.popup.close()
        tryVerify(() => !combo.popup.visible)
    }

    // A per-route list names the interface family of the platform on each of its rows, as the
    // drop-down does: the window it opens in names no font of its own.
    function test_route_lists_in_the_interface_family_data() {
        return [
            { tag: "windows", windows: true, family: "Segoe UI" },
            { tag: "mac", windows: false, family: "PingFang SC" },
        ]
    }
    function test_route_lists_in_the_interface_family(data) {
        const page = fresh()
        App.windows_platform = data.windows
        App.meeting_service_index = 3
        App.set_qwen_source_labels(["中文", "English", "日本語"])
        App.set_qwen_target_labels(["中文", "English", "日本語"])
        App.meeting_picker_qwen_lists = true
        settle(page)
        const combo = find(find(page, "route_picker_0"), "combo")
        compare(combo.font.family, data.family)
        mouseClick(combo)
        tryVerify(() => combo.popup.opened)
        const list = combo.popup.contentItem
        tryVerify(() => list.count === 3 && list.itemAtIndex(2) !== null)
        for (let row = 0; row < list.count; ++row)
            compare(list.itemAtIndex(row).font.family, data.family, "row " + row)
        combo.popup.close()
        tryVerify(() => !combo.popup.visible)
    }

    function test_route_panel_texts_data() {
        return [
            { tag: "zh", lang: "zh", titles: ["我说 → 对方听", "对方说 → 我听"], labels: ["我说 · 输入语言", "我听 · 译声语言"] },
            { tag: "en", lang: "en", titles: ["I speak → They hear", "They speak → I hear"], labels: ["I speak · Input language", "I hear · Spoken output"] },
        ]
    }
    function test_route_panel_texts(data) {
        const page = fresh()
        select(data.lang)
        App.meeting_picker_qwen_lists = true
        const panel = find(page, "route_settings_panel")
        compare(find(find(panel, "route_row_0"), "route_title").text, data.titles[0])
        compare(find(find(panel, "route_row_1"), "route_title").text, data.titles[1])
        compare(find(find(panel, "route_picker_0"), "combo").Accessible.name, data.labels[0])
        compare(find(find(panel, "route_picker_3"), "combo").Accessible.name, data.labels[1])
        verify(panel.route_title_width >= 52)
        // Both rows' pickers start at the same x.
        compare(find(panel, "route_picker_0").x, find(panel, "route_picker_2").x)
        compare(panel.color, Qt.rgba(0, 0, 0, 0))
    }

    function test_route_list_flags() {
        const page = fresh()
        App.meeting_picker_qwen_lists = true
        const panel = find(page, "route_settings_panel")
        panel.language_list_toggled(1, true)
        compare(state.route_list_flags, [false, false, false, false, false, true, false, false])
        panel.language_list_toggled(1, false)
        compare(state.route_list_flags[5], false)
    }

    function test_service_rows_data() {
        return [
            { tag: "signed out", signed_in: false, order: [] },
            { tag: "signed in zh", signed_in: true, lang: "zh", order: [3, 0, 1, 2],
              badges: ["密钥已配置", "未配置", "即将上架", "即将上架"],
              names: ["千问 Live", "豆包同声传译", "Gemini Live", "OpenAI Realtime"] },
            { tag: "signed in en", signed_in: true, lang: "en", order: [3, 0, 1, 2],
              badges: ["Key configured", "Not set", "Coming soon", "Coming soon"],
              names: ["Qwen Live", "Doubao Interpreter", "Gemini Live", "OpenAI Realtime"] },
        ]
    }
    function test_service_rows(data) {
        const page = fresh()
        select(data.lang)
        App.set_service_options([false, true, true, true])
        App.signed_in = data.signed_in
        const rows = [0, 1, 2, 3].map(s => find(page, "service_row_" + s)).filter(r => r !== null)
            .sort((a, b) => a.row_index - b.row_index)
        compare(rows.map(r => r.service_index), data.order)
        if (!data.signed_in)
            return
        compare(rows.map(r => find(r, "badge_text").text), data.badges)
        compare(rows.map(r => r.short_name), data.names)
        compare(rows.map(r => find(r, "separator").visible), [true, true, true, false])
        compare(rows[2].height, rows[3].height + 1)
        compare(find(rows[0], "badge_text").color, Theme.success)
        compare(find(rows[1], "badge_text").color, Theme.text_muted)
        // Only the meeting's available service shows the dot.
        compare(rows.map(r => find(r, "selected_dot") !== null), [false, true, false, false])
        App.meeting_service_index = 1
        compare(rows.map(r => find(r, "selected_dot") !== null), [false, false, false, false])
    }

    function test_service_choice_data() {
        return [
            { tag: "qwen by click", service: 3, how: "click", calls: ["service_selected:3"], after: 3 },
            { tag: "qwen by space", service: 3, how: Qt.Key_Space, calls: ["service_selected:3"], after: 3 },
            { tag: "doubao again by return", service: 0, how: Qt.Key_Return, calls: ["service_selected:0"], after: 0 },
            { tag: "gemini", service: 1, how: "click", calls: [], after: 0 },
            { tag: "while translating", service: 3, how: "click", translating: true, calls: [], after: 0 },
            { tag: "while the venue runs", service: 3, how: "click", venue: true, calls: [], after: 0 },
        ]
    }
    function test_service_choice(data) {
        const page = fresh()
        state.service_menu_open = true
        const row = find(page, "service_row_" + data.service)
        App.translating = !!data.translating
        App.venue_running = !!data.venue
        if (data.how === "click") {
            mouseClick(Placement.placed(test, row))
        } else {
            find(row, "keys").forceActiveFocus(Qt.TabFocusReason)
            keyClick(data.how)
        }
        compare(calls(), data.calls)
        compare(App.meeting_service_index, data.after)
        compare(state.service_menu_open, data.calls.length === 0)
    }

    function test_workspace_field_data() {
        return [
            { tag: "saved zh", lang: "zh", kind: 0, message: "", field: 38, row: 63 },
            { tag: "invalid en", lang: "en", kind: 1, message: "Invalid workspace ID or Beijing API URL", field: 58, row: 83 },
            { tag: "not saved zh", lang: "zh", kind: 2, message: "业务空间保存失败，请重新保存", field: 58, row: 83 },
        ]
    }
    function test_workspace_field(data) {
        const page = fresh()
        select(data.lang)
        App.meeting_service_index = 3
        App.voice_choice_kind = data.kind
        const row = find(page, "workspace_row")
        const field = row.field
        compare(field.error_text, data.message)
        compare(field.height, data.field)
        compare(row.height, Math.max(row.label_block, data.field) + 25)
        verify(row.height >= data.row)
        compare(field.x, row.width - 260)
        compare(field.y, (row.height - 1 - data.field) / 2)
    }

    function test_workspace_edits() {
        const page = fresh()
        App.meeting_service_index = 3
        const field = find(page, "workspace_row").field
        field.focus_input()
        keyClick(Qt.Key_A)
        keyClick(Qt.Key_B)
        compare(calls(), ["qwen_workspace_changed:a", "qwen_workspace_changed:ab"])
        compare(App.selected_voice_id, "ab")
        // The application's normalised text replaces the field's without counting as an edit.
        App.selected_voice_id = "team-a"
        compare(field.text, "team-a")
        compare(calls().length, 2)
        App.signed_in = false
        compare(field.read_only, true)
    }

    function test_key_guide_data() {
        return [
            { tag: "click qwen", service: 3, how: "click", calls: ["open_provider_console:3"] },
            { tag: "space doubao", service: 0, how: Qt.Key_Space, calls: ["open_provider_console:0"] },
            { tag: "return qwen", service: 3, how: Qt.Key_Return, calls: ["open_provider_console:3"] },
            { tag: "other key", service: 3, how: Qt.Key_A, calls: [] },
        ]
    }
    function test_key_guide(data) {
        const page = fresh()
        select("en")
        App.meeting_service_index = data.service
        App.provider_console_error = "无法打开系统浏览器"
        const row = find(page, "key_guide_row")
        verify(find(row, "description").text !== "Where to get Qwen and Doubao keys, where to enter them, and how to fix common errors")
        // "Open guide" alone does not say which guide: a screen reader hears the row's title.
        compare(find(row.button, "keys").Accessible.name, "Open guide · API key setup guide")
        if (data.how === "click") {
            mouseClick(Placement.placed(test, row.button))
        } else {
            row.button.take_focus()
            keyClick(data.how)
        }
        compare(calls(), data.calls)
        if (data.calls.length > 0) {
            compare(App.provider_console_error, "")
            compare(find(row, "description").text,
                    "Where to get Qwen and Doubao keys, where to enter them, and how to fix common errors")
        }
    }

    function test_voice_row_data() {
        return [
            { tag: "qwen voice zh", lang: "zh", service: 3, index: 0, clone: false, value: "女声 · Tina · 甜美温暖",
              note: "切换后请重新开始翻译；两路译声使用同一音色" },
            { tag: "qwen clone en", lang: "en", service: 3, index: 6, clone: true, value: "Clone input voice in real time",
              note: "Clone each input speaker in real time; no pre-created voice is needed" },
            { tag: "qwen missing en", lang: "en", service: 3, index: -1, clone: false,
              value: "The saved voice is unavailable; choose another voice",
              note: "Restart translation after switching; both directions share one voice" },
            { tag: "qwen past the end", lang: "zh", service: 3, index: 40, clone: false, value: "",
              note: "切换后请重新开始翻译；两路译声使用同一音色" },
            { tag: "doubao voice en", lang: "en", service: 0, index: 1, clone: false, value: "Female · VV",
              note: "Restart translation after switching; both directions share one voice" },
            { tag: "doubao clone zh", lang: "zh", service: 0, index: 0, clone: true, value: "实时克隆输入声音",
              note: "按每路输入实时克隆说话人音色，无需预先创建" },
            { tag: "doubao missing zh", lang: "zh", service: 0, index: -1, clone: false, value: "已保存的音色不可用，请重新选择",
              note: "切换后请重新开始翻译；两路译声使用同一音色" },
        ]
    }
    function test_voice_row(data) {
        const page = fresh()
        select(data.lang)
        App.meeting_service_index = data.service
        if (data.service === 3) {
            App.voice_mode_index = data.index
            App.voice_picker_enabled = data.clone
            App.voice_clone_available = !data.clone
        } else {
            App.voice_option_index = data.index
            App.voice_clone_available = data.clone
            App.voice_picker_enabled = !data.clone
        }
        const row = find(page, "voice_row")
        compare(row.value, data.value)
        compare(row.description, data.note)
        compare(row.title, data.lang === "en" ? "Voice" : "翻译音色")
    }

    // While the meeting translates, each service's voice row is held as the language rows are:
    // faded, still reached by Tab and heard with the reason, opening nothing.
    function test_voice_row_held_while_translating_data() {
        return [
            { tag: "doubao zh", service: 0, lang: "zh", reason: "停止翻译后才能更改音色" },
            { tag: "qwen en", service: 3, lang: "en", reason: "Stop the translation to change the voice" },
        ]
    }
    function test_voice_row_held_while_translating(data) {
        const page = fresh()
        select(data.lang)
        App.meeting_service_index = data.service
        App.translating = true
        settle(page)
        const row = find(page, "voice_row")
        for (const name of ["title", "description", "value"])
            compare(find(row, name).opacity, 0.45, name)
        const keys = find(row, "keys")
        verify(keys.enabled && keys.activeFocusOnTab)
        verify(keys.Accessible.description.endsWith(" · " + data.reason))
        row.focus_picker()
        keyClick(Qt.Key_Space)
        mouseClick(find(row, "picker_box"))
        compare(state.voice_picker_open, false)
        App.translating = false
        compare(find(row, "title").opacity, 1)
        keyClick(Qt.Key_Space)
        compare(state.voice_picker_open, true)
    }

    function test_voice_row_activation_data() {
        return [
            { tag: "click", how: "click" }, { tag: "space", how: Qt.Key_Space }, { tag: "return", how: Qt.Key_Return },
            { tag: "up", how: Qt.Key_Up }, { tag: "down", how: Qt.Key_Down },
        ]
    }
    function test_voice_row_activation(data) {
        const page = fresh()
        App.meeting_service_index = 3
        state.voice_picker_mode = VoiceRules.MeetingPageRow
        state.open_dropdown_index = 1
        const row = find(page, "voice_row")
        function press() {
            if (data.how === "click") {
                mouseClick(Placement.placed(test, find(row, "picker_box")))
            } else {
                row.focus_picker()
                keyClick(data.how)
            }
        }
        press()
        compare(state.voice_picker_open, true)
        compare(state.voice_picker_mode, VoiceRules.SettingsMeetingRow)
        compare(state.open_dropdown_index, -1)
        verify(row.expanded)
        settle(page)
        const anchor = find(row, "picker_box").mapToItem(null, 0, 0)
        tryCompare(state, "voice_row_rect_0", Qt.rect(anchor.x, anchor.y, 260, 38))
        press()
        compare(state.voice_picker_open, false)
        App.translating = true
        press()
        compare(state.voice_picker_open, false)
    }

    function test_voice_row_tab_data() {
        return [
            { tag: "doubao backwards", service: 0, backward: true, lands: "previous" },
            { tag: "doubao forwards", service: 0, backward: false, lands: "next" },
            { tag: "qwen backwards", service: 3, backward: true, lands: "previous" },
        ]
    }
    function test_voice_row_tab(data) {
        const page = fresh()
        App.meeting_service_index = data.service
        const row = find(page, "voice_row")
        state.voice_picker_in_settings = true
        row.focus_picker()
        keyClick(data.backward ? Qt.Key_Backtab : Qt.Key_Tab)
        compare(state.voice_picker_in_settings, false)
        const key_button = find(page, "key_card").button
        const guide_button = find(page, "key_guide_row").button
        if (data.lands === "previous")
            verify(guide_button.focused)
        else
            verify(!row.has_focus && !key_button.focused)
    }

    function test_voice_notice() {
        const page = fresh()
        select("en")
        App.meeting_service_index = 1
        verify(TestHooks.show_reason("voice_settings_notice", "翻译中不能更改音色，请先停止翻译"))
        const notice = find(page, "voice_notice")
        verify(notice)
        compare(notice.text, "Stop translation before changing voices")
        compare(notice.color, Theme.danger)
        App.voice_settings_notice = ""
        compare(find(page, "voice_notice_slot").item, null)
    }

    // In the page of a settings window of 1024 x 600 the note on where keys are kept stands
    // below the view while the keyboard is on the voice row, the last control: Tab goes on to
    // the note, which is then shown whole, a screen reader reading it.
    function test_the_storage_note_is_reached_by_keyboard_data() {
        return [{ tag: "zh", lang: "zh" }, { tag: "en", lang: "en" }]
    }
    function test_the_storage_note_is_reached_by_keyboard(data) {
        const page = fresh(472)
        select(data.lang)
        settle(page)
        const area = find(page, "translation_settings_view")
        const note = find(page, "storage_note")
        const in_view = () => {
            const top = note.mapToItem(area, 0, 0).y
            return top >= 0 && top + note.height <= area.height
        }
        const row = find(page, "voice_row")
        verify(row, "the voice row")
        row.keys_item.forceActiveFocus(Qt.TabFocusReason)
        settle(page)
        verify(!in_view(), "the note stands whole in view beside the voice row")
        keyClick(Qt.Key_Tab)
        verify(note.focused, "the keyboard is on " + test.Window.activeFocusItem)
        verify(in_view(), "the note at " + note.mapToItem(area, 0, 0).y + " of " + area.height)
        compare(test.Window.activeFocusItem.Accessible.name, note.text)
    }

    function test_scroll_bar_follows_the_content() {
        const page = fresh(500)
        verify(page.content_overflows)
        const bar = find(page, "translation_settings_scroll")
        verify(bar.shown)
        compare(page.cell_width, 576 - 15 - 56)
        App.windows_platform = false
        verify(!bar.shown)
        compare(page.cell_width, 576 - 56)
    }
}
