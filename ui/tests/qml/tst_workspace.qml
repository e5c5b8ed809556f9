import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui
import "placement.js" as Placement

// The main workspace on the real window root: page switching, the sidebar's buttons, the
// stored sessions, the status header and the language swap bar, with the callbacks that
// reach the application.
TestCase {
    id: test
    name: "Workspace"
    when: windowShown

    Component {
        id: root_component
        AppWindowRoot {
            width: 1280
            height: 880
            visible: true
        }
    }

    // One line drawing in a holder that can be taken out of the window and put back, as the
    // workspace does with a page that is not shown.
    Component {
        id: drawing_window_component
        Window {
            property alias holder: holder
            property alias icon: icon
            width: 200
            height: 200
            visible: true
            Item {
                id: holder
                width: 100
                height: 100
                LineIcon {
                    id: icon
                    anchors.fill: parent
                    icon: "arrow"
                    color: "black"
                }
            }
        }
    }

    function reset_app() {
        App.current_page = 0
        App.english_ui = false
        Theme.dark_mode = false
        App.signed_in = true
        App.account_title = "Alice"
        App.translating = false
        App.start_pending = false
        App.session_started = false
        App.session_status_text = ""
        App.session_state = SessionState.Idle
        App.session_elapsed_text = "00:00"
        App.venue_running = false
        App.venue_state = 0
        App.venue_elapsed_text = "00:00"
        App.venue_language_swap_available = true
        App.set_venue_voices(["中文", "English"])
        App.set_venue_languages(["English", "日本語"])
        App.venue_voice_index = 0
        App.venue_language_index = 0
        App.meeting_service_index = 0
        App.venue_service_index = 0
        App.direction_en_to_zh = 0
        App.settings_visible = false
        App.settings_tab = 0
        App.sign_in_dialog_visible = false
        App.virtual_devices_missing = false
        App.audio_server_away = false
        App.windows_platform = false
        App.set_history_all_rows([])
        App.history_selected_id = ""
        App.node_index = 0
        TestHooks.clear_calls()
    }

    function fresh() {
        reset_app()
        // A new window is a new moment: the last case's click of a button now gone is over.
        TestHooks.end_single_press_guard()
        const root = createTemporaryObject(root_component, test)
        verify(root)
        tryVerify(() => find(root, "navigation_sidebar") !== null, 5000)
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

    // ---- Sidebar -------------------------------------------------------------------------

    function test_page_entries_data() {
        return [
            { tag: "meeting", entry: "nav:meeting", page: 0 },
            { tag: "venue", entry: "nav:venue", page: 2 },
            { tag: "history", entry: "nav:history", page: 1 },
        ]
    }
    function test_page_entries(data) {
        const root = fresh()
        App.current_page = data.page === 1 ? 0 : 1
        mouseClick(find(root, data.entry))
        compare(App.current_page, data.page)
        for (const name of ["nav:meeting", "nav:venue", "nav:history"])
            compare(find(root, name).active, name === data.entry, name)
        compare(find(root, "nav:settings").active, false)
        // The header belongs to the translation pages only.
        compare(find(root, "status_header") !== null, data.page !== 1)
    }

    function test_unknown_page_selects_no_entry() {
        const root = fresh()
        App.current_page = 5
        for (const name of ["nav:meeting", "nav:venue", "nav:history", "nav:settings"])
            compare(find(root, name).active, false, name)
    }

    function test_settings_entry_and_device_row_open_their_tabs_data() {
        return [
            { tag: "settings entry", item: "nav:settings", tab: 0 },
            { tag: "device status row", item: "device_status", tab: 1 },
        ]
    }
    function test_settings_entry_and_device_row_open_their_tabs(data) {
        const root = fresh()
        App.settings_tab = 4
        mouseClick(find(root, data.item))
        compare(App.settings_tab, data.tab)
        compare(App.settings_visible, true)
    }

    function test_language_button_toggles_and_reports() {
        const interval = Qt.styleHints.mouseDoubleClickInterval
        const room = 300
        TestHooks.set_double_click_interval(room)
        try {
            const root = fresh()
            const button = find(root, "language_button")
            compare(button.text, "EN")
            mouseClick(button)
            compare(App.english_ui, true)
            compare(button.text, "中")
            // A second press a moment later is meant: it switches back.
            wait(room + 200)
            mouseClick(button)
            compare(App.english_ui, false)
            compare(calls(), ["interface_language_changed:true", "interface_language_changed:false"])
        } finally {
            TestHooks.set_double_click_interval(interval)
        }
    }

    // The switch at run time and the selection at start-up change the one language state, so
    // every text of the window follows either: the sidebar's entries, the language button and
    // the root's route texts switch together.
    function test_every_text_follows_the_one_language_state_data() {
        return [
            { tag: "sidebar button", english: true, act: root => mouseClick(find(root, "language_button")) },
            { tag: "english_ui written", english: true, act: root => { App.english_ui = true } },
            { tag: "english selected", english: true, act: root => TestHooks.select_language("en") },
            { tag: "english_ui written back", english: false,
              act: root => { TestHooks.select_language("en"); App.english_ui = false } },
            { tag: "chinese selected", english: false,
              act: root => { App.english_ui = true; TestHooks.select_language("") } },
        ]
    }
    function test_every_text_follows_the_one_language_state(data) {
        const root = fresh()
        App.node_index = 1
        data.act(root)
        compare(App.english_ui, data.english)
        const texts = [find(find(root, "nav:settings"), "label").text,
                       find(root, "language_button").text,
                       root.root_state.headphone_route_text,
                       root.root_state.node_label]
        compare(texts, data.english
                ? ["Settings", "中", "Your headphones · capture meeting app in Velsor", "Shanghai"]
                : ["设置", "EN", "你的耳机 · 在 Velsor 中采集会议应用", "上海"])
    }

    function test_appearance_button_toggles_and_reports() {
        const interval = Qt.styleHints.mouseDoubleClickInterval
        const room = 300
        TestHooks.set_double_click_interval(room)
        try {
            const root = fresh()
            const button = find(root, "appearance_button")
            compare(button.icon, "moon")
            mouseClick(button)
            compare(Theme.dark_mode, true)
            compare(button.icon, "sun")
            compare(button.accessible_label, "外观")
            compare(calls(), ["appearance_changed:true"])
            wait(room + 200)
            mouseClick(button)
            compare(Theme.dark_mode, false)
        } finally {
            TestHooks.set_double_click_interval(interval)
        }
    }

    // The sidebar's two toggles and the sign-in page's language switch pressed twice quickly, by
    // one unsure the first press took, by keyboard or pointer, switch once: the second press
    // would put back the language or the theme the person just left, with nothing said. The
    // keyboard stays on the button.
    function test_sidebar_toggle_pressed_twice_quickly_data() {
        const rows = []
        for (const how of ["space", "return", "click"]) {
            rows.push({ tag: "language, " + how, button: "language_button", press: how,
                        calls: ["interface_language_changed:true"] })
            rows.push({ tag: "sign-in page's language, " + how, button: "language_switch",
                        sign_in: true, press: how, calls: ["interface_language_changed:true"] })
            rows.push({ tag: "appearance, " + how, button: "appearance_button", press: how,
                        calls: ["appearance_changed:true"] })
        }
        return rows
    }
    function test_sidebar_toggle_pressed_twice_quickly(data) {
        const interval = Qt.styleHints.mouseDoubleClickInterval
        // Room for a busy machine's steps between the two presses.
        TestHooks.set_double_click_interval(Math.max(interval, 2000))
        try {
            const root = fresh()
            if (data.sign_in) {
                App.signed_in = false
                App.sign_in_required = true
            }
            let button = null
            tryVerify(() => (button = find(root.contentItem, data.button)) !== null, 5000)
            find(button, "keys").forceActiveFocus()
            for (let i = 0; i < 2; ++i) {
                if (data.press === "click")
                    mouseClick(button)
                else
                    keyClick(data.press === "space" ? Qt.Key_Space : Qt.Key_Return)
            }
            // Only the switches: showing the sign-in page raises calls of its own.
            const switches = calls().filter(c => c.startsWith("interface_language_changed")
                                            || c.startsWith("appearance_changed"))
            compare(switches, data.calls)
            compare(App.english_ui, data.button !== "appearance_button")
            compare(Theme.dark_mode, data.button === "appearance_button")
            if (data.press !== "click")
                verify(find(button, "keys").activeFocus, "the keyboard stays on the button")
        } finally {
            TestHooks.set_double_click_interval(interval)
        }
    }

    function test_sidebar_button_keys_data() {
        return [
            { tag: "space", key: Qt.Key_Space, acts: true },
            { tag: "return", key: Qt.Key_Return, acts: true },
            { tag: "letter", key: Qt.Key_A, acts: false },
            { tag: "tab-free escape", key: Qt.Key_Escape, acts: false },
        ]
    }
    function test_sidebar_button_keys(data) {
        const root = fresh()
        const button = find(root, "language_button")
        const keys = find(button, "keys")
        keys.forceActiveFocus()
        verify(button.focus_visible)
        keyClick(data.key)
        compare(App.english_ui, data.acts)
        compare(calls().length, data.acts ? 1 : 0)
    }

    // The window-ready variant names the audio routes of the platform the program was built for
    // (this suite runs on the Linux build).
    function test_device_status_text_data() {
        return [
            { tag: "windows, missing", windows: true, missing: true, text: "音频路由未配置" },
            { tag: "windows, ready", windows: true, missing: false, text: "音频路由已就绪" },
            { tag: "other, missing", windows: false, missing: true, text: "虚拟声卡未安装" },
            { tag: "other, ready", windows: false, missing: false, text: "虚拟声卡已就绪" },
            // Devices the audio server does not list while it is away are awaited, not missing.
            { tag: "windows, server away", windows: true, missing: true, away: true,
              text: "等待音频设备" },
            { tag: "other, server away", windows: false, missing: true, away: true,
              text: "等待音频设备" },
            { tag: "windows, server away, routes listed", windows: true, missing: false,
              away: true, text: "音频路由已就绪" },
        ]
    }
    function test_device_status_text(data) {
        const root = fresh()
        App.windows_platform = data.windows
        App.virtual_devices_missing = data.missing
        App.audio_server_away = data.away === true
        const row = find(root, "device_status")
        compare(find(row, "status_text").text, data.text)
        compare(find(row, "status_dot").color, data.missing ? Theme.warning : Theme.success)
    }

    // ---- Pages made when first shown ------------------------------------------------------

    function history_sessions(count) {
        const rows = []
        for (let i = 0; i < count; ++i)
            rows.push({ date_label: "今天", id: "s" + i, meta: "14:00 · 3 分钟 · Qwen Live",
                        title: "Session " + i, starts_day: i === 0 })
        return rows
    }
    // A page that is not shown is out of the window: not drawn, not in the scene graph and not
    // in the tree a screen reader or a lookup walks.
    function verify_out_of_window(root, slot, name, what) {
        compare(slot.visible, false, what)
        compare(slot.parent, null, what)
        compare(slot.Window.window, null, what)
        compare(find(root, name), null, what)
    }
    function verify_shown(root, slot, name, what) {
        verify(slot.visible, what)
        compare(slot.Window.window, root, what)
        verify(find(root, name) !== null, what)
    }

    // A page's line drawings go out of the window with it and come back when it is shown again,
    // changed meanwhile (a colour, say): each time back they are drawn again, which under the
    // software renderer once wrote into a freed drawing (a crash within a few rounds).
    function test_drawings_that_leave_the_window_are_drawn_again_when_back() {
        const window = createTemporaryObject(drawing_window_component, test)
        waitForRendering(window.contentItem)
        for (let round = 0; round < 100; ++round) {
            window.holder.parent = null
            window.icon.color = round % 2 ? "red" : "blue"
            window.holder.parent = window.contentItem
            waitForRendering(window.contentItem)
        }
        // The last round left it red (99 is odd): the drawing shows in that colour.
        const picture = grabImage(window.contentItem)
        let red = 0
        for (let y = 0; y < 100; ++y) {
            for (let x = 0; x < 100; ++x) {
                if (picture.red(x, y) > 200 && picture.green(x, y) < 80)
                    ++red
            }
        }
        verify(red > 20, red + " red pixels")
    }

    function test_pages_are_made_when_first_shown_and_kept() {
        App.set_history_rows(history_sessions(40))
        const root = fresh()
        const workspace = find(root, "layer:main_workspace").item
        const live = workspace.live_page_slot
        const history = workspace.history_page_slot
        // The window opens on the meeting page: the history page is not made.
        compare(history.item, null)
        verify_out_of_window(root, history, "history_list", "history at start")
        verify_shown(root, live, "live_page_column", "live page at start")
        const column = find(live, "live_page_column")

        App.current_page = WindowPage.History
        tryVerify(() => history.item !== null)
        verify_shown(root, history, "history_list", "history shown")
        verify_out_of_window(root, live, "live_page_column", "live page behind history")
        compare(find(live, "live_page_column"), column, "live page kept")
        const list = find(history, "history_list")
        waitForRendering(root.contentItem)
        list.contentY = list.originY + 300
        const scrolled = list.contentY
        verify(scrolled > list.originY)

        App.current_page = WindowPage.Meeting
        verify_out_of_window(root, history, "history_list", "history behind the meeting page")
        verify_shown(root, live, "live_page_column", "meeting page again")
        compare(find(root, "live_page_column"), column, "the meeting page made once")

        App.current_page = WindowPage.History
        verify_shown(root, history, "history_list", "history again")
        compare(find(root, "history_list"), list, "the history page made once")
        compare(list.contentY, scrolled, "its scroll kept")
        App.set_history_rows([])
    }

    // ---- Recent sessions ----------------------------------------------------------------

    function test_recent_sessions_follow_the_model() {
        const root = fresh()
        compare(find(root, "recent_sessions_header"), null)
        App.set_history_all_rows([{ id: "r1", title: "周会" }, { id: "r2", title: "Review" }])
        tryVerify(() => find(root, "recent_session:r2") !== null)
        verify(find(root, "recent_sessions_header") !== null)
        compare(find(root, "recent_session:r1").label, "周会")
        compare(find(root, "recent_session:r2").height, 34)
        App.set_history_all_rows([])
        tryVerify(() => find(root, "recent_session:r1") === null)
        compare(find(root, "recent_sessions_header"), null)
    }

    function test_recent_session_click_opens_the_record() {
        const root = fresh()
        App.set_history_all_rows([{ id: "r1", title: "周会" }, { id: "r2", title: "Review" }])
        tryVerify(() => find(root, "recent_session:r2") !== null)
        const row = find(root, "recent_session:r2")
        tryVerify(() => row.height === 34 && row.y > 0)
        mouseClick(row)
        compare(App.current_page, 1)
        compare(calls(), ["select_record:r2"])
    }

    function test_recent_session_selected_only_on_history_page_data() {
        return [
            { tag: "history page", page: 1, selected: "r2", active: ["r2"] },
            { tag: "meeting page", page: 0, selected: "r2", active: [] },
            { tag: "venue page", page: 2, selected: "r1", active: [] },
            { tag: "nothing selected", page: 1, selected: "", active: [] },
        ]
    }
    function test_recent_session_selected_only_on_history_page(data) {
        const root = fresh()
        App.set_history_all_rows([{ id: "r1", title: "A" }, { id: "r2", title: "B" }])
        tryVerify(() => find(root, "recent_session:r2") !== null)
        App.current_page = data.page
        App.history_selected_id = data.selected
        for (const id of ["r1", "r2"])
            compare(find(root, "recent_session:" + id).active, data.active.indexOf(id) >= 0, id)
    }

    // The five stored sessions the sidebar lists, in windows made lower to fit a small or scaled
    // screen (1920 x 1080 at 200 %, 1366 x 768 at 150 %): the settings entry and its switches
    // stay whole inside the window, no row is drawn over the device status below, the rows
    // that are drawn are the first ones, as many as fit, and Tab never stops at one left out.
    function test_recent_sessions_leave_the_settings_entry_in_reach_data() {
        return [
            { tag: "usual height", height: 880, drawn: 5 },
            { tag: "a 760 px window", height: 760, drawn: 5 },
            { tag: "1920 x 1080 at 200 %", height: 478, drawn: 4 },
            { tag: "1366 x 768 at 150 %", height: 450, drawn: 3 },
            { tag: "lower still", height: 340, drawn: 0 },
        ]
    }
    function test_recent_sessions_leave_the_settings_entry_in_reach(data) {
        const root = fresh()
        root.minimumHeight = 0
        root.height = data.height
        const rows = []
        for (let i = 1; i <= 5; ++i)
            rows.push({ id: "r" + i, title: "Quarterly planning review " + i })
        App.set_history_all_rows(rows)
        tryVerify(() => find(root, "recent_session:r5") !== null)
        tryCompare(root.contentItem, "height", data.height)
        waitForRendering(root.contentItem, 5000)
        const bottom_of = item => item.mapToItem(root.contentItem, 0, item.height).y
        for (const name of ["nav:settings", "language_button", "appearance_button"])
            verify(bottom_of(find(root, name)) <= data.height + 0.5, name + " inside the window")
        const status_top = find(root, "device_status").mapToItem(root.contentItem, 0, 0).y
        let drawn = 0
        for (let i = 1; i <= 5; ++i) {
            const row = find(root, "recent_session:r" + i)
            if (!row.visible)
                continue
            ++drawn
            compare(drawn, i, "the rows drawn are the first ones")
            verify(bottom_of(row) <= status_top, row.objectName + " above the device status")
        }
        compare(drawn, data.drawn, "rows drawn")
        compare(find(root, "recent_sessions_header").visible, data.drawn > 0, "the heading")
        // From the history entry, Tab goes through the drawn rows and on past the list.
        find(root, "nav:history").take_focus()
        for (let i = 1; i <= drawn; ++i) {
            keyClick(Qt.Key_Tab)
            verify(find(root, "recent_session:r" + i).focus_visible, "Tab reaches row " + i)
        }
        keyClick(Qt.Key_Tab)
        for (let i = 1; i <= 5; ++i)
            verify(!find(root, "recent_session:r" + i).focus_visible, "Tab leaves the list at " + i)
    }

    // ---- Status header -------------------------------------------------------------------

    function test_status_badge_data() {
        return [
            { tag: "idle", setup: () => {}, text: "未开始", tone: "idle", time: false },
            { tag: "failed without a session", setup: () => { App.session_status_text = "连接失败"; App.session_state = SessionState.Failed },
              text: "连接失败", tone: "danger", time: false },
            { tag: "failed during a session", setup: () => { App.translating = true; App.session_started = true; App.session_status_text = "配置错误"; App.session_state = SessionState.ConfigError },
              text: "连接失败", tone: "danger", time: true },
            { tag: "failed while a start waits", setup: () => { App.start_pending = true; App.session_status_text = "连接失败"; App.session_state = SessionState.Failed },
              text: "连接失败", tone: "danger", time: false },
            { tag: "connecting without a session", setup: () => { App.session_status_text = "正在连接"; App.session_state = SessionState.Connecting },
              text: "未开始", tone: "connecting", time: false },
            { tag: "start pending", setup: () => { App.start_pending = true },
              text: "正在连接", tone: "connecting", time: false },
            { tag: "translating", setup: () => { App.translating = true; App.session_started = true },
              text: "翻译中", tone: "live", time: true },
            { tag: "translating, not live yet", setup: () => { App.translating = true },
              text: "翻译中", tone: "live", time: false },
            { tag: "venue interpreting", setup: () => { App.current_page = 2; App.venue_running = true; App.venue_state = 2 },
              text: "口译中", tone: "live", time: true },
            { tag: "venue connecting", setup: () => { App.current_page = 2; App.venue_running = true; App.venue_state = 1 },
              text: "正在连接", tone: "connecting", time: false },
            { tag: "venue failed", setup: () => { App.current_page = 2; App.venue_state = 5 },
              text: "连接失败", tone: "danger", time: false },
        ]
    }
    function test_status_badge(data) {
        const root = fresh()
        data.setup()
        const badge = find(root, "status_badge")
        compare(badge.label, data.text)
        compare(badge.tone, data.tone)
        compare(badge.show_detail, data.time)
        compare(badge.height, 30)
        compare(badge.radius, 15)
        compare(badge.width, badge.natural_width)
    }

    function test_badge_time_is_the_page_clock() {
        const root = fresh()
        App.session_elapsed_text = "03:12"
        App.venue_elapsed_text = "10:05"
        compare(find(root, "status_badge").detail, "03:12")
        App.current_page = 2
        tryVerify(() => find(root, "status_badge") !== null)
        compare(find(root, "status_badge").detail, "10:05")
    }

    // A running session holds the service: the button stays a Tab stop (enabled) and opens
    // nothing; signed out it is off.
    function test_service_button_state_data() {
        return [
            { tag: "signed in, idle", setup: () => {}, enabled: true, acts: true },
            { tag: "signed out", setup: () => { App.signed_in = false }, enabled: false, acts: false },
            { tag: "meeting session runs", setup: () => { App.translating = true }, enabled: true, acts: false },
            { tag: "venue session runs", setup: () => { App.venue_running = true }, enabled: true, acts: false },
            { tag: "meeting start only waits", setup: () => { App.start_pending = true }, enabled: true, acts: true },
        ]
    }
    function test_service_button_state(data) {
        const root = fresh()
        data.setup()
        const button = find(root, "service_button")
        compare(button.enabled, data.enabled)
        compare(button.show_chevron, data.acts)
        compare(button.opacity, 1)
        compare(find(button, "service_label").width, button.width - (data.acts ? 38 : 10))
        mouseClick(Placement.placed(test, button))
        compare(root.root_state.service_menu_open, data.acts)
    }

    function test_service_button_toggles_the_menu_for_the_page_data() {
        return [
            { tag: "meeting page", page: 0, venue: false },
            { tag: "venue page", page: 2, venue: true },
        ]
    }
    function test_service_button_toggles_the_menu_for_the_page(data) {
        const root = fresh()
        App.current_page = data.page
        tryVerify(() => find(root, "service_button") !== null)
        root.root_state.service_menu_venue = !data.venue
        const button = find(root, "service_button")
        mouseClick(button)
        compare(root.root_state.service_menu_open, true)
        compare(root.root_state.service_menu_venue, data.venue)
        // A moment later: a click at once would be the second of a double-click.
        TestHooks.end_single_press_guard()
        mouseClick(button)
        compare(root.root_state.service_menu_open, false)
    }

    TextMetrics {
        id: service_metrics
        font.pixelSize: Theme.text_size_base
        font.weight: 600
        font.family: App.ui_font_family
    }

    function test_service_button_width_follows_name_and_session() {
        const root = fresh()
        const s = root.root_state
        service_metrics.text = "豆包同声传译"
        const doubao = s.service_name_preferred_width
        fuzzyCompare(doubao, service_metrics.advanceWidth, 1)
        compare(s.service_button_width, doubao + 42)
        App.start_pending = true
        compare(s.service_button_width, doubao + 20)
        App.start_pending = false
        App.meeting_service_index = 1
        service_metrics.text = "Gemini Live"
        fuzzyCompare(s.service_button_width - doubao - 42, service_metrics.advanceWidth - doubao, 1)
        compare(s.service_button_label, "Gemini Live")
        tryCompare(find(root, "service_button"), "width", s.service_button_width)
    }

    function test_service_button_rect_follows_the_button() {
        const root = fresh()
        const s = root.root_state
        tryVerify(() => s.service_button_rect.width > 0)
        compare(s.service_button_rect.x, 252 + 12)
        compare(s.service_button_rect.y, 8)
        compare(s.service_button_rect.width, s.service_button_width)
        compare(s.service_button_rect.height, 36)
        const idle_width = s.service_button_width
        App.meeting_service_index = 2
        tryVerify(() => s.service_button_rect.width !== idle_width)
        compare(s.service_button_rect.width, s.service_button_width)
    }

    function test_account_button_data() {
        return [
            { tag: "signed in", signed_in: true, title: "Alice", label: "Alice", accessible: "我的账号" },
            { tag: "signed out", signed_in: false, title: "Alice", label: "登录", accessible: "登录" },
        ]
    }
    function test_account_button(data) {
        const root = fresh()
        App.signed_in = data.signed_in
        App.account_title = data.title
        const button = find(root, "account_button")
        const label = find(button, "account_label")
        compare(label.text, data.label)
        compare(button.accessible_label, data.accessible)
        compare(button.width, label.implicitWidth + 26)
        compare(button.color, data.signed_in ? Theme.accent_soft : Theme.surface)
        compare(button.border.color, data.signed_in ? Qt.rgba(0, 0, 0, 0) : Theme.border)
        mouseClick(Placement.placed(test, button))
        if (data.signed_in) {
            compare(App.settings_tab, 3)
            compare(App.settings_visible, true)
            compare(calls(), ["refresh_account"])
        } else {
            compare(App.sign_in_dialog_visible, true)
            compare(calls(), ["refresh_sign_in_options"])
        }
    }

    function test_account_button_width_is_capped() {
        const root = fresh()
        App.account_title = "someone.with.a.very.long.address@example-company.com"
        const button = find(root, "account_button")
        verify(find(button, "account_label").implicitWidth + 26 > 172)
        compare(button.width, 172)
    }

    function test_language_section_and_header_height_data() {
        return [
            { tag: "meeting, pair, wide", page: 0, route: false, width: 1280, chips: false, height: 52,
              spacing: 10 },
            { tag: "meeting, pair, narrow", page: 0, route: false, width: 900, chips: false, height: 52,
              spacing: 10 },
            { tag: "meeting, pair, narrower than the row", page: 0, route: false, width: 640, chips: false,
              height: 68, spacing: 6 },
            { tag: "meeting, per route, wide", page: 0, route: true, width: 1600, chips: true, height: 52,
              spacing: 6 },
            { tag: "meeting, per route, narrow", page: 0, route: true, width: 700, chips: true, height: 68,
              spacing: 6 },
            { tag: "venue, per route flag, narrow", page: 2, route: true, width: 900, chips: false, height: 52,
              spacing: 10 },
        ]
    }
    function test_language_section_and_header_height(data) {
        const root = fresh()
        root.width = data.width
        root.root_state.route_source_language_rows = ["中文", "English"]
        root.root_state.route_target_language_rows = ["中文", "English"]
        root.root_state.route_languages_mode = data.route
        App.current_page = data.page
        tryCompare(root, "width", data.width)
        tryVerify(() => find(root, "status_header") !== null)
        const header = find(root, "status_header")
        compare(find(header, "route_chip_row") !== null, data.chips)
        compare(find(header, "language_swap_bar") !== null, !data.chips)
        tryCompare(header, "row_spacing", data.spacing)
        tryCompare(header, "header_height", data.height)
        const scroller = find(header, "header_scroller")
        compare(scroller.contentWidth > scroller.width, data.height === 68)
    }

    // A window made smaller than its usual smallest size (to fit a small screen): the status
    // badge is drawn whole, the service name giving way first and the row then scrolling, and
    // nothing of the row lies past what can be scrolled to.
    function test_header_keeps_the_badge_in_a_narrow_window_data() {
        const rows = []
        for (const english of [false, true]) {
            for (const status of ["idle", "translating", "waiting"]) {
                for (const width of [980, 900, 860, 800, 640]) {
                    rows.push({ tag: (english ? "en" : "zh") + ", " + status + ", " + width,
                                english: english, status: status, width: width })
                }
            }
        }
        return rows
    }
    function test_header_keeps_the_badge_in_a_narrow_window(data) {
        const root = fresh()
        App.english_ui = data.english
        if (data.status !== "idle") {
            App.translating = true
            App.session_started = true
            App.session_elapsed_text = "12:34"
            App.session_state = data.status === "waiting" ? SessionState.AwaitingDevices
                                                          : SessionState.Started
        }
        root.width = data.width
        tryCompare(root, "width", data.width)
        const header = find(root, "status_header")
        const scroller = find(header, "header_scroller")
        const badge = find(header, "status_badge")
        const service = find(header, "service_button")
        waitForRendering(root.contentItem)
        const right = badge.mapToItem(scroller.contentItem, badge.width, 0).x
        verify(right + header.right_padding <= scroller.contentWidth + 0.5,
               "the badge ends at " + right + " in a row " + scroller.contentWidth + " wide")
        const badge_in_view = () => {
            const left = badge.mapToItem(header, 0, 0).x
            return left >= 0 && left + badge.width <= header.width
        }
        if (scroller.contentWidth > scroller.width) {
            compare(header.header_height, 68)
            compare(service.width, header.service_button_least_width)
            // While a session runs the row shows its end, the session's state; idle, its start.
            if (data.status === "idle")
                compare(scroller.contentX, 0)
            else
                tryVerify(badge_in_view, 1000, "the badge is scrolled into view")
        } else {
            compare(header.header_height, 52)
            verify(badge_in_view(), "the badge is drawn whole")
        }
        // Cut short or not, the service button is heard by its whole name.
        compare(service.accessible_label, root.root_state.service_button_label)
    }

    // In a header that scrolls, a control the keyboard reaches is scrolled into view.
    function test_header_scrolls_the_focused_control_into_view() {
        const root = fresh()
        App.english_ui = true
        root.width = 640
        tryCompare(root, "width", 640)
        const header = find(root, "status_header")
        const scroller = find(header, "header_scroller")
        tryVerify(() => scroller.contentWidth > scroller.width)
        const in_view = item => {
            const left = item.mapToItem(scroller, 0, 0).x
            return left >= 0 && left + item.width <= scroller.width + 0.5
        }
        const account = find(find(header, "account_button"), "keys")
        verify(!in_view(account), "the account button starts out of view")
        account.forceActiveFocus(Qt.TabFocusReason)
        tryVerify(() => in_view(account))
        const service = find(find(header, "service_button"), "keys")
        service.forceActiveFocus(Qt.BacktabFocusReason)
        tryVerify(() => in_view(service))
        compare(scroller.contentX, 0)
    }

    // ---- Language swap bar ---------------------------------------------------------------

    // Two swaps a moment apart (the second after the double-click interval) swap back.
    function test_swap_in_the_chinese_english_pair_twice() {
        const interval = Qt.styleHints.mouseDoubleClickInterval
        const room = 300
        TestHooks.set_double_click_interval(room)
        try {
            const root = fresh()
            const bar = find(root, "language_swap_bar")
            const swap = find(bar, "swap_button")
            mouseClick(swap)
            compare(App.direction_en_to_zh, 1)
            compare(find(find(bar, "source_language_button"), "value").text, "English")
            compare(find(find(bar, "target_language_button"), "value").text, "中文")
            wait(room + 200)
            mouseClick(swap)
            compare(App.direction_en_to_zh, 0)
            compare(calls(), ["direction_selected:1", "direction_selected:0"])
        } finally {
            TestHooks.set_double_click_interval(interval)
        }
    }

    // An unsure person double-clicks Swap: the languages swap once, the button has not moved
    // from under the pointer, and no language list opens.
    function test_swap_double_clicked_in_place_swaps_once() {
        const interval = Qt.styleHints.mouseDoubleClickInterval
        // Room for a busy machine's steps between the two clicks.
        TestHooks.set_double_click_interval(Math.max(interval, 2000))
        try {
            const root = fresh()
            const s = root.root_state
            const bar = find(root, "language_swap_bar")
            const swap = find(bar, "swap_button")
            const source = find(bar, "source_language_button")
            const target = find(bar, "target_language_button")
            const at = swap.mapToItem(root.contentItem, swap.width / 2, swap.height / 2)
            const before = { swap: swap.mapToItem(root.contentItem, 0, 0).x, source: source.width,
                             target: target.width }
            mouseDoubleClickSequence(root.contentItem, at.x, at.y)
            verify(!s.language_picker_open, "no language list opens")
            compare(App.direction_en_to_zh, 1)
            compare(swap.mapToItem(root.contentItem, 0, 0).x, before.swap)
            compare(source.width, before.source)
            compare(target.width, before.target)
            compare(calls(), ["direction_selected:1"])
        } finally {
            TestHooks.set_double_click_interval(interval)
        }
    }

    // Swap pressed twice quickly by one unsure the first press took, by keyboard or pointer,
    // in either window language and on either page, swaps once: the second press would
    // otherwise put back the languages the person just swapped. A second press after the
    // double-click interval is meant and swaps back.
    function test_swap_pressed_twice_data() {
        const once = ["direction_selected:1"]
        const rows = []
        for (const english of [false, true]) {
            for (const how of ["space", "return", "click"]) {
                rows.push({ tag: how + " twice quickly" + (english ? ", English" : ""), english: english,
                            page: 0, presses: [how, how], calls: once, direction: 1 })
            }
        }
        rows.push({ tag: "venue page, space twice quickly", english: false, page: 2,
                    presses: ["space", "space"], calls: ["swap_venue_languages"], direction: 0 })
        rows.push({ tag: "return, then return after the interval", english: false, page: 0,
                    presses: ["return", "pause", "return"],
                    calls: ["direction_selected:1", "direction_selected:0"], direction: 0 })
        return rows
    }
    function test_swap_pressed_twice(data) {
        const interval = Qt.styleHints.mouseDoubleClickInterval
        // Room for a busy machine's steps between two presses; the pause outlasts it.
        const room = data.presses.indexOf("pause") >= 0 ? 300 : 2000
        TestHooks.set_double_click_interval(room)
        try {
            const root = fresh()
            App.english_ui = data.english
            App.current_page = data.page
            tryVerify(() => find(root, "swap_button") !== null)
            const swap = find(root, "swap_button")
            swap.take_focus()
            for (const press of data.presses) {
                if (press === "space")
                    keyClick(Qt.Key_Space)
                else if (press === "return")
                    keyClick(Qt.Key_Return)
                else if (press === "click")
                    mouseClick(Placement.placed(test, swap))
                else
                    wait(room + 200)
            }
            // Only the swaps: showing the venue page raises calls of its own.
            const swaps = calls().filter(c => c.startsWith("swap_") || c.startsWith("direction_"))
            compare(swaps, data.calls)
            compare(App.direction_en_to_zh, data.direction)
            verify(!root.root_state.language_picker_open, "no language list opens")
            if (data.presses[0] !== "click")
                verify(swap.focused, "the keyboard stays on Swap")
        } finally {
            TestHooks.set_double_click_interval(interval)
        }
    }

    function test_swap_calls_by_page_and_mode_data() {
        return [
            { tag: "venue page", page: 2, list: false, route: false, calls: ["swap_venue_languages"], direction: 0 },
            { tag: "venue page, per-route flag", page: 2, list: false, route: true, calls: ["swap_venue_languages"], direction: 0 },
            { tag: "meeting list languages", page: 0, list: true, route: false, calls: ["apply_meeting_language_slot"], direction: 0 },
        ]
    }
    function test_swap_calls_by_page_and_mode(data) {
        const root = fresh()
        root.root_state.meeting_language_list_mode = data.list
        root.root_state.route_languages_mode = data.route
        App.current_page = data.page
        tryVerify(() => find(root, "swap_button") !== null)
        // The page's own calls on showing are not the swap's.
        const swap = Placement.placed(test, find(root, "swap_button"))
        TestHooks.clear_calls()
        mouseClick(swap)
        compare(calls(), data.calls)
        compare(App.direction_en_to_zh, data.direction)
    }

    function test_swap_refused_with_per_route_languages() {
        const root = fresh()
        root.root_state.route_languages_mode = true
        root.root_state.swap_page_languages()
        compare(calls(), [])
        compare(App.direction_en_to_zh, 0)
    }

    // Whether each control of the bar acts, and whether it is enabled: a control the session
    // holds stays enabled (a Tab stop) and does nothing; one the venue does not offer is off.
    function test_swap_bar_enabled_states_data() {
        const all = { source: true, target: true, swap: true }
        const held = { source: false, target: false, swap: false }
        return [
            { tag: "meeting idle", setup: () => {}, acts: all, enabled: all },
            { tag: "meeting session", setup: () => { App.translating = true }, acts: held, enabled: all },
            { tag: "meeting start pending", setup: () => { App.start_pending = true }, acts: held, enabled: all },
            { tag: "meeting ignores the venue swap flag", setup: () => { App.venue_language_swap_available = false },
              acts: all, enabled: all },
            { tag: "venue idle", setup: () => { App.current_page = 2 }, acts: all, enabled: all },
            { tag: "venue without swap", setup: () => { App.current_page = 2; App.venue_language_swap_available = false },
              acts: { source: true, target: true, swap: false }, enabled: { source: true, target: true, swap: false } },
            { tag: "venue with one input language", setup: () => { App.current_page = 2; App.set_venue_voices(["中文"]) },
              acts: { source: false, target: true, swap: true }, enabled: { source: false, target: true, swap: true } },
            { tag: "venue session", setup: () => { App.current_page = 2; App.venue_running = true },
              acts: held, enabled: all },
        ]
    }
    function test_swap_bar_enabled_states(data) {
        const root = fresh()
        data.setup()
        tryVerify(() => find(root, "language_swap_bar") !== null)
        const bar = find(root, "language_swap_bar")
        const s = root.root_state
        for (const [side, name] of [["source", "source_language_button"], ["target", "target_language_button"]]) {
            const button = find(bar, name)
            compare(button.enabled, data.enabled[side], name)
            compare(find(button, "chevron") !== null, data.acts[side], name + " shows its chevron")
            mouseClick(Placement.placed(test, button))
            compare(s.language_picker_open, data.acts[side], name + " opens the list")
            s.language_picker_open = false
        }
        const swap = find(bar, "swap_button")
        compare(swap.enabled, data.enabled.swap)
        compare(swap.opacity, data.acts.swap ? 1 : 0.45)
        // The page's own calls on showing are not the swap's.
        Placement.placed(test, swap)
        TestHooks.clear_calls()
        mouseClick(swap)
        compare(calls().length, data.acts.swap ? 1 : 0)
    }

    function test_language_buttons_open_move_and_close_the_picker() {
        const root = fresh()
        const s = root.root_state
        const bar = find(root, "language_swap_bar")
        const source = find(bar, "source_language_button")
        const target = find(bar, "target_language_button")
        mouseClick(source)
        compare(s.language_picker_open, true)
        compare(s.language_picker_slot, 0)
        verify(source.expanded)
        mouseClick(target)
        compare(s.language_picker_open, true)
        compare(s.language_picker_slot, 1)
        verify(!source.expanded)
        verify(target.expanded)
        mouseClick(target)
        compare(s.language_picker_open, false)
        verify(!target.expanded)
    }

    function test_bar_width_is_the_measured_buttons() {
        const root = fresh()
        const s = root.root_state
        const bar = find(root, "language_swap_bar")
        verify(s.source_menu_button_width > 0)
        tryCompare(bar, "implicitWidth", s.source_menu_button_width + 2 + 36 + 2 + s.target_menu_button_width)
        compare(find(bar, "source_language_button").width, s.source_menu_button_width)
        compare(find(bar, "target_language_button").width, s.target_menu_button_width)
        compare(bar.implicitWidth, s.source_menu_button_width + 2 + 36 + 2 + s.target_menu_button_width)
        // A longer label widens the measured button.
        const before = s.target_menu_button_width
        App.current_page = 2
        App.venue_language_index = -1
        tryVerify(() => s.target_menu_button_width > before)
    }

    // ---- Route language chips ------------------------------------------------------------

    function test_route_chips_drive_the_route_picker() {
        const root = fresh()
        const s = root.root_state
        s.route_source_language_rows = ["中文", "English", "日本語"]
        s.route_target_language_rows = ["中文", "English", "日本語"]
        s.route_language_indices = [0, 2, 1, 0]
        s.route_languages_mode = true
        tryVerify(() => find(root, "route_chip_row") !== null)
        const row = find(root, "route_chip_row")
        compare(find(row, "chip1").language_name, "日本語")
        row.slot_clicked(1)
        compare(s.language_picker_open, true)
        compare(s.language_picker_route, true)
        compare(row.open_slot, 1)
        row.slot_clicked(3)
        compare(row.open_slot, 3)
        row.slot_clicked(3)
        compare(s.language_picker_open, false)
        compare(row.open_slot, -1)
        // Opened from the swap bar's function, no chip is open.
        s.language_picker_route = false
        s.language_picker_open = true
        compare(row.open_slot, -1)
    }

    function test_route_chips_held_in_a_session() {
        const root = fresh()
        const s = root.root_state
        s.route_languages_mode = true
        App.start_pending = true
        tryVerify(() => find(root, "route_chip_row") !== null)
        const row = find(root, "route_chip_row")
        compare(row.available, false)
        const menu = find(find(row, "chip0"), "menu")
        compare(find(menu, "chevron"), null)
        mouseClick(Placement.placed(test, menu))
        compare(s.language_picker_open, false)
        row.slot_clicked(0)
        compare(s.language_picker_open, false)
    }

    function test_route_chips_report_their_place() {
        const root = fresh()
        const s = root.root_state
        s.route_source_language_rows = ["中文", "English"]
        s.route_target_language_rows = ["中文", "English"]
        s.route_languages_mode = true
        tryVerify(() => s.route_button_y[3] > 0)
        const chip = find(find(root, "route_chip_row"), "chip3")
        tryVerify(() => s.route_button_metric_b[3] > 0)
        compare(s.route_button_y[3], 8 + 18)
    }
}
