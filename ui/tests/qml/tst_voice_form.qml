import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui
import "placement.js" as Placement

// The voice creation form on the real window root: its placement, texts per provider and
// language, the message of each code and the field that repeats it, the status rows, the create
// button's rule, every action and callback, the keys of its two choices, the Tab walk, scrolling
// a focused row into view and its own scroll bar.
TestCase {
    id: test
    name: "VoiceForm"
    when: windowShown

    Component {
        id: root_component
        AppWindowRoot {
            width: 1280
            height: 880
            visible: true
        }
    }

    // The layer alone in a box of any size (the window itself keeps a minimum size).
    Component {
        id: host_component
        Item {
            property alias host: host
            VoiceCreationHost {
                id: host
                anchors.fill: parent
            }
        }
    }

    readonly property var defaults: ({
        doubao: false, english: false, dark: false, busy: false, translating: false,
        playable: true, code: 0, training: 0, status: "", display_name: "", target: "VelsorVoice01",
        reference: "", preview: "", audio_english: false, custom_name: true, retrain: false,
        overlay: false
    })

    function fresh(options) {
        const o = Object.assign({}, defaults, options || {})
        Theme.dark_mode = o.dark
        App.english_ui = o.english
        App.windows_platform = o.overlay
        App.signed_in = true
        App.current_page = 0
        App.voice_creation_running = false
        App.voice_provider_qwen = !o.doubao
        App.voice_options_busy = o.doubao
        App.voice_creation_busy = o.busy
        App.translating = o.translating
        App.reference_playable = o.playable
        App.voice_creation_state = o.code
        App.voice_training_state = o.training
        App.voice_creation_status_text = o.status
        App.voice_slot_id = o.display_name
        App.voice_name = o.target
        App.voice_reference_text = o.reference
        App.voice_preview_text = o.preview
        App.voice_audio_english = o.audio_english
        App.voice_use_existing_slot = o.custom_name
        App.voice_allow_retrain = o.retrain
        // The real road: the library and the reference page stay open beneath the form.
        App.voice_manager_busy = true
        App.reference_page_open = true
        const root = createTemporaryObject(root_component, test)
        verify(root)
        root.requestActivate()
        tryVerify(() => root.active, 5000)
        App.voice_creation_running = true
        tryVerify(() => find(root, "voice_creation_form") !== null, 5000)
        waitForRendering(root.contentItem, 5000)
        TestHooks.clear_calls()
        return root
    }

    // The reference page stays open beneath the form and has controls of the same names: a
    // search from the window looks in the form first.
    function find(item, name) {
        if (item && item.contentItem !== undefined && name !== "voice_creation_form") {
            const form = find_in(item, "voice_creation_form")
            const found = form ? find_in(form, name) : null
            if (found)
                return found
        }
        return find_in(item, name)
    }

    function find_in(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        const kids = item.contentItem !== undefined && item.contentItem !== item && item.contentItem
                     ? [item.contentItem] : []
        const children = kids.concat(item.children ? Array.from(item.children) : [])
        for (const child of children) {
            const found = find_in(child, name)
            if (found)
                return found
        }
        return null
    }

    function calls() {
        return Array.from(TestHooks.calls())
    }

    // The numbered field (0 = close button) that holds the keyboard, or -1.
    function focused_field(root) {
        const named = [["close_button", 0], ["display_name_field", 1], ["identifier_field", 2],
                       ["language_choice", 3], ["reference_text_field", 4], ["preview_field", 5],
                       ["slot_mode_switch", 6], ["retrain_button", 7], ["create_button", 8],
                       ["query_button", 9], ["library_button", 10]]
        for (const [name, n] of named) {
            const item = find(root, name)
            if (item && (item.has_focus === true || item.focused === true
                         || (item.has_focus === undefined && item.focused === undefined && item.activeFocus)))
                return n
        }
        return -1
    }

    // The layer alone in an active window of its own size.
    function lone_host(w, h) {
        const box = createTemporaryObject(host_component, test, { width: w, height: h })
        const window = box.Window.window
        window.requestActivate()
        tryVerify(() => window.active, 5000)
        return box
    }

    function test_placement_data() {
        return [
            { tag: "1280 × 800", w: 1280, h: 800, card: Qt.rect(300, 110, 680, 580), body: 632 },
            { tag: "600 × 500", w: 600, h: 500, card: Qt.rect(24, 24, 552, 452), body: 504 },
            // The body keeps 50 and the inputs 160 however narrow the card becomes.
            { tag: "120 × 300", w: 120, h: 300, card: Qt.rect(24, 24, 72, 252), body: 50 },
        ]
    }
    function test_placement(data) {
        App.voice_provider_qwen = true
        App.voice_creation_state = 0
        const box = createTemporaryObject(host_component, test, { width: data.w, height: data.h })
        const form = find(box, "voice_creation_form")
        compare(Qt.rect(form.x, form.y, form.width, form.height), data.card)
        const body = find(box, "body")
        compare(body.width, data.body)
        verify(body.height >= 50)
        compare(find(box, "display_name_field").width, Math.max(data.body - 16, 160))
        compare(find(box, "reference_text_field").width, Math.max(data.body - 16, 160))
        // The footer buttons share its width, 36 high.
        const create = find(box, "create_button")
        compare(create.height, 36)
        verify(create.width >= 80)
    }

    function test_texts_data() {
        return [
            { tag: "Qwen zh", doubao: false, english: false, custom: true,
              title: "千问 · 创建音色", heading: "千问名称前缀（1–16 位英文字母、数字或下划线）",
              placeholder: "VelsorVoice01", create: "上传并创建音色", library: "查看音色库" },
            { tag: "Qwen en", doubao: false, english: true, custom: true,
              title: "Qwen · Create voice",
              heading: "Qwen name prefix (1–16 ASCII letters, digits or underscores)",
              placeholder: "VelsorVoice01", create: "Upload and create voice", library: "View voice library" },
            { tag: "Doubao slot zh", doubao: true, english: false, custom: false,
              title: "豆包 · 创建音色", heading: "豆包槽位 ID", placeholder: "S_…",
              create: "上传并创建音色", library: "查看音色库" },
            { tag: "Doubao custom name en", doubao: true, english: true, custom: true,
              title: "Doubao · Create voice", heading: "Doubao custom name", placeholder: "VelsorVoice01",
              create: "Upload and create voice", library: "View voice library" },
        ]
    }
    function test_texts(data) {
        const root = fresh({ doubao: data.doubao, english: data.english, custom_name: data.custom })
        compare(find(root, "form_title").text, data.title)
        compare(find(root, "identifier_heading").text, data.heading)
        compare(find(root, "identifier_field").placeholder, data.placeholder)
        compare(find(root, "create_button").text, data.create)
        compare(find(root, "library_button").text, data.library)
        compare(find(root, "close_button").accessible_label,
                data.english ? "Return to reference audio" : "返回参考音频")
        verify(find(root, "provider_note").text.indexOf(data.doubao ? (data.english ? "Doubao" : "豆包")
                                                                    : (data.english ? "Qwen" : "千问")) >= 0)
        // The Doubao sections and the query button exist on a Doubao form only.
        for (const name of ["preview_field", "preview_caption", "preview_note", "slot_mode_switch",
                            "retrain_button", "query_button"])
            compare(find(root, name) !== null, data.doubao, name)
        if (data.doubao) {
            compare(find(root, "query_button").text, data.english ? "Query training status" : "查询训练状态")
            compare(find(root, "retrain_button").text,
                    data.english ? "Allow retraining an unused voice" : "允许重新训练未启用音色")
        }
        // The language switches every text at once.
        App.english_ui = !data.english
        verify(find(root, "form_title").text !== data.title)
    }

    function test_messages_data() {
        return [
            { tag: "none", code: 0, status: "detail", row: null, field: "" },
            { tag: "negative", code: -3, status: "", row: null, field: "" },
            { tag: "1", code: 1, status: "", row: "请先配置当前服务的 API key", field: "" },
            { tag: "4 with detail", code: 4, status: "磁盘已满",
              row: "结果保存失败，请重试保存；不会重复创建音色 · 磁盘已满", field: "" },
            { tag: "13", code: 13, status: "", row: "请输入显示名称，最多 80 字符，不含控制字符",
              field: "display_name_field" },
            { tag: "14", code: 14, status: "", row: "千问名称前缀须为 1–16 位英文字母、数字或下划线",
              field: "identifier_field" },
            { tag: "15", code: 15, status: "", row: "请填写有效的豆包音色槽位 ID 或后付费自定义名称",
              field: "identifier_field" },
            { tag: "16", code: 16, status: "", row: "参考文本可选，填写时最多 2000 字符",
              field: "reference_text_field" },
            { tag: "17", code: 17, status: "", doubao: true, row: "试听文本可选，填写时须为 4–300 字符",
              field: "preview_field" },
            { tag: "18", code: 18, status: "",
              row: "业务空间配置有误，请在千问设置中检查 Space ID 或 API URL；尚未上传音频", field: "" },
            { tag: "19", code: 19, status: "", row: "所有 256 条创建记录均未完成，请先核对已有记录",
              field: "" },
            { tag: "19 en", code: 19, status: "", english: true,
              row: "All 256 stored creation attempts are still unresolved. Check an earlier attempt first.",
              field: "" },
            // A code without a message still shows the controller's detail.
            { tag: "unknown code", code: 42, status: "detail", row: " · detail", field: "" },
        ]
    }
    function test_messages(data) {
        const root = fresh({ code: data.code, status: data.status, doubao: !!data.doubao,
                             english: !!data.english })
        const line = find(root, "message_line")
        if (data.row === null) {
            compare(line, null)
        } else {
            verify(line)
            compare(line.text, data.row)
            compare(line.color, Theme.danger)
        }
        for (const name of ["display_name_field", "identifier_field", "reference_text_field",
                            "preview_field"]) {
            const field = find(root, name)
            if (!field)
                continue
            const message = data.english ? line.text : (data.row || "").split(" · ")[0]
            compare(field.error_text, name === data.field ? message : "", name)
        }
        // Clearing the code clears the row and the field's error line at once.
        App.voice_creation_state = 0
        compare(find(root, "message_line"), null)
        if (data.field !== "")
            compare(find(root, data.field).error_text, "")
    }

    function test_status_rows_data() {
        return [
            { tag: "idle", busy: false, training: 0, busy_row: false, line: null },
            { tag: "slot empty", busy: false, training: 1,
              line: "槽位尚未创建音色" },
            { tag: "ready", busy: false, training: 2, line: "音色已就绪并保存，请到音色库选择使用" },
            { tag: "training", busy: false, training: 3, line: "音色正在训练；可关闭页面，稍后查询状态" },
            { tag: "failed", busy: false, training: 4, line: "音色训练失败；请检查参考音频" },
            { tag: "state 5", busy: false, training: 5, line: "槽位尚未创建音色" },
            { tag: "negative", busy: false, training: -1, line: null },
            { tag: "busy hides the line", busy: true, training: 3, line: null },
        ]
    }
    function test_status_rows(data) {
        const root = fresh({ doubao: true, busy: data.busy, training: data.training })
        const busy_row = find(root, "busy_row")
        compare(busy_row !== null, data.busy)
        if (data.busy)
            compare(find(busy_row, "busy_text").text, "正在请求服务，请稍候…")
        const line = find(root, "training_line")
        compare(line ? line.text : null, data.line)
        if (data.busy) {
            // The line comes back with the state the controller left when the request ends.
            App.voice_creation_busy = false
            compare(find(root, "busy_row"), null)
            compare(find(root, "training_line").text, "音色正在训练；可关闭页面，稍后查询状态")
        }
    }

    function test_create_button_data() {
        return [
            { tag: "ready", playable: true, code: 0, enabled: true, retry: false },
            { tag: "no recording", playable: false, code: 0, enabled: false, retry: false },
            { tag: "retry saving", playable: false, code: 4, enabled: true, retry: true },
            // The press looks the earlier attempt's voice up; Doubao's slot query settles its own.
            { tag: "result unknown", playable: true, code: 9, enabled: true, retry: false },
            { tag: "result unknown doubao", playable: true, code: 9, doubao: true, enabled: false,
              retry: false },
            { tag: "training", playable: true, code: 0, training: 3, enabled: false, retry: false },
            { tag: "ready voice", playable: true, code: 0, training: 2, enabled: true, retry: false },
            { tag: "translating", playable: true, code: 0, translating: true, enabled: false, retry: false },
            // A running request leaves it unavailable: faded and inert, yet it keeps the keyboard.
            { tag: "busy", playable: true, code: 0, busy: true, enabled: true, available: false,
              retry: false },
        ]
    }
    function test_create_button(data) {
        const root = fresh({ playable: data.playable, code: data.code, training: data.training || 0,
                             translating: !!data.translating, busy: !!data.busy,
                             doubao: !!data.doubao })
        const button = find(root, "create_button")
        const acts = data.enabled && data.available !== false
        compare(button.enabled, data.enabled)
        compare(button.available, data.available !== false)
        compare(button.opacity, acts ? 1 : 0.45)
        compare(button.text, data.retry ? "重试保存" : "上传并创建音色")
        mouseClick(button)
        compare(calls(), acts ? ["create_voice"] : [])
        // Return on the focused button, later, acts like a click.
        if (acts) {
            TestHooks.end_single_press_guard()
            button.take_focus()
            keyClick(Qt.Key_Return)
            compare(calls(), ["create_voice", "create_voice"])
        }
    }

    function test_actions_data() {
        return [
            { tag: "close button", act: "close", running: false, calls: [] },
            { tag: "backdrop", act: "backdrop", running: false, calls: [] },
            { tag: "card", act: "card", running: true, calls: [] },
            { tag: "Escape", act: "escape", running: false, calls: [] },
            { tag: "library, Qwen", act: "library", running: false, page: false,
              calls: ["voice_library_idle", "refresh_reference_state"] },
            { tag: "library, Doubao", act: "library", doubao: true, running: false, page: false,
              calls: ["voice_library_idle", "refresh_reference_state"] },
            { tag: "library while busy", act: "library", busy: true, running: true, page: true,
              calls: [] },
            { tag: "query", act: "query", doubao: true, running: true, calls: ["voice_creation_poll"] },
            { tag: "query while translating", act: "query", doubao: true, translating: true,
              running: true, calls: [] },
            { tag: "identifier edit", act: "type_id", running: true,
              calls: ["voice_form_provider_changed"] },
        ]
    }
    function test_actions(data) {
        const root = fresh({ doubao: !!data.doubao, busy: !!data.busy,
                             translating: !!data.translating })
        const form = find(root, "voice_creation_form")
        switch (data.act) {
        case "close":
            mouseClick(find(root, "close_button"))
            break
        case "backdrop":
            mouseClick(find(root, "voice_creation_host"), 10, 10)
            break
        case "card":
            mouseClick(form, 200, form.height - 80)
            break
        case "escape":
            keyClick(Qt.Key_Escape)
            break
        case "library":
            mouseClick(find(root, "library_button"))
            break
        case "query":
            mouseClick(find(root, "query_button"))
            break
        case "type_id":
            mouseClick(find(root, "identifier_field").input)
            keyClick(Qt.Key_End)
            keyClick("2")
            compare(App.voice_name, "VelsorVoice012")
            break
        }
        tryCompare(App, "voice_creation_running", data.running)
        if (data.page !== undefined)
            compare(App.reference_page_open, data.page)
        compare(calls(), data.calls)
    }

    function test_two_way_fields_data() {
        return [
            { tag: "display name", n: 1, field: "display_name_field", property: "voice_slot_id" },
            { tag: "reference text", n: 4, field: "reference_text_field", property: "voice_reference_text" },
            { tag: "preview text", n: 5, field: "preview_field", property: "voice_preview_text" },
        ]
    }
    function test_two_way_fields(data) {
        const root = fresh({ doubao: true })
        const field = find(root, data.field)
        find(root, "voice_creation_form").focus_field(data.n)
        verify(field.has_focus)
        keyClick("a")
        keyClick("b")
        compare(App[data.property], "ab")
        compare(calls(), [])
        // A value the application writes shows in the field after the user typed.
        App[data.property] = "from the program"
        compare(field.input.text, "from the program")
        // Busy or translating: typing changes nothing.
        App.translating = true
        keyClick("c")
        compare(App[data.property], "from the program")
    }

    function test_choice_keys_data() {
        return [
            { tag: "language Right", choice: "language_choice", key: Qt.Key_Right, from: false, to: true,
              property: "voice_audio_english", calls: ["voice_form_provider_changed"] },
            { tag: "language Right again", choice: "language_choice", key: Qt.Key_Right, from: true,
              to: true, property: "voice_audio_english", calls: ["voice_form_provider_changed"] },
            { tag: "language Left", choice: "language_choice", key: Qt.Key_Left, from: true, to: false,
              property: "voice_audio_english", calls: ["voice_form_provider_changed"] },
            { tag: "language Space", choice: "language_choice", key: Qt.Key_Space, from: false, to: true,
              property: "voice_audio_english", calls: ["voice_form_provider_changed"] },
            { tag: "language busy", choice: "language_choice", key: Qt.Key_Right, from: false,
              to: false, busy: true, property: "voice_audio_english", calls: [] },
            { tag: "slot Left", choice: "slot_mode_switch", key: Qt.Key_Left, from: true, to: false,
              property: "voice_use_existing_slot", calls: [] },
            { tag: "slot Left again", choice: "slot_mode_switch", key: Qt.Key_Left, from: false,
              to: false, property: "voice_use_existing_slot", calls: [] },
            { tag: "slot Space", choice: "slot_mode_switch", key: Qt.Key_Space, from: true, to: false,
              property: "voice_use_existing_slot", calls: [] },
            { tag: "slot busy", choice: "slot_mode_switch", key: Qt.Key_Space, from: true, to: true,
              busy: true, property: "voice_use_existing_slot", calls: [] },
            // A translation session locks the fields, not the slot mode.
            { tag: "slot translating", choice: "slot_mode_switch", key: Qt.Key_Right, from: false,
              to: true, translating: true, property: "voice_use_existing_slot", calls: [] },
        ]
    }
    function test_choice_keys(data) {
        const root = fresh({ doubao: true, busy: !!data.busy, translating: !!data.translating })
        App[data.property] = data.from
        const choice = find(root, data.choice)
        choice.forceActiveFocus()
        keyClick(data.key)
        compare(App[data.property], data.to)
        compare(calls(), data.calls)
        // A click on the other option chooses it unless a request runs.
        const other = find(choice, data.to ? "first_option" : "second_option")
        TestHooks.clear_calls()
        mouseClick(other)
        compare(App[data.property], data.busy ? data.to : !data.to)
        compare(calls(), data.busy ? [] : data.calls)
    }

    function test_retrain_toggle() {
        const root = fresh({ doubao: true })
        const button = find(root, "retrain_button")
        // Brought into view first: the last row of a Doubao column.
        find(root, "voice_creation_form").focus_field(7)
        mouseClick(button)
        compare(App.voice_allow_retrain, true)
        compare(button.text, "已确认消耗训练次数")
        App.english_ui = true
        compare(button.text, "Training attempt confirmed")
        button.take_focus()
        keyClick(Qt.Key_Space)
        compare(App.voice_allow_retrain, false)
        compare(button.text, "Allow retraining an unused voice")
        App.voice_creation_busy = true
        compare(button.opacity, 0.45)
        mouseClick(Placement.placed(test, button))
        compare(App.voice_allow_retrain, false)
        compare(calls(), [])
    }

    function test_tab_walk_data() {
        return [
            { tag: "Qwen", doubao: false, playable: true,
              forward: [1, 2, 3, 4, 8, 10, 0, 1], backward: [10, 8, 4, 3, 2, 1, 0] },
            { tag: "Qwen, create disabled", doubao: false, playable: false,
              forward: [1, 2, 3, 4, 10, 0], backward: [10, 4, 3] },
            { tag: "Doubao", doubao: true, playable: true,
              forward: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0], backward: [10, 9, 8, 7, 6, 5, 4] },
            { tag: "Doubao, create disabled", doubao: true, playable: false,
              forward: [1, 2, 3, 4, 5, 6, 7, 9, 10, 0], backward: [10, 9, 7] },
        ]
    }
    function test_tab_walk(data) {
        const root = fresh({ doubao: data.doubao, playable: data.playable })
        const form = find(root, "voice_creation_form")
        compare(focused_field(root), 0)
        for (const n of data.forward) {
            keyClick(Qt.Key_Tab)
            compare(focused_field(root), n)
            compare(form.focused_field, n)
        }
        find(root, "close_button").take_focus()
        for (const n of data.backward) {
            keyClick(Qt.Key_Backtab)
            compare(focused_field(root), n)
        }
        // Any other key reaches the focused field.
        form.focus_field(1)
        keyClick("z")
        compare(App.voice_slot_id, "z")
    }

    // The keyboard stays on create while its request runs, and goes on to the next control
    // when the outcome leaves create unable to act.
    function test_keyboard_after_create_data() {
        return [
            { tag: "voice made", code: 0, training: 2, field: 8 },
            { tag: "result unknown", code: 9, training: 0, field: 8 },
            { tag: "request failed", code: 10, training: 0, field: 8 },
            { tag: "training", code: 0, training: 3, field: 10 },
        ]
    }
    function test_keyboard_after_create(data) {
        const root = fresh()
        const button = find(root, "create_button")
        button.take_focus()
        keyClick(Qt.Key_Return)
        compare(calls(), ["create_voice"])
        App.voice_creation_busy = true
        waitForRendering(root.contentItem, 5000)
        compare(focused_field(root), 8)
        // A screen reader on it hears that the service is being contacted.
        compare(String(root.activeFocusItem.Accessible.description), "正在请求服务，请稍候…")
        // As the program ends a request: busy first, then the outcome.
        App.voice_creation_busy = false
        App.voice_training_state = data.training
        App.voice_creation_state = data.code
        tryVerify(() => focused_field(root) === data.field, 5000)
        wait(50)
        compare(focused_field(root), data.field)
    }

    function test_tab_while_working_data() {
        return [
            { tag: "busy", busy: true },
            { tag: "translating", translating: true },
        ]
    }
    function test_tab_while_working(data) {
        const root = fresh({ doubao: true, busy: !!data.busy, translating: !!data.translating })
        const form = find(root, "voice_creation_form")
        form.focus_field(2)
        compare(focused_field(root), 2)
        keyClick(Qt.Key_Tab)
        compare(focused_field(root), 0)
        form.focus_field(4)
        keyClick(Qt.Key_Backtab)
        compare(focused_field(root), 0)
        // Fields a running request or session disables send the keyboard to the close button.
        form.focus_field(9)
        compare(focused_field(root), 0)
        form.focus_field(10)
        compare(focused_field(root), data.busy ? 0 : 10)
    }

    function test_provider_switch_resets_focus_and_scroll() {
        const root = fresh({ doubao: true })
        root.height = 760
        const form = find(root, "voice_creation_form")
        form.focus_field(7)
        compare(focused_field(root), 7)
        verify(find(root, "body_view").contentY > 0)
        App.voice_provider_qwen = true
        App.voice_options_busy = true
        compare(find(root, "retrain_button"), null)
        compare(find(root, "query_button"), null)
        compare(form.focused_field, 0)
        compare(focused_field(root), 0)
        compare(find(root, "body_view").contentY, 0)
    }

    function test_focus_scrolls_into_view() {
        App.windows_platform = true
        App.voice_provider_qwen = false
        App.voice_options_busy = true
        App.voice_creation_state = 0
        App.voice_creation_busy = false
        App.translating = false
        const box = lone_host(700, 420)
        const form = find(box, "voice_creation_form")
        const view = find(box, "body_view")
        const visible = view.height
        verify(form.content_overflows)
        // A field below the visible part: its bottom meets the bottom edge.
        form.focus_field(4)
        const reference = find(box, "reference_text_field")
        const top = reference.mapToItem(find(box, "content_column"), 0, 0).y
        compare(view.contentY, top + reference.height - visible)
        // Already visible: nothing moves.
        const before = view.contentY
        form.focus_field(4)
        compare(view.contentY, before)
        // A request for a section row further down scrolls again.
        form.focus_field(7)
        const retrain = find(box, "retrain_button")
        compare(view.contentY, retrain.mapToItem(find(box, "content_column"), 0, 0).y + 36 - visible)
        // A field above: its top meets the top edge.
        form.focus_field(1)
        compare(view.contentY, find(box, "display_name_field").mapToItem(find(box, "content_column"), 0, 0).y)
    }

    function test_scroll_bar_data() {
        return [
            { tag: "overflowing, own bar", overlay: true, h: 420, bar: true },
            { tag: "overflowing, standard bar", overlay: false, h: 420, bar: false },
            { tag: "fits", overlay: true, h: 880, bar: false },
        ]
    }
    function test_scroll_bar(data) {
        App.windows_platform = data.overlay
        App.voice_provider_qwen = true
        App.voice_creation_state = 0
        const box = createTemporaryObject(host_component, test, { width: 700, height: data.h })
        const bar = find(box, "form_scroll_bar")
        compare(bar !== null, data.bar)
        const view = find(box, "body_view")
        if (!data.bar)
            return
        const body = find(box, "body")
        compare(bar.x + bar.parent.x, body.width - 15)
        compare(bar.height, view.height)
        compare(bar.maximum, view.contentHeight - view.height)
        // The bar and the body's offset are one value.
        view.contentY = 30
        compare(bar.value, -30)
        bar.move_to(-bar.maximum)
        compare(view.contentY, bar.maximum)
    }
}
