import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui

// A person walks the window by keyboard alone, in both languages: Settings on each of its
// tabs, the cable guide, the delete prompt and the sign-in page. Each is opened by a key; Tab
// goes round its controls and Shift+Tab back the same way, every press landing on a control a
// screen reader names, inside what is open, and never twice on one control in a round; Escape
// (or the control that closes it) gives the keyboard back to a named control.
TestCase {
    id: test
    name: "KeyboardWalk"
    when: windowShown

    Component {
        id: root_component
        AppWindowRoot {
            width: 1280
            height: 880
            visible: true
        }
    }

    // Presses after which a round that has not come back to its start is a fault.
    readonly property int most_stops: 80

    function fresh(english) {
        App.current_page = WindowPage.Meeting
        App.configuration_guide_visible = false
        App.english_ui = english
        App.signed_in = true
        App.account_title = "Alice"
        App.sign_in_required = false
        App.translating = false
        App.managed_mode = false
        App.windows_platform = true
        App.settings_visible = false
        App.settings_tab = 0
        App.prestart_passed = false
        App.onboarding_visible = false
        App.audio_setup_open = false
        App.sign_in_dialog_visible = false
        App.meeting_service_index = 0
        App.set_microphone_options([english ? "Off" : "关闭"])
        App.microphone_index = 0
        App.virtual_devices_missing = false
        App.virtual_mic_not_installed = false
        App.meeting_bus_missing = false
        App.virtual_mic_detail = ""
        App.catalog_error_text = ""
        App.account_notice = ""
        App.account_notice_failure = false
        App.wechat_qr_failed = false
        App.set_caption_rows([])
        App.set_venue_voices([])
        TestHooks.select_language(english ? "en" : "zh")
        TestHooks.clear_calls()
        const root = createTemporaryObject(root_component, test)
        verify(root)
        root.requestActivate()
        tryVerify(() => root.active, 5000)
        settle()
        return root
    }

    property bool settled: false
    function mark_settled() {
        settled = true
    }
    // Two turns of the event loop: the window's deferred hand-overs have run.
    function settle() {
        for (let i = 0; i < 2; ++i) {
            settled = false
            Qt.callLater(mark_settled)
            tryVerify(() => settled, 5000)
        }
    }

    // The window has drawn a frame since now. A layer lays out its lists as the window draws
    // it, and a list builds the rows its new height shows only then: a person walks what the
    // window shows, and a Tab pressed before the rows are built lands on its row only when the
    // window next draws.
    SignalSpy {
        id: frames
        signalName: "frameSwapped"
    }
    function drawn(root) {
        frames.target = root
        frames.clear()
        root.update()
        frames.wait(5000)
    }

    function find(item, name) {
        return TestHooks.find(item, name)
    }

    // The control that holds the keyboard: a Tab stop a screen reader sees by its name.
    function holder(root) {
        const item = root.activeFocusItem
        return item && item.activeFocusOnTab && item.Accessible.name !== "" ? item : null
    }
    function holder_name(root) {
        const item = root.activeFocusItem
        return item ? (item.Accessible.name || ("unnamed " + item.objectName)) : "nothing"
    }

    // The elements that took the keyboard since the last press, in order: a press that hands
    // the keyboard on through an element on its way (a sentinel that passes it to the control
    // at the other end) has the reader told of the control twice.
    property var focus_trail: []
    property var watched: null
    Connections {
        target: test.watched
        function onActiveFocusItemChanged() {
            test.focus_trail.push(test.watched.activeFocusItem)
        }
    }

    // Tab (or Shift+Tab) from the control that holds the keyboard until it is back there: the
    // controls of the round in the order reached.
    function round(root, scope, forward, where) {
        const start = holder(root)
        verify(start !== null, where + ": a named control holds the keyboard, not "
               + holder_name(root))
        const stops = [start]
        watched = root
        for (let i = 0; i < most_stops; ++i) {
            focus_trail = []
            if (forward)
                keyClick(Qt.Key_Tab)
            else
                keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
            settle()
            const now = holder(root)
            const names = stops.map(s => s.Accessible.name).join(" → ")
            verify(now !== null, where + ": after " + names + " the keyboard is on "
                   + holder_name(root))
            compare(focus_trail.length, 1, where + ": after " + names + " one press moved the"
                    + " keyboard through " + focus_trail.map(f => f ? (f.Accessible.name
                    || f.objectName) : "nothing").join(" → "))
            verify(root.inside(now, scope), where + ": " + now.Accessible.name
                   + " is outside what is open")
            if (now === start)
                return stops
            verify(stops.indexOf(now) < 0, where + ": " + now.Accessible.name
                   + " is reached twice in one round: " + names)
            stops.push(now)
        }
        fail(where + ": Tab never came back to " + start.Accessible.name)
        return stops
    }

    // Both rounds: Shift+Tab meets the controls of Tab's round the other way.
    function walk(root, scope, where) {
        const forward = round(root, scope, true, where)
        const backward = round(root, scope, false, where)
        compare(backward.map(s => s.Accessible.name),
                [forward[0]].concat(forward.slice(1).reverse()).map(s => s.Accessible.name),
                where + ": Shift+Tab goes back the way Tab came")
        return forward
    }

    // The control named `name` (by object name) reached as Tab reaches it.
    function reach(root, name) {
        const widget = find(root.contentItem, name)
        verify(widget, name)
        const control = widget.button !== undefined ? widget.button : widget
        const keys = find(control, "keys") || control
        keys.forceActiveFocus(Qt.TabFocusReason)
        compare(root.activeFocusItem, keys)
        return keys
    }

    function test_settings_tabs_data() {
        const cases = []
        for (const english of [true, false]) {
            const language = english ? "English, tab " : "Chinese, tab "
            for (let tab = 0; tab < 6; ++tab)
                cases.push({ tag: language + tab, english: english, tab: tab })
            // Off Windows the audio devices page has a Copy beside each device name.
            cases.push({ tag: language + SettingsTab.AudioDevices + ", off Windows",
                         english: english, tab: SettingsTab.AudioDevices, linux: true })
            // Opened by a click, which leaves the keyboard where it was, while the
            // configuration guide lies open on the page.
            cases.push({ tag: language + SettingsTab.Community + ", clicked, guide open",
                         english: english, tab: SettingsTab.Community, clicked: true,
                         guide: true })
            // The audio server went away and came back without the virtual cables: the page
            // names what is missing, with its install row, and no microphone is listed.
            cases.push({ tag: language + SettingsTab.AudioDevices + ", audio server back without the cables",
                         english: english, tab: SettingsTab.AudioDevices,
                         set: test.audio_server_back_bare })
            // The network is gone: the account tabs say the service cannot be reached, and the
            // community's QR code could not be fetched.
            for (const tab of [SettingsTab.Account, SettingsTab.ApiUsage, SettingsTab.Community])
                cases.push({ tag: language + tab + ", network gone", english: english, tab: tab,
                             set: test.network_gone })
        }
        return cases
    }
    function audio_server_back_bare() {
        App.virtual_devices_missing = true
        App.virtual_mic_not_installed = true
        App.meeting_bus_missing = true
        App.virtual_mic_detail = "VelsorVirtualMic"
        App.catalog_error_text = "音频服务器没有响应，请稍后再试"
    }
    function network_gone() {
        App.account_notice = "Velsor 服务端不可达"
        App.account_notice_failure = true
        App.wechat_qr_ready = false
        App.wechat_qr_failed = true
    }
    // Settings opens from the sidebar by Return (or a click), a tab is chosen by Space on its
    // entry, and the keyboard goes round the close button, the tab entries and the page's
    // controls.
    function test_settings_tabs(data) {
        const root = fresh(data.english)
        App.windows_platform = !data.linux
        if (data.set)
            data.set()
        App.configuration_guide_step = 0
        App.configuration_guide_visible = data.guide === true
        settle()
        let opener = null
        if (data.clicked) {
            const entry = find(root.contentItem, "nav:settings")
            opener = find(entry, "keys")
            mouseClick(entry)
        } else {
            opener = reach(root, "nav:settings")
            keyClick(Qt.Key_Return)
        }
        settle()
        verify(App.settings_visible)
        const shell = find(root, "layer:settings_shell").item
        const where = "Settings, tab " + data.tab
        const entry = find(find(shell, "tab_entry_" + data.tab), "keys")
        verify(entry, "the tab's entry")
        // Tab reaches the tab's entry, Space opens its page.
        let presses = 0
        while (root.activeFocusItem !== entry && presses++ < most_stops) {
            keyClick(Qt.Key_Tab)
            settle()
        }
        compare(root.activeFocusItem, entry, where + ": Tab reaches its entry")
        keyClick(Qt.Key_Space)
        settle()
        compare(App.settings_tab, data.tab)
        verify(holder(root) !== null, where + ": the keyboard stays on a named control")
        const stops = walk(root, shell, where)
        verify(stops.some(s => root.inside(s, find(shell, "settings_page"))),
               where + ": the round reaches the page's controls")
        // A screen reader tells two controls apart by their names alone.
        const names = stops.map(s => s.Accessible.name)
        const repeated = names.filter((n, i) => names.indexOf(n) !== i)
        compare(repeated, [], where + ": controls that share a name: " + names.join(" → "))
        keyClick(Qt.Key_Escape)
        settle()
        verify(!App.settings_visible)
        compare(root.activeFocusItem, opener, where + ": Escape gives the keyboard back")
    }

    function test_a_page_names_each_control_once_data() {
        const cases = []
        for (const english of [true, false]) {
            const language = english ? "English, " : "Chinese, "
            cases.push({ tag: language + "meeting", english: english, page: WindowPage.Meeting })
            cases.push({ tag: language + "venue", english: english, page: WindowPage.Venue })
            cases.push({ tag: language + "history", english: english, page: WindowPage.History })
        }
        return cases
    }
    // Each page of the window by keyboard: Tab goes round the sidebar and the page's controls
    // and Shift+Tab back, and no two controls share a name, though the page names the same
    // device twice (the live panel's pickers and the control bar's strips).
    function test_a_page_names_each_control_once(data) {
        const root = fresh(data.english)
        App.current_page = data.page
        App.set_microphone_options(["Off", "USB Mic"])
        App.microphone_index = 1
        App.set_output_options(["Headphones"])
        App.set_history_rows([{ id: "s1", title: "Standup", meta: "09:00", preview: "",
                                day: "Today", first_of_day: true },
                              { id: "s2", title: "Review", meta: "10:00", preview: "",
                                day: "Today", first_of_day: false }])
        App.history_selected_id = "s1"
        settle()
        reach(root, "nav:settings")
        const names = walk(root, root.contentItem, data.tag).map(s => s.Accessible.name)
        const repeated = names.filter((n, i) => names.indexOf(n) !== i)
        compare(repeated, [], data.tag + ": controls that share a name: " + names.join(" → "))
    }

    // The pages in the states a person walks them in: a meeting running, a venue with
    // outputs and running, a History record open, the voice library and the voice reference
    // page (each a layer that keeps the keyboard inside it). Tab goes round, Shift+Tab back,
    // inside what is open, no two controls sharing a name.
    function test_a_page_in_use_names_each_control_once_data() {
        const states = [
            { tag: "meeting running", page: WindowPage.Meeting, set: () => { App.translating = true } },
            // The captions' list is a stop of its own, to scroll them by keyboard.
            { tag: "meeting with captions", page: WindowPage.Meeting, stop: ["Captions", "字幕"], set: () => {
                App.translating = true
                App.set_caption_live_rows(["14:00:10", "14:00:11"])
                App.set_caption_rows([{ mine: true, original: "Good morning.", translation: "早上好。" },
                                      { mine: false, original: "大家好。", translation: "Hello all." }])
            } },
            { tag: "venue with outputs", page: WindowPage.Venue, set: () => {
                App.set_venue_languages(["English", "日本語", "Français"])
                App.venue_multi_output = true
                App.set_venue_service_rows([0, 1].map(i => ({ speaker_options: ["Hall Left", "Booth"],
                                                             speaker_index: i, language_index: i })))
            } },
            { tag: "venue running", page: WindowPage.Venue, set: () => { App.venue_running = true } },
            { tag: "history record open", page: WindowPage.History, set: () => {
                App.history_record_title = "Standup"
                App.history_record_meta = "09:00 · 3 min"
                App.history_selected_id = "s1"
            } },
            { tag: "voice library", page: WindowPage.Meeting, scope: "voice_library_panel", set: () => {
                App.voice_provider_qwen = true
                App.saved_voices_loading = false
                App.set_saved_voices([0, 1].map(i => ({ title: "voice-" + i + " · 2026-12-01",
                                                        id: "voice-" + i, name: "Voice " + i,
                                                        needs_confirmation: false, usable: true,
                                                        selected: false })))
                App.voice_manager_busy = true
            } },
            { tag: "voice reference", page: WindowPage.Meeting, scope: "voice_recording_flow", set: () => {
                App.voice_provider_qwen = true
                // With a microphone to record from, so Start recording is a stop of the walk.
                App.speak_available = true
                App.reading_script_text = "Hello everyone."
                App.reference_page_open = true
            } },
        ]
        const cases = []
        for (const english of [true, false]) {
            for (const state of states)
                cases.push(Object.assign({}, state, { tag: (english ? "English, " : "Chinese, ") + state.tag,
                                                      english: english }))
        }
        return cases
    }
    function test_a_page_in_use_names_each_control_once(data) {
        const root = fresh(data.english)
        App.venue_running = false
        App.venue_multi_output = false
        App.voice_manager_busy = false
        App.reference_page_open = false
        App.speak_available = false
        App.current_page = data.page
        App.set_history_rows([{ id: "s1", title: "Standup", meta: "09:00", preview: "",
                                day: "Today", first_of_day: true },
                              { id: "s2", title: "Review", meta: "10:00", preview: "",
                                day: "Today", first_of_day: false }])
        settle()
        if (!data.scope)
            reach(root, "nav:settings")
        data.set()
        settle()
        let scope = root.contentItem
        if (data.scope) {
            tryVerify(() => find(root.contentItem, data.scope) !== null, 5000)
            scope = find(root.contentItem, data.scope)
            tryVerify(() => holder(root) !== null && root.inside(holder(root), scope), 5000,
                      data.tag + ": the layer takes the keyboard, not " + holder_name(root))
            drawn(root)
        }
        const names = walk(root, scope, data.tag).map(s => s.Accessible.name)
        const repeated = names.filter((n, i) => names.indexOf(n) !== i)
        compare(repeated, [], data.tag + ": controls that share a name: " + names.join(" → "))
        if (data.stop)
            verify(names.indexOf(data.stop[data.english ? 0 : 1]) >= 0,
                   data.tag + ": the round reaches " + data.stop[0] + ": " + names.join(" → "))
        App.set_caption_rows([])
        App.translating = false
        App.venue_running = false
        App.voice_manager_busy = false
        App.reference_page_open = false
    }

    function test_a_control_that_moves_to_another_tab_data() {
        const cases = []
        for (const english of [true, false]) {
            cases.push({ tag: (english ? "English" : "Chinese") + ", View usage", english: english,
                         row: "api_usage_row", to: SettingsTab.ApiUsage,
                         takes: english ? "API usage" : "API 用量" })
            cases.push({ tag: (english ? "English" : "Chinese") + ", Configure", english: english,
                         row: "services_keys_row", to: SettingsTab.Translation,
                         takes: english ? "Translation" : "翻译服务" })
        }
        return cases
    }
    // A control of the account page that shows another tab goes away with its page (or its
    // part of the page): the keyboard goes to the entry of the tab now shown, named to a
    // screen reader, and Tab goes on into that tab's page.
    function test_a_control_that_moves_to_another_tab(data) {
        const root = fresh(data.english)
        App.settings_tab = SettingsTab.Account
        App.settings_visible = true
        settle()
        const shell = find(root, "layer:settings_shell").item
        reach(root, data.row)
        keyClick(Qt.Key_Space)
        settle()
        compare(App.settings_tab, data.to)
        verify(holder(root) !== null, "a named control holds the keyboard, not "
               + holder_name(root))
        compare(holder(root).Accessible.name, data.takes)
        verify(root.inside(holder(root), find(shell, "tab_entry_" + data.to)))
        walk(root, shell, "Settings after " + data.tag)
    }

    function test_a_button_that_opens_the_browser_acts_once_data() {
        const rows = [
            { tag: "Open guide", tab: SettingsTab.Translation, row: "key_guide_row",
              calls: ["open_provider_console:0"] },
            { tag: "Link Google", tab: SettingsTab.Account, row: "google_link_row",
              calls: ["link_google"] },
            { tag: "Top up", tab: SettingsTab.Account, row: "balance_row",
              calls: ["refresh_account", "open_top_up"] },
            { tag: "Open usage page", tab: SettingsTab.ApiUsage, row: "managed_usage_row",
              calls: ["open_usage_page"] },
            { tag: "Join Discord", tab: SettingsTab.Community, row: "join_discord_button",
              calls: ["open_community_invite"] },
            { tag: "Export a record", page: WindowPage.History, row: "record_export_button",
              calls: ["export_record:s1"] },
        ]
        const cases = []
        for (const row of rows) {
            for (const key of [Qt.Key_Space, Qt.Key_Return]) {
                cases.push(Object.assign({}, row, {
                    tag: row.tag + (key === Qt.Key_Space ? ", Space twice" : ", Return twice"),
                    key: key }))
            }
        }
        return cases
    }
    // A button of Settings that opens a page in the browser (or the browser's sign-in), and
    // History's Export, which writes a file, pressed twice quickly as by one unsure the first
    // press took, acts once, and the keyboard stays on it.
    function test_a_button_that_opens_the_browser_acts_once(data) {
        const root = fresh(true)
        if (data.page === WindowPage.History) {
            App.current_page = WindowPage.History
            App.set_history_rows([{ id: "s1", title: "Standup", meta: "09:00", preview: "",
                                    day: "Today", first_of_day: true }])
            App.history_selected_id = "s1"
        } else {
            App.managed_mode = data.tab === SettingsTab.ApiUsage
            App.settings_tab = data.tab
            App.settings_visible = true
        }
        settle()
        const opener = reach(root, data.row)
        TestHooks.clear_calls()
        // Two presses within a double-click, given room for a busy machine's steps.
        const interval = Qt.styleHints.mouseDoubleClickInterval
        TestHooks.set_double_click_interval(Math.max(interval, 2000))
        try {
            keyClick(data.key)
            keyClick(data.key)
        } finally {
            TestHooks.set_double_click_interval(interval)
        }
        settle()
        compare(Array.from(TestHooks.calls()).map(c => String(c)), data.calls)
        compare(root.activeFocusItem, opener)
    }

    function test_voice_form_data() {
        const cases = []
        for (const english of [true, false]) {
            for (const qwen of [true, false])
                cases.push({ tag: (english ? "English, " : "Chinese, ") + (qwen ? "Qwen" : "Doubao"),
                             english: english, qwen: qwen })
        }
        return cases
    }
    // The voice creation form: its fields in one round, each named in the window's language,
    // the reference audio's language (and Doubao's slot mode) too, named by the option chosen
    // and renamed as an arrow key chooses the other.
    function test_voice_form(data) {
        const root = fresh(data.english)
        App.voice_provider_qwen = data.qwen
        App.voice_options_busy = !data.qwen
        App.voice_audio_english = false
        App.voice_creation_running = true
        settle()
        const form = find(root, "layer:voice_creation_form").item
        verify(form, "the form shows")
        const names = walk(root, form, "the voice form").map(s => s.Accessible.name)
        const chinese_audio = data.english ? "Audio: Chinese" : "参考音频：中文"
        verify(names.indexOf(chinese_audio) >= 0, names.join(" → "))
        if (!data.qwen)
            verify(names.indexOf(data.english ? "Existing prepaid slot" : "已有预付费槽位") >= 0
                   || names.indexOf(data.english ? "Postpaid custom name" : "后付费自定义名称") >= 0,
                   names.join(" → "))
        const choice = find(form, "language_choice")
        choice.forceActiveFocus(Qt.TabFocusReason)
        compare(holder(root), choice)
        compare(choice.Accessible.role, Accessible.ComboBox)
        keyClick(Qt.Key_Right)
        compare(App.voice_audio_english, true)
        compare(choice.Accessible.name, data.english ? "Audio: English" : "参考音频：英文")
    }

    function test_onboarding_back_data() {
        return [{ tag: "English", english: true }, { tag: "Chinese", english: false }]
    }
    // The first-run guide walked back from its last step by Return on Back: on each step Tab
    // and Shift+Tab go round its buttons, and the keyboard stays on a shown, named control,
    // on the first step (which has no Back) on the step's own button.
    function test_onboarding_back(data) {
        const root = fresh(data.english)
        App.onboarding_step = 3
        App.onboarding_visible = true
        settle()
        const flow = find(root, "layer:onboarding_flow").item
        verify(flow, "the guide shows")
        const back = find(find(flow, "back_button"), "keys")
        back.forceActiveFocus(Qt.TabFocusReason)
        for (let step = 3; step > 0; --step) {
            const where = "the guide, step " + step
            compare(holder(root), back, where)
            walk(root, flow, where)
            keyClick(Qt.Key_Return)
            settle()
            compare(App.onboarding_step, step - 1)
            const now = holder(root)
            verify(now !== null && now.visible && now.parent.visible, where + ": after Back the"
                   + " keyboard is on " + holder_name(root))
            if (step > 1)
                compare(now, back, where + ": the keyboard stays on Back")
        }
        compare(holder(root).Accessible.name, data.english ? "Get started" : "开始设置")
    }

    function test_cable_guide_data() {
        return [{ tag: "English", english: true }, { tag: "Chinese", english: false }]
    }
    // The cable guide, opened from the audio devices page by keyboard: its controls in one
    // round, and Escape gives the keyboard back to the control that opened it.
    function test_cable_guide(data) {
        const root = fresh(data.english)
        App.settings_tab = SettingsTab.AudioDevices
        App.settings_visible = true
        App.meeting_bus_missing = true
        App.meeting_bus_verified = false
        settle()
        const cards = ["hifi_setup_button", "install_hifi_button", "hifi_cable_tip"]
        const opener_name = cards.find(name => find(root.contentItem, name) !== null)
        verify(opener_name, "a control opens the cable guide")
        const opener = reach(root, opener_name)
        keyClick(Qt.Key_Return)
        settle()
        verify(App.audio_setup_open, "the guide opens")
        const guide = find(root, "layer:hifi_cable_guide").item
        verify(guide)
        walk(root, guide, "the cable guide")
        keyClick(Qt.Key_Escape)
        settle()
        verify(!App.audio_setup_open)
        verify(holder(root) !== null, "a named control holds the keyboard, not "
               + holder_name(root))
        compare(root.activeFocusItem, opener)
    }

    function test_cable_guide_from_the_first_run_guide_data() {
        return [{ tag: "English", english: true }, { tag: "Chinese", english: false }]
    }
    // The first-run guide's virtual cables step opens the cable guide by Return on its meeting
    // bus button: the cable guide's controls in one round, and Escape gives the keyboard back to
    // that button, the first-run guide still on its step. The cables are missing too, so the
    // button is not the step's first control, where the keyboard would land anyway.
    function test_cable_guide_from_the_first_run_guide(data) {
        const root = fresh(data.english)
        App.virtual_devices_missing = true
        App.meeting_bus_missing = true
        App.meeting_bus_verified = false
        App.onboarding_step = 2
        App.onboarding_visible = true
        settle()
        const flow = find(root, "layer:onboarding_flow").item
        verify(flow, "the first-run guide shows")
        const opener = reach(root, "hifi_guide_button")
        compare(opener.Accessible.name, data.english ? "VelsorMeetingBus installation guide"
                                                     : "VelsorMeetingBus 安装引导")
        keyClick(Qt.Key_Return)
        settle()
        verify(App.audio_setup_open, "the cable guide opens")
        const guide = find(root, "layer:hifi_cable_guide").item
        verify(guide)
        tryVerify(() => holder(root) !== null && root.inside(holder(root), guide), 5000,
                  "the cable guide takes the keyboard, not " + holder_name(root))
        walk(root, guide, "the cable guide over the first-run guide")
        keyClick(Qt.Key_Escape)
        settle()
        verify(!App.audio_setup_open)
        verify(App.onboarding_visible)
        compare(App.onboarding_step, 2)
        compare(root.activeFocusItem, opener)
    }

    function test_venue_pickers_by_keyboard_data() {
        const fields = [
            { tag: "input language", opener: "source_language_button", layer: "language_picker_popup" },
            { tag: "output language", opener: "target_language_button", layer: "language_picker_popup" },
            { tag: "second output's language", row: 0, opener: "language_picker", layer: "device_select_dialog" },
            { tag: "second output's speaker", row: 0, opener: "speaker_picker", layer: "device_select_dialog" },
            { tag: "third output's language", row: 1, opener: "language_picker", layer: "device_select_dialog" },
        ]
        const cases = []
        for (const english of [true, false])
            for (const field of fields)
                for (const by of ["Escape", "Return"])
                    cases.push(Object.assign({}, field, { tag: (english ? "English, " : "Chinese, ")
                                                               + field.tag + ", " + by,
                                                          english: english, by: by }))
        return cases
    }
    // The venue page's language pickers and each output's pickers, by keyboard: Space opens
    // the picker with the keyboard in it, an arrow moves there, and Escape closes it with
    // nothing chosen, or Return chooses; either way the keyboard is back on the field, which
    // Tab goes on from.
    function test_venue_pickers_by_keyboard(data) {
        const root = fresh(data.english)
        App.current_page = WindowPage.Venue
        App.set_venue_languages(["English", "日本語", "Français"])
        // Two voices to listen for: the input language is a choice.
        App.set_venue_voices(["中文", "English"])
        App.venue_multi_output = true
        App.set_venue_service_rows([0, 1].map(i => ({ speaker_options: ["Hall Left", "Booth"],
                                                     speaker_index: i, language_index: i })))
        settle()
        const place = data.row === undefined ? root.contentItem
                                              : find(root.contentItem, "venue_output_row_" + data.row)
        verify(place)
        const opener = find(place, data.opener)
        verify(opener, data.opener)
        const keys = find(opener, "keys") || opener
        keys.forceActiveFocus(Qt.TabFocusReason)
        compare(holder(root), keys)
        const name = keys.Accessible.name
        TestHooks.clear_calls()
        keyClick(Qt.Key_Space)
        settle()
        const layer = find(root, "layer:" + data.layer)
        tryVerify(() => layer.item !== null, 5000, data.layer + " opens")
        tryVerify(() => root.inside(root.activeFocusItem, layer.item), 5000,
                  "the picker takes the keyboard, not " + holder_name(root))
        keyClick(Qt.Key_Down)
        settle()
        verify(layer.item !== null, "an arrow moves inside the picker")
        keyClick(data.by === "Escape" ? Qt.Key_Escape : Qt.Key_Return)
        settle()
        tryVerify(() => layer.item === null, 5000, data.layer + " closes")
        const chosen = Array.from(TestHooks.calls()).filter(c => c !== "refresh_venue_devices")
        if (data.by === "Escape")
            compare(chosen, [], "nothing is chosen")
        else
            compare(chosen.length, 1, "one choice: " + chosen.join(", "))
        compare(root.activeFocusItem, keys, "the keyboard is back on " + name + ", not "
                + holder_name(root))
        keyClick(Qt.Key_Tab)
        settle()
        verify(holder(root) !== null && holder(root) !== keys,
               "Tab goes on from " + name + " to " + holder_name(root))
    }

    function test_history_export_by_keyboard_data() {
        return [{ tag: "English, Return", english: true, key: Qt.Key_Return },
                { tag: "Chinese, Space", english: false, key: Qt.Key_Space }]
    }
    // A record exported by keyboard from the history page: Tab from the search field reaches
    // Export, named with the record it exports; its key exports once, and the keyboard stays on
    // Export while the page says where the file went, Tab going on to Delete.
    function test_history_export_by_keyboard(data) {
        const root = fresh(data.english)
        App.current_page = WindowPage.History
        App.set_history_rows([{ id: "s1", title: "Standup", meta: "09:00", date_label: "Today",
                                starts_day: true }])
        App.set_history_all_rows([{ id: "s1" }])
        App.history_record_title = "Standup"
        App.history_record_meta = "09:00 · 3 min"
        App.history_selected_id = "s1"
        settle()
        const exporter = reach(root, "record_export_button")
        verify(exporter.Accessible.name.indexOf("Standup") >= 0, exporter.Accessible.name)
        verify(exporter.Accessible.name.indexOf(data.english ? "Export" : "导出") >= 0,
               exporter.Accessible.name)
        TestHooks.clear_calls()
        keyClick(data.key)
        settle()
        compare(Array.from(TestHooks.calls()), ["export_record:s1"])
        App.history_notice = data.english ? "Exported to Downloads/Standup.srt"
                                          : "已导出到 下载/Standup.srt"
        settle()
        compare(root.activeFocusItem, exporter, "the keyboard stays on Export, not "
                + holder_name(root))
        keyClick(Qt.Key_Tab)
        settle()
        compare(holder(root) && holder(root).Accessible.name.indexOf(data.english ? "Delete" : "删除") >= 0,
                true, "Tab goes on from Export to " + holder_name(root))
        App.history_notice = ""
    }

    function test_delete_prompt_data() {
        return [{ tag: "English, Cancel", english: true, by: "Cancel" },
                { tag: "Chinese, Cancel", english: false, by: "Cancel" },
                { tag: "English, Escape", english: true, by: "Escape" },
                { tag: "Chinese, Escape", english: false, by: "Escape" },
                { tag: "English, Delete", english: true, by: "Delete" },
                { tag: "Chinese, Delete", english: false, by: "Delete" }]
    }
    // History's delete prompt: opened by Return on Delete, its two buttons in one round, closed
    // by Space on Cancel or by Escape with the record kept, the keyboard back on Delete; or by
    // Return on its Delete, the record gone with the button that held the keyboard, which goes
    // to a named control of the page.
    function test_delete_prompt(data) {
        const root = fresh(data.english)
        App.current_page = WindowPage.History
        const rows = [{ id: "s1", title: "Standup", meta: "09:00", preview: "", day: "Today",
                        first_of_day: true },
                      { id: "s2", title: "Review", meta: "10:00", preview: "", day: "Today",
                        first_of_day: false }]
        App.set_history_rows(rows)
        App.history_selected_id = "s1"
        settle()
        if (data.by === "Delete") {
            // The record's row held the keyboard before, as when it was opened by Return.
            reach(root, "history_row:s1")
            keyClick(Qt.Key_Return)
            settle()
        }
        const opener = reach(root, "record_delete_button")
        keyClick(Qt.Key_Return)
        settle()
        verify(root.root_state.delete_confirm_open)
        const prompt = find(root, "layer:delete_record_dialog").item
        compare(walk(root, prompt, "the delete prompt").length, 2)
        TestHooks.clear_calls()
        if (data.by === "Delete") {
            keyClick(Qt.Key_Tab)
            settle()
            compare(holder(root).Accessible.name, data.english ? "Delete" : "删除")
            keyClick(Qt.Key_Return)
            settle()
            compare(Array.from(TestHooks.calls()), ["delete_record:s1"])
            // What the window does once the record is deleted.
            App.set_history_rows([rows[1]])
            App.history_selected_id = ""
            settle()
            const now = holder(root)
            verify(now !== null && now.visible, "after the record went the keyboard is on "
                   + holder_name(root))
            return
        }
        if (data.by === "Cancel") {
            compare(holder(root).Accessible.name, data.english ? "Cancel" : "取消")
            // Two presses within a double-click, given room for a busy machine's steps, once
            // past the press that opened the prompt, of which a quick press on Cancel is part.
            const interval = Qt.styleHints.mouseDoubleClickInterval
            TestHooks.set_double_click_interval(Math.max(interval, 2000))
            wait(Qt.styleHints.mouseDoubleClickInterval + 50)
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Space)
            TestHooks.set_double_click_interval(interval)
        } else {
            keyClick(Qt.Key_Escape)
        }
        settle()
        verify(!root.root_state.delete_confirm_open)
        compare(Array.from(TestHooks.calls()), [])
        compare(root.activeFocusItem, opener)
    }

    function test_sign_in_page_data() {
        return [{ tag: "English, at start", english: true, signed_out: false },
                { tag: "Chinese, at start", english: false, signed_out: false },
                { tag: "English, signed out", english: true, signed_out: true },
                { tag: "Chinese, signed out", english: false, signed_out: true }]
    }
    // The sign-in page: shown at start, where no control held the keyboard yet, the first Tab
    // lands on its first control; brought up by signing out, its first control holds the
    // keyboard at once. Tab then goes round the page's controls.
    function test_sign_in_page(data) {
        const root = fresh(data.english)
        App.sign_in_required = true
        if (data.signed_out)
            reach(root, "nav:settings")
        App.signed_in = false
        settle()
        const screen = find(root, "layer:sign_in_screen").item
        verify(screen)
        // The page's demo column and its form are made asynchronously, after the page itself:
        // the walk goes round them once they are there and placed.
        tryVerify(() => find(screen, "sign_in_page").parts_made && TestHooks.laid_out(screen), 5000)
        if (!data.signed_out) {
            keyClick(Qt.Key_Tab)
            settle()
        }
        compare(holder(root) && holder(root).Accessible.name,
                data.english ? "Switch to Chinese" : "切换到英文")
        walk(root, screen, "the sign-in page")
    }
}
