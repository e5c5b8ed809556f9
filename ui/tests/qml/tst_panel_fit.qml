import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui

// The whole window in the states a person reaches (the live panel's pictured states, the
// pickers, the control bar, onboarding, the settings pages, history), with device names as long
// as real ones, in both languages, at the default 1280 px width and at the smallest window
// (980 x 760): no text is cut short with an ellipsis, and no text is drawn past the window's
// edge or past the edge of the area that clips it. Only a device name may be elided, at its
// end, and only where the whole name stays readable (its item's or an ancestor's accessible
// name or tool tip holds it).
TestCase {
    id: test
    name: "PanelFit"
    when: windowShown

    TextMetrics {
        id: metrics
    }

    Component {
        id: root_component
        AppWindowRoot {
            visible: true
        }
    }

    readonly property var sizes: [
        { name: "1280", width: 1280, height: 880 },
        { name: "980", width: 980, height: 760 },
    ]

    // The window's state in each pictured state of the panel, as the pictures set it.
    readonly property var common: ({
        signed_in: true, account_title: "Alice", speak_available: true, listen_available: true,
        listen_route_ready: true, output_available: true, output_index: 1,
    })
    function venue_rows(count) {
        const speakers = ["Hall Left", "Hall Right", "Booth A", "Booth B"]
        const rows = []
        for (let i = 0; i < count; ++i)
            rows.push({ speaker_options: speakers, speaker_index: i % 4, language_index: i % 6 })
        return rows
    }
    // Device names as long as real ones (40 characters), as the audio server lists them.
    readonly property string long_mic: "HD Pro Webcam C920 Analog Stereo Input 2"
    readonly property string long_speaker: "Poly Blackwire 5220 Series Analog Stereo"
    readonly property string long_source: "Yealink UH36 Dual Headset Digital Stereo"
    // A session's title: up to 36 characters of its first caption, after the venue's heading.
    readonly property string long_title: "会场口译 · Weekly product sync with the design team"
    readonly property string usb_mic: "USB Microphone (Blue Yeti)"
    readonly property var long_names: [long_mic, long_speaker, long_source, long_title, usb_mic]
    readonly property var long_devices: ({
        microphone_options: ["关闭", long_mic, "Built-in Microphone"],
        output_options: ["系统默认 · " + long_speaker, long_speaker, "USB Headset"],
        source_options: ["关闭", "系统声音（所有应用）", long_source],
    })
    readonly property var device_state: Object.assign({}, common, {
        managed_mode: true, balance_text: "¥128.50", microphone_index: 1, output_index: 1,
        source_index: 2, meeting_bus_verified: true, source_is_meeting_bus: true,
        virtual_mic_name: "VelsorVirtualMic", meeting_bus_name: "VelsorMeetingBus",
    })
    readonly property var translating: Object.assign({}, common, {
        managed_mode: true, translating: true, session_started: true,
        session_state: SessionState.Started, session_status_text: "翻译中" })
    readonly property var states: [
        { name: "signed out", set: { signed_in: false } },
        { name: "own keys, no key", set: Object.assign({}, common, { managed_mode: false }) },
        { name: "own keys, key set", set: Object.assign({}, common, { managed_mode: false,
                                                                      personal_key_ready: true }),
          keys: [true, false, false, true] },
        { name: "by usage", set: Object.assign({}, common, {
              managed_mode: true, balance_text: "¥128.50", model_price_text: "¥0.12",
              speak_minutes_estimate: "1070" }) },
        { name: "balance low", set: Object.assign({}, common, {
              managed_mode: true, balance_text: "¥0.80", model_price_text: "¥0.12",
              speak_minutes_estimate: "6", balance_insufficient: true }) },
        { name: "virtual devices missing", set: Object.assign({}, common, {
              managed_mode: true, virtual_devices_missing: true }) },
        { name: "translating", set: translating },
        // The header with the longest statuses and a session's time in its badge.
        { name: "waiting for the audio devices", set: Object.assign({}, translating, {
              session_state: SessionState.AwaitingDevices, session_elapsed_text: "12:34" }) },
        { name: "reconnecting", set: Object.assign({}, translating, {
              session_reconnecting: true, session_elapsed_text: "12:34" }) },
        { name: "translating for an hour", set: Object.assign({}, translating, {
              session_elapsed_text: "1:02:34" }) },
        { name: "per-route languages, waiting for the audio devices", set: Object.assign({}, translating, {
              session_state: SessionState.AwaitingDevices, session_elapsed_text: "12:34",
              meeting_service_index: ServiceKind.Qwen, meeting_picker_qwen_lists: true }),
          lists: { qwen_source_labels: ["中文", "English"], qwen_target_labels: ["中文", "English"] } },
        { name: "connection failed", set: Object.assign({}, common, {
              managed_mode: true, session_state: SessionState.Failed, session_status_text: "连接失败" }) },
        { name: "venue interpreting", venue: 2, set: { venue_running: true, venue_state: VenueState.Running,
                                                       venue_elapsed_text: "1:02:34" } },
        { name: "venue connecting", venue: 2, set: { venue_running: true, venue_state: VenueState.Connecting } },
        { name: "venue, 3 outputs", venue: 2 },
        { name: "venue, 32 outputs", venue: 31 },
        { name: "long device names", set: device_state, lists: long_devices },
        { name: "default devices", set: Object.assign({}, device_state, {
              output_index: 0, source_index: 1, meeting_bus_verified: false,
              source_is_meeting_bus: false }), lists: long_devices },
        { name: "default speakers", set: Object.assign({}, device_state, { output_index: 0 }),
          lists: { output_options: ["系统默认 · Speakers", long_speaker],
                   microphone_options: ["关闭", usb_mic] } },
        { name: "meeting speaker picker", set: Object.assign({}, device_state, {
              meeting_bus_verified: false, source_is_meeting_bus: false }),
          lists: long_devices, sheet: { input: false, kind: 6 } },
        { name: "microphone picker", set: device_state, lists: long_devices,
          sheet: { input: true, kind: 3 } },
        { name: "onboarding step 4", set: { signed_in: true, onboarding_step: 4,
                                            onboarding_visible: true },
          ready: "onboarding_sidebar" },
        { name: "settings, audio devices", set: Object.assign({}, device_state, {
              settings_visible: true, settings_tab: SettingsTab.AudioDevices }),
          lists: long_devices },
        { name: "settings, API usage", set: Object.assign({}, device_state, {
              managed_mode: false, settings_visible: true, settings_tab: SettingsTab.ApiUsage }),
          lists: { recent_sessions: [
              { tokens: "12,480 Tokens", time: "2026-12-19 14:05:11 · Speak",
                title: "Qwen · 12.34 minutes · Partial usage; final confirmation unavailable",
                detail: "qwen3.8-livetranslate · 12.34 minutes · Partial usage" },
              { tokens: "Not reported", time: "2026-12-19 13:01:40 · 我听",
                title: "千问 · 8.02 分钟 · 部分用量，未取得完整确认",
                detail: "qwen3.8-livetranslate · 8.02 分钟" }] } },
        { name: "venue, default devices", venue: 1, set: {
              venue_capture_label: long_mic, venue_speaker_label: long_speaker,
              venue_multi_output: false },
          lists: { venue_capture_devices: ["系统默认（开始时选定） · " + long_mic, long_mic],
                   venue_speaker_devices: ["系统默认（开始时选定） · " + long_speaker,
                                           long_speaker] } },
        { name: "history", set: Object.assign({}, common, {
              current_page: WindowPage.History, history_selected_id: "s1",
              history_record_title: long_title, history_record_meta: "2026-12-19 14:05 · 12 分钟" }),
          lists: { history_all_rows: [{ date_label: "今天", id: "s1", meta: "14:05 · 12 分钟",
                                        title: long_title, starts_day: true }] },
          ready: "history_title" },
    ]

    function reset_app() {
        TestHooks.select_language("")
        App.english_ui = false
        Theme.dark_mode = false
        App.windows_platform = true
        // The face start-up chooses on this machine (its sans-serif match lacks Chinese).
        App.ui_font_family = "Noto Sans CJK SC"
        App.splash_visible = false
        App.current_page = 0
        App.signed_in = false
        App.account_title = ""
        App.managed_mode = true
        App.set_service_options([false, false, false, false])
        App.personal_key_ready = false
        App.speak_available = false
        App.listen_available = false
        App.listen_route_ready = false
        App.output_available = false
        App.set_output_options(["Speakers", "USB Headset"])
        App.output_index = 0
        App.balance_text = "余额待查询"
        App.model_price_text = ""
        App.speak_minutes_estimate = ""
        App.balance_insufficient = false
        App.virtual_devices_missing = false
        App.translating = false
        App.session_started = false
        App.session_state = SessionState.Idle
        App.session_status_text = ""
        App.session_elapsed_text = "00:00"
        App.session_reconnecting = false
        App.meeting_service_index = 0
        App.meeting_picker_qwen_lists = false
        App.venue_running = false
        App.venue_state = VenueState.Idle
        App.venue_elapsed_text = "00:00"
        App.venue_multi_output = false
        App.set_venue_service_rows([])
        App.set_venue_languages([])
        App.set_microphone_options(["关闭"])
        App.microphone_index = 0
        App.set_source_options(["关闭", "系统声音（所有应用）"])
        App.source_index = 0
        App.meeting_bus_verified = false
        App.source_is_meeting_bus = false
        App.onboarding_visible = false
        App.onboarding_step = 0
        App.settings_visible = false
        App.settings_tab = 0
        App.set_history_all_rows([])
        App.set_history_rows([])
        App.set_recent_sessions([])
    }

    function apply(state) {
        if (state.venue) {
            App.current_page = 2
            App.signed_in = true
            App.account_title = "Alice"
            App.venue_capture_label = "Stage-Mixer"
            App.venue_speaker_label = "Hall-Speakers"
            App.venue_service_ready = true
            App.venue_capture_found = true
            App.venue_outputs_valid = true
            App.venue_speaker_found = true
            App.set_venue_capture_devices(["Stage-Mixer"])
            App.venue_capture_index = 0
            App.set_venue_speaker_devices(["Hall-Speakers"])
            App.venue_speaker_index = 0
            App.set_venue_voices(["中文", "English"])
            App.venue_voice_index = 0
            App.set_venue_targets(["Alloy"])
            App.venue_target_index = 0
            App.set_venue_languages(["English", "日本語", "한국어", "Français", "Deutsch", "Español"])
            App.venue_multi_output = true
            App.set_venue_service_rows(venue_rows(state.venue))
        }
        // A state's own values and lists over the page's.
        for (const name in state.lists || {}) {
            const setter = "set_" + name
            App[setter](state.lists[name])
            if (name === "history_all_rows")
                App.set_history_rows(state.lists[name])
        }
        for (const name in state.set || {})
            App[name] = state.set[name]
        if (state.keys)
            App.set_service_options(state.keys)
    }

    // Every shown text under `item` (drawn: visible and not fully transparent).
    function shown_texts(item, out) {
        if (!item || !item.visible || item.opacity === 0)
            return out
        if (item.truncated !== undefined && item.paintedWidth !== undefined && item.text !== "")
            out.push(item)
        for (const child of Array.from(item.children || []))
            shown_texts(child, out)
        return out
    }

    // Where a text's glyphs lie across, in window coordinates.
    function painted_span(text) {
        const left = text.mapToItem(null, 0, 0).x
        let offset = 0
        switch (text.effectiveHorizontalAlignment) {
        case Text.AlignRight:
            offset = text.width - text.paintedWidth
            break
        case Text.AlignHCenter:
            offset = (text.width - text.paintedWidth) / 2
            break
        }
        return { left: left + offset, right: left + offset + text.paintedWidth }
    }

    // The horizontal bounds that clip `item`: the window's, narrowed by the item itself and by
    // each ancestor that clips.
    function clip_span(item, window_width) {
        let span = { left: 0, right: window_width }
        for (let up = item; up; up = up.parent) {
            if (!up.clip)
                continue
            const left = up.mapToItem(null, 0, 0).x
            span = { left: Math.max(span.left, left), right: Math.min(span.right, left + up.width) }
        }
        return span
    }

    // An elided long name (a device's, a session's; alone or after a qualifier such as "System
    // default · ") whose whole text its item or an ancestor still offers.
    function readable_device_name(text) {
        const name = long_names.find(n => text.text.endsWith(n))
        if (name === undefined || text.elide !== Text.ElideRight)
            return false
        // The cut lies inside the name: what comes before it ("System default · ") shows whole.
        const qualifier = text.text.slice(0, text.text.length - name.length)
        if (qualifier !== "") {
            metrics.font = text.font
            metrics.text = qualifier + "\u2026"
            if (metrics.advanceWidth > text.width)
                return false
        }
        for (let up = text; up; up = up.parent) {
            const offered = [up.Accessible ? up.Accessible.name : "",
                             up.ToolTip ? up.ToolTip.text : "", up.tool_tip || ""]
            if (offered.some(words => typeof words === "string" && words.indexOf(name) >= 0))
                return true
        }
        return false
    }

    function describe(text) {
        let path = text.objectName || "?"
        for (let up = text.parent; up; up = up.parent) {
            if (up.objectName) {
                path = up.objectName + "/" + path
                break
            }
        }
        return path + " \"" + text.text + "\""
    }

    function test_nothing_cut_or_clipped_data() {
        const rows = []
        for (const state of states)
            for (const lang of ["zh", "en"])
                for (const size of sizes)
                    rows.push({ tag: state.name + ", " + lang + ", " + size.name, state: state,
                                lang: lang, size: size })
        return rows
    }
    function test_nothing_cut_or_clipped(data) {
        reset_app()
        if (data.lang === "en") {
            verify(TestHooks.select_language("en"))
            App.english_ui = true
            // The face start-up gives an English window on the same machine: wider than the
            // CJK face's Latin letters.
            App.ui_font_family = "DejaVu Sans"
        }
        apply(data.state)
        const root = createTemporaryObject(root_component, test,
                                           { width: data.size.width, height: data.size.height })
        verify(root)
        const ready = data.state.ready ? [data.state.ready]
                                       : ["live_translation_panel", "status_header"]
        tryVerify(() => ready.some(name => find(root.contentItem, name) !== null), 5000)
        root.requestActivate()
        if (data.state.sheet) {
            root.root_state.toggle_device_sheet(data.state.sheet.input, data.state.sheet.kind)
            tryVerify(() => root.root_state.device_sheet_open, 5000)
        }
        waitForRendering(root.contentItem, 5000)
        compare(root.width, data.size.width)

        const problems = []
        for (const text of shown_texts(root.contentItem, [])) {
            if (text.truncated && !readable_device_name(text))
                problems.push("cut: " + describe(text))
            const painted = painted_span(text)
            const bounds = clip_span(text, root.width)
            // Measuring texts lie in a clipping box of no width: never drawn.
            if (bounds.right - bounds.left <= 0)
                continue
            if (painted.left < bounds.left - 0.5 || painted.right > bounds.right + 0.5)
                problems.push("clipped: " + describe(text) + " at " + painted.left.toFixed(1)
                              + ".." + painted.right.toFixed(1) + " in " + bounds.left.toFixed(1)
                              + ".." + bounds.right.toFixed(1))
        }
        compare(problems, [])
    }

    function find(item, name) {
        return TestHooks.find(item, name)
    }
}
