import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui
import "placement.js" as Placement

// The live pages on the real window root: the column's sections, the body's choice between
// the panel, the captions empty state and the transcript, the control bar with its start
// road, shortcut, monitor pill and device strips, and what a screen reader finds there.
TestCase {
    id: test
    name: "LivePage"
    when: windowShown

    Component {
        id: root_component
        AppWindowRoot {
            width: 1280
            height: 880
            visible: true
        }
    }

    function reset_app() {
        TestHooks.end_start_press_guard()
        // A case's last click took its button away with its window: the next case's first click,
        // in the same place, is no second click of it.
        TestHooks.end_single_press_guard()
        App.current_page = 0
        App.caption_language_tags_shown = false
        App.set_caption_language_tags(["ZH", "EN", "EN", "ZH"])
        App.english_ui = false
        Theme.dark_mode = false
        App.signed_in = true
        App.managed_mode = true
        App.personal_key_ready = false
        App.translating = false
        App.start_pending = false
        App.start_after_refresh = false
        App.audio_preparing = false
        App.audio_setup_open = false
        App.device_check_running = false
        App.session_started = false
        App.session_status_text = "准备就绪"
        App.session_state = SessionState.Idle
        App.status_notice = ""
        App.account_notice = ""
        App.account_notice_failure = false
        App.session_save_notice = ""
        App.keyring_retry_offered = false
        App.connection_health_text = ""
        App.connection_degraded = false
        App.listen_route_ready = true
        App.windows_platform = false
        App.speak_available = true
        App.listen_available = true
        App.microphone_index = 0
        App.microphone_level = 0
        App.output_volume = 100
        App.monitor_enabled = true
        App.monitor_volume = 15
        App.venue_running = false
        App.venue_state = 0
        App.venue_device_failure = DeviceFailure.None
        App.venue_reconnecting = false
        App.session_reconnecting = false
        App.venue_session_visible = false
        App.venue_record_text = ""
        App.session_failure_visible = false
        App.venue_start_allowed = false
        App.venue_capture_found = true
        App.venue_outputs_valid = true
        App.venue_speaker_found = true
        App.venue_service_ready = false
        App.meeting_service_index = 0
        App.venue_service_index = 0
        App.direction_en_to_zh = 0
        App.settings_visible = false
        App.settings_tab = 3
        App.sign_in_dialog_visible = false
        App.prestart_passed = false
        App.caption_live_text = ""
        App.set_caption_live_rows([])
        App.venue_output_summary = ""
        App.set_venue_output_rows([])
        App.set_caption_rows([])
        App.set_venue_caption_rows([])
        TestHooks.clear_calls()
    }

    function fresh() {
        reset_app()
        const root = createTemporaryObject(root_component, test)
        verify(root)
        tryVerify(() => find(root, "main_control_bar") !== null, 5000)
        root.requestActivate()
        tryVerify(() => root.active, 5000)
        waitForRendering(root.contentItem, 5000)
        return root
    }

    // The first item under `item` with this object name (through loaded items too).
    function find(item, name) {
        return TestHooks.find(item, name)
    }

    function calls() {
        return Array.from(TestHooks.calls())
    }

    // The calls of the start action, without the history refresh that the window itself
    // asks for whenever a translation stops.
    function start_calls() {
        return calls().filter(call => call !== "refresh_history")
    }

    function caption(mine, original, translation) {
        // A live row without its translation is still waiting for it.
        return { mine: mine, original: original, translation: translation,
                 awaiting_translation: translation === "" }
    }

    function captions(count, first) {
        const rows = []
        for (let i = 0; i < count; ++i)
            rows.push(caption(i % 2 === 0, "original " + (first + i), "translation " + (first + i)))
        return rows
    }

    // ---- Column --------------------------------------------------------------------------

    function test_column_sections_data() {
        return [
            { tag: "meeting idle", page: 0, translating: false, health: "", tip: false, strip: false },
            { tag: "meeting, health while idle", page: 0, translating: false, health: "回来了",
              tip: false, strip: false },
            { tag: "meeting translating", page: 0, translating: true, health: "", tip: true, strip: false },
            { tag: "meeting translating with health", page: 0, translating: true, health: "回来了",
              tip: true, strip: true },
            { tag: "venue translating with health", page: 2, translating: true, health: "回来了",
              tip: false, strip: false },
        ]
    }
    function test_column_sections(data) {
        const root = fresh()
        App.current_page = data.page
        App.connection_health_text = data.health
        App.translating = data.translating
        tryVerify(() => find(root, "main_control_bar") !== null)
        verify(find(root, "status_header") !== null)
        verify(find(root, "live_page_body") !== null)
        compare(find(root, "headphone_tip") !== null, data.tip)
        compare(find(root, "connection_health_strip") !== null, data.strip)
    }

    function test_history_page_has_no_column() {
        const root = fresh()
        App.translating = true
        App.current_page = 1
        tryVerify(() => find(root, "live_page_column") === null)
        compare(find(root, "main_control_bar"), null)
        compare(find(root, "headphone_tip"), null)
    }

    function test_headphone_tip_takes_26_from_the_body() {
        const root = fresh()
        const body = find(root, "live_page_body")
        const before = body.height
        // Connecting keeps the control bar at its idle height.
        App.session_status_text = "正在连接"
        App.session_state = SessionState.Connecting
        App.translating = true
        tryCompare(body, "height", before - 26)
        compare(find(root, "headphone_tip").height, 26)
        const tip = find(find(root, "headphone_tip"), "tip_text")
        compare(tip.text, "建议使用耳机")
        // Bold, in the accent blue of either theme.
        compare(tip.font.weight, 700)
        verify(Qt.colorEqual(tip.color, "#2f6feb"))
        Theme.dark_mode = true
        verify(Qt.colorEqual(tip.color, "#5a8cf0"))
        Theme.dark_mode = false
        App.translating = false
        tryCompare(body, "height", before)
    }

    // The header's badge says what the page's session does: each page says it reconnects while
    // its provider connection (one of the venue's outputs) is made again, in the window's
    // language, and neither page takes the other's reconnection for its own.
    // A new second on the session's clock takes the step the pending captions' carets have
    // due, so that the clock and the carets draw one frame.
    function test_a_new_second_steps_the_carets() {
        const root = fresh()
        App.translating = true
        App.session_started = true
        App.session_state = SessionState.Started
        App.session_elapsed_text = "00:06"
        App.set_caption_rows([caption(false, "original 1", "")])
        tryVerify(() => find(root, "caret") !== null, 5000)
        const was_frozen = AnimationClock.frozen
        AnimationClock.frozen = false
        AnimationClock.last_step_at = WindowClock.now() - AnimationClock.blink_step_ms
        const before = AnimationClock.ms
        App.session_elapsed_text = "00:07"
        const after = AnimationClock.ms
        AnimationClock.frozen = was_frozen
        compare(after, before + AnimationClock.blink_step_ms)
    }

    function test_the_badge_says_a_session_reconnects_data() {
        return [
            { tag: "meeting", page: WindowPage.Meeting, meeting: true, venue: false,
              label: ["正在重新连接", "Reconnecting"], tone: "connecting" },
            { tag: "meeting, the venue's flag", page: WindowPage.Meeting, meeting: false,
              venue: true, label: ["翻译中", "Translating"], tone: "live" },
            { tag: "venue", page: WindowPage.Venue, meeting: false, venue: true,
              label: ["正在重新连接", "Reconnecting"], tone: "connecting" },
            { tag: "venue, the meeting's flag", page: WindowPage.Venue, meeting: true,
              venue: false, label: ["口译中", "Interpreting"], tone: "live" },
            { tag: "venue, connected", page: WindowPage.Venue, meeting: false, venue: false,
              label: ["口译中", "Interpreting"], tone: "live" },
        ]
    }
    function test_the_badge_says_a_session_reconnects(data) {
        const root = fresh()
        App.current_page = data.page
        App.translating = true
        App.session_started = true
        App.session_state = SessionState.Started
        App.venue_running = true
        App.venue_state = VenueState.Running
        App.session_reconnecting = data.meeting
        App.venue_reconnecting = data.venue
        tryVerify(() => find(root, "status_badge") !== null)
        const badge = find(root, "status_badge")
        compare(badge.label, data.label[0])
        compare(badge.tone, data.tone)
        App.english_ui = true
        compare(badge.label, data.label[1])
    }

    function test_health_strip_grows_with_its_wrapped_text_and_colours_by_degradation() {
        const root = fresh()
        App.translating = true
        App.connection_health_text = "对方方向连接已恢复"
        tryVerify(() => find(root, "connection_health_strip") !== null)
        const strip = find(root, "connection_health_strip")
        const text = find(strip, "health_text")
        const one_line = strip.height
        compare(one_line, text.implicitHeight + 16)
        compare(text.color, Theme.success)
        App.connection_degraded = true
        compare(text.color, Theme.warning)
        App.connection_health_text = "对方方向连接中断，正在恢复。".repeat(20)
        verify(strip.height > one_line + 10)
        compare(strip.height, text.implicitHeight + 16)
    }

    function test_page_switch_rebuilds_the_column() {
        const root = fresh()
        const before = find(root, "live_page_column")
        App.current_page = 2
        tryVerify(() => find(root, "live_page_column") !== null
                  && find(root, "live_page_column") !== before)
        verify(find(root, "monitor_toggle") === null)
    }

    // ---- Body ----------------------------------------------------------------------------

    function test_body_shows_exactly_one_child_data() {
        return [
            { tag: "idle", page: 0, translating: false, pending: false, status: "准备就绪",
              rows: 0, shown: "live_panel_slot" },
            { tag: "pending start", page: 0, translating: false, pending: true, status: "准备就绪",
              rows: 0, shown: "captions_empty_slot" },
            { tag: "translating without captions", page: 0, translating: true, pending: false,
              status: "翻译中", rows: 0, shown: "captions_empty_slot" },
            { tag: "translating with captions", page: 0, translating: true, pending: false,
              status: "翻译中", rows: 2, shown: "transcript_slot" },
            { tag: "failed keeps captions", page: 0, translating: false, pending: false,
              status: "连接失败", state: SessionState.Failed, rows: 2, shown: "transcript_slot" },
            { tag: "config error keeps captions", page: 0, translating: false, pending: false,
              status: "配置错误", state: SessionState.ConfigError, rows: 2, shown: "transcript_slot" },
            { tag: "stopped drops captions", page: 0, translating: false, pending: false,
              status: "已停止", state: SessionState.Stopped, rows: 2, shown: "live_panel_slot" },
            { tag: "venue running, session hidden", page: 2, venue: true, visible: false,
              rows: 2, shown: "captions_empty_slot" },
            { tag: "venue running, session shown", page: 2, venue: true, visible: true,
              rows: 2, shown: "transcript_slot" },
            { tag: "venue stopped", page: 2, venue: false, visible: true, rows: 2,
              shown: "live_panel_slot" },
        ]
    }
    function test_body_shows_exactly_one_child(data) {
        const root = fresh()
        App.current_page = data.page
        if (data.page === 2) {
            App.venue_running = data.venue
            App.venue_session_visible = data.visible
            App.set_venue_caption_rows(captions(data.rows, 0))
        } else {
            App.translating = data.translating
            App.start_pending = data.pending
            App.session_status_text = data.status
            App.session_state = data.state !== undefined ? data.state : SessionState.Idle
            App.set_caption_rows(captions(data.rows, 0))
        }
        tryVerify(() => find(root, "live_page_body") !== null)
        const body = find(root, "live_page_body")
        for (const slot of ["captions_empty_slot", "live_panel_slot", "transcript_slot"])
            compare(find(body, slot).active, slot === data.shown, slot)
        // The idle body is the live translation panel itself, at the body's full size.
        const panel = find(body, "live_translation_panel")
        compare(panel !== null, data.shown === "live_panel_slot")
        if (panel) {
            tryCompare(panel, "width", body.width)
            compare(panel.height, body.height)
            verify(body.height > 0)
        }
    }

    // Each page's transcript shows its own captions' clock times and day label, never the
    // other page's, whatever that one left behind.
    function test_transcript_times_come_from_the_page_data() {
        return [
            { tag: "meeting", page: 0, times: ["09:00:01", "09:00:02"], day: "09:00:01" },
            { tag: "venue", page: 2, times: ["14:10:05", "14:10:07"], day: "14:10:05" },
        ]
    }
    function test_transcript_times_come_from_the_page(data) {
        const root = fresh()
        App.caption_live_text = "09:00:01"
        App.set_caption_live_rows(["09:00:01", "09:00:02"])
        App.venue_output_summary = "14:10:05"
        App.set_venue_output_rows(["14:10:05", "14:10:07"])
        App.current_page = data.page
        if (data.page === 2) {
            App.venue_running = true
            App.venue_session_visible = true
            App.set_venue_caption_rows(captions(2, 0))
        } else {
            App.translating = true
            App.set_caption_rows(captions(2, 0))
        }
        tryVerify(() => find(root, "transcript_view") !== null)
        const view = find(root, "transcript_view")
        compare([view.time_text_at(0), view.time_text_at(1)], data.times)
        compare(view.day_separator_suffix, data.day)
    }

    // Each caption's tag names the language of the line it stands before: the own captions'
    // translation, the other side's original, as the meeting's start wrote them, whatever the
    // interface's direction says; the venue page shows none of the meeting's tags.
    function test_caption_tags_name_the_languages_of_their_lines_data() {
        return [
            { tag: "I speak English", tags: ["EN", "ZH", "ZH", "EN"], mine: "ZH", theirs: "ZH" },
            { tag: "I speak Chinese", tags: ["ZH", "EN", "EN", "ZH"], mine: "EN", theirs: "EN" },
            { tag: "separate directions", tags: ["JA", "KO", "FR", "JA"], mine: "KO",
              theirs: "FR" },
        ]
    }
    function test_caption_tags_name_the_languages_of_their_lines(data) {
        const root = fresh()
        // The interface's direction still says Chinese → English.
        App.direction_en_to_zh = 0
        App.set_caption_language_tags(data.tags)
        App.caption_language_tags_shown = true
        App.translating = true
        App.set_caption_rows([caption(true, "original mine", "translation mine"),
                              caption(false, "original theirs", "translation theirs")])
        tryVerify(() => find(root, "transcript_view") !== null)
        const view = find(root, "transcript_view")
        const badges = []
        for (let i = 0; i < 2; ++i) {
            view.list.positionViewAtIndex(i, ListView.Contain)
            tryVerify(() => view.list.itemAtIndex(i) !== null)
            badges.push(find(view.list.itemAtIndex(i), "badge_text").text)
        }
        compare(badges, [data.mine, data.theirs])
    }

    // A failed start without captions leaves the panel with its failure notice; its retry is
    // the page's start action, and its second action opens the service settings.
    function test_failed_panel_actions_reach_the_window() {
        const root = fresh()
        App.session_status_text = "连接失败"
        App.session_state = SessionState.Failed
        App.meeting_service_index = 1
        tryVerify(() => find(root, "service_error_state") !== null)
        const notice = find(root, "service_error_state")
        verify(find(root, "live_translation_panel") !== null)
        App.managed_mode = false
        mouseClick(Placement.placed(test, find(notice, "check_button")))
        compare(App.settings_tab, 0)
        compare(App.settings_visible, true)
        App.settings_visible = false
        App.managed_mode = true
        TestHooks.clear_calls()
        mouseClick(Placement.placed(test, find(notice, "retry_button")))
        compare(start_calls(), ["request_start"])
        compare(App.translating, true)
        tryVerify(() => find(root, "live_translation_panel") === null)
    }

    function test_empty_state_texts_data() {
        return [
            { tag: "pending, zh", english: false, pending: true, status: "正在连接", state: SessionState.Connecting, page: 0,
              title: "正在准备音频…", spinner: true,
              description: "通常一两秒就好，连上后就开始聆听。" },
            { tag: "pending, en", english: true, pending: true, status: "正在连接", state: SessionState.Connecting, page: 0,
              title: "Preparing audio…", spinner: true,
              description: "Usually takes a second or two; listening starts once connected." },
            { tag: "connecting to qwen, en", english: true, pending: false, status: "正在连接", state: SessionState.Connecting, page: 0,
              service: 3, title: "Connecting to Qwen Live", spinner: true,
              description: "Usually takes a second or two; listening starts once connected." },
            { tag: "connecting to qwen, zh", english: false, pending: false, status: "正在连接", state: SessionState.Connecting, page: 0,
              service: 3, title: "正在连接 千问 Live", spinner: true,
              description: "通常一两秒就好，连上后就开始聆听。" },
            { tag: "unknown service", english: true, pending: false, status: "正在连接", state: SessionState.Connecting, page: 0,
              service: 7, title: "Connecting to ", spinner: true,
              description: "Usually takes a second or two; listening starts once connected." },
            { tag: "listening, meeting", english: true, pending: false, status: "翻译中", page: 0,
              title: "Listening", spinner: false,
              description: "Captions appear here in speaking order once someone talks." },
            { tag: "listening, venue", english: true, page: 2, title: "Listening", spinner: false,
              description: "When someone speaks, source captions and translations appear in speaking order." },
        ]
    }
    function test_empty_state_texts(data) {
        const root = fresh()
        if (data.english) {
            TestHooks.select_language("en")
        }
        App.current_page = data.page
        if (data.page === 2) {
            App.venue_running = true
            App.venue_state = 2
        } else {
            App.meeting_service_index = data.service !== undefined ? data.service : 0
            App.translating = true
            App.start_pending = data.pending
            App.session_status_text = data.status
            App.session_state = data.state !== undefined ? data.state : SessionState.Idle
        }
        tryVerify(() => find(root, "captions_empty_state") !== null)
        const empty = find(root, "captions_empty_state")
        compare(find(empty, "empty_title").text, data.title)
        compare(find(empty, "empty_description").text, data.description)
        compare(find(empty, "empty_spinner") !== null, data.spinner)
        compare(find(empty, "listening_glyph") !== null, !data.spinner)
        compare(find(empty, "indicator_row").height, data.spinner ? 18 : 32)
    }

    function test_empty_state_column_width_data() {
        return [
            { tag: "wide window", window_width: 1280, column: 696 },
            { tag: "narrow window", window_width: 980, column: 980 - 252 - 64 },
        ]
    }
    function test_empty_state_column_width(data) {
        const root = fresh()
        root.width = data.window_width
        App.translating = true
        tryVerify(() => find(root, "captions_empty_state") !== null)
        const empty = find(root, "captions_empty_state")
        const column = find(empty, "empty_column")
        tryCompare(column, "width", data.column)
        compare(column.x, (empty.width - data.column) / 2)
    }

    function test_failed_transcript_actions_reach_the_window() {
        const root = fresh()
        App.session_status_text = "连接失败"
        App.session_state = SessionState.Failed
        App.meeting_service_index = 1
        App.set_caption_rows([caption(false, "Hello", "你好")])
        tryVerify(() => find(root, "transcript_service_error") !== null)
        const block = find(root, "transcript_service_error")
        compare(block.title, "无法连接到 Gemini Live")
        App.managed_mode = false
        mouseClick(Placement.placed(test, find(block, "check_button")))
        compare(App.settings_tab, 0)
        compare(App.settings_visible, true)
        // A managed person's check opens the account, where the service mode and balance are.
        App.settings_visible = false
        App.managed_mode = true
        mouseClick(Placement.placed(test, find(block, "check_button")))
        compare(App.settings_tab, 3)
        compare(App.settings_visible, true)
        App.settings_visible = false
        TestHooks.clear_calls()
        mouseClick(Placement.placed(test, find(block, "retry_button")))
        compare(start_calls(), ["request_start"])
        compare(App.translating, true)
    }

    // A failed venue blames the service (its card, "Connection failed", the service's mark) only
    // when the service failed; a failure of one of its audio devices names that device.
    function test_failed_venue_blames_the_service_only_for_its_own_failure_data() {
        return [
            { tag: "the service failed", device: DeviceFailure.None, card: true,
              zh: "连接失败", en: "Connection failed" },
            { tag: "the capture device failed", device: DeviceFailure.Capture, card: false,
              zh: "采集设备不可用", en: "Capture device unavailable" },
            { tag: "a speaker failed", device: DeviceFailure.Speaker, card: false,
              zh: "扬声器不可用", en: "Speaker unavailable" },
            { tag: "the audio devices failed", device: DeviceFailure.AudioDevices, card: false,
              zh: "音频设备不可用", en: "Audio devices unavailable" },
            { tag: "the audio server went away", device: DeviceFailure.AudioServer, card: false,
              zh: "音频服务器不可用", en: "Audio server unavailable" },
        ]
    }
    function test_failed_venue_blames_the_service_only_for_its_own_failure(data) {
        const root = fresh()
        App.current_page = WindowPage.Venue
        App.venue_service_ready = true
        // The device the venue failed on is gone (every device, with the audio server).
        App.venue_capture_found = !capture_gone(data.device)
        App.venue_outputs_valid = !speaker_gone(data.device)
        App.venue_device_failure = data.device
        App.venue_state = VenueState.Failed
        // The page has taken the failure once it offers to start again.
        tryVerify(() => find(root, "start_stop") !== null && find(root, "start_stop").restart_offered)
        compare(find(root, "service_error_state") !== null, data.card)
        const badge = find(root, "status_badge")
        compare(badge.label, data.zh)
        compare(badge.tone, "danger")
        compare(find(find(root, "service_row"), "ready_mark").ok, !data.card)
        TestHooks.select_language("en")
        compare(badge.label, data.en)
        // The meeting page's failure is the meeting's own: the venue's device says nothing there.
        App.current_page = WindowPage.Meeting
        App.session_state = SessionState.Failed
        tryVerify(() => find(root, "status_badge") !== null
                  && find(root, "status_badge").label === "Connection failed")
        App.session_state = SessionState.Idle
    }

    // The header stops saying a device is unavailable once the device the venue failed on is
    // back (the venue stays failed, offering to start again), and says it again if it goes.
    // Other failures hold until the next start.
    function test_a_failed_venues_state_follows_its_device_back_data() {
        return [
            { tag: "the capture device", device: DeviceFailure.Capture, gone: "采集设备不可用",
              back: "未开始", back_tone: "idle" },
            { tag: "a speaker", device: DeviceFailure.Speaker, gone: "扬声器不可用",
              back: "未开始", back_tone: "idle" },
            { tag: "the audio devices", device: DeviceFailure.AudioDevices, gone: "音频设备不可用",
              back: "音频设备不可用", back_tone: "danger" },
            { tag: "the audio server", device: DeviceFailure.AudioServer, gone: "音频服务器不可用",
              back: "未开始", back_tone: "idle" },
            { tag: "the service", device: DeviceFailure.None, gone: "连接失败",
              back: "连接失败", back_tone: "danger" },
        ]
    }
    function test_a_failed_venues_state_follows_its_device_back(data) {
        const root = fresh()
        App.current_page = WindowPage.Venue
        App.venue_service_ready = true
        App.venue_capture_found = !capture_gone(data.device)
        App.venue_outputs_valid = !speaker_gone(data.device)
        App.venue_device_failure = data.device
        App.venue_state = VenueState.Failed
        tryVerify(() => find(root, "start_stop") !== null && find(root, "start_stop").restart_offered)
        const badge = find(root, "status_badge")
        compare([badge.label, badge.tone], [data.gone, "danger"])
        App.venue_capture_found = true
        App.venue_outputs_valid = true
        compare([badge.label, badge.tone], [data.back, data.back_tone])
        verify(find(root, "start_stop").restart_offered)
        App.venue_capture_found = !capture_gone(data.device)
        App.venue_outputs_valid = !speaker_gone(data.device)
        compare([badge.label, badge.tone], [data.gone, "danger"])
        if (data.device === DeviceFailure.AudioServer) {
            // The capture device back alone is not the server's whole set back.
            App.venue_capture_found = true
            compare([badge.label, badge.tone], [data.gone, "danger"])
        }
    }
    function capture_gone(device) {
        return device === DeviceFailure.Capture || device === DeviceFailure.AudioServer
    }
    function speaker_gone(device) {
        return device === DeviceFailure.Speaker || device === DeviceFailure.AudioServer
    }

    // ---- Start road ----------------------------------------------------------------------

    function test_start_road() {
        const root = fresh()
        TestHooks.select_language("en")
        const button = find(root, "start_stop")
        const bar = find(root, "main_control_bar")
        compare(button.label, "Start")
        compare(bar.height, 100.5)

        mouseClick(Placement.placed(test, find(button, "start_stop_button")))
        compare(calls(), ["request_start"])
        compare(App.translating, true)
        // The status is the window's notice, in the window's language.
        compare(App.session_status_text, "Connecting")
        compare(App.session_state, SessionState.Connecting)
        compare(button.label, "Cancel")
        compare(button.kind, "secondary")
        compare(button.icon, "close")
        tryVerify(() => find(root, "captions_empty_state") !== null)
        compare(find(root, "empty_title").text, "Connecting to Doubao Interpreter")
        verify(find(root, "shortcut_hint") !== null)

        // The application's preflight marks the start pending; Cancel, pressed once the press
        // before it is over, withdraws it.
        App.start_pending = true
        App.start_request_serial = 4
        tryVerify(() => !App.start_press_guarded)
        TestHooks.clear_calls()
        mouseClick(find(button, "start_stop_button"))
        compare(App.start_pending, false)
        compare(App.start_request_serial, 5)
        compare(calls(), ["stop_translation"])

        // Started again, and the session runs: Stop.
        App.translating = false
        tryVerify(() => !App.start_press_guarded)
        TestHooks.clear_calls()
        mouseClick(find(button, "start_stop_button"))
        compare(calls(), ["request_start"])
        App.session_status_text = "翻译中"
        App.session_state = SessionState.Idle
        compare(button.label, "Stop")
        compare(button.kind, "dark")
        compare(button.icon, "stop")
        compare(bar.height, 100)
        tryVerify(() => find(root, "direction_status") !== null)
        verify(find(root, "shortcut_hint") === null)
        tryVerify(() => !App.start_press_guarded)
        TestHooks.clear_calls()
        mouseClick(find(button, "start_stop_button"))
        compare(App.translating, false)
        compare(calls(), ["stop_translation"])
        tryVerify(() => find(root, "shortcut_hint") !== null)
        compare(bar.height, 100.5)
    }

    // One press is one action: the presses of a double or triple click, and a shortcut pressed
    // two or three times in a row, do what the first press did, once, in every state of the
    // button.
    function test_one_press_one_action_data() {
        const states = [
            { tag: "Start", calls: ["request_start"], translating: true },
            { tag: "Start again", state: SessionState.Failed, calls: ["request_start"], translating: true },
            { tag: "Cancel while connecting", translating_before: true, state: SessionState.Connecting,
              calls: ["stop_translation"], translating: false },
            { tag: "Cancel while the audio is prepared", pending: true, calls: ["stop_translation"],
              translating: false },
            { tag: "Stop", translating_before: true, state: SessionState.Started, calls: ["stop_translation"],
              translating: false },
            { tag: "Start interpretation", page: 2, calls: ["start_venue"], translating: false },
            { tag: "Stop interpretation", page: 2, venue_running: true, calls: ["stop_venue"], translating: false },
        ]
        const rows = []
        for (const state of states) {
            for (const by of ["mouse", "shortcut"]) {
                for (const presses of [2, 3]) {
                    const row = Object.assign({}, state)
                    row.tag = state.tag + ", " + by + ", " + presses + " presses"
                    row.by = by
                    row.presses = presses
                    rows.push(row)
                }
            }
        }
        return rows
    }
    function test_one_press_one_action(data) {
        const root = fresh()
        if (data.page === 2) {
            App.current_page = 2
            App.venue_start_allowed = true
            App.venue_service_ready = true
            App.venue_running = data.venue_running === true
            App.venue_state = data.venue_running === true ? VenueState.Running : VenueState.Idle
        }
        App.translating = data.translating_before === true
        App.start_pending = data.pending === true
        App.session_state = data.state !== undefined ? data.state : SessionState.Idle
        const face = find(find(root, "start_stop"), "start_stop_button")
        tryVerify(() => face.enabled)
        TestHooks.clear_calls()
        // The presses come one right after the other, as a person's do; on a busy machine the
        // window's answer to the first can take longer than a double-click, so it has room.
        const interval = Qt.styleHints.mouseDoubleClickInterval
        TestHooks.set_double_click_interval(Math.max(interval, 5000))
        try {
            if (data.by === "mouse") {
                mouseDoubleClickSequence(Placement.placed(test, face))
                if (data.presses === 3)
                    mouseClick(Placement.placed(test, face))
            } else {
                for (let n = 0; n < data.presses; ++n)
                    keyClick(Qt.Key_Return, Qt.ControlModifier)
            }
        } finally {
            TestHooks.set_double_click_interval(interval)
        }
        const actions = ["request_start", "stop_translation", "start_venue", "stop_venue"]
        compare(calls().filter(call => actions.includes(call)), data.calls)
        compare(App.translating, data.translating)
        compare(App.start_pending, false)
        verify(App.start_press_guarded)
    }

    function test_start_button_states_data() {
        return [
            { tag: "no audio", audio: false, label: "选择音频来源", kind: "primary", icon: "play",
              enabled: false },
            { tag: "audio server away", audio: false, away: true, label: "等待音频设备",
              kind: "primary", icon: "play", enabled: false },
            { tag: "ready while the devices come back", audio: true, away: true, label: "开始翻译",
              kind: "primary", icon: "play", enabled: true },
            { tag: "no key", audio: true, key: false, label: "设置密钥以开始", kind: "primary",
              icon: "play", enabled: true },
            { tag: "ready", audio: true, label: "开始翻译", kind: "primary", icon: "play", enabled: true },
            { tag: "failed", audio: false, status: "连接失败", state: SessionState.Failed, label: "重新开始", kind: "primary",
              icon: "refresh", enabled: false },
            { tag: "failed with audio", audio: true, status: "配置错误", state: SessionState.ConfigError, label: "重新开始",
              kind: "primary", icon: "refresh", enabled: true },
            { tag: "venue signed out", page: 2, signed_in: false, audio: false,
              label: "开始口译", kind: "primary", icon: "play", enabled: false, soft: true },
            { tag: "venue ready", page: 2, audio: true, label: "开始口译", kind: "primary",
              icon: "play", enabled: false },
            { tag: "venue audio server away", page: 2, audio: false, away: true,
              label: "等待音频设备", kind: "primary", icon: "play", enabled: false },
            { tag: "venue allowed", page: 2, audio: true, allowed: true, label: "开始口译",
              kind: "primary", icon: "play", enabled: true },
            { tag: "venue running", page: 2, running: true, audio: true, label: "停止",
              kind: "dark", icon: "stop", enabled: true },
            { tag: "venue connecting", page: 2, running: true, state: 1, audio: true, label: "取消",
              kind: "secondary", icon: "close", enabled: true },
        ]
    }
    function test_start_button_states(data) {
        const root = fresh()
        const page = data.page !== undefined ? data.page : 0
        App.current_page = page
        App.signed_in = data.signed_in !== undefined ? data.signed_in : true
        App.audio_server_away = data.away === true
        if (data.key === false)
            App.managed_mode = false
        if (page === 2) {
            App.venue_capture_found = data.audio
            App.venue_start_allowed = data.allowed === true
            App.venue_service_ready = true
            App.managed_mode = false
            App.venue_running = data.running === true
            App.venue_state = data.state !== undefined ? data.state : 2
        } else {
            App.listen_route_ready = data.audio
            if (data.status)
                App.session_status_text = data.status
            App.session_state = data.state !== undefined ? data.state : SessionState.Idle
            App.session_state = data.state !== undefined ? data.state : SessionState.Idle
        }
        tryVerify(() => find(root, "start_stop") !== null)
        const button = find(root, "start_stop")
        compare(button.label, data.label)
        compare(button.kind, data.kind)
        compare(button.icon, data.icon)
        compare(button.can_activate, data.enabled)
        compare(button.soft_disabled, data.soft === true)
        const face = find(button, "start_stop_button")
        compare(face.opacity, data.enabled || data.soft === true ? 1 : 0.45)
        compare(face.width, button.label_width + 68)
        // The label is drawn in the weight the pill was measured for.
        const drawn = find(face, "label")
        compare(drawn.font.weight, 600)
        compare(drawn.implicitWidth, button.label_width)
        // The window tells the page switch on its own: that answer is no answer to the press.
        if (page === 2)
            tryVerify(() => calls().includes("page_selected:2"))
        TestHooks.clear_calls()
        mouseClick(Placement.placed(test, face))
        if (!data.enabled)
            compare(calls(), [])
    }

    function test_start_action_outcomes_data() {
        return [
            { tag: "preparing audio ignores the press", preparing: true, calls: [] },
            { tag: "audio set-up open ignores the press", setup_open: true, calls: [] },
            { tag: "missing key leads to the key dialog", key: false, calls: [], key_dialog: true },
            { tag: "signed out venue does nothing", page: 2, signed_in: false, calls: [] },
            { tag: "venue start", page: 2, calls: ["start_venue"] },
            { tag: "venue stop", page: 2, running: true, calls: ["stop_venue"] },
            { tag: "venue missing key", page: 2, key: false, calls: [], key_dialog: true },
        ]
    }
    function test_start_action_outcomes(data) {
        const root = fresh()
        const page = data.page !== undefined ? data.page : 0
        App.current_page = page
        App.signed_in = data.signed_in !== undefined ? data.signed_in : true
        App.audio_preparing = data.preparing === true
        App.audio_setup_open = data.setup_open === true
        if (data.key === false) {
            App.managed_mode = false
            App.venue_service_ready = false
        }
        App.venue_running = data.running === true
        root.root_state.device_sheet_open = true
        tryVerify(() => find(root, "main_control_bar") !== null)
        TestHooks.clear_calls()
        root.root_state.start_body()
        compare(calls(), data.calls)
        compare(App.prestart_passed, data.key_dialog === true)
        const ignored = data.preparing === true || data.setup_open === true
        compare(root.root_state.device_sheet_open, ignored)
        if (page === 2 || ignored || data.key === false) {
            compare(App.translating, false)
            compare(App.session_status_text, "准备就绪")
        }
    }

    function test_signed_out_top_up_opens_sign_in() {
        const root = fresh()
        App.signed_in = false
        App.managed_mode = false
        root.root_state.start_body()
        compare(App.sign_in_dialog_visible, true)
        compare(App.prestart_passed, false)
        compare(calls(), ["refresh_sign_in_options"])
    }

    function test_start_shortcut_data() {
        return [
            { tag: "ctrl", modifier: Qt.ControlModifier },
            { tag: "meta", modifier: Qt.MetaModifier },
        ]
    }
    function test_start_shortcut(data) {
        const root = fresh()
        keyClick(Qt.Key_Return, data.modifier)
        compare(start_calls(), ["request_start"])
        compare(App.translating, true)
        App.session_status_text = "翻译中"
        App.session_state = SessionState.Idle
        tryVerify(() => !App.start_press_guarded)
        TestHooks.clear_calls()
        keyClick(Qt.Key_Return, data.modifier)
        compare(start_calls(), ["stop_translation"])
        compare(App.translating, false)
        // A pending start goes through the start action: cancelled, then stopped.
        App.start_pending = true
        tryVerify(() => !App.start_press_guarded)
        TestHooks.clear_calls()
        keyClick(Qt.Key_Return, data.modifier)
        compare(App.start_pending, false)
        compare(start_calls(), ["stop_translation"])
    }

    function test_start_button_keys_data() {
        return [
            { tag: "space", key: Qt.Key_Space, acts: true },
            { tag: "return", key: Qt.Key_Return, acts: true },
            { tag: "letter", key: Qt.Key_A, acts: false },
        ]
    }
    function test_start_button_keys(data) {
        const root = fresh()
        const face = find(find(root, "start_stop"), "start_stop_button")
        find(face, "keys").forceActiveFocus()
        verify(face.focused)
        keyClick(data.key)
        compare(calls(), data.acts ? ["request_start"] : [])
    }

    function test_shortcut_hint_keys_data() {
        return [
            { tag: "platform keys", ready: true, modifier: "Ctrl", enter: true, cap: -1 },
            { tag: "command keys", ready: false, modifier: "\u2318", enter: false, cap: 24 },
        ]
    }
    function test_shortcut_hint_keys(data) {
        const root = fresh()
        TestHooks.select_language("en")
        App.windows_platform = data.ready
        const hint = find(root, "shortcut_hint")
        compare(find(hint, "modifier_text").text, data.modifier)
        compare(find(hint, "enter_text").visible, data.enter)
        compare(find(hint, "return_glyph") !== null, !data.enter)
        compare(find(hint, "hint_caption").text, "Start / Stop")
        const modifier_cap = find(hint, "modifier_cap")
        compare(modifier_cap.width, find(hint, "modifier_text").implicitWidth + 14)
        if (data.cap > 0)
            compare(find(hint, "enter_cap").width, data.cap)
    }

    function test_description_line_data() {
        return [
            { tag: "both", speak: true, listen: true, text: "One service translating both directions" },
            { tag: "speak", speak: true, listen: false, text: "Translating my voice only" },
            { tag: "listen", speak: false, listen: true, text: "Translating their audio only" },
            { tag: "neither", speak: false, listen: false, text: "Check audio devices" },
            { tag: "notice", speak: true, listen: true, notice: "设备已断开", text: "设备已断开",
              danger: true },
            { tag: "venue", page: 2, text: "Translate venue speech into the target language and play it through your speaker" },
            { tag: "venue notice", page: 2, venue_notice: "录制失败", text: "录制失败", danger: true },
            { tag: "venue notice under its failure dialog", page: 2, venue_notice: "连接失败",
              failure_dialog: true,
              text: "Translate venue speech into the target language and play it through your speaker" },
            { tag: "meeting notice under its failure dialog", speak: true, listen: true,
              notice: "连接失败", failure_dialog: true, text: "One service translating both directions" },
            { tag: "one-way meeting notice under its failure dialog", speak: true, listen: false,
              notice: "连接失败", failure_dialog: true, text: "Translating my voice only" },
            { tag: "account failure", speak: true, listen: true, account: "Unable to reach the Velsor server",
              account_failure: true, text: "Unable to reach the Velsor server", danger: true },
            { tag: "account progress", speak: true, listen: true, account: "Syncing account and billing…",
              account_failure: false, text: "One service translating both directions" },
            { tag: "page notice before account", speak: true, listen: true, notice: "设备已断开",
              account: "Unable to reach the Velsor server", account_failure: true, text: "设备已断开",
              danger: true },
            { tag: "venue keeps its line", page: 2, account: "Unable to reach the Velsor server",
              account_failure: true,
              text: "Translate venue speech into the target language and play it through your speaker" },
            { tag: "failed save", speak: true, listen: true, save: "Could not save session: disk full",
              text: "Could not save session: disk full", danger: true },
            { tag: "failed save under the page notice", speak: true, listen: true, notice: "设备已断开",
              save: "Could not save session: disk full",
              text: "设备已断开\nCould not save session: disk full", danger: true },
            { tag: "failed save under the account failure", speak: true, listen: true,
              account: "Unable to reach the Velsor server", account_failure: true,
              save: "Could not save session: disk full",
              text: "Unable to reach the Velsor server\nCould not save session: disk full", danger: true },
            { tag: "failed save under its failure dialog", speak: true, listen: true, notice: "连接失败",
              failure_dialog: true, save: "Could not save session: disk full",
              text: "Could not save session: disk full", danger: true },
            { tag: "venue's failed save", page: 2, save: "Could not save venue history: disk full",
              text: "Could not save venue history: disk full", danger: true },
            { tag: "venue's failed save under its notice", page: 2, venue_notice: "录制失败",
              save: "Could not save venue history: disk full",
              text: "录制失败\nCould not save venue history: disk full", danger: true },
        ]
    }
    function test_description_line(data) {
        const root = fresh()
        TestHooks.select_language("en")
        App.current_page = data.page !== undefined ? data.page : 0
        App.speak_available = data.speak === true
        App.listen_available = data.listen === true
        App.status_notice = data.notice !== undefined ? data.notice : ""
        App.venue_record_text = data.venue_notice !== undefined ? data.venue_notice : ""
        App.session_failure_visible = data.failure_dialog === true
        App.account_notice = data.account !== undefined ? data.account : ""
        App.account_notice_failure = data.account_failure === true
        App.session_save_notice = data.save !== undefined ? data.save : ""
        // The idle panel above has a mode description of its own; this is the bar's line.
        tryVerify(() => find(find(root, "main_control_bar"), "mode_description") !== null)
        const line = find(find(root, "main_control_bar"), "mode_description")
        compare(line.text, data.text)
        compare(line.color, data.danger ? Theme.danger : Theme.text_muted)
    }

    // The notice of a locked keyring offers to ask it again, in the bar's line beside the notice;
    // a press reaches the program once. Without the offer, and on the venue page (whose line
    // says the venue's own notices), there is no such button.
    function test_keyring_retry_beside_the_notice_data() {
        return [
            { tag: "offered", offered: true, page: 0, shown: true },
            { tag: "not offered", offered: false, page: 0, shown: false },
            { tag: "venue page", offered: true, page: 2, shown: false },
        ]
    }
    function test_keyring_retry_beside_the_notice(data) {
        const root = fresh()
        TestHooks.select_language("en")
        App.current_page = data.page
        App.status_notice = "The desktop keyring with the saved keys and sign-in is locked"
        App.keyring_retry_offered = data.offered
        const bar = find(root, "main_control_bar")
        waitForRendering(root.contentItem, 5000)
        const button = find(bar, "keyring_retry")
        compare(button !== null && button.visible, data.shown)
        if (!data.shown)
            return
        compare(button.text, "Try again")
        // A screen reader hears what is tried again: the notice beside it.
        compare(find(button, "keys").Accessible.name,
                "Try again · The desktop keyring with the saved keys and sign-in is locked")
        verify(button.width > 0 && button.height > 0)
        // The notice keeps the rest of the line.
        const line = find(bar, "mode_description")
        verify(line.x + line.width <= button.mapToItem(line.parent, 0, 0).x + 0.5)
        mouseClick(button)
        compare(calls(), ["retry_keyring"])
    }

    // The notices of a keyring that withholds the saved keys, locked (row 1100 of the runtime
    // texts) or out of reach (row 1101), are read whole beside their "Try again" on the bar's
    // line at the window's smallest width, in both languages.
    function test_keyring_notice_fits_beside_try_again_data() {
        return [
            { tag: "locked, English", language: "en", row: 1100 },
            { tag: "locked, Chinese", language: "", row: 1100 },
            { tag: "out of reach, English", language: "en", row: 1101 },
            { tag: "out of reach, Chinese", language: "", row: 1101 },
        ]
    }
    function test_keyring_notice_fits_beside_try_again(data) {
        const root = fresh()
        root.width = root.minimumWidth
        verify(TestHooks.select_language(data.language))
        verify(TestHooks.show_notice("status_notice", data.row))
        App.keyring_retry_offered = true
        const bar = find(root, "main_control_bar")
        waitForRendering(root.contentItem, 5000)
        const button = find(bar, "keyring_retry")
        verify(button !== null && button.visible)
        const line = find(bar, "mode_description")
        verify(line.text.length > 0)
        verify(!line.truncated, "\"" + line.text + "\" is cut at " + line.width + " px")
    }

    // The longest notices the line says (the meeting speaker's cable gone, row 1106 of the
    // runtime texts; both cables gone, row 1038; the saved keys set aside, row 1102) are drawn
    // whole under the card, in both languages, at the window's usual and smallest widths and in
    // the window of a 1920 x 1080 screen at 200 %: every line of the notice inside the bar and
    // the window, none cut short, the bar growing by the lines it needs (the first of them needs
    // two everywhere). A notice that fits keeps the one line of the usual bar.
    function test_long_notice_drawn_whole_data() {
        const rows = [{ name: "cable gone", row: 1106 }, { name: "cables gone", row: 1038 },
                      { name: "keys set aside", row: 1102 }]
        const windows = [{ name: "1280 x 880", width: 1280, height: 880 },
                         { name: "980 x 760", width: 980, height: 760 },
                         { name: "960 x 478", width: 960, height: 478 }]
        const cases = []
        for (const row of rows) {
            for (const window of windows) {
                for (const language of ["en", ""]) {
                    cases.push({ tag: row.name + ", " + window.name + ", " + (language || "zh"),
                                 row: row.row, width: window.width, height: window.height,
                                 language: language, wraps: row.row === 1106 })
                }
            }
        }
        cases.push({ tag: "a short notice", notice: "设备已断开", width: 960, height: 478,
                     language: "en", one_line: true })
        // Both directions' failures, a line each, each short enough for the bar.
        cases.push({ tag: "a notice of two short lines", notice: "我说：设备已断开\n我听：设备已断开",
                     width: 1280, height: 880, language: "en", lines: 2 })
        return cases
    }
    function test_long_notice_drawn_whole(data) {
        // The line's wrapping is decided from its text's own width, never from what the wrapping
        // made of it.
        failOnWarning(/Binding loop detected/)
        const root = fresh()
        root.minimumWidth = 0
        root.minimumHeight = 0
        root.width = data.width
        root.height = data.height
        verify(TestHooks.select_language(data.language))
        if (data.row !== undefined)
            verify(TestHooks.show_notice("status_notice", data.row))
        else
            App.status_notice = data.notice
        const bar = find(root, "main_control_bar")
        tryCompare(root.contentItem, "height", data.height)
        waitForRendering(root.contentItem, 5000)
        const line = find(bar, "mode_description")
        verify(line.text.length > 0)
        verify(!line.truncated, "\"" + line.text + "\" is cut at " + line.width + " px")
        verify(line.contentHeight <= line.height + 0.5,
               "its " + line.lineCount + " lines are drawn in " + line.height + " px")
        const line_bottom = line.mapToItem(bar, 0, line.height).y
        verify(line_bottom <= bar.height + 0.5, "inside the bar")
        verify(line.mapToItem(root.contentItem, 0, line.height).y <= data.height + 0.5,
               "inside the window")
        const card = find(bar, "start_stop")
        verify(card.mapToItem(bar, 0, card.height).y <= line.mapToItem(bar, 0, 0).y,
               "the card stays above the line")
        if (data.one_line) {
            compare(line.lineCount, 1)
            compare(bar.height, 100.5)
        } else if (data.lines !== undefined) {
            compare(line.lineCount, data.lines)
        } else if (data.wraps) {
            verify(line.lineCount > 1, "the notice needs more than one line here")
        }
    }

    function test_direction_status_line_data() {
        return [
            { tag: "meeting", page: 0, speak: "Speak queued: checking", listen: true },
            { tag: "venue", page: 2, speak: "Direct speech playback", listen: false },
        ]
    }
    function test_direction_status_line(data) {
        const root = fresh()
        TestHooks.select_language("en")
        App.current_page = data.page
        if (data.page === 2) {
            App.venue_running = true
            App.venue_state = 2
        } else {
            App.translating = true
            App.session_status_text = "翻译中"
            App.session_state = SessionState.Idle
            App.speak_status_text = "Speak queued: checking"
        }
        tryVerify(() => find(root, "direction_status") !== null)
        const line = find(root, "direction_status")
        compare(find(line, "speak_status").text, data.speak)
        compare(find(line, "listen_status") !== null, data.listen)
    }

    // ---- Device strips and the monitor pill ---------------------------------------------

    function test_device_strips() {
        const root = fresh()
        TestHooks.select_language("en")
        App.set_microphone_options(["Off", "USB Mic"])
        App.microphone_index = 1
        App.set_output_options(["Headphones"])
        App.output_index = 0
        App.output_volume = 0
        const mic = find(root, "mic_strip")
        const speaker = find(root, "speaker_strip")
        compare(mic.label, "My microphone")
        compare(mic.value, "USB Mic")
        compare(mic.muted, false)
        compare(speaker.value, "Headphones")
        App.windows_platform = true
        compare(speaker.value, "Headphones · Muted")
        verify(find(mic, "level_meter") !== null)
        verify(find(speaker, "level_meter") === null)
        App.microphone_index = 5
        compare(mic.value, "")
        mouseClick(Placement.placed(test, mic))
        compare(root.root_state.device_sheet_open, true)
        compare(root.root_state.device_sheet_kind, 3)
        compare(mic.expanded, true)
        compare(speaker.expanded, false)
        // The strips report where they are; the device sheet is placed from it.
        tryVerify(() => root.root_state.device_row_rect_3.width === mic.width)
        const p = mic.mapToItem(null, 0, 0)
        compare(root.root_state.device_row_rect_3.x, p.x)
        compare(root.root_state.device_row_rect_3.height, 40)
    }

    // A window made smaller than its usual smallest size (to fit a small screen) keeps every
    // control of the bar inside the card and the window, where the mouse reaches it: the strips
    // give way, their meter first and then their names, which a screen reader still hears.
    function test_bar_controls_stay_in_a_narrow_window_data() {
        const rows = []
        for (const language of ["en", ""]) {
            for (const state of ["idle", "translating", "venue"]) {
                for (const width of [980, 800, 700, 640]) {
                    rows.push({ tag: (language || "zh") + ", " + state + ", " + width,
                                language: language, state: state, width: width })
                }
            }
        }
        return rows
    }
    function test_bar_controls_stay_in_a_narrow_window(data) {
        const root = fresh()
        verify(TestHooks.select_language(data.language))
        if (data.state === "translating") {
            App.translating = true
            App.session_started = true
            App.session_state = SessionState.Started
        } else if (data.state === "venue") {
            App.current_page = 2
        }
        root.width = data.width
        tryCompare(root, "width", data.width)
        waitForRendering(root.contentItem, 5000)
        const card = find(root, "control_card")
        const card_right = card.mapToItem(root.contentItem, card.width, 0).x
        verify(card_right <= root.width, "the card ends at " + card_right)
        const names = ["mic_strip", "speaker_strip", "start_stop"]
        if (data.state !== "venue")
            names.push("monitor_toggle")
        for (const name of names) {
            const item = find(card, name)
            verify(item !== null && item.visible, name)
            const left = item.mapToItem(card, 0, 0).x
            verify(left >= 0 && left + item.width <= card.width + 0.5,
                   name + " lies from " + left + " to " + (left + item.width) + " in a card "
                   + card.width + " wide")
        }
        for (const name of ["mic_strip", "speaker_strip"]) {
            const strip = find(card, name)
            verify(strip.width >= strip.least_width, name + " keeps its icon")
            compare(strip.accessible_label, strip.label + ": " + strip.value + strip.accessible_place)
        }
        const mic = find(card, "mic_strip")
        compare(find(mic, "level_meter") !== null, mic.width >= mic.usual_least_width)
    }

    function test_strips_disabled_while_the_venue_runs() {
        const root = fresh()
        App.current_page = 2
        App.venue_running = true
        tryVerify(() => find(root, "mic_strip") !== null)
        const mic = find(root, "mic_strip")
        compare(mic.enabled, false)
        mouseClick(Placement.placed(test, mic))
        compare(root.root_state.device_sheet_open, false)
    }

    function test_monitor_pill() {
        const root = fresh()
        TestHooks.select_language("en")
        const pill = find(root, "monitor_toggle")
        compare(pill.status_text, "Translated monitoring is on, mix volume 15%")
        App.monitor_volume = 0
        compare(pill.status_text, "Translated monitoring is on, mix volume 0%")
        App.monitor_enabled = false
        compare(pill.status_text, "Translated monitoring is off")
        compare(find(pill, "note_body").color, Qt.rgba(0, 0, 0, 0))

        // An open service menu catches the first click outside it and closes.
        root.root_state.service_menu_open = true
        mouseClick(Placement.placed(test, pill))
        compare(root.root_state.service_menu_open, false)
        compare(root.root_state.monitor_dialog_open, false)
        // A moment later: a click at once would be the second of the double-click that closed
        // the menu.
        TestHooks.end_single_press_guard()
        mouseClick(Placement.placed(test, pill))
        compare(root.root_state.monitor_dialog_open, true)
        compare(pill.expanded, true)
        // A moment later: a click at once would be the second of a double-click.
        TestHooks.end_single_press_guard()
        mouseClick(Placement.placed(test, pill))
        compare(root.root_state.monitor_dialog_open, false)
        tryVerify(() => root.root_state.monitor_button_rect.width === pill.width)
        compare(pill.width, pill.word_width + 44)
    }

    function test_monitor_pill_keys_data() {
        return [
            { tag: "space", key: Qt.Key_Space, opens: true },
            { tag: "return", key: Qt.Key_Return, opens: true },
            { tag: "escape passes on", key: Qt.Key_Escape, opens: false },
        ]
    }
    function test_monitor_pill_keys(data) {
        const root = fresh()
        const pill = find(root, "monitor_toggle")
        find(pill, "keys").forceActiveFocus()
        verify(pill.has_keyboard_focus)
        verify(find(pill, "focus_ring") !== null)
        keyClick(data.key)
        compare(root.root_state.monitor_dialog_open, data.opens)
    }

    function test_no_monitor_pill_on_the_venue_page() {
        const root = fresh()
        App.current_page = 2
        tryVerify(() => find(root, "main_control_bar") !== null)
        compare(find(root, "monitor_toggle"), null)
    }

    // ---- Level meter ---------------------------------------------------------------------

    Component {
        id: meter_component
        LevelMeter {}
    }

    function test_level_meter_scale_data() {
        return [
            { tag: "idle at full level", active: false, level: 1, heights: [4, 4, 4, 4, 4] },
            { tag: "active silence", active: true, level: 0, heights: [4, 4, 4, 4, 4] },
            { tag: "active half", active: true, level: 0.5, heights: [7, 9, 8, 9, 7] },
            { tag: "active full", active: true, level: 1, heights: [10, 14, 12, 14, 10] },
            { tag: "above one clamps", active: true, level: 2, heights: [10, 14, 12, 14, 10] },
            { tag: "below zero clamps", active: true, level: -1, heights: [4, 4, 4, 4, 4] },
        ]
    }
    function test_level_meter_scale(data) {
        const meter = createTemporaryObject(meter_component, test)
        meter.active = data.active
        meter.level = data.level
        for (let i = 0; i < 5; ++i) {
            const bar = find(meter, "bar_" + i)
            tryCompare(bar, "height", data.heights[i], 2000, "bar " + i)
            compare(bar.y, 14 - data.heights[i])
            compare(bar.x, 5 * i)
        }
        const first = find(meter, "bar_0")
        tryCompare(first, "color", data.active ? Theme.success : Theme.border_strong)
    }

    // A new level reaches the bars in two steps, each at the value a linear ease over 90 ms
    // has at that moment, and no more often: a meter that follows a level changing four times a
    // second redraws twice per change, not at every frame of the ease.
    function test_level_meter_eases_in_two_steps() {
        const meter = createTemporaryObject(meter_component, test)
        meter.active = true
        meter.level = 0
        const bar = find(meter, "bar_1")
        tryCompare(bar, "height", 4)
        const seen = []
        const note = () => seen.push(bar.height)
        bar.heightChanged.connect(note)
        meter.level = 0.9
        tryCompare(bar, "height", 13, 2000)
        bar.heightChanged.disconnect(note)
        compare(seen.length, 2, JSON.stringify(seen))
        fuzzyCompare(seen[0], 8.5, 0.001)
        fuzzyCompare(seen[1], 13, 0.001)
    }

    // A level that would move no bar by a whole pixel draws nothing; one that brings the bars to
    // rest, or moves them a pixel or more from what is drawn, is drawn.
    function test_level_meter_draws_no_step_below_a_pixel() {
        const meter = createTemporaryObject(meter_component, test)
        meter.active = true
        meter.level = 0.5
        const bar = find(meter, "bar_1")
        tryCompare(bar, "height", 9)
        const seen = []
        const note = () => seen.push(bar.height)
        bar.heightChanged.connect(note)
        const cases = [
            { level: 0.55, drawn: 9 },
            { level: 0.45, drawn: 9 },
            { level: 0.62, drawn: 10.2 },
            { level: 0.58, drawn: 10.2 },
            { level: 0.2, drawn: 6 },
            { level: 0.08, drawn: 4.8 },
            { level: 0, drawn: 4 },
        ]
        for (const step of cases) {
            const before = bar.height
            meter.level = step.level
            if (step.drawn !== before) {
                tryVerify(() => Math.abs(bar.height - step.drawn) < 0.001, 2000, "level " + step.level)
                continue
            }
            // Longer than the whole ease of a level that would be drawn.
            wait(meter.ease_ms * 3)
            fuzzyCompare(bar.height, step.drawn, 0.001, "level " + step.level)
        }
        bar.heightChanged.disconnect(note)
        // Two steps for each of the four levels drawn.
        compare(seen.length, 8, JSON.stringify(seen))
    }

    // ---- Accessibility ---------------------------------------------------------------------

    // Every accessible node under `item` that is shown: [role, name].
    function accessible_nodes(item, out) {
        if (!item || !item.visible)
            return out
        if (item.Accessible && item.Accessible.role !== Accessible.NoRole
                && item.Accessible.role !== undefined && item.Accessible.role !== 0
                && !item.Accessible.ignored)
            out.push([item.Accessible.role, item.Accessible.name])
        const kids = item.children ? Array.from(item.children) : []
        for (const child of kids)
            accessible_nodes(child, out)
        return out
    }

    function test_control_bar_accessibility() {
        const root = fresh()
        TestHooks.select_language("en")
        App.set_microphone_options(["Off", "USB Mic"])
        App.microphone_index = 1
        const nodes = accessible_nodes(find(root, "main_control_bar"), [])
        const buttons = nodes.filter(n => n[0] === Accessible.Button).map(n => n[1])
        compare(buttons, ["My microphone: USB Mic, in the control bar",
                          "My speakers: System Default, in the control bar",
                          "Translated monitoring is on, mix volume 15%", "Start"])
        const texts = nodes.filter(n => n[0] === Accessible.StaticText).map(n => n[1])
        for (const expected of ["My microphone", "USB Mic", "Monitor", "Start",
                                "One service translating both directions", "Start / Stop",
                                "\u2318"])
            verify(texts.indexOf(expected) >= 0, expected)
    }

    function test_live_page_accessibility_walk() {
        const root = fresh()
        TestHooks.select_language("en")
        App.translating = true
        App.session_status_text = "翻译中"
        App.session_state = SessionState.Idle
        App.connection_health_text = "Their direction is back"
        App.caption_live_text = "14:05:32"
        App.set_caption_rows([caption(false, "Hello", "你好"), caption(true, "好的", "")])
        tryVerify(() => find(root, "transcript_view") !== null)
        waitForRendering(root.contentItem, 5000)
        const nodes = accessible_nodes(find(root, "live_page_column"), [])
        const texts = nodes.filter(n => n[0] === Accessible.StaticText).map(n => n[1])
        // Each caption is one text, read in the order it is drawn, and none of its parts again.
        for (const expected of ["Their direction is back", "Use headphones", "Today 14:05:32",
                                "Them: 你好 EN Hello", "Me: 好的 EN Translating"])
            verify(texts.indexOf(expected) >= 0, expected)
        for (const part of ["Them", "你好", "Hello", "Me", "好的", "EN"])
            verify(texts.indexOf(part) < 0, part)
        verify(nodes.some(n => n[0] === Accessible.List), "the transcript is a list")
        const buttons = nodes.filter(n => n[0] === Accessible.Button).map(n => n[1])
        verify(buttons.indexOf("Stop") >= 0)
    }
}
