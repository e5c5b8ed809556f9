import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui
import "placement.js" as Placement

// The audio devices page of the settings over the real window root, at the size the settings
// window gives its pages: which blocks it holds in each state of the window, what its device
// rows, copy rows, Hi-Fi Cable card, cable test row, install row, volume slider and voice
// buttons do from the pointer and the keys, their texts in both languages and its scroll bar.
TestCase {
    id: test
    name: "SettingsDevices"
    when: windowShown

    readonly property real page_width: 578
    readonly property real page_height: 2000

    Component {
        id: root_component
        AppWindowRoot {
            width: 1280
            height: 880
            visible: true
        }
    }

    Component {
        id: page_component
        AudioDevicesPage {}
    }
    Component {
        id: voice_lines_component
        VoiceChoiceLines {
            width: 400
        }
    }

    // No test of the page may leave a binding going round: a loop leaves a row's size to the
    // order Qt happens to evaluate it in.
    function init() {
        failOnWarning(/Binding loop detected/)
    }

    function reset_app() {
        TestHooks.select_language("")
        App.english_ui = false
        Theme.dark_mode = false
        App.windows_platform = true
        App.initial_loading = false
        App.signed_in = true
        App.translating = false
        App.venue_running = false
        App.audio_preparing = false
        App.audio_refreshing = false
        App.settings_visible = true
        App.settings_tab = SettingsTab.AudioDevices
        App.set_microphone_options(["关闭", "USB Mic"])
        App.microphone_index = 1
        App.microphone_level = 0.5
        App.set_output_options(["Speakers", "USB Headset"])
        App.output_index = 1
        App.set_source_options(["会议应用", "系统声音"])
        App.source_index = 1
        App.output_volume = 80
        App.virtual_devices_missing = false
        App.audio_server_away = false
        App.virtual_mic_not_installed = false
        App.virtual_mic_status_text = "已就绪"
        App.virtual_mic_detail = ""
        App.virtual_mic_name = "CABLE Output"
        App.meeting_bus_name = "Hi-Fi Cable Input"
        App.meeting_bus_missing = false
        App.meeting_bus_verified = false
        App.meeting_bus_status_text = "待就绪"
        App.virtual_devices_detail = "检测到两条线路"
        App.catalog_error_text = ""
        App.catalog_refresh_requested = false
        App.source_is_meeting_bus = false
        App.installing_virtual_devices = false
        App.audio_setup_open = false
        App.voice_options_busy = false
        App.voice_manager_busy = false
        App.voice_provider_qwen = false
        App.voice_settings_notice = ""
        App.voice_settings_notice_kind = VoiceNotice.Clear
        TestHooks.clear_calls()
    }

    // The window root with the page laid over it at (0, 0).
    function fresh(prepare, height) {
        reset_app()
        if (prepare)
            prepare()
        const root = createTemporaryObject(root_component, test)
        verify(root)
        root.requestActivate()
        tryVerify(() => root.active, 5000)
        const page = page_component.createObject(root.contentItem, {
            root_state: root.root_state, width: page_width, height: height || page_height })
        verify(page)
        page.z = 100
        waitForRendering(root.contentItem, 5000)
        return { root: root, page: page }
    }

    function find(item, name) {
        return TestHooks.find(item, name)
    }

    // The calls the window made, but for its notes that a source picker opened or closed (the
    // device dialog's tests follow those).
    function calls() {
        return Array.from(TestHooks.calls()).filter(call => !call.startsWith("source_picker_shown"))
    }

    function text_of(page, name) {
        const item = find(page, name)
        return item ? item.text : undefined
    }

    // Activates a button-like item by a click on it, or by Space or Return once it holds the
    // keyboard.
    function activate(item, how) {
        if (how === "click") {
            mouseClick(item)
            return
        }
        const keys = find(item, "keys")
        keys.forceActiveFocus(Qt.TabFocusReason)
        keyClick(how === "space" ? Qt.Key_Space : Qt.Key_Return)
    }

    // ---- Blocks by window state -----------------------------------------------------------

    readonly property var all_blocks: [
        "speaker_volume_slot", "source_slot", "fixed_route_slot", "cable_mic_card",
        "cable_mic_detail", "own_mic_card", "own_bus_card", "install_button",
        "donationware_note", "hifi_status_card", "catalog_error", "cable_test_button",
        "use_hifi_cable_button", "doubao_manager_button", "voice_notice"
    ]

    function test_blocks_by_state_data() {
        const cable = ["speaker_volume_slot", "source_slot", "cable_mic_card", "donationware_note",
                       "hifi_status_card"]
        return [
            { tag: "cable set-up", set: {}, blocks: cable },
            { tag: "detail and ready bus",
              set: { virtual_mic_detail: "CABLE 已连接", meeting_bus_verified: true },
              blocks: cable.concat(["cable_mic_detail", "cable_test_button", "use_hifi_cable_button"]) },
            { tag: "bus is the source", set: { meeting_bus_verified: true, source_is_meeting_bus: true },
              blocks: cable.concat(["cable_test_button"]) },
            { tag: "cable mic missing", set: { virtual_devices_missing: true, virtual_mic_not_installed: true,
                                               catalog_error_text: "pa_context_connect: refused" },
              blocks: cable.concat(["install_button", "catalog_error"]) },
            // What the audio server does not list while it is away comes back with it.
            { tag: "cable mic unlisted while the audio server is away",
              set: { virtual_devices_missing: true, virtual_mic_not_installed: true,
                     audio_server_away: true },
              blocks: cable },
            { tag: "bus missing only", set: { virtual_devices_missing: true }, blocks: cable },
            { tag: "own devices", set: { windows_platform: false, virtual_devices_missing: true },
              blocks: ["source_slot", "own_mic_card", "own_bus_card", "install_button"] },
            { tag: "loading", set: { windows_platform: false, initial_loading: true },
              blocks: ["fixed_route_slot", "own_mic_card", "own_bus_card"] },
            { tag: "voice blocks", set: { voice_options_busy: true, voice_settings_notice_kind: VoiceNotice.VoiceUnavailable },
              blocks: cable.concat(["doubao_manager_button", "voice_notice"]) },
        ]
    }

    function test_blocks_by_state(data) {
        const t = fresh(() => {
            for (const key in data.set)
                App[key] = data.set[key]
        })
        for (const name of all_blocks) {
            const item = find(t.page, name)
            compare(item !== null && item.visible, data.blocks.includes(name), name)
        }
    }

    // The blocks follow the window while the page stands, and the column closes up.
    function test_blocks_come_and_go() {
        const t = fresh()
        const note = find(t.page, "donationware_note")
        const y_before = note.mapToItem(t.page, 0, 0).y
        App.virtual_mic_detail = "CABLE 已连接"
        tryVerify(() => find(t.page, "cable_mic_detail") !== null)
        const detail = find(t.page, "cable_mic_detail")
        tryCompare(note, "y", note.y)
        tryVerify(() => note.mapToItem(t.page, 0, 0).y === y_before + detail.height)
        App.virtual_mic_detail = ""
        tryVerify(() => find(t.page, "cable_mic_detail") === null)
        tryVerify(() => note.mapToItem(t.page, 0, 0).y === y_before)
        App.windows_platform = false
        tryVerify(() => find(t.page, "own_bus_card") !== null && find(t.page, "hifi_status_card") === null)
    }

    // ---- Texts ----------------------------------------------------------------------------

    function test_texts_data() {
        return [
            { tag: "zh", en: false, names: {
                  microphone_row: "我的麦克风", speaker_row: "我的扬声器", source_row: "对方音频来源",
                  meeting_mic_row: "会议麦克风", meeting_speaker_row: "会议扬声器",
                  hifi_setup_button: "查看配置引导", hifi_detect_button: "重新检测",
                  cable_test_button: "会议已停止，检测双线路", use_hifi_cable_button: "使用 VelsorMeetingBus",
                  qwen_manager_button: "管理千问克隆音色" },
              donation: "VelsorVirtualMic 与 VelsorMeetingBus 是 Velsor 自带的安装程序在音频服务器中创建的虚拟线缆，无需另外下载或购买许可证。" },
            { tag: "en", en: true, names: {
                  microphone_row: "My microphone", speaker_row: "My speakers", source_row: "Other-side audio source",
                  meeting_mic_row: "Meeting microphone", meeting_speaker_row: "Meeting speaker",
                  hifi_setup_button: "Setup guide", hifi_detect_button: "Detect again",
                  cable_test_button: "Meeting stopped \u00b7 test cables", use_hifi_cable_button: "Use VelsorMeetingBus",
                  qwen_manager_button: "Manage Qwen cloned voices" },
              donation: "VelsorVirtualMic and VelsorMeetingBus are virtual cables that Velsor's own installer creates on the audio server; nothing else needs to be downloaded or licensed." },
        ]
    }

    function test_texts(data) {
        const t = fresh(() => {
            App.english_ui = data.en
            App.meeting_bus_verified = true
        })
        for (const name in data.names)
            compare(find(t.page, name).title !== undefined ? find(t.page, name).title
                                                           : find(t.page, name).text, data.names[name], name)
        compare(text_of(t.page, "donationware_note"), data.donation)
        // The device names are never translated: on this system they are the program's own
        // cables' names, the same in both languages.
        compare(find(t.page, "cable_mic_card").device_name, "VelsorVirtualMic")
        compare(find(t.page, "hifi_status_card").device_name, "VelsorMeetingBus")
    }

    // ---- Device rows ------------------------------------------------------------------------

    function test_device_rows_open_the_sheet_data() {
        const rows = [
            { row: "microphone_row", input: true, output_row: false, selected: 1 },
            { row: "speaker_row", input: false, output_row: true, selected: 1 },
            { row: "source_row", input: false, output_row: false, selected: 1 },
        ]
        const cases = []
        for (const r of rows) {
            for (const how of ["click", "space", "return"])
                cases.push(Object.assign({ tag: r.row + " " + how, how: how }, r))
        }
        return cases
    }

    function test_device_rows_open_the_sheet(data) {
        const t = fresh()
        const row = find(t.page, data.row)
        activate(row.picker_box, data.how)
        const s = t.root.root_state
        compare(calls(), ["refresh_audio_devices"])
        compare(s.device_sheet_open, true)
        compare(s.device_sheet_shown, false)
        compare(s.device_sheet_input, data.input)
        compare(s.device_sheet_output_row, data.output_row)
        compare(s.device_sheet_selection, data.selected)
        tryVerify(() => find(t.root.contentItem, "layer:device_select_sheet").item !== null)
    }

    // The microphone list open while its devices change under it, as the program's lists change:
    // rows named by their devices' keys, inserted and removed where they stand.
    function test_keyboard_row_returns_to_its_device_data() {
        const all = { rows: ["关闭", "Null A", "Null B", "USB Mic", "Null C"],
                      keys: ["off", "a", "b", "usb", "c"] }
        const unplugged = { rows: ["关闭", "Null A", "Null B", "Null C"], keys: ["off", "a", "b", "c"] }
        const none = { rows: ["关闭"], keys: ["off"] }
        return [
            { tag: "pulled out and plugged in again", gone: unplugged, stand_in: 3, moved_to: -1, back: 3 },
            { tag: "every device gone while the audio server restarts", gone: none, stand_in: 0,
              moved_to: -1, back: 3 },
            // The person chose where the keyboard is since: the device coming back leaves it.
            { tag: "the keyboard moved meanwhile", gone: unplugged, stand_in: 3, moved_to: 1, back: 1 },
        ].map(c => Object.assign({ all: all }, c))
    }

    function test_keyboard_row_returns_to_its_device(data) {
        const t = fresh(() => {
            TestHooks.set_keyed_rows(App.microphone_options, data.all.rows, data.all.keys)
            App.microphone_index = 3
        })
        activate(find(t.page, "microphone_row").picker_box, "space")
        const s = t.root.root_state
        compare(s.device_sheet_open, true)
        compare(s.device_sheet_selection, 3)
        TestHooks.set_keyed_rows(App.microphone_options, data.gone.rows, data.gone.keys)
        compare(s.device_sheet_selection, data.stand_in)
        if (data.moved_to >= 0)
            s.device_sheet_selection = data.moved_to
        TestHooks.set_keyed_rows(App.microphone_options, data.all.rows, data.all.keys)
        compare(s.device_sheet_selection, data.back)
    }

    function test_device_row_values_data() {
        return [
            { tag: "chosen", options: ["关闭", "USB Mic"], index: 1, value: "USB Mic", translating: true, active: true },
            // No microphone: the bars rest even while translating.
            { tag: "off", options: ["关闭", "USB Mic"], index: 0, value: "关闭", translating: true, active: false },
            { tag: "past the end", options: ["关闭"], index: 3, value: "", translating: false, active: false },
            { tag: "empty list", options: [], index: 0, value: "", translating: true, active: false },
        ]
    }

    function test_device_row_values(data) {
        const t = fresh(() => {
            App.set_microphone_options(data.options)
            App.microphone_index = data.index
            App.translating = data.translating
        })
        const row = find(t.page, "microphone_row")
        compare(find(row, "value").text, data.value)
        compare(find(row.picker_box, "keys").Accessible.name, "我的麦克风: " + data.value)
        compare(find(row, "level_meter").active, data.active)
        // The meter takes 39 px of the text column.
        compare(find(row, "title").width, page_width - 56 - 276 - 39)
        compare(find(find(t.page, "speaker_row"), "title").width, page_width - 56 - 276)
        verify(find(find(t.page, "speaker_row"), "level_meter") === null)
    }

    // ---- Device name rows ------------------------------------------------------------------

    function test_copy_rows_data() {
        return [
            { tag: "mic click", row: "meeting_mic_row", how: "click", call: "copy_text:VelsorVirtualMic" },
            { tag: "mic space", row: "meeting_mic_row", how: "space", call: "copy_text:VelsorVirtualMic" },
            { tag: "speaker return", row: "meeting_speaker_row", how: "return", call: "copy_text:VelsorMeetingBus" },
        ]
    }

    function test_copy_rows(data) {
        const t = fresh(() => {
            App.windows_platform = false
            App.virtual_mic_name = "VelsorVirtualMic"
            App.meeting_bus_name = "VelsorMeetingBus"
        })
        const row = find(t.page, data.row)
        compare(row.title, data.row === "meeting_mic_row" ? "麦克风" : "扬声器")
        activate(row.copy_button, data.how)
        compare(calls(), [data.call])
        // What is copied is the name at the moment of the press.
        TestHooks.clear_calls()
        App.virtual_mic_name = "Renamed Mic"
        App.meeting_bus_name = "Renamed Bus"
        mouseClick(Placement.placed(test, row.copy_button))
        compare(calls(), [data.row === "meeting_mic_row" ? "copy_text:Renamed Mic" : "copy_text:Renamed Bus"])
        // Other keys pass on.
        find(row.copy_button, "keys").forceActiveFocus(Qt.TabFocusReason)
        TestHooks.clear_calls()
        keyClick(Qt.Key_A)
        compare(calls(), [])
    }

    function test_name_row_geometry_data() {
        return [{ tag: "zh", en: false, caption: "复制" }, { tag: "en", en: true, caption: "Copy" }]
    }

    function test_name_row_geometry(data) {
        const t = fresh(() => {
            App.windows_platform = false
            App.english_ui = data.en
        })
        const mic = find(t.page, "meeting_mic_row")
        const speaker = find(t.page, "meeting_speaker_row")
        compare(mic.height, 55)
        compare(speaker.height, 54)
        compare(find(speaker, "divider").visible, false)
        const button = mic.copy_button
        compare(button.text, data.caption)
        const at = button.mapToItem(mic, 0, 0)
        compare(at.x, mic.width - button.width)
        compare(at.y, 12)
        // The name ends 16 px before the button.
        const name = find(mic, "device_name")
        compare(name.x + name.width, at.x - 16)
        // With the window ready the rows lose their button and the name reaches the edge.
        App.windows_platform = true
        tryVerify(() => mic.copy_button === null)
        tryCompare(name, "x", mic.width - name.width)
        compare(mic.title, data.en ? "Meeting microphone" : "会议麦克风")
    }

    // A name too long for its room wraps onto more lines and the row grows: the whole name
    // can be read, nothing is cut, and it stays clear of the title.
    function test_a_long_device_name_wraps_and_the_row_grows() {
        const t = fresh(() => {
            App.windows_platform = true
            App.virtual_mic_name = "Velsor Virtual Microphone Remapped Source (Hi-Fi Cable) Output Two"
        })
        const mic = find(t.page, "meeting_mic_row")
        const name = find(mic, "device_name")
        const title = find(mic, "title")
        verify(!find(name, "text").truncated)
        verify(find(name, "text").lineCount >= 2)
        verify(mic.height > 55)
        verify(name.x >= title.x + title.width + 16 - 0.5)
        compare(name.x + name.width, mic.width)
        verify(name.y >= 0 && name.y + name.height <= mic.content_height)
    }

    // A device row's divider lies on the whole pixel row at its foot, also where the row stands
    // half a pixel off the whole ones below a heading (the microphone's): drawn across two pixel
    // rows, it was wiped out by repaints of what lies beneath while a meeting ran.
    function test_device_row_dividers_lie_on_whole_pixels_data() {
        return [
            { tag: "microphone", row: "microphone_row" },
            { tag: "speakers", row: "speaker_row" },
            { tag: "other-side audio", row: "source_row" },
        ]
    }
    function test_device_row_dividers_lie_on_whole_pixels(data) {
        const t = fresh(() => { App.translating = true })
        const row = find(t.page, data.row)
        const line = find(row, "divider").line
        const foot = row.mapToItem(null, 0, row.height).y
        tryVerify(() => line.mapToItem(null, 0, 0).y === Math.round(foot - 1), 2000,
                  data.row + " at " + row.y + ": its line at " + line.mapToItem(null, 0, 0).y)
        compare(line.height, 1)
    }

    // ---- Hi-Fi Cable card ------------------------------------------------------------------

    function test_hifi_buttons_data() {
        return [
            { tag: "installed idle", set: {}, setup: "查看配置引导", detect: "重新检测", enabled: true },
            { tag: "missing", set: { meeting_bus_missing: true }, setup: "安装 VelsorMeetingBus",
              detect: "重新检测", enabled: true },
            { tag: "refreshing en", set: { audio_refreshing: true, english_ui: true }, setup: "Setup guide",
              detect: "Detecting\u2026", enabled: false },
            { tag: "preparing", set: { audio_preparing: true }, setup: "查看配置引导", detect: "重新检测",
              enabled: false },
        ]
    }

    function test_hifi_buttons(data) {
        const t = fresh(() => {
            for (const key in data.set)
                App[key] = data.set[key]
            App.catalog_error_text = "枚举失败"
        })
        const setup = find(t.page, "hifi_setup_button")
        const detect = find(t.page, "hifi_detect_button")
        compare(setup.text, data.setup)
        compare(detect.text, data.detect)
        compare(detect.available, data.enabled)
        compare(detect.opacity, data.enabled ? 1 : 0.45)
        // Two halves 8 px apart.
        compare(setup.width, (page_width - 56 - 8) / 2)
        compare(detect.x, (page_width - 56 + 8) / 2)

        mouseClick(detect)
        compare(calls(), data.enabled ? ["refresh_audio_devices"] : [])
        compare(App.catalog_error_text, data.enabled ? "" : "枚举失败")
        compare(App.catalog_refresh_requested, data.enabled)
        // Space on the held button is swallowed without effect.
        find(detect, "keys").forceActiveFocus(Qt.TabFocusReason)
        TestHooks.clear_calls()
        keyClick(Qt.Key_Space)
        compare(calls().length, data.enabled ? 1 : 0)

        // The set-up guide opens at step 2 whatever runs.
        activate(setup, "return")
        compare(App.audio_setup_open, true)
        compare(App.audio_setup_step, 2)
    }

    // Detect again pressed by keyboard keeps the keyboard while the detection it asked for
    // runs, and while audio is prepared: a screen reader hears it as detecting, or why it
    // waits, and it is there to press again once the work is over.
    function test_detect_again_keeps_the_keyboard_while_held_data() {
        return [
            { tag: "detecting", flag: "audio_refreshing", name: "Detecting\u2026", reason: "" },
            { tag: "preparing", flag: "audio_preparing", name: "Detect again",
              reason: "Preparing audio\u2026" },
        ]
    }
    function test_detect_again_keeps_the_keyboard_while_held(data) {
        const t = fresh(() => { App.english_ui = true })
        const keys = find(find(t.page, "hifi_detect_button"), "keys")
        keys.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Space)
        compare(calls(), ["refresh_audio_devices"])
        App[data.flag] = true
        verify(keys.activeFocus, "the button keeps the keyboard while it is held")
        compare(keys.Accessible.name, data.name)
        compare(keys.Accessible.description, data.reason)
        App[data.flag] = false
        verify(keys.activeFocus, "and after")
        compare(keys.Accessible.name, "Detect again")
        TestHooks.clear_calls()
        keyClick(Qt.Key_Space)
        compare(calls(), ["refresh_audio_devices"])
    }

    // The first button's window rectangle is the set-up guide's step 2 target.
    function test_hifi_setup_button_is_the_guides_target() {
        const t = fresh()
        const setup = find(t.page, "hifi_setup_button")
        const s = t.root.root_state
        const p = setup.mapToItem(null, 0, 0)
        tryCompare(s.target_rect_x, "2", p.x)
        compare(s.target_rect_y[2], p.y)
        compare(s.target_rect_width[2], setup.width)
        compare(s.target_rect_height[2], 30)
        t.page.flickable.contentY = 200
        tryVerify(() => s.target_rect_y[2] === p.y - 200)
    }

    // ---- Cable test row -----------------------------------------------------------------

    function test_cable_test_row_data() {
        const cases = []
        for (const how of ["click", "space", "return"]) {
            cases.push({ tag: "idle " + how, how: how, set: {}, enabled: true,
                         label: "会议已停止，检测双线路" })
        }
        // A running test holds the button under the keyboard; a session takes it out of reach.
        cases.push({ tag: "testing", how: "space", set: { audio_preparing: true }, enabled: false,
                     held: true, label: "检测中\u2026" })
        cases.push({ tag: "testing en", how: "click", set: { audio_preparing: true, english_ui: true },
                     enabled: false, held: true, label: "Testing\u2026" })
        // Held by a session, it says which session holds it, not that the meeting has stopped.
        cases.push({ tag: "translating", how: "return", set: { translating: true }, enabled: false,
                     label: "翻译中不能检测双线路，请先停止翻译" })
        cases.push({ tag: "translating en", how: "space",
                     set: { translating: true, english_ui: true }, enabled: false,
                     label: "Stop translation before testing cables" })
        cases.push({ tag: "venue", how: "click", set: { venue_running: true }, enabled: false,
                     label: "会场口译中，停止后才能检测双线路" })
        cases.push({ tag: "venue en", how: "click", set: { venue_running: true, english_ui: true },
                     enabled: false, label: "Stop the venue session to test cables" })
        return cases
    }

    function test_cable_test_row(data) {
        const t = fresh(() => {
            App.meeting_bus_verified = true
            for (const key in data.set)
                App[key] = data.set[key]
        })
        const test_button = find(t.page, "cable_test_button")
        const use_button = find(t.page, "use_hifi_cable_button")
        compare(test_button.text, data.label)
        // Beside the other button, each label still fits its half of the row.
        const caption = find(test_button, "caption")
        verify(caption.implicitWidth <= caption.width, caption.implicitWidth + " > " + caption.width)
        compare(test_button.available, data.enabled)
        compare(test_button.enabled, data.enabled || data.held === true)
        compare(test_button.opacity, data.enabled ? 1 : 0.45)
        compare(use_button.enabled, data.enabled)
        compare(use_button.opacity, data.enabled ? 1 : 0.45)
        activate(test_button, data.how)
        activate(use_button, data.how)
        compare(calls(), data.enabled ? ["recheck_virtual_devices", "select_meeting_bus_source"] : [])
    }

    // The cable test pressed by keyboard keeps the keyboard while it runs, heard as testing,
    // and is there to press again once it is over.
    function test_the_cable_test_keeps_the_keyboard_while_it_runs() {
        const t = fresh(() => {
            App.meeting_bus_verified = true
            App.english_ui = true
        })
        const keys = find(find(t.page, "cable_test_button"), "keys")
        keys.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Space)
        compare(calls(), ["recheck_virtual_devices"])
        App.audio_preparing = true
        verify(keys.activeFocus, "the button keeps the keyboard while the test runs")
        compare(keys.Accessible.name, "Testing\u2026")
        TestHooks.clear_calls()
        keyClick(Qt.Key_Space)
        compare(calls(), [], "a press while it runs asks for nothing")
        App.audio_preparing = false
        verify(keys.activeFocus, "and after")
        keyClick(Qt.Key_Space)
        compare(calls(), ["recheck_virtual_devices"])
    }

    function test_cable_test_row_widths() {
        const t = fresh(() => App.meeting_bus_verified = true)
        const row_width = page_width - 56
        const test_button = find(t.page, "cable_test_button")
        tryCompare(test_button, "width", (row_width - 8) / 2)
        compare(find(t.page, "use_hifi_cable_button").parent.x, (row_width + 8) / 2)
        App.source_is_meeting_bus = true
        tryCompare(test_button, "width", row_width)
        verify(find(t.page, "use_hifi_cable_button") === null)
        App.meeting_bus_verified = false
        tryVerify(() => find(t.page, "cable_test_button") === null)
    }

    // ---- Install row --------------------------------------------------------------------

    function test_install_row_data() {
        return [
            { tag: "zh click", en: false, how: "click", width: 130, label: "安装虚拟声卡" },
            { tag: "en space", en: true, how: "space", width: 182, label: "Install virtual devices" },
            { tag: "zh return", en: false, how: "return", width: 130, label: "安装虚拟声卡" },
        ]
    }

    function test_install_row(data) {
        const t = fresh(() => {
            App.english_ui = data.en
            App.virtual_devices_missing = true
            App.virtual_mic_not_installed = true
        })
        const button = find(t.page, "install_button")
        compare(button.width, data.width)
        compare(button.text, data.label)
        compare(button.parent.height, 42)
        activate(button, data.how)
        compare(App.installing_virtual_devices, true)
        compare(calls(), [])
    }

    // ---- Speaker volume ------------------------------------------------------------------

    function test_speaker_volume_data() {
        return [
            { tag: "zh 80", en: false, volume: 80, text: "80%", title: "扬声器音量" },
            { tag: "zh muted", en: false, volume: 0, text: "静音", title: "扬声器音量" },
            { tag: "en muted", en: true, volume: 0, text: "Muted", title: "Speaker volume" },
            { tag: "en full", en: true, volume: 100, text: "100%", title: "Speaker volume" },
        ]
    }

    function test_speaker_volume(data) {
        const t = fresh(() => {
            App.english_ui = data.en
            App.output_volume = data.volume
        })
        const slot = find(t.page, "speaker_volume_slot")
        compare(text_of(slot, "value_text"), data.text)
        compare(text_of(slot, "title"), data.title)
        const slider = find(slot, "volume_slider")
        compare(slider.value, data.volume)
        // Each keyboard step writes the window's value and reports it once.
        slider.forceActiveFocus()
        keyClick(data.volume === 100 ? Qt.Key_Left : Qt.Key_Right)
        const moved = data.volume === 100 ? 99 : data.volume + 1
        compare(App.output_volume, moved)
        compare(calls(), ["output_volume_changed:" + moved])
        // A value set elsewhere moves the slider.
        App.output_volume = 42
        compare(slider.value, 42)
    }

    // ---- Voice section ---------------------------------------------------------------------

    function test_voice_buttons_data() {
        return [
            { tag: "qwen click", name: "qwen_manager_button", how: "click", qwen: true, call: "voice_query_requested:false" },
            { tag: "qwen space", name: "qwen_manager_button", how: "space", qwen: true, call: "voice_query_requested:false" },
            { tag: "doubao return", name: "doubao_manager_button", how: "return", qwen: false, call: "voice_query_requested:false" },
        ]
    }

    property bool opened_turn_over: false
    function test_voice_buttons(data) {
        const t = fresh(() => {
            App.voice_options_busy = true
            App.voice_provider_qwen = !data.qwen
        })
        t.root.root_state.voice_picker_open = true
        // The picker takes the keyboard once the change that opened it is over; the person then
        // goes to the button (a key pressed before that goes to the picker, as a key of the burst
        // that opened it).
        opened_turn_over = false
        Qt.callLater(() => opened_turn_over = true)
        tryVerify(() => opened_turn_over, 5000)
        const button = find(t.page, data.name)
        compare(button.height, 36)
        activate(button, data.how)
        compare(calls(), [data.call])
        compare(App.voice_provider_qwen, data.qwen)
        compare(App.voice_manager_busy, true)
        compare(t.root.root_state.voice_picker_open, false)
        // The manager it opened closes: the button takes the keyboard back.
        find(find(t.page, "microphone_row"), "keys").forceActiveFocus(Qt.TabFocusReason)
        verify(!button.focused)
        App.voice_manager_busy = false
        tryVerify(() => button.focused)
    }

    // ---- Keys in the settings window --------------------------------------------------------

    // The page the window root's own settings window holds (not the one laid over it).
    function window_page(t) {
        const holder = find(t.root.contentItem, "settings_page")
        verify(holder)
        tryVerify(() => holder.item !== null)
        return holder.item
    }
    function holds_keyboard(t, item) {
        let focused = t.root.activeFocusItem
        while (focused && focused !== item)
            focused = focused.parent
        return focused === item
    }

    function test_tab_between_rows() {
        const t = fresh()
        const page = window_page(t)
        const microphone = find(page, "microphone_row")
        const speaker = find(page, "speaker_row")
        find(microphone, "keys").forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Tab)
        verify(holds_keyboard(t, speaker))
        keyClick(Qt.Key_Backtab)
        verify(holds_keyboard(t, microphone))
        // Space opens the row's device sheet; Escape closes the sheet, then the settings.
        keyClick(Qt.Key_Space)
        compare(t.root.root_state.device_sheet_open, true)
        compare(t.root.root_state.device_sheet_input, true)
        keyClick(Qt.Key_Escape)
        compare(t.root.root_state.device_sheet_open, false)
        compare(App.settings_visible, true)
        find(speaker, "keys").forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Escape)
        compare(App.settings_visible, false)
    }

    function test_tab_from_the_doubao_button_data() {
        return [
            { tag: "tab leaves for close", key: Qt.Key_Tab, target: "close" },
            { tag: "shift tab goes to qwen", key: Qt.Key_Backtab, target: "qwen" },
            { tag: "other keys pass", key: Qt.Key_A, target: "doubao" },
        ]
    }
    function test_tab_from_the_doubao_button(data) {
        const t = fresh(() => { App.voice_options_busy = true })
        const page = window_page(t)
        const doubao = find(page, "doubao_manager_button")
        verify(doubao)
        doubao.take_focus()
        keyClick(data.key)
        const targets = {
            close: find(t.root.contentItem, "close_button"),
            qwen: find(page, "qwen_manager_button"),
            doubao: doubao,
        }
        verify(holds_keyboard(t, targets[data.target]))
        verify(targets[data.target].focused)
        compare(calls(), [])
    }

    function test_tab_from_the_qwen_button_keeps_the_order() {
        const t = fresh()
        const page = window_page(t)
        const qwen = find(page, "qwen_manager_button")
        qwen.take_focus()
        keyClick(Qt.Key_Backtab)
        verify(!qwen.focused)
        verify(!holds_keyboard(t, find(t.root.contentItem, "close_button")))
    }

    // While a translation runs the managers are held as the voice rows are: drawn muted at full
    // strength, they open nothing by pointer, keys or a screen reader's action, which hears why.
    function test_voice_buttons_held_while_translating() {
        const t = fresh(() => {
            App.voice_options_busy = true
            App.translating = true
        })
        for (const name of ["qwen_manager_button", "doubao_manager_button"]) {
            const button = find(t.page, name)
            verify(button.muted, name)
            compare(button.opacity, 1)
            compare(String(button.keys_item.Accessible.description), "停止翻译后才能更改音色")
            mouseClick(button)
            button.keys_item.Accessible.pressAction()
            button.take_focus()
            verify(button.focused, name)
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Return)
        }
        compare(calls(), [])
        compare(App.voice_manager_busy, false)
        // Two buttons share the row 12 px apart; without the Doubao one the Qwen one fills it.
        const qwen = find(t.page, "qwen_manager_button")
        compare(qwen.width, (page_width - 56 - 12) / 2)
        App.voice_options_busy = false
        tryCompare(qwen, "width", page_width - 56)
    }

    // While a translation runs the two voice rows and the two managers stay in the Tab order:
    // each tells a screen reader why it cannot be changed and opens nothing, and Tab goes on
    // past them to the settings window's close button, Shift+Tab from there back through them.
    function test_voice_rows_held_while_translating_data() {
        return [
            { tag: "zh", lang: "zh", reason: "停止翻译后才能更改音色" },
            { tag: "en", lang: "en", reason: "Stop the translation to change the voice" },
        ]
    }
    function test_voice_rows_held_while_translating(data) {
        const t = fresh(() => {
            App.translating = true
            App.voice_options_busy = true
            TestHooks.select_language(data.lang === "en" ? "en" : "")
        })
        const page = window_page(t)
        const close = find(t.root.contentItem, "close_button")
        const held = [find(page, "qwen_voice_row"), find(page, "doubao_voice_row"),
                      find(page, "qwen_manager_button"), find(page, "doubao_manager_button")]
        held[0].focus_picker()
        for (const item of held) {
            verify(holds_keyboard(t, item), "the keyboard is on " + t.root.activeFocusItem)
            const description = String(t.root.activeFocusItem.Accessible.description)
            verify(description.endsWith(data.reason), description)
            for (const key of [Qt.Key_Space, Qt.Key_Return, Qt.Key_Down])
                keyClick(key)
            compare(t.root.root_state.voice_picker_open, false)
            compare(App.voice_manager_busy, false)
            keyClick(Qt.Key_Tab)
        }
        verify(holds_keyboard(t, close))
        for (const item of held.slice().reverse()) {
            keyClick(Qt.Key_Backtab)
            verify(holds_keyboard(t, item), "the keyboard is on " + t.root.activeFocusItem)
        }
        compare(calls(), [])
    }

    // In the page of a settings window of 1024 x 600 the managers stand below the view while the
    // keyboard is on the Doubao voice row: Tab goes on to each in turn, which is then shown
    // whole, and so is the line under them that says why they are held during a meeting, or
    // that the last voice choice was not saved.
    function test_voice_buttons_scroll_into_view_with_their_notice_data() {
        return [
            { tag: "held", translating: true, kind: VoiceNotice.Clear },
            { tag: "save failed", translating: false, kind: VoiceNotice.SaveFailed },
        ]
    }
    function test_voice_buttons_scroll_into_view_with_their_notice(data) {
        const t = fresh(() => {
            App.translating = data.translating
            App.voice_options_busy = true
            App.voice_settings_notice_kind = data.kind
        }, 472)
        const area = t.page.flickable
        const in_view = item => {
            const top = item.mapToItem(area, 0, 0).y
            return top >= 0 && top + item.height <= area.height
        }
        const qwen = find(t.page, "qwen_manager_button")
        const doubao = find(t.page, "doubao_manager_button")
        const notice = find(t.page, "voice_notice")
        verify(notice && notice.text !== "", "the voice notice")
        find(t.page, "doubao_voice_row").focus_picker()
        waitForRendering(t.page, 5000)
        verify(!in_view(doubao), "the Doubao manager stands whole in view beside the voice row")
        for (const button of [qwen, doubao]) {
            keyClick(Qt.Key_Tab)
            verify(button.focused, "the keyboard is on " + t.root.activeFocusItem)
            tryVerify(() => in_view(button), 5000, "at " + button.mapToItem(area, 0, 0).y + " of " + area.height)
            verify(in_view(notice), "the notice at " + notice.mapToItem(area, 0, 0).y + " + " + notice.height
                   + " of " + area.height + " with " + button.objectName)
        }
    }

    function test_voice_notice_data() {
        return [
            { tag: "translating", translating: true, kind: VoiceNotice.Clear, en: false,
              text: "翻译中不能更改音色，请先停止翻译", muted: true },
            { tag: "translating wins", translating: true, kind: VoiceNotice.SaveFailed, en: true,
              text: "Stop translation before changing voices", muted: true },
            { tag: "save failed", translating: false, kind: VoiceNotice.SaveFailed, en: true,
              text: "Couldn't save the voice setting; try again", muted: false },
            { tag: "unavailable", translating: false, kind: VoiceNotice.VoiceUnavailable, en: false,
              text: "已保存的音色不可用，请重新选择", muted: false },
            // The hint left behind by a choice made while translating no longer applies once
            // translation stopped: the line goes rather than calling the saved voice unusable.
            { tag: "locked left behind", translating: false, kind: VoiceNotice.LockedWhileTranslating, en: true,
              text: null, muted: false },
        ]
    }

    function test_voice_notice(data) {
        const t = fresh(() => {
            App.translating = data.translating
            // The stored text is what the live panel shows; the page decides on the kind.
            App.voice_settings_notice = "any stored text"
            App.voice_settings_notice_kind = data.kind
            App.english_ui = data.en
        })
        const notice = find(t.page, "voice_notice")
        if (data.text === null) {
            compare(notice, null)
            return
        }
        compare(notice.text, data.text)
        compare(Qt.colorEqual(notice.color, data.muted ? Theme.text_muted : Theme.danger), true)
        // One line, cut with "…" where it does not fit.
        const line = find(notice, "text")
        const one_line = notice.height
        notice.width = 80
        verify(line.truncated)
        compare(line.lineCount, 1)
        compare(notice.height, one_line)
        App.translating = false
        App.voice_settings_notice_kind = VoiceNotice.Clear
        tryVerify(() => find(t.page, "voice_notice") === null)
    }

    // ---- Status cards ---------------------------------------------------------------------

    function test_status_cards_data() {
        return [
            { tag: "own installed", set: { windows_platform: false }, card: "own_mic_card",
              status: "已安装", ready: true },
            { tag: "own missing en", set: { windows_platform: false, virtual_devices_missing: true, english_ui: true },
              card: "own_bus_card", status: "Not installed", ready: false },
            // The cable card shows the application's word; its colour follows the missing flag.
            { tag: "cable missing", set: { virtual_devices_missing: true, virtual_mic_status_text: "已就绪" },
              card: "cable_mic_card", status: "已就绪", ready: false },
            { tag: "cable empty word", set: { virtual_mic_status_text: "" }, card: "cable_mic_card",
              status: "", ready: true },
        ]
    }

    function test_status_cards(data) {
        const t = fresh(() => {
            for (const key in data.set)
                App[key] = data.set[key]
        })
        const card = find(t.page, data.card)
        const pill = find(card, "status_pill")
        const word = find(card, "status_text")
        compare(card.status_text, data.status)
        compare(pill.width, word.implicitWidth + 32)
        compare(pill.x, card.width - pill.width)
        compare(find(card, "device_name").width, card.width - 50 - pill.width)
        compare(Qt.colorEqual(find(card, "status_dot").color, data.ready ? Theme.success : Theme.warning), true)
        compare(Qt.colorEqual(word.color, data.ready ? Theme.success : Theme.warning_text), true)
        compare(card.height, Math.max(find(card, "description").height + 23, 24) + 25)
    }

    // ---- Voice choice lines ----------------------------------------------------------------

    function test_voice_choice_lines_data() {
        const unavailable = "The saved voice is unavailable; choose another voice"
        const clone = "Clone each input speaker in real time; no pre-created voice is needed"
        const restart = "Restart translation after switching; both directions share one voice"
        return [
            { tag: "doubao chosen", service: ServiceKind.Doubao, option: 1, mode: -1, doubao_clone: true,
              other_clone: false, description: "Warm female", note: clone },
            { tag: "doubao none", service: ServiceKind.Doubao, option: -1, mode: 0, doubao_clone: false,
              other_clone: true, description: unavailable, note: restart },
            { tag: "qwen mode", service: ServiceKind.Qwen, option: 0, mode: 0, doubao_clone: true,
              other_clone: false, description: "Cherry", note: restart },
            { tag: "qwen past the end", service: ServiceKind.Qwen, option: 0, mode: 5, doubao_clone: false,
              other_clone: true, description: "", note: clone },
        ]
    }

    function test_voice_choice_lines(data) {
        reset_app()
        App.english_ui = true
        App.meeting_service_index = data.service
        App.set_voice_option_details(["Calm male", "Warm female"])
        App.voice_option_index = data.option
        App.set_voice_modes(["Cherry", "Real-time clone"])
        App.voice_mode_index = data.mode
        App.voice_clone_available = data.doubao_clone
        App.voice_picker_enabled = data.other_clone
        const lines = createTemporaryObject(voice_lines_component, test)
        compare(find(lines, "voice_description").text, data.description)
        compare(find(lines, "voice_kind_note").text, data.note)
    }

    // ---- Scroll bar -----------------------------------------------------------------------

    function test_overlay_scroll_bar() {
        const t = fresh(null, 516)
        verify(t.page.content_height > 516)
        const bar = find(t.page, "overlay_bar")
        verify(bar !== null)
        compare(bar.parent.x, page_width - 15)
        compare(find(t.page, "speaker_row").width, page_width - 15 - 56)
        // Moving the bar scrolls the page.
        bar.move_to(-100)
        compare(t.page.flickable.contentY, 100)
        // A page tall enough has no bar and gives its rows the whole width.
        t.page.height = t.page.content_height + 400
        tryVerify(() => find(t.page, "overlay_bar") === null)
        tryCompare(find(t.page, "speaker_row"), "width", page_width - 56)
    }
}
