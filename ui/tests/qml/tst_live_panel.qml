import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui
import "placement.js" as Placement

// The live translation panel over the real window root: which parts exist in each state of
// the window, what its pickers, route field and copy buttons do, its layout widths and card
// heights, and its overlay scroll bar.
TestCase {
    id: test
    name: "LivePanel"
    when: windowShown

    Component {
        id: root_component
        AppWindowRoot {
            width: 1280
            height: 880
            visible: true
        }
    }

    Component {
        id: panel_component
        LiveTranslationPanel {}
    }

    function reset_app() {
        App.current_page = 0
        App.english_ui = false
        Theme.dark_mode = false
        App.windows_platform = true
        App.signed_in = false
        App.managed_mode = true
        App.set_service_options([false, false, false, false])
        App.personal_key_ready = false
        App.translating = false
        App.start_pending = false
        App.audio_preparing = false
        App.venue_running = false
        App.venue_state = 0
        App.venue_device_failure = DeviceFailure.None
        App.session_failure_kind = SessionFailureKind.NotConnected
        App.venue_failure_kind = SessionFailureKind.NotConnected
        App.session_status_text = "准备就绪"
        App.session_state = SessionState.Idle
        App.status_notice = ""
        App.virtual_devices_missing = false
        App.audio_server_away = false
        App.meeting_bus_missing = false
        App.meeting_bus_verified = false
        App.source_is_meeting_bus = false
        App.audio_setup_open = false
        App.audio_setup_step = 0
        App.audio_setup_error = ""
        App.voice_settings_notice = ""
        App.settings_visible = false
        App.settings_tab = 3
        App.meeting_service_index = 0
        App.venue_service_index = 0
        App.set_microphone_options(["关闭", "USB Mic"])
        App.microphone_index = 1
        App.set_source_options(["会议应用", "系统声音", "浏览器"])
        App.source_index = 1
        App.virtual_mic_name = "VelsorVirtualMic"
        App.meeting_bus_name = "VelsorMeetingBus"
        App.venue_capture_label = "Stage Mixer"
        App.venue_speaker_label = "Hall Speakers"
        App.configuration_guide_visible = false
        App.configuration_guide_step = 0
        App.prestart_passed = false
        App.installing_virtual_devices = false
        TestHooks.clear_calls()
    }

    // The window root with a panel of the given size laid over it.
    function fresh(width, height, prepare) {
        reset_app()
        // A new window is a new moment: the last case's click is over.
        TestHooks.end_single_press_guard()
        if (prepare)
            prepare()
        const root = createTemporaryObject(root_component, test)
        verify(root)
        root.requestActivate()
        tryVerify(() => root.active, 5000)
        // The window's live page hosts a panel of its own; the panel under test must be the
        // only one writing the window's guide rectangles.
        tryVerify(() => find(root.contentItem, "live_panel_slot") !== null, 5000)
        find(root.contentItem, "live_panel_slot").active = false
        const panel = panel_component.createObject(root.contentItem, {
            root_state: root.root_state, width: width || 760, height: height || 1200 })
        verify(panel)
        waitForRendering(root.contentItem, 5000)
        return panel
    }

    function find(item, name) {
        return TestHooks.find(item, name)
    }

    function calls() {
        return Array.from(TestHooks.calls())
    }

    // ---- Parts by window state -----------------------------------------------------------

    readonly property var all_parts: [
        "service_error_state", "audio_settings_hint", "setup_tips_link", "hifi_cable_tip",
        "headphone_advice", "set_key_button", "install_button", "billing_mode_row",
        "personal_api_row", "balance_row", "venue_outputs_editor", "voice_notice_line",
        "setup_example_link", "headphone_hint", "mic_copy_row", "speaker_route_field",
        "speaker_device_name", "speaker_copy_row", "incoming_audio_row", "incoming_audio_divider",
        "install_hifi_button"
    ]

    function test_parts_by_state_data() {
        return [
            { tag: "signed out", set: { signed_in: false },
              parts: ["setup_tips_link", "headphone_advice", "setup_example_link",
                      "speaker_route_field", "incoming_audio_row", "incoming_audio_divider"],
              status_card: 211, setup_card: 158 },
            { tag: "no cable", set: { signed_in: true, managed_mode: true,
                                      virtual_devices_missing: true, meeting_bus_missing: true },
              parts: ["setup_tips_link", "hifi_cable_tip", "headphone_advice", "install_button",
                      "billing_mode_row", "balance_row", "setup_example_link",
                      "speaker_route_field", "incoming_audio_row", "incoming_audio_divider",
                      "install_hifi_button"],
              status_card: 315, setup_card: 158,
              note: "安装内置音频组件，即可把译声送进会议" },
            // The cables the audio server does not list while it is away come back with it:
            // no Install, and the note says what to choose in the meeting app as ever.
            { tag: "audio server away", set: { signed_in: true, managed_mode: true,
                                               virtual_devices_missing: true,
                                               audio_server_away: true },
              parts: ["setup_tips_link", "headphone_advice", "billing_mode_row", "balance_row",
                      "setup_example_link", "speaker_route_field", "incoming_audio_row",
                      "incoming_audio_divider"],
              status_card: 315, setup_card: 158,
              note: "在会议软件（Zoom、腾讯会议等）的音频设置里选择" },
            { tag: "cable ready", set: { signed_in: true, managed_mode: false,
                                         service_options: [true, false, false, true],
                                         personal_key_ready: true, meeting_bus_verified: true,
                                         source_is_meeting_bus: true },
              parts: ["setup_tips_link", "headphone_advice", "billing_mode_row",
                      "setup_example_link", "speaker_route_field"],
              status_card: 263, setup_card: 106 },
            { tag: "translating", set: { signed_in: true, managed_mode: false, translating: true },
              parts: ["setup_tips_link", "headphone_advice", "set_key_button", "billing_mode_row",
                      "personal_api_row", "setup_example_link", "speaker_route_field",
                      "incoming_audio_row", "incoming_audio_divider"],
              status_card: 315, setup_card: 158 },
            { tag: "service error", set: { signed_in: true, session_status_text: "连接失败", session_state: SessionState.Failed },
              parts: ["service_error_state", "setup_tips_link", "headphone_advice",
                      "billing_mode_row", "balance_row", "setup_example_link",
                      "speaker_route_field", "incoming_audio_row", "incoming_audio_divider"],
              status_card: 315, setup_card: 158 },
            { tag: "configuration error", set: { session_status_text: "配置错误", session_state: SessionState.ConfigError },
              parts: ["service_error_state", "setup_tips_link", "headphone_advice",
                      "setup_example_link", "speaker_route_field", "incoming_audio_row",
                      "incoming_audio_divider"],
              status_card: 211, setup_card: 158 },
            { tag: "venue", set: { current_page: 2, signed_in: true, virtual_devices_missing: true,
                                   meeting_bus_missing: true, session_status_text: "连接失败", session_state: SessionState.Failed,
                                   voice_settings_notice: "音色设置失败" },
              parts: ["billing_mode_row", "balance_row", "venue_outputs_editor",
                      "speaker_device_name"],
              status_card: 315, setup_card: 106,
              note: "现场话筒或调音台接入采集设备，译声从所选扬声器播报" },
            { tag: "venue failed", set: { current_page: 2, venue_state: 5 },
              parts: ["service_error_state", "venue_outputs_editor", "speaker_device_name"],
              status_card: 211, setup_card: 106 },
            // A device failed: the service's error card would blame the service.
            { tag: "venue failed on a device",
              set: { current_page: 2, venue_state: 5, venue_device_failure: DeviceFailure.Capture },
              parts: ["venue_outputs_editor", "speaker_device_name"],
              status_card: 211, setup_card: 106 },
            { tag: "before ready", set: { windows_platform: false, virtual_devices_missing: true,
                                          audio_setup_error: "boom", voice_settings_notice: "音色设置失败" },
              parts: ["setup_tips_link", "install_button", "voice_notice_line", "headphone_hint",
                      "mic_copy_row", "speaker_device_name", "speaker_copy_row"],
              status_card: 211, setup_card: 106,
              note: "在会议软件（Zoom、腾讯会议等）的音频设置里选择" },
            { tag: "ready with audio error", set: { audio_setup_error: "boom",
                                                    voice_settings_notice: "音色设置失败" },
              parts: ["audio_settings_hint", "setup_tips_link", "headphone_advice",
                      "voice_notice_line", "setup_example_link", "speaker_route_field",
                      "incoming_audio_row", "incoming_audio_divider"],
              status_card: 211, setup_card: 158 },
        ]
    }
    function test_parts_by_state(data) {
        const panel = fresh()
        for (const name in data.set) {
            if (name === "service_options")
                App.set_service_options(data.set[name])
            else
                App[name] = data.set[name]
        }
        waitForRendering(panel, 5000)
        for (const part of all_parts)
            compare(find(panel, part) !== null, data.parts.indexOf(part) >= 0, part)
        compare(find(panel, "status_card").height, data.status_card)
        compare(find(panel, "meeting_setup_card").height, data.setup_card)
        compare(find(panel, "session_error_spacer").height,
                data.parts.indexOf("service_error_state") >= 0 ? 20 : 0)
        if (data.note)
            compare(find(panel, "setup_note").text, data.note)
    }

    // The one-line set-up note and the set-up example link after it are centred on one line.
    function test_the_set_up_note_and_its_link_share_one_centre_line() {
        const panel = fresh()
        App.audio_setup_error = "boom"
        waitForRendering(panel, 5000)
        const note = find(panel, "setup_note")
        const link = find(panel, "setup_example_link")
        verify(note !== null && link !== null)
        const note_centre = note.mapToItem(panel, 0, note.height / 2).y
        const link_centre = link.mapToItem(panel, 0, link.height / 2).y
        fuzzyCompare(note_centre, link_centre, 0.01)
    }

    // A part whose condition turns false is dropped, and a fresh one built when it turns true.
    function test_parts_follow_their_conditions() {
        const panel = fresh()
        App.signed_in = true
        tryVerify(() => find(panel, "balance_row") !== null)
        App.managed_mode = false
        tryVerify(() => find(panel, "balance_row") === null)
        verify(find(panel, "personal_api_row") !== null)
        compare(find(panel, "status_card").height, 315)
        App.meeting_bus_verified = true
        verify(find(panel, "incoming_audio_row") !== null)
        App.source_is_meeting_bus = true
        tryVerify(() => find(panel, "incoming_audio_row") === null)
        compare(find(panel, "meeting_setup_card").height, 106)
    }

    // A part above the heading that goes leaves no room behind: the heading stands where it
    // stands on the idle page. The venue's run that ends on a device is first told as failed
    // (the service's error card) and then as the device's failure, in that order, within one
    // update of the window.
    function test_the_heading_comes_back_up_when_the_error_card_goes_data() {
        return [
            { tag: "a venue failed on a speaker", page: 2, device: DeviceFailure.Speaker },
            { tag: "a venue failed on the capture device", page: 2, device: DeviceFailure.Capture },
            { tag: "a venue failed on the service, then started again", page: 2,
              device: DeviceFailure.None, again: true },
            { tag: "a meeting failed, then started again", page: 0, again: true },
        ]
    }
    function test_the_heading_comes_back_up_when_the_error_card_goes(data) {
        const panel = fresh(760, 900, () => { App.current_page = data.page })
        const heading = find(panel, "idle_heading")
        const idle_y = heading.mapToItem(panel, 0, 0).y
        if (data.page === 2)
            App.venue_state = VenueState.Failed
        else
            App.session_state = SessionState.Failed
        tryVerify(() => find(panel, "service_error_state") !== null)
        waitForRendering(panel, 5000)
        verify(heading.mapToItem(panel, 0, 0).y > idle_y, "the card stands above the heading")
        if (data.again) {
            App.venue_state = VenueState.Idle
            App.session_state = SessionState.Idle
        } else {
            App.venue_device_failure = data.device
        }
        tryVerify(() => find(panel, "service_error_state") === null)
        waitForRendering(panel, 5000)
        compare(heading.mapToItem(panel, 0, 0).y, idle_y)
        App.venue_device_failure = DeviceFailure.None
    }

    // Each page's card is titled by what ended that page's own run: a venue that could not reach
    // the Velsor service for its node says so, beside a meeting whose card says something else.
    function test_the_card_is_titled_by_its_own_pages_failure_data() {
        return [
            { tag: "venue zh", lang: "", page: 2, venue: SessionFailureKind.ServiceUnreachable,
              meeting: SessionFailureKind.AccountRefused, title: "无法连接到 Velsor 服务端" },
            { tag: "venue en", lang: "en", page: 2, venue: SessionFailureKind.ServiceUnreachable,
              meeting: SessionFailureKind.NotConnected, title: "Couldn't connect to the Velsor server" },
            { tag: "venue lost en", lang: "en", page: 2, venue: SessionFailureKind.ConnectionLost,
              meeting: SessionFailureKind.ServiceUnreachable,
              title: "Lost the connection to Doubao Interpreter" },
            { tag: "meeting zh", lang: "", page: 0, venue: SessionFailureKind.NotConnected,
              meeting: SessionFailureKind.ServiceUnreachable, title: "无法连接到 Velsor 服务端" },
            { tag: "meeting en", lang: "en", page: 0, venue: SessionFailureKind.ServiceUnreachable,
              meeting: SessionFailureKind.NotConnected, title: "Couldn't connect to Doubao Interpreter" },
        ]
    }
    function test_the_card_is_titled_by_its_own_pages_failure(data) {
        const panel = fresh(760, 900, () => { App.current_page = data.page })
        verify(TestHooks.select_language(data.lang))
        App.venue_failure_kind = data.venue
        App.session_failure_kind = data.meeting
        if (data.page === 2)
            App.venue_state = VenueState.Failed
        else
            App.session_state = SessionState.Failed
        tryVerify(() => find(panel, "service_error_state") !== null)
        compare(find(panel, "title_label").text, data.title)
    }

    // ---- Texts ----------------------------------------------------------------------------

    function test_texts_data() {
        return [
            { tag: "meeting zh", lang: "", set: {},
              texts: { idle_heading: "准备好了就开始", setup_mic_label: "会议麦克风",
                       setup_speaker_label: "会议扬声器", setup_mic_name: "VelsorVirtualMic",
                       virtual_devices_text: "双向音频路由已就绪",
                       incoming_audio_label: "对方声音来源" } },
            { tag: "meeting en", lang: "en", set: {},
              texts: { idle_heading: "Ready when you are", setup_mic_label: "Meeting mic",
                       setup_speaker_label: "Meeting speaker",
                       virtual_devices_text: "Two-way audio routes ready",
                       incoming_audio_label: "Incoming audio",
                       mode_description: "Velsor translates you and the other side at the same time. Captions appear here in speaking order." } },
            { tag: "venue multi en", lang: "en", set: { current_page: 2, venue_multi_output: true },
              texts: { setup_mic_label: "Capture device", setup_speaker_label: "Playback speaker",
                       setup_mic_name: "Stage Mixer", speaker_device_name: "Hall Speakers",
                       mode_description: "One input is translated into each target language and played on its own speaker. Captions are grouped by output language." } },
            { tag: "audio server away zh", lang: "",
              set: { virtual_devices_missing: true, audio_server_away: true },
              texts: { virtual_devices_text: "正在等待音频设备恢复" } },
            { tag: "audio server away en", lang: "en",
              set: { virtual_devices_missing: true, audio_server_away: true },
              texts: { virtual_devices_text: "Waiting for the audio devices to come back" } },
            // Back before the recovery is over, with the cables listed again.
            { tag: "audio server back, cables listed", lang: "", set: { audio_server_away: true },
              texts: { virtual_devices_text: "双向音频路由已就绪" } },
            { tag: "not ready, missing", lang: "", set: { windows_platform: false,
                                                          virtual_devices_missing: true },
              texts: { setup_mic_label: "麦克风", setup_speaker_label: "扬声器",
                       speaker_device_name: "VelsorMeetingBus",
                       virtual_devices_text: "未安装，会议里无法听到译声" } },
            { tag: "not ready, installed", lang: "en", set: { windows_platform: false },
              texts: { setup_mic_label: "Microphone", setup_speaker_label: "Speaker",
                       virtual_devices_text: "VelsorVirtualMic · VelsorMeetingBus" } },
        ]
    }
    function test_texts(data) {
        const panel = fresh()
        verify(TestHooks.select_language(data.lang))
        for (const name in data.set)
            App[name] = data.set[name]
        for (const name in data.texts)
            compare(find(panel, name).text, data.texts[name], name)
    }

    // ---- The panel's links ------------------------------------------------------------------

    // Each link of the panel: its text in both languages, its place and size in the 696-wide
    // column, and what a click, Space, Return or the assistive press does, also while it is
    // inert.
    function test_panel_links_data() {
        const hint = { part: "audio_settings_hint", set: { audio_setup_error: "boom" },
                       width: 696, height: 36, inset: 10,
                       done: () => calls().join() === "open_sound_settings" }
        const tips = { part: "setup_tips_link", set: { signed_in: true }, height: 30, inset: -1,
                       done: () => App.configuration_guide_visible }
        const set_key = { part: "set_key_button", button: "requirement_button",
                          set: { signed_in: true, managed_mode: false }, width: 80, height: 30,
                          inset: -1, done: () => App.prestart_passed }
        const install = { part: "install_button", button: "requirement_button",
                          set: { virtual_devices_missing: true }, width: 62, height: 30, inset: -1,
                          done: () => App.installing_virtual_devices }
        const cable = { part: "hifi_cable_tip", set: { meeting_bus_missing: true }, width: 696,
                        height: 36, inset: 10,
                        done: () => App.audio_setup_open && App.audio_setup_step === 3 }
        const rows = [
            { tag: "audio hint, click, zh", link: hint, lang: "", how: "click",
              text: "检查声音设置" },
            { tag: "audio hint, Space, en", link: hint, lang: "en", how: "space",
              text: "Check sound settings" },
            { tag: "audio hint, Return", link: hint, lang: "", how: "return" },
            { tag: "audio hint, assistive press", link: hint, lang: "en", how: "press" },
            // One press, one settings window: a second press as by one unsure the first took
            // opens no second one.
            { tag: "audio hint, double-click", link: hint, lang: "", how: "double-click" },
            { tag: "audio hint, Space twice", link: hint, lang: "en", how: "space twice" },
            { tag: "audio hint, click while preparing", link: hint, lang: "", how: "click",
              inert: { audio_preparing: true } },
            { tag: "audio hint, Space while preparing", link: hint, lang: "", how: "space",
              inert: { audio_preparing: true } },
            { tag: "setup tips, click, zh", link: tips, lang: "", how: "click", text: "配置说明" },
            { tag: "setup tips, Return, en", link: tips, lang: "en", how: "return",
              text: "Setup tips" },
            { tag: "setup tips, assistive press", link: tips, lang: "", how: "press" },
            { tag: "Set key, click, zh", link: set_key, lang: "", how: "click", text: "设置密钥" },
            { tag: "Set key, Space, en", link: set_key, lang: "en", how: "space", text: "Set key" },
            { tag: "Install, Return, zh", link: install, lang: "", how: "return", text: "安装" },
            { tag: "Install, assistive press, en", link: install, lang: "en", how: "press",
              text: "Install" },
            { tag: "Hi-Fi Cable tip, click, en", link: cable, lang: "en", how: "click",
              text: "For a better experience, install VelsorMeetingBus (optional)" },
            { tag: "Hi-Fi Cable tip, Space, zh", link: cable, lang: "", how: "space",
              text: "为了更好的体验，建议安装 VelsorMeetingBus（可跳过）" },
        ]
        return rows
    }
    function test_panel_links(data) {
        const panel = fresh()
        verify(TestHooks.select_language(data.lang))
        for (const name in data.link.set)
            App[name] = data.link.set[name]
        for (const name in data.inert || {})
            App[name] = data.inert[name]
        tryVerify(() => find(panel, data.link.part) !== null)
        const part = find(panel, data.link.part)
        const link = data.link.button ? find(part, data.link.button) : part
        // A fix-it button sits in the middle of its row's cell.
        if (data.link.button)
            compare(link.y, (part.height - 30) / 2)
        const caption = find(link, "caption")
        if (data.text)
            compare(caption.text, data.text)
        compare(link.height, data.link.height)
        if (data.link.width)
            compare(link.width, data.link.width)
        compare(caption.x, Math.max(data.link.inset, 0))
        compare(caption.horizontalAlignment, data.link.inset > 0 ? Text.AlignLeft : Text.AlignHCenter)
        compare(link.opacity, data.inert ? 0.45 : 1)
        TestHooks.clear_calls()
        if (data.how === "click") {
            mouseClick(Placement.placed(test, link))
        } else if (data.how === "double-click") {
            mouseDoubleClickSequence(Placement.placed(test, link))
        } else if (data.how === "press") {
            find(link, "keys").Accessible.pressAction()
        } else {
            link.take_focus()
            keyClick(data.how === "return" ? Qt.Key_Return : Qt.Key_Space)
            if (data.how === "space twice")
                keyClick(Qt.Key_Space)
        }
        compare(data.link.done(), !data.inert)
    }

    // The headphone note ends where the ready mark's gap begins, as wide as its text in either
    // language, in the accent colour of either theme.
    function test_headphone_advice_data() {
        return [
            { tag: "zh light", lang: "", text: "建议使用耳机", dark: false, colour: "#2f6feb" },
            { tag: "en dark", lang: "en", text: "Headphones recommended", dark: true,
              colour: "#5a8cf0" }
        ]
    }
    function test_headphone_advice(data) {
        const panel = fresh()
        verify(TestHooks.select_language(data.lang))
        Theme.dark_mode = data.dark
        const row = find(panel, "speaker_row")
        const advice = find(row, "headphone_advice")
        compare(advice.text, data.text)
        verify(Qt.colorEqual(advice.color, data.colour), advice.color)
        tryCompare(advice, "width", advice.implicitWidth)
        const right = advice.mapToItem(row, advice.width, 0).x
        compare(right, row.width - 16 - 18 - 12)
        compare(advice.height, 52)
    }

    // New device lists relabel the pickers even when the chosen row and the count stay.
    function test_pickers_follow_new_rows() {
        const panel = fresh()
        App.set_output_options(["Speakers", "Headset"])
        App.output_index = 1
        compare(find(panel, "speaker_picker").label, "Headset")
        App.set_output_options(["Speakers", "USB Headset"])
        compare(find(panel, "speaker_picker").label, "USB Headset")
        App.set_source_options(["会议应用", "全部声音", "浏览器"])
        compare(find(panel, "source_field").label, "全部声音")
        App.signed_in = true
        App.managed_mode = false
        verify(find(panel, "personal_api_row") !== null)
        App.set_service_options([true, false, false, false])
        tryVerify(() => find(panel, "personal_api_row") === null)
        compare(find(panel, "status_card").height, 263)
    }

    function test_microphone_off_shows_detail_and_hides_mark() {
        const panel = fresh()
        const row = find(panel, "microphone_row")
        const picker = find(panel, "microphone_picker")
        compare(find(row, "ready_mark").visible, true)
        compare(picker.detail, "")
        App.microphone_index = 0
        compare(picker.label, "关闭")
        compare(picker.detail, "不翻译我说的话")
        compare(find(row, "ready_mark").visible, false)
        App.microphone_index = 7
        compare(picker.label, "")
    }

    function test_headphone_hint_markup_follows_theme_and_language() {
        const panel = fresh()
        App.windows_platform = false
        const hint = find(panel, "headphone_hint")
        verify(hint.text.startsWith("建议<font color='#ffeb6f2f'><b>使用耳机</b></font>，"))
        // Centred in its height, which is never below one line's 18 px.
        compare(hint.verticalAlignment, Text.AlignVCenter)
        verify(hint.height >= 18)
        Theme.dark_mode = true
        verify(hint.text.indexOf("#fff08c5a") > 0)
        verify(TestHooks.select_language("en"))
        verify(hint.text.startsWith("<font color='#fff08c5a'><b>Use headphones</b></font> to prevent"))
    }

    // ---- Pickers and buttons --------------------------------------------------------------

    function test_sheet_fields_toggle_the_device_sheet_data() {
        return [
            { tag: "microphone", field: "microphone_picker", kind: 1 },
            { tag: "speaker", field: "speaker_picker", kind: 2 },
            { tag: "source", field: "source_field", kind: 5 },
            { tag: "speaker route", field: "speaker_route_field", kind: 6 },
        ]
    }
    function test_sheet_fields_toggle_the_device_sheet(data) {
        const panel = fresh()
        const state = panel.root_state
        const field = find(panel, data.field)
        mouseClick(field)
        compare(state.device_sheet_open, true)
        compare(state.device_sheet_kind, data.kind)
        compare(field.expanded, true)
        const rect = state["device_row_rect_" + data.kind]
        tryVerify(() => rect.width > 0 || state["device_row_rect_" + data.kind].width > 0)
        // A moment later: a click at once would be the second of a double-click.
        TestHooks.end_single_press_guard()
        mouseClick(field)
        compare(state.device_sheet_open, false)
        compare(field.expanded, false)
    }

    // A device picker takes the keyboard back when the sheet it opened closes, and the voice
    // picker when the voice popup it opened is dismissed.
    function test_pickers_take_the_keyboard_back_data() {
        return [
            { tag: "microphone", field: "microphone_picker", settings: false, focused: true },
            { tag: "speaker", field: "speaker_picker", settings: false, focused: true },
            { tag: "microphone under settings", field: "microphone_picker", settings: true, focused: false },
        ]
    }
    function test_pickers_take_the_keyboard_back(data) {
        const panel = fresh()
        const picker = find(panel, data.field)
        mouseClick(picker)
        verify(!picker.focused)
        App.settings_visible = data.settings
        panel.root_state.device_sheet_open = false
        if (data.focused)
            tryVerify(() => picker.focused)
        else
            compare(picker.focused, false)
    }

    function test_voice_picker_takes_the_keyboard_back() {
        const panel = fresh()
        const picker = find(panel, "voice_picker")
        panel.root_state.voice_picker_dismissals += 1
        tryVerify(() => picker.activeFocus || picker.focused)
        App.meeting_service_index = 1
        find(panel, "route_picker").forceActiveFocus()
        panel.root_state.voice_picker_dismissals += 1
        verify(!picker.activeFocus && !picker.focused)
    }

    function test_route_fields_lock_while_busy_data() {
        return [
            { tag: "translating", flag: "translating" },
            { tag: "venue running", flag: "venue_running" },
            { tag: "preparing audio", flag: "audio_preparing" },
        ]
    }
    function test_route_fields_lock_while_busy(data) {
        const panel = fresh()
        App[data.flag] = true
        for (const name of ["speaker_route_field", "source_field"]) {
            const field = find(panel, name)
            compare(field.enabled, false, name)
            mouseClick(field)
            compare(panel.root_state.device_sheet_open, false, name)
        }
        App[data.flag] = false
        compare(find(panel, "speaker_route_field").enabled, true)
    }

    function test_speaker_route_text() {
        const panel = fresh()
        const field = find(panel, "speaker_route_field")
        compare(field.label, "你的耳机 · 在 Velsor 中采集会议应用")
        App.meeting_bus_verified = true
        compare(field.label, "你的耳机 · 在 Velsor 中采集会议应用")
        App.english_ui = true
        compare(field.label, "Your headphones · capture meeting app in Velsor")
        App.source_is_meeting_bus = true
        compare(field.label, "VelsorMeetingBus")
    }

    function test_source_field_follows_the_source_list() {
        const panel = fresh()
        const field = find(panel, "source_field")
        compare(field.label, "系统声音")
        App.source_index = 0
        compare(field.label, "会议应用")
        App.source_index = 3
        compare(field.label, "")
    }

    // Both Hi-Fi Cable buttons open the audio set-up at their step and publish their window
    // rectangle in their slot of the set-up guide's targets, kept after they are gone.
    function test_hifi_buttons_open_their_step_and_publish_their_place_data() {
        return [
            { tag: "Install Hi-Fi", part: "install_hifi_button", slot: 4, step: 4, height: 51,
              text: "安装 Hi-Fi" },
            { tag: "Hi-Fi Cable tip", part: "hifi_cable_tip", slot: 3, step: 3, height: 36,
              text: "为了更好的体验，建议安装 VelsorMeetingBus（可跳过）" }
        ]
    }
    function test_hifi_buttons_open_their_step_and_publish_their_place(data) {
        const panel = fresh()
        App.meeting_bus_missing = true
        const state = panel.root_state
        tryVerify(() => find(panel, data.part) !== null)
        const button = find(panel, data.part)
        compare(button.text, data.text)
        verify(button.width >= 64)
        tryVerify(() => state.target_rect_height[data.slot] === data.height)
        tryVerify(() => state.target_rect_width[data.slot] === button.width)
        const origin = button.mapToItem(null, 0, 0)
        tryVerify(() => state.target_rect_x[data.slot] === origin.x
                  && state.target_rect_y[data.slot] === origin.y)
        compare(state.target_rect_height.slice(0, 3), [0, 0, 0])
        mouseClick(button)
        compare(App.audio_setup_open, true)
        compare(App.audio_setup_step, data.step)
        App.meeting_bus_missing = false
        tryVerify(() => find(panel, data.part) === null)
        compare(state.target_rect_height[data.slot], data.height)
    }

    function test_copy_buttons_copy_the_page_device_names_data() {
        return [
            { tag: "meeting microphone", page: 0, row: "mic_copy_row", copied: "VelsorVirtualMic" },
            { tag: "meeting speaker", page: 0, row: "speaker_copy_row", copied: "VelsorMeetingBus" },
            { tag: "venue capture", page: 2, row: "mic_copy_row", copied: "Stage Mixer" },
            { tag: "venue speaker", page: 2, row: "speaker_copy_row", copied: "Hall Speakers" },
        ]
    }
    function test_copy_buttons_copy_the_page_device_names(data) {
        const panel = fresh()
        App.windows_platform = false
        App.current_page = data.page
        const row = find(panel, data.row)
        verify(row)
        // The page's own calls on showing are not the click's.
        const copy = Placement.placed(test, find(row, "copy_button"))
        TestHooks.clear_calls()
        mouseClick(copy)
        compare(calls(), ["copy_text:" + data.copied])
        // The name is read at the moment of the click.
        App.virtual_mic_name = ""
        App.venue_capture_label = ""
        App.meeting_bus_name = ""
        App.venue_speaker_label = ""
        mouseClick(Placement.placed(test, copy))
        compare(calls(), ["copy_text:" + data.copied, "copy_text:"])
    }

    function test_copy_rows_size_from_their_caption() {
        const panel = fresh()
        App.windows_platform = false
        const mic = find(panel, "mic_copy_row")
        const speaker = find(panel, "speaker_copy_row")
        compare(mic.height, 52)
        compare(speaker.height, 51)
        compare(mic.width, mic.label_width + 50)
        compare(find(mic, "copy_button").y + find(mic, "copy_button").parent.y, 11)
        compare(find(speaker, "copy_button").parent.y, 10.5)
        const zh = mic.width
        verify(TestHooks.select_language("en"))
        verify(mic.width !== zh)
        compare(mic.width, mic.label_width + 50)
        App.windows_platform = true
        tryVerify(() => find(panel, "mic_copy_row") === null && find(panel, "speaker_copy_row") === null)
    }

    function test_route_picker_data() {
        return [
            { tag: "managed", managed: true, english: false, label: "线路：自动（登录后探测）", enabled: true },
            { tag: "managed en", managed: true, english: true, label: "Route: Auto · sign in to check", enabled: true },
            { tag: "personal", managed: false, english: false, label: "个人 API · 直连", enabled: false },
            { tag: "personal en", managed: false, english: true, label: "Personal API · direct", enabled: false },
        ]
    }
    function test_route_picker(data) {
        const panel = fresh()
        App.managed_mode = data.managed
        App.english_ui = data.english
        App.node_index = 0
        const picker = find(panel, "route_picker")
        compare(picker.label, data.label)
        // Unavailable, it still takes the keyboard and says why it does not open.
        compare(picker.available, data.enabled)
        const keys = find(picker, "keys")
        verify(keys.enabled && keys.activeFocusOnTab)
        compare(keys.Accessible.description, data.enabled ? "" : (data.english ? "cannot be changed now" : "当前不可更改"))
        panel.root_state.node_picker_highlight = 2
        mouseClick(Placement.placed(test, picker))
        compare(panel.root_state.node_picker_open, data.enabled)
        if (data.enabled) {
            compare(panel.root_state.node_picker_highlight, 0)
            // A moment later: a click at once would be the second of a double-click.
            TestHooks.end_single_press_guard()
            mouseClick(Placement.placed(test, picker))
            compare(panel.root_state.node_picker_open, false)
        }
    }

    function test_voice_picker_data() {
        return [
            { tag: "doubao", page: 0, service: 0, busy: "", opens: true, mode: 3 },
            { tag: "gemini", page: 0, service: 1, busy: "", opens: false },
            { tag: "openai", page: 0, service: 2, busy: "", opens: false },
            { tag: "qwen venue", page: 2, service: 3, busy: "", opens: true, mode: 4 },
            { tag: "doubao translating", page: 0, service: 0, busy: "translating", opens: false },
            { tag: "doubao starting", page: 0, service: 0, busy: "start_pending", opens: false },
            { tag: "venue running", page: 2, service: 0, busy: "venue_running", opens: false },
        ]
    }
    function test_voice_picker(data) {
        const panel = fresh()
        const state = panel.root_state
        App.current_page = data.page
        App.meeting_service_index = data.service
        App.venue_service_index = data.service
        if (data.busy !== "")
            App[data.busy] = true
        // The window closes the pickers as the page changes: the two are opened after that.
        Placement.next_turn(test)
        state.device_sheet_open = true
        state.node_picker_open = true
        // The page and the service just changed: the picker is pressed where they placed it.
        const picker = Placement.placed(test, find(panel, "voice_picker"))
        compare(picker.enabled, data.opens)
        mouseClick(picker)
        compare(state.voice_picker_open, data.opens)
        compare(state.device_sheet_open, !data.opens)
        compare(state.node_picker_open, !data.opens)
        if (data.opens) {
            compare(state.voice_picker_mode, data.mode)
            compare(picker.expanded, true)
        }
    }

    function test_service_error_actions() {
        const panel = fresh()
        App.session_status_text = "连接失败"
        App.session_state = SessionState.Failed
        App.meeting_service_index = 3
        App.status_notice = ""
        const error = find(panel, "service_error_state")
        compare(error.title, "无法连接到 千问 Live")
        compare(error.shown_message, "网络中断或服务暂时不可用，翻译已停止，已出现的字幕会保留。")
        App.status_notice = "密钥无效"
        compare(error.shown_message, "密钥无效")
        let retries = 0
        panel.retry_requested.connect(() => retries++)
        error.retry()
        compare(retries, 1)
        App.managed_mode = false
        error.check_service_key()
        compare(App.settings_tab, 0)
        compare(App.settings_visible, true)
        // A managed person has no key to check: the account, its service mode and balance.
        App.settings_visible = false
        App.managed_mode = true
        error.check_service_key()
        compare(App.settings_tab, 3)
        compare(App.settings_visible, true)
        App.session_status_text = "正在连接"
        App.session_state = SessionState.Connecting
        tryVerify(() => find(panel, "service_error_state") === null)
    }

    // ---- Layout ----------------------------------------------------------------------------

    function test_column_widths_data() {
        return [
            { tag: "wide", width: 1000, column: 760, x: 120, content: 696 },
            { tag: "exactly 760", width: 760, column: 760, x: 0, content: 696 },
            { tag: "narrow", width: 600, column: 600, x: 0, content: 536 },
        ]
    }
    function test_column_widths(data) {
        const panel = fresh(data.width, 1400)
        const column = find(panel, "content_column")
        compare(column.width, data.column)
        compare(column.x, data.x)
        for (const name of ["title_row", "mode_description", "status_card", "setup_note_row",
                            "meeting_setup_card"])
            compare(find(panel, name).width, data.content, name)
        for (const name of ["microphone_row", "service_row", "incoming_audio_row"])
            compare(find(panel, name).width, data.content - 2, name)
        compare(find(panel, "microphone_row").value_x, 170)
        compare(find(panel, "incoming_audio_divider").width, data.content - 2)
    }

    // The route and voice fields keep their natural widths: side by side while both fit the
    // value cell, else one above the other in a taller row (and card); never cut short.
    function test_status_row_cells_data() {
        return [
            { tag: "zh, signed out", lang: "", set: {}, value: 478, stacked: false, halved: true },
            { tag: "en, signed out", lang: "en", set: {}, value: 478, stacked: true },
            // The "Set key" cell takes 80 and one more spacing.
            { tag: "zh, own keys", lang: "", set: { signed_in: true, managed_mode: false },
              value: 478 - 92, stacked: false },
            { tag: "en, own keys", lang: "en", set: { signed_in: true, managed_mode: false },
              value: 478 - 92, stacked: true },
        ]
    }
    function test_status_row_cells(data) {
        const panel = fresh(760, 1400)
        verify(TestHooks.select_language(data.lang))
        for (const name in data.set)
            App[name] = data.set[name]
        const service = find(panel, "service_row")
        const route = find(panel, "route_picker")
        const voice = find(panel, "voice_picker")
        // 694 − 170 − 16 − 18 − 12
        compare(find(service, "value_cell").width, data.value)
        compare(route.width, data.halved ? (data.value - 6) / 2 : route.preferred_width)
        compare(voice.width, data.halved ? (data.value - 6) / 2 : data.stacked
                ? voice.preferred_width : data.value - route.width - 6)
        compare([voice.x, voice.y], data.stacked ? [0, 45.5] : [route.width + 6, 9.5])
        compare(service.height, data.stacked ? 87 : 51)
        const card = find(panel, "status_card")
        compare(card.height, 211 + (data.stacked ? 36 : 0) + 52 * (App.signed_in ? 2 : 0))
        for (const field of [route, voice])
            verify(find(field, "label").truncated === false, field.objectName)
    }

    function test_incoming_row_shares_width_with_install_button() {
        const panel = fresh(760, 1400)
        const row = find(panel, "incoming_audio_row")
        // 694 − 32 − 18 − 112 − 24
        compare(row.field_slot_width, 508)
        App.meeting_bus_missing = true
        tryVerify(() => find(panel, "install_hifi_button") !== null)
        compare(row.field_slot_width, (508 - 12) / 2)
        compare(find(panel, "install_hifi_button").width, (508 - 12) / 2)
    }

    function test_column_height_is_the_sum_of_its_children() {
        const panel = fresh(760, 1400)
        App.current_page = 2
        const expected = () => 32 + find(panel, "title_row").height + 8
            + find(panel, "mode_description").height + 24 + 211
            + 20 + 40 + 20 + 24
            + find(panel, "setup_note_row").height + 8 + 106 + 12
        // The column lays itself out before the next frame.
        tryVerify(() => Math.abs(panel.content_height - expected()) < 0.001)
    }

    // ---- Scrolling --------------------------------------------------------------------------

    function test_scroll_bar_appears_with_overflow() {
        const panel = fresh(900, 2000)
        const height = panel.content_height
        panel.height = height
        compare(panel.content_overflows, false)
        compare(find(panel, "overlay_bar"), null)
        panel.height = height - 1
        tryVerify(() => find(panel, "overlay_bar") !== null)
        compare(find(panel, "overlay_bar").maximum, 1)
        // The viewport leaves the bar its 15 px.
        compare(find(panel, "panel_scroll").width, 885)
        App.windows_platform = false
        tryVerify(() => find(panel, "overlay_bar") === null)
        compare(find(panel, "panel_scroll").width, 900)
    }

    function test_scroll_bar_follows_the_panel_both_ways() {
        const panel = fresh(900, 400)
        const bar = find(panel, "overlay_bar")
        verify(bar)
        compare(bar.height, 400)
        compare(bar.page_size, 400)
        compare(bar.maximum, panel.content_height - 400)
        compare(bar.mapToItem(panel, 0, 0).x, 885)
        compare(bar.mapToItem(panel, 0, 0).y, 0)
        const scroll = find(panel, "panel_scroll")
        scroll.contentY = 100
        compare(bar.value, -100)
        let scrolls = 0
        panel.scrolled.connect(() => scrolls++)
        // The lower arrow moves the content by one step.
        mouseClick(bar, 7, bar.height - 7)
        tryVerify(() => scroll.contentY > 100)
        compare(panel.scroll_y, bar.value)
        verify(scrolls > 0)
    }

    function test_configuration_guide_scrolls_the_panel() {
        const panel = fresh(900, 400)
        const scroll = find(panel, "panel_scroll")
        scroll.contentY = 120
        App.configuration_guide_step = 1
        compare(scroll.contentY, 120)
        App.configuration_guide_visible = true
        compare(scroll.contentY, 0)
        App.configuration_guide_step = 2
        App.configuration_guide_step = 1
        compare(scroll.contentY, scroll.contentHeight - scroll.height)
        App.configuration_guide_step = 3
        compare(scroll.contentY, 0)
    }

    // The configuration guide's second step points at the device card: its window place, the
    // content column's width (no lower bound) and the card's height with or without the
    // incoming-audio row.
    function test_guide_target_data() {
        return [
            { tag: "wide", width: 1000, ready: true, target_width: 696, target_height: 158 },
            { tag: "at the column's limit", width: 760, ready: true, target_width: 696,
              target_height: 158 },
            { tag: "narrow", width: 600, ready: true, target_width: 536, target_height: 158 },
            { tag: "no incoming row", width: 1000, ready: false, target_width: 696,
              target_height: 106 },
            { tag: "narrower than the margins", width: 40, ready: false, target_width: -24,
              target_height: 106 },
        ]
    }
    function test_guide_target(data) {
        const panel = fresh(data.width, 20000, () => App.windows_platform = data.ready)
        const card = find(panel, "meeting_setup_card")
        const state = panel.root_state
        tryVerify(() => {
            const origin = card.mapToItem(null, 0, 0)
            return state.guide_step2_target.x === origin.x && state.guide_step2_target.y === origin.y
        })
        compare(state.guide_step2_target.width, data.target_width)
        compare(state.guide_step2_target.height, data.target_height)
    }

    function test_guide_target_follows_the_card_and_outlives_the_panel() {
        const panel = fresh(1000, 1400)
        const state = panel.root_state
        const card = find(panel, "meeting_setup_card")
        tryVerify(() => state.guide_step2_target.y === card.mapToItem(null, 0, 0).y)
        const first = { x: state.guide_step2_target.x, y: state.guide_step2_target.y }
        // A notice above the card pushes it down: same size, new place.
        App.voice_settings_notice = "音色不可用"
        tryVerify(() => find(panel, "voice_notice_line") !== null)
        tryVerify(() => state.guide_step2_target.y > first.y)
        compare(state.guide_step2_target.y, card.mapToItem(null, 0, 0).y)
        compare(state.guide_step2_target.x, first.x)
        compare(state.guide_step2_target.width, 696)
        compare(state.guide_step2_target.height, 158)
        // A narrower panel republishes the width, and the card's new place.
        panel.width = 600
        tryVerify(() => state.guide_step2_target.width === 536
                  && state.guide_step2_target.x === card.mapToItem(null, 0, 0).x)
        compare(state.guide_step2_target.x, first.x - 120)
        // Below the column's limit the card keeps its place and only the width changes.
        panel.width = 500
        tryVerify(() => state.guide_step2_target.width === 436)
        compare(state.guide_step2_target.x, first.x - 120)
        // The card's anchor reports its place once the layout has settled, after the width: the
        // target is taken when the layout is done and the anchor has nothing left to report.
        waitForItemPolished(card.parent)
        const anchor = find(card, "device_card_anchor")
        tryVerify(() => !anchor.pending)
        compare(state.guide_step2_target.y, card.mapToItem(null, 0, 0).y)
        // The window keeps the last target once the panel is gone; a new panel publishes at once.
        const last = Qt.rect(state.guide_step2_target.x, state.guide_step2_target.y,
                             state.guide_step2_target.width, state.guide_step2_target.height)
        const host = panel.parent
        panel.destroy()
        tryVerify(() => find(host, "meeting_setup_card") === null)
        const kept = state.guide_step2_target
        verify(kept.x === last.x && kept.y === last.y && kept.width === last.width
               && kept.height === last.height, "the target outlives the panel")
        const again = panel_component.createObject(host, {
            root_state: state, width: 1000, height: 1400 })
        compare(state.guide_step2_target.width, 696)
        again.destroy()
    }
}
