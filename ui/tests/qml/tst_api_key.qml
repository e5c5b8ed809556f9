import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui
import "placement.js" as Placement

// The API key dialog on the real window root: its card by service, the masked key field with
// its error line, the workspace field, the footer's enabled rule and actions, Return and Tab
// in the key field, and the backdrop.
TestCase {
    id: test
    name: "ApiKey"
    when: windowShown

    Component {
        id: root_component
        AppWindowRoot {
            width: 1280
            height: 880
            visible: true
        }
    }

    readonly property string good_key: "sk-live-0123456789abcdef"

    function fresh(service) {
        Theme.dark_mode = false
        App.english_ui = false
        App.windows_platform = false
        App.key_storage = KeyStorage.KeyFile
        App.signed_in = true
        App.current_page = 0
        App.meeting_service_index = service
        App.api_key_input = ""
        App.api_key_dialog_error = ""
        App.active_voice_id = ""
        App.provider_console_error = ""
        App.prestart_passed = false
        const root = createTemporaryObject(root_component, test)
        verify(root)
        root.requestActivate()
        tryVerify(() => root.active, 5000)
        App.prestart_passed = true
        tryVerify(() => find(root, "api_key_dialog") !== null, 5000)
        waitForRendering(root.contentItem, 5000)
        TestHooks.clear_calls()
        return root
    }

    function find(item, name) {
        return TestHooks.find(item, name)
    }

    function calls() {
        return Array.from(TestHooks.calls())
    }

    function type_text(text) {
        for (const ch of text)
            keyClick(ch)
    }

    function inside(item, name) {
        for (let i = item; i; i = i.parent) {
            if (i.objectName === name)
                return true
        }
        return false
    }

    function test_card_by_service_data() {
        return [
            { tag: "Doubao", service: 0, zh: "豆包同声传译", en: "Doubao Interpreter", height: 250 },
            { tag: "Gemini", service: 1, zh: "Gemini Live", en: "Gemini Live", height: 250 },
            { tag: "OpenAI", service: 2, zh: "OpenAI Realtime", en: "OpenAI Realtime", height: 250 },
            { tag: "Qwen", service: 3, zh: "千问 Live", en: "Qwen Live", height: 300 },
            { tag: "unknown", service: 9, zh: "", en: "", height: 250 },
        ]
    }
    function test_card_by_service(data) {
        const root = fresh(data.service)
        const card = find(root, "api_key_card")
        compare(card.width, 450)
        compare(card.height, data.height)
        compare(find(root, "service_line").text, data.zh)
        compare(find(root, "workspace_field").visible, data.service === 3)
        compare(find(root, "title").text, "设置 API 密钥")
        App.english_ui = true
        compare(find(root, "service_line").text, data.en)
        compare(find(root, "title").text, "Set API key")
        compare(find(root, "storage_note").text, "Keys saved here go only to a private local file (mode 0600)")
        // The footer ends 24 px above the card's lower edge.
        const save = find(root, "save_button")
        compare(save.mapToItem(card, 0, 0).y + save.height, card.height - 24)
    }

    // The note says where the key of the saved keys is, as start-up found it; the program runs
    // as on Windows, whose DPAPI text shows its Linux counterpart.
    function test_storage_note_follows_the_key_storage_data() {
        return [
            { tag: "keyring", storage: KeyStorage.Keyring, windows: true,
              zh: "在此保存的密钥以 AES-256-GCM 加密，由桌面密钥环中当前用户的密钥保护",
              en: "Keys saved here are encrypted with AES-256-GCM under this user's key in the desktop keyring" },
            { tag: "no keyring", storage: KeyStorage.NoKeyring, windows: true,
              zh: "没有运行桌面密钥环（Secret Service）：在此保存的密钥以 AES-256-GCM 加密，由当前用户的密钥文件保护",
              en: "No desktop keyring (Secret Service) runs: keys saved here are encrypted with AES-256-GCM under this user's key file" },
            { tag: "key file beside a keyring", storage: KeyStorage.KeyFile, windows: true,
              zh: "在此保存的密钥以 AES-256-GCM 加密，由当前用户的密钥文件保护",
              en: "Keys saved here are encrypted with AES-256-GCM under this user's key file" },
        ]
    }
    function test_storage_note_follows_the_key_storage(data) {
        const root = fresh(0)
        App.windows_platform = data.windows
        App.key_storage = data.storage
        compare(find(root, "storage_note").text, data.zh)
        App.english_ui = true
        compare(find(root, "storage_note").text, data.en)
    }

    function test_key_stays_masked_and_out_of_messages() {
        const root = fresh(0)
        const field = find(root, "key_field")
        // The key field holds the keyboard when the dialog opens.
        verify(field.input.activeFocus)
        type_text("sk-leak1")
        compare(App.api_key_input, "sk-leak1")
        verify(field.input.displayText.indexOf("sk-leak1") < 0)
        verify(field.input.displayText.indexOf("leak") < 0)
        keyClick(Qt.Key_Return)
        compare(App.api_key_dialog_error, "密钥看起来不完整，请检查是否整段粘贴")
        const line = find(field, "error_line")
        verify(line !== null)
        verify(line.text.indexOf("leak") < 0)
        App.english_ui = true
        compare(line.text, "This key looks incomplete. Check that you pasted all of it.")
        compare(calls(), [])
        compare(App.prestart_passed, true)
        // An edit clears the message.
        keyClick("x")
        compare(App.api_key_dialog_error, "")
    }

    // A key with a line break, a tab or an invisible character inside it is refused where it is
    // typed, with the message that asks for the key alone to be pasted again; saved, it failed
    // every start as if the network were down, or was refused as a wrong key. The white space
    // around a key is not part of it.
    function test_key_broken_by_a_line_data() {
        return [
            { tag: "line break", key: "sk-abcdef\n0123456789", refused: true },
            { tag: "carriage return and line feed", key: "sk-abcdef\r\n0123456789", refused: true },
            { tag: "tab", key: "sk-abcdef\t0123456789", refused: true },
            { tag: "zero-width space", key: "sk-abcdef\u200b0123456789", refused: true },
            { tag: "line break after the key", key: "  sk-abcdef-0123456789\n", refused: false },
        ]
    }
    function test_key_broken_by_a_line(data) {
        const root = fresh(0)
        App.api_key_input = data.key
        keyClick(Qt.Key_Return)
        if (data.refused) {
            compare(App.api_key_dialog_error,
                    "密钥中含有换行、制表符或不可见字符，请只复制密钥本身后重新粘贴")
            compare(calls(), [])
            compare(App.prestart_passed, true)
        } else {
            compare(App.api_key_dialog_error, "")
            compare(calls(), ["save_api_key:0:" + data.key])
        }
    }

    function test_save_enabled_data() {
        return [
            { tag: "Doubao, empty", service: 0, key: "", enabled: false },
            { tag: "Doubao, one character", service: 0, key: "s", enabled: true },
            { tag: "Qwen, empty", service: 3, key: "", enabled: true },
        ]
    }
    function test_save_enabled(data) {
        const root = fresh(data.service)
        type_text(data.key)
        const save = find(root, "save_button")
        compare(save.enabled, data.enabled)
        mouseClick(save)
        compare(calls().length, data.enabled && data.service === 3 ? 1 : 0)
    }

    function test_submit_saves_and_closes_data() {
        return [
            { tag: "Save", by: "save" },
            { tag: "Return", by: "return" },
        ]
    }
    function test_submit_saves_and_closes(data) {
        const root = fresh(2)
        type_text(good_key)
        if (data.by === "save")
            mouseClick(find(root, "save_button"))
        else
            keyClick(Qt.Key_Return)
        compare(calls(), ["save_api_key:2:" + good_key])
        compare(App.prestart_passed, false)
        compare(App.api_key_input, "")
        tryVerify(() => find(root, "api_key_dialog") === null)
    }

    function test_qwen_workspace_is_saved_first() {
        const root = fresh(3)
        App.active_voice_id = "llm-saved"
        compare(find(root, "workspace_field").input.text, "llm-saved")
        App.api_key_dialog_error = "请输入北京业务空间 ID 或完整 API URL"
        mouseClick(Placement.placed(test, find(root, "workspace_field").input))
        keyClick("2")
        // Typing in the workspace field clears the message and edits the window's value.
        compare(App.api_key_dialog_error, "")
        compare(App.active_voice_id, "llm-saved2")
        mouseClick(Placement.placed(test, find(root, "save_button")))
        compare(calls(), ["qwen_workspace_changed:llm-saved2"])
        compare(App.prestart_passed, false)
    }

    // Return held down in the key field submits once: a workspace the handler refused was sent
    // to it again at each repeat. A Return pressed again after the release submits again.
    function test_return_held_down_in_the_key_field_submits_once() {
        const root = fresh(3)
        App.active_voice_id = "llm-typed"
        // The handler finds the workspace invalid: the dialog stays open with its message.
        App.voice_choice_kind = WorkspaceOutcome.Invalid
        try {
            const key_field = find(root, "key_field")
            key_field.input.forceActiveFocus(Qt.TabFocusReason)
            TestHooks.hold_key(key_field.input, Qt.Key_Return, 6)
            compare(calls(), ["qwen_workspace_changed:llm-typed"])
            verify(find(root, "api_key_dialog") !== null)
            verify(key_field.input.activeFocus)
            TestHooks.hold_key(key_field.input, Qt.Key_Return, 0)
            compare(calls(), ["qwen_workspace_changed:llm-typed", "qwen_workspace_changed:llm-typed"])
        } finally {
            App.voice_choice_kind = WorkspaceOutcome.Saved
        }
    }

    function test_close_actions_discard_the_key_data() {
        return [
            { tag: "Cancel", by: "cancel" },
            { tag: "backdrop", by: "backdrop" },
        ]
    }
    function test_close_actions_discard_the_key(data) {
        const root = fresh(0)
        type_text("sk-part")
        if (data.by === "cancel")
            mouseClick(find(root, "cancel_button"))
        else
            mouseClick(find(root, "api_key_dialog"), 40, 40)
        compare(App.prestart_passed, false)
        compare(App.api_key_input, "")
        compare(calls(), [])
    }

    function test_setup_guide() {
        const root = fresh(1)
        App.provider_console_error = "打开失败"
        mouseClick(find(root, "guide_button"))
        compare(App.provider_console_error, "")
        compare(calls(), ["open_provider_console:1"])
        compare(App.prestart_passed, true)
    }

    // Setup guide opens the guide in the browser: pressed twice in quick succession, by key or
    // by a double click, it opens it once, and the dialog stays with what was typed.
    function test_setup_guide_pressed_twice_data() {
        return [{ tag: "Space twice", how: "space" }, { tag: "Return twice", how: "return" },
                { tag: "a double click", how: "double click" }]
    }
    function test_setup_guide_pressed_twice(data) {
        const interval = Qt.styleHints.mouseDoubleClickInterval
        // Room for a busy machine's steps between the two presses.
        TestHooks.set_double_click_interval(Math.max(interval, 2000))
        try {
            const root = fresh(0)
            type_text("sk-part")
            const guide = find(root, "guide_button")
            if (data.how === "double click") {
                mouseDoubleClickSequence(guide)
            } else {
                guide.take_focus()
                const key = data.how === "space" ? Qt.Key_Space : Qt.Key_Return
                keyClick(key)
                keyClick(key)
            }
            compare(calls(), ["open_provider_console:0"])
            verify(find(root, "api_key_dialog") !== null)
            compare(App.api_key_input, "sk-part")
        } finally {
            TestHooks.set_double_click_interval(interval)
        }
    }

    function test_tab_in_the_key_field_data() {
        return [
            { tag: "Tab", key: Qt.Key_Tab, typed: "sk", to: "guide_button" },
            { tag: "Tab, Qwen", service: 3, key: Qt.Key_Tab, typed: "sk", to: "workspace_field" },
            { tag: "Shift+Tab, Save enabled", key: Qt.Key_Backtab, typed: "sk", to: "save_button" },
            { tag: "Shift+Tab, Save disabled", key: Qt.Key_Backtab, typed: "", to: "cancel_button" },
        ]
    }

    // Tab walks every control of the dialog in order, Setup guide included, and comes back to
    // the key field, never reaching the window behind the dialog.
    function test_tab_stays_in_the_dialog_data() {
        return [{ tag: "Save enabled", typed: "sk-1234567890abcdef",
                  stops: ["guide_button", "cancel_button", "save_button", "key_field"] },
                { tag: "Save disabled", typed: "",
                  stops: ["guide_button", "cancel_button", "key_field"] },
                { tag: "Qwen", service: 3, typed: "",
                  stops: ["workspace_field", "guide_button", "cancel_button", "save_button",
                          "key_field"] }]
    }
    function test_tab_stays_in_the_dialog(data) {
        const root = fresh(data.service === undefined ? 0 : data.service)
        type_text(data.typed)
        for (const stop of data.stops) {
            keyClick(Qt.Key_Tab)
            verify(inside(root.activeFocusItem, stop), stop + ": " + root.activeFocusItem.objectName)
        }
    }
    function test_tab_in_the_key_field(data) {
        const root = fresh(data.service === undefined ? 0 : data.service)
        type_text(data.typed)
        keyClick(data.key, data.key === Qt.Key_Backtab ? Qt.ShiftModifier : Qt.NoModifier)
        verify(inside(root.activeFocusItem, data.to), root.activeFocusItem.objectName)
        // Space on the focused button acts as a click.
        if (data.to === "save_button") {
            keyClick(Qt.Key_Space)
            compare(App.api_key_dialog_error, "密钥看起来不完整，请检查是否整段粘贴")
        }
    }

    // The dialog that Set key on the venue page opened saves through the venue page's own save,
    // whose outcome the page then reads under the service row, in the window's language; the
    // keyboard is back on Set key once the dialog closes.
    function test_venue_page_key_is_saved_by_the_venue_data() {
        return [
            { tag: "Chinese, Save", lang: "", by: "save", line: "密钥已保存" },
            { tag: "English, Return", lang: "en", by: "return", line: "Key saved" },
        ]
    }
    function test_venue_page_key_is_saved_by_the_venue(data) {
        const root = fresh(2)
        App.prestart_passed = false
        verify(TestHooks.select_language(data.lang))
        App.managed_mode = false
        App.venue_service_index = 1
        App.venue_service_ready = false
        App.venue_key_save_text = ""
        App.current_page = WindowPage.Venue
        tryVerify(() => find(root, "api_key_dialog") === null)
        const set_key = find(find(root, "set_key_button"), "requirement_button")
        verify(set_key)
        set_key.take_focus()
        keyClick(Qt.Key_Space)
        tryVerify(() => find(root, "api_key_dialog") !== null, 5000)
        compare(App.api_key_dialog_service, 1)
        tryVerify(() => inside(root.activeFocusItem, "key_field"), 5000)
        type_text(good_key)
        if (data.by === "save")
            mouseClick(find(root, "save_button"))
        else
            keyClick(Qt.Key_Return)
        // The page change also told the application of the page; only the saves matter here.
        compare(calls().filter(call => call.startsWith("save")),
                ["save_venue_api_key:1:" + good_key])
        tryVerify(() => find(root, "api_key_dialog") === null)
        const line = find(root, "venue_key_save_line")
        verify(line)
        compare(line.text, data.line)
        compare(line.Accessible.name, data.line)
        tryVerify(() => inside(root.activeFocusItem, "set_key_button"), 5000)
    }

    // The venue page's key line draws a save that failed (kept for this run only, or not kept)
    // in the window's error colour and a kept key in the muted one; another service chosen takes
    // the line away.
    function test_venue_key_line_colour_and_service_data() {
        return [
            { tag: "kept", failure: false, text: "密钥已保存" },
            { tag: "this run only", failure: true, text: "仅本次运行可用 · 保存失败" },
            { tag: "not kept", failure: true, text: "密钥保存失败，请检查配置" },
        ]
    }
    function test_venue_key_line_colour_and_service(data) {
        const root = fresh(2)
        App.managed_mode = false
        App.venue_service_index = 1
        App.current_page = WindowPage.Venue
        App.venue_key_save_failure = data.failure
        App.venue_key_save_text = data.text
        tryVerify(() => find(root, "venue_key_save_line") !== null, 5000)
        const line = find(root, "venue_key_save_line")
        compare(line.text, data.text)
        compare(Qt.colorEqual(line.color, Theme.danger), data.failure)
        compare(Qt.colorEqual(line.color, Theme.text_muted), !data.failure)
        App.venue_service_index = 2
        tryVerify(() => find(root, "venue_key_save_line") === null, 5000)
    }
}
