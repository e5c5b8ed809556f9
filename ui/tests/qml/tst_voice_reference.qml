import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui

// The reference audio page: its card on hosts of chosen sizes, its texts by service and
// language, its buttons' captions and enabled states by the window's flags, what each button
// does by pointer and keys, the Tab cycle, the state rows, the body's scroll bar, and on the
// real window root: the backdrop, and the keyboard coming back after the creation form.
TestCase {
    id: test
    name: "VoiceReference"
    when: windowShown

    Component {
        id: host_component
        Item {
            property alias host: host
            VoiceRecordingHost {
                id: host
                anchors.fill: parent
            }
        }
    }

    Component {
        id: root_component
        AppWindowRoot {
            width: 1280
            height: 880
            visible: true
        }
    }

    readonly property string script: "Hello everyone. Today we are discussing the progress of our project."

    function reset_app() {
        App.english_ui = false
        Theme.dark_mode = false
        App.windows_platform = true
        App.signed_in = true
        App.voice_provider_qwen = true
        App.voice_options_busy = false
        App.translating = false
        App.reference_job_active = false
        App.reference_playback_active = false
        App.reference_busy = false
        App.reference_playable = false
        App.speak_available = true
        App.voice_creation_busy = false
        App.voice_creation_running = false
        App.reference_status_code = 0
        App.reading_script_text = test.script
        App.reference_file_text = ""
        App.reference_detail_text = ""
        App.reference_duration_text = "00:00"
        App.reference_level = 0
        App.reference_page_open = true
        TestHooks.clear_calls()
    }

    // The page alone in a host of the given size, shown and holding the keyboard.
    function hosted(width, height, prepare) {
        reset_app()
        if (prepare)
            prepare()
        const holder = createTemporaryObject(host_component, test.parent,
                                             { width: width, height: height })
        verify(holder)
        waitForRendering(holder)
        tryVerify(() => holder.host.flow.close_button.focused, 5000)
        return holder.host.flow
    }

    function find(item, name) {
        return TestHooks.find(item, name)
    }

    function calls() {
        return Array.from(TestHooks.calls())
    }

    function text_of(flow, name) {
        const item = find(flow, name)
        return item ? item.text : "<missing>"
    }

    // The names of the state rows present, top to bottom.
    function rows_shown(flow) {
        const rows = find(flow, "state_rows")
        if (!rows.visible)
            return []
        return Array.from(rows.children).filter(c => c.visible && c.objectName !== "")
                                        .sort((a, b) => a.y - b.y).map(c => c.objectName)
    }

    // ---- Frame ---------------------------------------------------------------------------

    function test_card_geometry_data() {
        return [
            { tag: "large", w: 1000, h: 700, card: [160, 60, 680, 580] },
            { tag: "small", w: 600, h: 500, card: [24, 24, 552, 452] },
            { tag: "narrow and tall", w: 700, h: 900, card: [24, 160, 652, 580] },
        ]
    }
    function test_card_geometry(data) {
        const flow = hosted(data.w, data.h)
        const at = flow.mapToItem(flow.parent, 0, 0)
        compare([at.x, at.y, flow.width, flow.height], data.card)
        // Header, three equal buttons of the footer row and the full-width continue button.
        compare(flow.close_button.width, 36)
        compare(flow.close_button.mapToItem(flow, 0, 0).x, data.card[2] - 24 - 36)
        const cell = (data.card[2] - 48 - 16) / 3
        for (const b of [flow.choose_button, flow.record_button, flow.preview_button])
            compare(b.width, cell)
        compare(flow.continue_button.width, data.card[2] - 48)
        compare(flow.continue_button.mapToItem(flow, 0, 0).y + 36, data.card[3] - 24)
        compare(flow.preview_button.mapToItem(flow, 0, 0).y + 36 + 12,
                flow.continue_button.mapToItem(flow, 0, 0).y)
    }

    // ---- Texts -------------------------------------------------------------------------

    function test_texts_data() {
        return [
            { tag: "qwen zh", qwen: true, english: false, title: "千问 · 参考音频",
              advice: "推荐录制 10–20 秒", format: "采样率至少 24 kHz",
              copy: "复制朗读文本", close: "返回音色库" },
            { tag: "qwen en", qwen: true, english: true, title: "Qwen · Reference audio",
              advice: "Record 10–20 seconds", format: "encoded Data URI smaller than 10 MB",
              copy: "Copy reading text", close: "Return to voice library" },
            { tag: "doubao zh", qwen: false, english: false, title: "豆包 · 参考音频",
              advice: "推荐录制 14–30 秒", format: "最长 60 秒", copy: "复制朗读文本",
              close: "返回音色库" },
            { tag: "doubao en", qwen: false, english: true, title: "Doubao · Reference audio",
              advice: "Record 14–30 seconds", format: "lasts up to 60 seconds",
              copy: "Copy reading text", close: "Return to voice library" },
        ]
    }
    function test_texts(data) {
        const flow = hosted(1000, 700, () => {
            App.voice_provider_qwen = data.qwen
            App.english_ui = data.english
        })
        compare(text_of(flow, "page_title"), data.title)
        verify(text_of(flow, "recording_advice").startsWith(data.advice))
        verify(text_of(flow, "format_note").indexOf(data.format) >= 0)
        compare(flow.copy_button.text, data.copy)
        compare(flow.close_button.accessible_label, data.close)
        compare(text_of(flow, "reading_text"), test.script)
        // The copy button keeps its caption whole in both languages.
        const label = find(flow.copy_button, "label")
        verify(label.width >= label.implicitWidth, label.text)
        verify(flow.copy_button.width >= 150)
    }

    function test_provider_switch_swaps_only_the_service_texts() {
        const flow = hosted(1000, 700)
        const caption = text_of(flow, "reading_example_caption")
        const note = text_of(flow, "privacy_note")
        App.voice_provider_qwen = false
        compare(text_of(flow, "page_title"), "豆包 · 参考音频")
        verify(text_of(flow, "recording_advice").startsWith("推荐录制 14–30 秒"))
        compare(text_of(flow, "reading_example_caption"), caption)
        compare(text_of(flow, "privacy_note"), note)
    }

    // ---- Buttons by state --------------------------------------------------------------

    function test_buttons_data() {
        // enabled: choose, record, preview, continue
        return [
            { tag: "idle", set: {}, enabled: [true, true, false, true],
              record: "开始录制", preview: "原音试听", go_on: "创建与训练状态" },
            { tag: "no microphone", set: { speak_available: false },
              enabled: [true, false, false, true], record: "开始录制" },
            { tag: "recording", set: { reference_playback_active: true, speak_available: false },
              enabled: [false, true, false, false], record: "停止录制" },
            { tag: "recording over a sample", set: { reference_playback_active: true,
                                                     reference_playable: true },
              enabled: [false, true, false, false], record: "停止录制" },
            { tag: "sample", set: { reference_playable: true },
              enabled: [true, true, true, true], record: "重新录制", preview: "原音试听",
              go_on: "继续创建音色" },
            { tag: "previewing", set: { reference_playable: true, reference_busy: true },
              enabled: [false, false, true, false], preview: "停止试听" },
            { tag: "job", set: { reference_job_active: true, reference_playable: true },
              enabled: [false, false, false, false] },
            { tag: "translating", set: { translating: true, reference_playback_active: true },
              enabled: [false, false, false, false] },
            { tag: "creating", set: { voice_creation_busy: true, reference_playable: true },
              enabled: [true, true, true, false], go_on: "正在请求服务，请稍候…" },
            { tag: "english creating", english: true,
              set: { voice_creation_busy: true, reference_playable: true },
              enabled: [true, true, true, false], go_on: "Contacting the service…" },
            { tag: "english sample", english: true, set: { reference_playable: true },
              enabled: [true, true, true, true], record: "Record again",
              preview: "Preview original", go_on: "Continue to create voice" },
            { tag: "english recording", english: true, set: { reference_playback_active: true },
              enabled: [false, true, false, false], record: "Stop recording",
              go_on: "Creation and training status" },
        ]
    }
    function test_buttons(data) {
        const flow = hosted(1000, 700, () => {
            App.english_ui = !!data.english
            for (const name in data.set)
                App[name] = data.set[name]
        })
        // Whether each can act: a job holds them all back, unavailable rather than disabled.
        const acts = b => b.enabled && b.available
        compare([acts(flow.choose_button), acts(flow.record_button),
                 acts(flow.preview_button), acts(flow.continue_button)], data.enabled)
        for (const b of [flow.choose_button, flow.record_button, flow.preview_button,
                         flow.continue_button])
            compare(b.opacity, b.enabled ? 1 : 0.45)
        compare(flow.close_button.enabled && flow.copy_button.enabled, true)
        if (data.record)
            compare(flow.record_button.text, data.record)
        if (data.preview)
            compare(flow.preview_button.text, data.preview)
        if (data.go_on)
            compare(flow.continue_button.text, data.go_on)
    }

    // ---- What each button does ---------------------------------------------------------

    function test_actions_data() {
        const rows = []
        const buttons = [
            { button: "close_button", effect: "page closed" },
            { button: "copy_button", effect: "copy_text:" + test.script },
            { button: "choose_button", effect: "choose_reference_file" },
            { button: "record_button", effect: "toggle_reference_recording" },
            { button: "preview_button", effect: "play_reference" },
            { button: "continue_button", effect: "creation opened" },
        ]
        for (const b of buttons) {
            for (const how of ["click", "space", "return"])
                rows.push({ tag: b.button + " " + how, button: b.button, how: how,
                            effect: b.effect })
        }
        return rows
    }
    function test_actions(data) {
        const root = opened_root(() => { App.reference_playable = true })
        const flow = find(root.contentItem, "voice_recording_flow")
        TestHooks.clear_calls()
        const button = find(flow, data.button)
        verify(button, data.button)
        if (data.how === "click") {
            mouseClick(button)
        } else {
            button.take_focus()
            keyClick(data.how === "space" ? Qt.Key_Space : Qt.Key_Return)
        }
        if (data.effect === "page closed") {
            compare(App.reference_page_open, false)
            tryVerify(() => calls().indexOf("refresh_reference_state") >= 0, 5000)
        } else if (data.effect === "creation opened") {
            compare(App.voice_creation_running, true)
            compare(App.reference_page_open, true)
            compare(calls(), [])
        } else {
            compare(calls(), [data.effect])
            compare(App.reference_page_open, true)
        }
    }

    // A person unsure the first press took presses again at once: the recording or the preview
    // toggles once (the second press would stop what the first just began), and a press after
    // the double-click interval toggles it again.
    function test_toggle_pressed_twice_toggles_once_data() {
        const rows = []
        for (const toggle of [{ button: "record_button", effect: "toggle_reference_recording" },
                              { button: "preview_button", effect: "play_reference" }]) {
            for (const how of ["click", "space", "return"])
                rows.push({ tag: toggle.button + " " + how, button: toggle.button,
                            effect: toggle.effect, how: how })
        }
        return rows
    }
    function test_toggle_pressed_twice_toggles_once(data) {
        const root = opened_root(() => { App.reference_playable = true })
        const button = find(find(root.contentItem, "voice_recording_flow"), data.button)
        TestHooks.clear_calls()
        const press = () => {
            if (data.how === "click") {
                mouseClick(button)
            } else {
                button.take_focus()
                keyClick(data.how === "space" ? Qt.Key_Space : Qt.Key_Return)
            }
        }
        press()
        press()
        compare(calls(), [data.effect])
        wait(Qt.styleHints.mouseDoubleClickInterval + 50)
        press()
        compare(calls(), [data.effect, data.effect])
    }

    // The button pressed by keyboard keeps the keyboard while the job it began runs (the
    // microphone opening, the file read, the preview starting): a screen reader hears no jump to
    // the page and back, and the next key reaches the same button. Meanwhile it does nothing.
    function test_a_button_keeps_the_keyboard_through_its_job_data() {
        return [
            { tag: "record", button: "record_button", after: { reference_playback_active: true } },
            { tag: "choose", button: "choose_button", after: {} },
            { tag: "preview", button: "preview_button", after: { reference_busy: true } },
        ]
    }
    function test_a_button_keeps_the_keyboard_through_its_job(data) {
        const root = opened_root(() => { App.reference_playable = true })
        const flow = find(root.contentItem, "voice_recording_flow")
        const button = find(flow, data.button)
        button.take_focus()
        keyClick(Qt.Key_Space)
        TestHooks.clear_calls()
        const holders = []
        const watch = () => holders.push(root.activeFocusItem)
        root.activeFocusItemChanged.connect(watch)
        App.reference_job_active = true
        verify(button.focused)
        wait(Qt.styleHints.mouseDoubleClickInterval + 50)
        keyClick(Qt.Key_Space)
        compare(calls(), [])
        for (const name in data.after)
            App[name] = data.after[name]
        App.reference_job_active = false
        root.activeFocusItemChanged.disconnect(watch)
        compare(holders.length, 0)
        verify(button.focused)
    }

    function test_disabled_buttons_do_nothing_data() {
        return [
            { tag: "click", how: "click" },
            { tag: "space", how: "space" },
            { tag: "return", how: "return" },
        ]
    }
    function test_disabled_buttons_do_nothing(data) {
        // Translating: the four action buttons are all disabled.
        const flow = hosted(1000, 700, () => { App.translating = true })
        for (const b of [flow.choose_button, flow.record_button, flow.preview_button,
                         flow.continue_button]) {
            if (data.how === "click") {
                mouseClick(b)
            } else {
                b.take_focus()
                verify(!b.focused)
                keyClick(data.how === "space" ? Qt.Key_Space : Qt.Key_Return)
            }
        }
        compare(calls(), [])
        compare(App.voice_creation_running, false)
        compare(App.reference_page_open, true)
    }

    // ---- Keyboard ----------------------------------------------------------------------

    function test_tab_cycle_data() {
        return [
            { tag: "all enabled forward", set: { reference_playable: true },
              from: "close_button", shift: false,
              path: ["copy_button", "choose_button", "record_button", "preview_button",
                     "continue_button", "close_button"] },
            { tag: "all enabled backward", set: { reference_playable: true },
              from: "close_button", shift: true,
              path: ["continue_button", "preview_button", "record_button", "choose_button",
                     "copy_button", "close_button"] },
            { tag: "idle skips preview", set: {}, from: "record_button", shift: false,
              path: ["continue_button", "close_button"] },
            // A disabled choose is passed over: stop recording is the next stop.
            { tag: "recording", set: { reference_playback_active: true }, from: "copy_button",
              shift: false, path: ["record_button", "close_button"] },
            { tag: "recording backward from record", set: { reference_playback_active: true },
              from: "record_button", shift: true, path: ["copy_button", "close_button"] },
            // While a take plays, stop preview is reached both ways round.
            { tag: "previewing", set: { reference_playable: true, reference_busy: true },
              from: "close_button", shift: false,
              path: ["copy_button", "preview_button", "close_button"] },
            { tag: "previewing backward", set: { reference_playable: true, reference_busy: true },
              from: "close_button", shift: true,
              path: ["preview_button", "copy_button", "close_button"] },
            { tag: "translating backward", set: { translating: true }, from: "close_button",
              shift: true, path: ["copy_button", "close_button"] },
            // A voice being made holds continue back, yet Tab reaches it to hear why.
            { tag: "creating", set: { reference_playable: true, voice_creation_busy: true },
              from: "preview_button", shift: false, path: ["continue_button", "close_button"] },
        ]
    }
    function test_tab_cycle(data) {
        const flow = hosted(1000, 700, () => {
            for (const name in data.set)
                App[name] = data.set[name]
        })
        find(flow, data.from).take_focus()
        for (const name of data.path) {
            keyClick(Qt.Key_Tab, data.shift ? Qt.ShiftModifier : Qt.NoModifier)
            verify(find(flow, name).focused, "expected " + name)
        }
    }

    function test_focused_button_is_recorded() {
        const flow = hosted(1000, 700, () => { App.reference_playable = true })
        compare(flow.focused_button, ReferencePageRules.Close)
        const order = [[flow.copy_button, ReferencePageRules.Copy],
                       [flow.choose_button, ReferencePageRules.Choose],
                       [flow.record_button, ReferencePageRules.Record],
                       [flow.preview_button, ReferencePageRules.Preview],
                       [flow.continue_button, ReferencePageRules.Continue]]
        for (const [button, number] of order) {
            button.take_focus()
            compare(flow.focused_button, number)
        }
        // Losing the keyboard leaves the number as it was.
        flow.close_button.forceActiveFocus()
        test.forceActiveFocus()
        compare(flow.focused_button, ReferencePageRules.Continue)
    }

    // ---- State rows --------------------------------------------------------------------

    function test_state_rows_data() {
        return [
            { tag: "idle", set: {}, rows: [] },
            { tag: "no microphone", set: { speak_available: false },
              rows: ["microphone_hint_row"],
              texts: { microphone_hint: "请在音频设置中选择可用的物理麦克风，也可直接选择 WAV 文件。" } },
            { tag: "job and recording", set: { reference_job_active: true,
                                               reference_playback_active: true,
                                               reference_duration_text: "00:07" },
              rows: ["processing_row", "recording_row"],
              texts: { processing_text: "正在处理参考音频…", recording_text: "正在录制 · 00:07" } },
            { tag: "english recording, empty duration", english: true,
              set: { reference_playback_active: true, reference_duration_text: "" },
              rows: ["recording_row"], texts: { recording_text: "Recording · " } },
            { tag: "recorded sample with a status", set: { reference_playable: true,
                                                           reference_status_code: 5,
                                                           reference_detail_text: "4.35 s · 24000 Hz · PCM16 mono" },
              rows: ["sample_row", "status_row"],
              texts: { sample_title: "录制的音频", sample_detail: "4.35 s · 24000 Hz · PCM16 mono",
                       status_message: "音频没有声音，请重新录制或选择文件" } },
            { tag: "english chosen file", english: true,
              set: { reference_playable: true, reference_file_text: "mine.wav" },
              rows: ["sample_row"], texts: { sample_title: "mine.wav" } },
            { tag: "english fallback title", english: true, set: { reference_playable: true },
              rows: ["sample_row"], texts: { sample_title: "Recorded audio" } },
            { tag: "hint and sample", set: { speak_available: false, reference_playable: true },
              rows: ["microphone_hint_row", "sample_row"] },
            { tag: "code 9 english", english: true, set: { reference_status_code: 9 },
              rows: ["status_row"],
              texts: { status_message: "Unable to open the selected microphone. Check audio settings" } },
            { tag: "code 14", set: { reference_status_code: 14 }, rows: ["status_row"],
              texts: { status_message: "千问音频编码后的 Data URI 必须小于 10 MB" } },
            { tag: "code 15 has an empty row", set: { reference_status_code: 15 },
              rows: ["status_row"], texts: { status_message: "" } },
            { tag: "negative code", set: { reference_status_code: -1 }, rows: [] },
        ]
    }
    function test_state_rows(data) {
        const flow = hosted(1000, 700, () => {
            App.english_ui = !!data.english
            for (const name in data.set)
                App[name] = data.set[name]
        })
        compare(rows_shown(flow), data.rows)
        for (const name in (data.texts || {}))
            compare(text_of(flow, name), data.texts[name])
        // Present rows stand 12 px apart between the body and the footer, with no gaps left
        // for the absent ones.
        const body = find(flow, "body")
        const rows = find(flow, "state_rows")
        const footer = find(flow, "action_row")
        const body_end = body.mapToItem(flow, 0, body.height).y
        if (data.rows.length === 0) {
            compare(footer.mapToItem(flow, 0, 0).y, body_end + 12)
        } else {
            compare(rows.mapToItem(flow, 0, 0).y, body_end + 12)
            compare(footer.mapToItem(flow, 0, 0).y, rows.mapToItem(flow, 0, rows.height).y + 12)
        }
    }

    function test_level_bar_data() {
        return [
            { tag: "silent", level: 0, x: 60, w: 0 },
            { tag: "half", level: 0.5, x: 30, w: 60 },
            { tag: "over full", level: 1.2, x: 0, w: 120 },
            { tag: "negative", level: -0.3, x: 60, w: 0 },
        ]
    }
    function test_level_bar(data) {
        const flow = hosted(1000, 700, () => {
            App.reference_playback_active = true
            App.reference_level = data.level
        })
        const track = find(flow, "level_track")
        const fill = find(flow, "level_fill")
        compare(track.width, 120)
        compare(track.mapToItem(flow, 120, 0).x, flow.width - 24)
        compare([fill.x, fill.width], [data.x, data.w])
    }

    function test_rows_follow_the_theme() {
        const flow = hosted(1000, 700, () => {
            App.speak_available = false
            App.reference_playback_active = true
            App.reference_level = 0.5
            App.reference_status_code = 3
        })
        const pairs = [["microphone_hint", "color", "#6b6b6b", "#a1a1a1"],
                       ["recording_text", "color", "#111111", "#ececec"],
                       ["level_track", "color", "#e5e5e5", "#363636"],
                       ["level_fill", "color", "#2f6feb", "#5a8cf0"],
                       ["status_message", "color", "#dc2626", "#f06363"]]
        for (const dark of [false, true]) {
            Theme.dark_mode = dark
            for (const [name, property, light, darkColour] of pairs)
                verify(Qt.colorEqual(find(flow, name)[property], dark ? darkColour : light),
                       name + (dark ? " dark" : " light"))
        }
    }

    // ---- Body scroll bar ---------------------------------------------------------------

    function test_body_scroll_bar_data() {
        return [
            { tag: "fits", h: 900, ready: true, bar: false },
            { tag: "overflows", h: 420, ready: true, bar: true },
            { tag: "overflows before the window is ready", h: 420, ready: false, bar: false },
        ]
    }
    function test_body_scroll_bar(data) {
        const flow = hosted(1000, data.h, () => { App.windows_platform = data.ready })
        compare(flow.content_overflows, data.h < 900)
        const bar = find(flow, "overlay_bar")
        compare(bar !== null, data.bar)
        if (bar) {
            const body = find(flow, "body")
            compare(bar.mapToItem(body, 0, 0).x, body.width - 15)
            compare(bar.height, body.height)
            // The bar scrolls the body and follows it.
            flow.flickable.contentY = 30
            compare(bar.value, -30)
        }
    }

    // ---- On the window -----------------------------------------------------------------

    function opened_root(prepare) {
        reset_app()
        App.reference_page_open = false
        if (prepare)
            prepare()
        const root = createTemporaryObject(root_component, test)
        verify(root)
        root.requestActivate()
        tryVerify(() => root.active, 5000)
        App.reference_page_open = true
        tryVerify(() => find(root.contentItem, "voice_recording_flow") !== null, 5000)
        const flow = find(root.contentItem, "voice_recording_flow")
        waitForRendering(root.contentItem, 5000)
        tryVerify(() => flow.close_button.focused, 5000)
        return root
    }

    function test_backdrop_closes_and_card_does_not() {
        const root = opened_root()
        const flow = find(root.contentItem, "voice_recording_flow")
        mouseClick(flow, 10, flow.height / 2)                // the card's padding
        mouseClick(find(flow, "reading_text"))                // a text
        mouseClick(flow.preview_button)                       // a disabled button
        compare(App.reference_page_open, true)
        mouseClick(root.contentItem, 20, root.height - 20)    // the dimmed backdrop
        compare(App.reference_page_open, false)
        tryVerify(() => find(root.contentItem, "voice_recording_flow") === null, 5000)
        tryVerify(() => calls().indexOf("refresh_reference_state") >= 0, 5000)
    }

    function test_voice_pages_gate_hides_a_doubao_page() {
        const root = opened_root()
        App.voice_provider_qwen = false
        tryVerify(() => find(root.contentItem, "voice_recording_flow") === null, 5000)
        App.voice_options_busy = true
        tryVerify(() => find(root.contentItem, "voice_recording_flow") !== null, 5000)
        compare(text_of(find(root.contentItem, "voice_recording_flow"), "page_title"),
                "豆包 · 参考音频")
    }

    // Also while the voice is still being made: the button holds the keyboard, says the service
    // is being contacted and takes no press, and it keeps the keyboard when the voice is made.
    function test_keyboard_returns_to_continue_after_the_creation_form_data() {
        return [
            { tag: "nothing running", busy: false, heard: "继续创建音色" },
            { tag: "voice being made", busy: true, heard: "正在请求服务，请稍候…" },
            { tag: "english voice being made", busy: true, english: true,
              heard: "Contacting the service…" },
        ]
    }
    function test_keyboard_returns_to_continue_after_the_creation_form(data) {
        const root = opened_root(() => {
            App.english_ui = !!data.english
            App.reference_playable = true
        })
        const flow = find(root.contentItem, "voice_recording_flow")
        flow.continue_button.take_focus()
        keyClick(Qt.Key_Space)
        compare(App.voice_creation_running, true)
        flow.choose_button.take_focus()
        App.voice_creation_busy = data.busy
        App.voice_creation_running = false
        tryVerify(() => flow.continue_button.focused, 5000)
        const keys = flow.continue_button.keys_item
        compare(keys.Accessible.name, data.heard)
        compare(root.activeFocusItem, keys)
        TestHooks.clear_calls()
        wait(Qt.styleHints.mouseDoubleClickInterval + 50)
        keyClick(Qt.Key_Space)
        compare(App.voice_creation_running, !data.busy)
        if (!data.busy)
            return
        compare(calls(), [])
        App.voice_creation_busy = false
        verify(flow.continue_button.focused)
        compare(keys.Accessible.name, data.english ? "Continue to create voice" : "继续创建音色")
    }
}
