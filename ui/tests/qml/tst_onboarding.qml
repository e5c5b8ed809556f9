import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui
import "placement.js" as Placement

// The first-run guide on the real window root: what each step shows in both languages, how the
// footer buttons move the step (click, Space, Return), the virtual-device gate, the callbacks of
// the step pieces, and the page geometry with and without the scroll bar.
TestCase {
    id: test
    name: "Onboarding"
    when: windowShown

    Component {
        id: root_component
        AppWindowRoot {
            width: 1280
            height: 880
            visible: true
        }
    }

    function fresh(step, height) {
        Theme.dark_mode = false
        App.english_ui = true
        App.windows_platform = true
        App.signed_in = true
        App.virtual_devices_missing = false
        App.audio_server_away = false
        App.meeting_bus_missing = false
        App.meeting_bus_verified = false
        App.install_requested = false
        App.installing_virtual_devices = false
        App.install_failure_text = ""
        App.audio_setup_open = false
        App.onboarding_step = step
        App.onboarding_visible = true
        const root = createTemporaryObject(root_component, test, height ? { height: height } : {})
        verify(root)
        root.requestActivate()
        tryVerify(() => root.active, 5000)
        tryVerify(() => screen(root) !== null, 5000)
        waitForRendering(root.contentItem, 5000)
        TestHooks.clear_calls()
        return root
    }

    function find(item, name) {
        return TestHooks.find(item, name)
    }

    function screen(root) {
        const layer = find(root, "layer:onboarding_flow")
        return layer ? layer.item : null
    }

    function shown(root, name) {
        const item = find(screen(root), name)
        return item !== null && item.visible
    }

    function calls() {
        return Array.from(TestHooks.calls())
    }

    // ---- What each step shows ---------------------------------------------------------------

    function test_step_content_data() {
        return [
            { tag: "welcome en", step: 0, en: true, title: "Welcome to Velsor", primary: "Get started",
              back: false, pieces: ["welcome_logo", "service_notice", "step_overview"] },
            { tag: "welcome zh", step: 0, en: false, title: "欢迎使用 Velsor", primary: "开始设置",
              back: false, pieces: ["welcome_logo", "service_notice", "step_overview"] },
            { tag: "permissions en", step: 1, en: true, title: "Let Velsor hear audio", primary: "Continue",
              back: true, pieces: ["permission_card", "permission_notice"] },
            { tag: "permissions zh", step: 1, en: false, title: "允许 Velsor 听到声音", primary: "继续",
              back: true, pieces: ["permission_card", "permission_notice"] },
            // The Windows title shows as its Linux counterpart on this build.
            { tag: "devices en", step: 2, en: true, title: "Install virtual cables", primary: "Continue",
              back: true, pieces: ["devices_card", "hifi_guide", "installer_notice"] },
            { tag: "meeting en", step: 3, en: true, title: "Pick devices in your meeting app",
              primary: "Start using Velsor", back: true,
              pieces: ["speak_heading", "speak_route", "listen_heading", "listen_route", "device_names"] },
            { tag: "meeting zh", step: 3, en: false, title: "在会议软件里选好设备", primary: "开始使用",
              back: true, pieces: ["speak_heading", "speak_route", "listen_heading", "listen_route", "device_names"] },
            { tag: "out of range", step: 5, en: true, title: "", primary: "Continue", back: true, pieces: [] },
        ]
    }
    function test_step_content(data) {
        const root = fresh(data.step)
        App.english_ui = data.en
        const s = screen(root)
        compare(find(s, "page_title").text, data.title)
        compare(find(s, "primary_button").text, data.primary)
        compare(shown(root, "back_button"), data.back)
        compare(shown(root, "later_button"), false)
        const all = ["welcome_logo", "service_notice", "step_overview", "permission_card", "permission_notice",
                     "devices_card", "install_row", "install_failure", "hifi_guide", "installer_notice", "speak_heading",
                     "speak_route", "listen_heading", "listen_route", "device_names"]
        for (const name of all)
            compare(find(s, name).active, data.pieces.indexOf(name) >= 0, name)
        // The step list: rows before the step are done, the step's row is current.
        for (let i = 0; i < 4; ++i) {
            const row = find(s, "step_row_" + i)
            compare(row.current, i === data.step, "row " + i)
            compare(row.done, i < data.step, "row " + i)
        }
    }

    function test_language_switch_relabels_everything() {
        const root = fresh(0)
        const s = screen(root)
        const english_width = find(s, "primary_button").width
        const overview = find(s, "step_overview").item
        compare(overview.steps, ["Permissions", "Virtual cables", "Meeting app setup"])
        App.english_ui = false
        compare(overview.steps, ["系统权限", "虚拟线缆", "会议软件设置"])
        compare(find(s, "step_row_2").step_name, "虚拟线缆")
        compare(find(s, "primary_button").text, "开始设置")
        verify(find(s, "primary_button").width < english_width)
    }

    // ---- Navigation ---------------------------------------------------------------------------

    function test_footer_moves_the_step_data() {
        return [
            { tag: "primary click advances", step: 0, button: "primary_button", key: 0, to: 1, visible: true, calls: [] },
            { tag: "primary Space advances", step: 1, button: "primary_button", key: Qt.Key_Space, to: 2, visible: true, calls: [] },
            { tag: "primary Return advances", step: 2, button: "primary_button", key: Qt.Key_Return, to: 3, visible: true, calls: [] },
            { tag: "back click", step: 2, button: "back_button", key: 0, to: 1, visible: true, calls: [] },
            { tag: "back Return", step: 1, button: "back_button", key: Qt.Key_Return, to: 0, visible: true, calls: [] },
            { tag: "later skips the install", step: 2, missing: true, button: "later_button", key: 0, to: 3, visible: true, calls: [] },
            { tag: "later waits for a running install", step: 2, missing: true, install: true, button: "later_button",
              key: 0, to: 2, visible: true, calls: [] },
            { tag: "finish by click", step: 3, button: "primary_button", key: 0, to: 3, visible: false,
              calls: ["onboarding_completed"] },
            { tag: "finish by Space", step: 3, button: "primary_button", key: Qt.Key_Space, to: 3, visible: false,
              calls: ["onboarding_completed"] },
            { tag: "gate shut while missing", step: 2, missing: true, button: "primary_button", key: 0, to: 2, visible: true, calls: [] },
            { tag: "gate shut for Space", step: 2, missing: true, button: "primary_button", key: Qt.Key_Space, to: 2, visible: true, calls: [] },
            { tag: "gate shut while installing", step: 2, install: true, button: "primary_button", key: Qt.Key_Return, to: 2, visible: true, calls: [] },
        ]
    }
    function test_footer_moves_the_step(data) {
        const root = fresh(data.step)
        App.virtual_devices_missing = data.missing === true
        App.install_requested = data.install === true
        const button = find(screen(root), data.button)
        verify(button.visible)
        if (data.key === 0) {
            mouseClick(button)
        } else {
            button.keys_item.forceActiveFocus(Qt.TabFocusReason)
            keyClick(data.key)
        }
        compare(App.onboarding_step, data.to)
        compare(App.onboarding_visible, data.visible)
        compare(calls(), data.calls)
    }

    // A second press of the key that moved the step, right after, belongs to that move; a press
    // that comes later, or another key, moves the step again.
    function test_a_key_pressed_twice_moves_one_step_data() {
        return [
            { tag: "Return twice", keys: [Qt.Key_Return, Qt.Key_Return], wait: 0, to: 2 },
            { tag: "Space twice", keys: [Qt.Key_Space, Qt.Key_Space], wait: 0, to: 2 },
            { tag: "Return, then Return after a while", keys: [Qt.Key_Return, Qt.Key_Return],
              wait: Qt.styleHints.mouseDoubleClickInterval + 200, to: 3 },
            { tag: "Return, then Space", keys: [Qt.Key_Return, Qt.Key_Space], wait: 0, to: 3 },
        ]
    }
    function test_a_key_pressed_twice_moves_one_step(data) {
        const root = fresh(1)
        const button = find(screen(root), "primary_button")
        button.keys_item.forceActiveFocus(Qt.TabFocusReason)
        keyClick(data.keys[0])
        compare(App.onboarding_step, 2)
        if (data.wait > 0)
            wait(data.wait)
        keyClick(data.keys[1])
        compare(App.onboarding_step, data.to)
    }

    // A double-click on the step's button is one press: the step it opens is not passed unseen.
    function test_a_double_click_moves_one_step_data() {
        return [
            { tag: "Continue", button: "primary_button", from: 1, to: 2 },
            { tag: "Back", button: "back_button", from: 2, to: 1 },
        ]
    }
    function test_a_double_click_moves_one_step(data) {
        const root = fresh(data.from)
        mouseDoubleClickSequence(find(screen(root), data.button))
        compare(App.onboarding_step, data.to)
    }

    function test_gate_follows_the_devices_data() {
        return [
            { tag: "missing", missing: true, install: false, enabled: false, later: true, install_row: true,
              status: "Not configured" },
            { tag: "missing and installing", missing: true, install: true, enabled: false, later: true, install_row: true,
              status: "Installing" },
            { tag: "present but installing", missing: false, install: true, enabled: false, later: false, install_row: false,
              status: "Installing" },
            { tag: "present", missing: false, install: false, enabled: true, later: false, install_row: false,
              status: "Ready" },
            // A cable the audio server does not list while it is away comes back with it.
            { tag: "unlisted while the audio server is away", missing: true, away: true, install: false,
              enabled: false, later: true, install_row: false, status: "Waiting for audio devices" },
            { tag: "present while the audio server comes back", missing: false, away: true, install: false,
              enabled: true, later: false, install_row: false, status: "Ready" },
        ]
    }
    function test_gate_follows_the_devices(data) {
        const root = fresh(2)
        App.virtual_devices_missing = data.missing
        App.audio_server_away = data.away === true
        App.install_requested = data.install
        const s = screen(root)
        compare(find(s, "primary_button").enabled, data.enabled)
        compare(find(s, "primary_button").opacity, data.enabled ? 1 : 0.45)
        compare(shown(root, "later_button"), data.later)
        // The installing notice covers the window, so the skip is checked by its own state.
        compare(find(s, "later_button").enabled, !data.install)
        compare(find(s, "install_row").active, data.install_row)
        compare(find(s, "virtual_mic_row").status, data.status)
    }

    // The audio server goes away while Install holds the keyboard: the row goes, and the
    // keyboard goes on to "Configure later", the one move the waiting step leaves.
    function test_the_keyboard_leaves_install_when_the_audio_server_goes() {
        const root = fresh(2)
        App.virtual_devices_missing = true
        tryVerify(() => find(screen(root), "install_button") !== null)
        find(screen(root), "install_button").take_focus()
        const holder = () => root.activeFocusItem ? String(root.activeFocusItem.Accessible.name) : ""
        tryVerify(() => holder() === "Install (no password needed)", 5000, holder())
        App.audio_server_away = true
        tryVerify(() => find(screen(root), "install_row").active === false)
        tryVerify(() => holder() === "Configure later", 5000, holder())
    }

    function test_step_change_scrolls_to_top() {
        const root = fresh(3, 420)
        const flick = screen(root).page_flick
        verify(flick.contentHeight > flick.height)
        flick.contentY = flick.contentHeight - flick.height
        mouseClick(find(screen(root), "back_button"))
        compare(App.onboarding_step, 2)
        compare(flick.contentY, flick.originY)
    }

    // ---- Pieces of the steps ------------------------------------------------------------------

    function test_piece_actions_data() {
        return [
            { tag: "microphone settings", step: 1, windows: true, button: "action_button",
              calls: ["open_microphone_privacy_settings"] },
            // One press opens one settings page, also pressed twice at once.
            { tag: "microphone settings, double-click", step: 1, windows: true, button: "action_button",
              how: "double-click", calls: ["open_microphone_privacy_settings"] },
            { tag: "install", step: 2, windows: true, missing: true, button: "install_button", calls: [],
              installer: true },
            { tag: "Hi-Fi Cable guide", step: 2, windows: true, bus_missing: true, button: "hifi_guide_button",
              calls: [], audio_setup: true },
            { tag: "copy microphone name", step: 3, windows: false, piece: "microphone_name", button: "copy_button",
              calls: ["copy_text:VelsorVirtualMic"] },
            { tag: "copy speaker name", step: 3, windows: false, piece: "speaker_name", button: "copy_button",
              calls: ["copy_text:VelsorMeetingBus"] },
        ]
    }
    function test_piece_actions(data) {
        const root = fresh(data.step)
        App.windows_platform = data.windows
        App.virtual_devices_missing = data.missing === true
        App.meeting_bus_missing = data.bus_missing === true
        const scope = data.piece ? find(screen(root), data.piece) : screen(root)
        const button = find(scope, data.button)
        verify(button && button.visible, data.button)
        if (data.button === "copy_button") {
            // A ghost button with the copy icon, its caption plus 50 wide, 16 px from the edge.
            compare([button.variant, button.icon, button.height], ["ghost", "copy", 30])
            verify(button.width > 50 + 20)
            compare(button.x + button.width, scope.width - 16)
        }
        if (data.button === "hifi_guide_button") {
            // The window keeps where the Hi-Fi Cable guide's button stands, as slot 1 of the
            // set-up guide's targets.
            const s = root.root_state
            const where = button.mapToItem(null, 0, 0)
            tryVerify(() => s.target_rect_x[1] === where.x && s.target_rect_y[1] === where.y)
            compare([s.target_rect_width[1], s.target_rect_height[1]], [button.width, button.height])
        }
        // No press of an earlier case holds this one's.
        TestHooks.end_single_press_guard()
        if (data.how === "double-click")
            mouseDoubleClickSequence(button)
        else
            mouseClick(Placement.placed(test, button))
        compare(calls(), data.calls)
        compare(App.installing_virtual_devices, data.installer === true)
        compare(App.audio_setup_open, data.audio_setup === true)
        compare(App.onboarding_step, data.step)
    }

    // The meeting bus is offered, with its installation guide, until a detection found it
    // working; then the step says so and recommends it, in both languages, as the cable it is on
    // this system. With no detection yet (the audio server not running) the bus is neither
    // missing nor working, and nothing claims it is installed.
    function test_meeting_bus_offered_only_while_missing_data() {
        return [
            { tag: "missing zh", missing: true, verified: false, en: false, guide: true,
              text: "为了更好的体验，推荐安装可选的 VelsorMeetingBus，将会议原声与译音分开。也可以跳过。" },
            { tag: "missing en", missing: true, verified: false, en: true, guide: true,
              text: "For a better experience, add optional VelsorMeetingBus to separate meeting audio from translated speech. You can skip it." },
            { tag: "not detected en", missing: false, verified: false, en: true, guide: true,
              text: "For a better experience, add optional VelsorMeetingBus to separate meeting audio from translated speech. You can skip it." },
            { tag: "installed zh", missing: false, verified: true, en: false, guide: false,
              text: "VelsorMeetingBus 已安装，推荐使用：在会议应用中把它选为扬声器，会议原声与译音即可分开。" },
            { tag: "installed en", missing: false, verified: true, en: true, guide: false,
              text: "VelsorMeetingBus is installed and recommended: choose it as the meeting app's speaker to keep meeting audio apart from translated speech." },
        ]
    }
    function test_meeting_bus_offered_only_while_missing(data) {
        const root = fresh(2)
        App.windows_platform = true
        App.meeting_bus_missing = data.missing
        App.meeting_bus_verified = data.verified
        App.english_ui = data.en
        const s = screen(root)
        tryVerify(() => find(s, "hifi_guide_description") !== null)
        compare(find(s, "hifi_guide_description").text, data.text)
        compare(find(s, "hifi_guide_button").visible, data.guide)
    }

    // The cable's recommendation stands apart from what stands above it, the devices card, or
    // the Install button or an installation's failure while the cables are missing: it ran
    // into the card's lower edge.
    function test_meeting_bus_paragraph_stands_apart_data() {
        return [
            { tag: "cables there zh", en: false, missing: false, failure: "", above: "devices_card" },
            { tag: "cables there en", en: true, missing: false, failure: "", above: "devices_card" },
            { tag: "cables missing en", en: true, missing: true, failure: "", above: "install_row" },
            { tag: "install failed zh", en: false, missing: true, failure: "安装失败", above: "install_failure" },
        ]
    }
    function test_meeting_bus_paragraph_stands_apart(data) {
        const root = fresh(2)
        App.windows_platform = true
        App.meeting_bus_missing = true
        App.virtual_devices_missing = data.missing
        App.install_failure_text = data.failure
        App.english_ui = data.en
        const s = screen(root)
        tryVerify(() => find(s, "hifi_guide_description") !== null)
        const above = find(s, data.above)
        verify(above.visible, data.above)
        const paragraph = find(s, "hifi_guide_description")
        tryVerify(() => paragraph.mapToItem(null, 0, 0).y - above.mapToItem(null, 0, above.height).y >= 12,
                  2000, "the paragraph stands " + (paragraph.mapToItem(null, 0, 0).y
                  - above.mapToItem(null, 0, above.height).y) + " below " + data.above)
    }

    // Install pressed by keyboard: while the installation runs the keyboard stays on Install,
    // which does nothing, and is heard once; the cables there, it goes on to Continue, and after
    // a failure it stays on Install, which tries again.
    function test_the_keyboard_stays_on_install_while_it_runs_data() {
        return [
            { tag: "installed", installed: true, holder: "Continue" },
            { tag: "failed", installed: false, holder: "Install (no password needed)" },
        ]
    }
    function test_the_keyboard_stays_on_install_while_it_runs(data) {
        const root = fresh(2)
        App.virtual_devices_missing = true
        tryVerify(() => find(screen(root), "install_button") !== null)
        find(screen(root), "install_button").take_focus()
        keyClick(Qt.Key_Return)
        verify(App.installing_virtual_devices, "the installer's prompt opens")
        // The prompt's Install: the prompt goes and the installation runs.
        App.installing_virtual_devices = false
        App.install_requested = true
        const holder = () => root.activeFocusItem ? String(root.activeFocusItem.Accessible.name) : ""
        tryVerify(() => holder() === "Install (no password needed)", 5000, holder())
        const heard = []
        const note = () => heard.push(holder())
        root.activeFocusItemChanged.connect(note)
        try {
            wait(Qt.styleHints.mouseDoubleClickInterval + 50)
            keyClick(Qt.Key_Return)
            verify(!App.installing_virtual_devices, "Install does nothing while it runs")
            if (data.installed)
                App.virtual_devices_missing = false
            else
                App.install_failure_text = "Virtual audio installation failed"
            App.install_requested = false
            tryVerify(() => holder() === data.holder, 5000, holder())
            wait(50)
            compare(holder(), data.holder)
            compare(heard.filter(name => name !== data.holder), [], "nothing else held the keyboard")
        } finally {
            root.activeFocusItemChanged.disconnect(note)
        }
    }

    function test_install_button_is_dimmed_while_installing() {
        const root = fresh(2)
        App.virtual_devices_missing = true
        App.install_requested = true
        const button = find(screen(root), "install_button")
        verify(!button.available)
        mouseClick(Placement.placed(test, button))
        compare(App.installing_virtual_devices, false)
    }

    // The guide covers the window's status line: an installation that failed is said on the
    // cable step, under the Install button that tries again, and only there.
    function test_an_installations_failure_is_said_on_the_cable_step_data() {
        return [
            { tag: "cable step", step: 2, shown: true },
            { tag: "meeting app step", step: 3, shown: false },
        ]
    }
    function test_an_installations_failure_is_said_on_the_cable_step(data) {
        const root = fresh(data.step)
        App.virtual_devices_missing = true
        compare(find(screen(root), "install_failure").active, false)
        App.install_failure_text = "Virtual audio installation failed"
        const line = find(screen(root), "install_failure")
        compare(line.active, data.shown)
        if (!data.shown)
            return
        compare(line.item.text, "Virtual audio installation failed")
        tryVerify(() => line.y > find(screen(root), "install_row").y)
        App.install_failure_text = ""
        compare(line.active, false)
    }

    function test_virtual_microphone_state_data() {
        return [
            { tag: "ready", missing: false, install: false, title: "VelsorVirtualMic", status: "Ready", ok: true },
            { tag: "missing", missing: true, install: false, title: "Virtual microphone", status: "Not configured", ok: false },
            { tag: "installing", missing: true, install: true, title: "Virtual microphone", status: "Installing", ok: false },
            { tag: "installed, still marked", missing: false, install: true, title: "VelsorVirtualMic", status: "Installing", ok: true },
        ]
    }
    function test_virtual_microphone_state(data) {
        const root = fresh(2)
        App.virtual_devices_missing = data.missing
        App.install_requested = data.install
        const row = find(screen(root), "virtual_mic_row")
        compare(row.title, data.title)
        compare(row.status, data.status)
        compare(row.status_ok, data.ok)
        compare(find(row, "status_check").visible, data.ok)
    }

    function test_route_nodes_name_the_devices() {
        const root = fresh(3)
        App.virtual_mic_name = "VelsorVirtualMic"
        const speak = find(screen(root), "speak_route").item
        compare(speak.left_title, "Your microphone")
        compare(speak.right_title, "VelsorVirtualMic")
        verify(speak.right_is_device)
        const listen = find(screen(root), "listen_route").item
        compare(listen.left_title, "VelsorMeetingBus")
        verify(listen.left_is_device)
        // The step's text names the same two devices for the meeting app, in both languages.
        for (const english of [true, false]) {
            App.english_ui = english
            const text = screen(root).body_text
            verify(text.indexOf("VelsorVirtualMic") >= 0, text)
            verify(text.indexOf("VelsorMeetingBus") >= 0, text)
        }
    }

    // ---- Geometry -----------------------------------------------------------------------------

    function test_page_geometry_data() {
        return [
            // A 1028 px viewport: the 600 px column is centred and the pieces are 536 wide.
            { tag: "fits", width: 1280, height: 880, column: 600, column_x: 214, piece: 536, bar: false },
            // Too low for the page: the scroll bar takes 15 px of the viewport.
            { tag: "overflowing", width: 1280, height: 420, column: 600, column_x: 206.5, piece: 536, bar: true },
            // Before the window is ready the toolkit's bar stands over the page, which keeps its room.
            { tag: "overflowing, window not ready", width: 1280, height: 420, column: 600, column_x: 214,
              piece: 536, bar: false, overflowing: true, not_ready: true },
            // A window narrower than the sidebar and 50 px: the bar stays at the page's right edge.
            { tag: "narrow", width: 280, height: 420, column: 35, column_x: 0, piece: -29, bar: true },
        ]
    }
    function test_page_geometry(data) {
        const root = fresh(1)
        if (data.not_ready)
            App.windows_platform = false
        root.width = data.width
        root.height = data.height
        const s = screen(root)
        tryCompare(s, "overflowing", data.overflowing !== undefined ? data.overflowing : data.bar)
        compare(find(s, "onboarding_toolkit_bar").visible, data.not_ready === true)
        if (data.bar)
            compare(find(s, "onboarding_scroll_bar").x, 252 + Math.max(data.width - 252, 50) - 15)
        compare(find(s, "onboarding_page_column").width, data.column)
        compare(find(s, "onboarding_page_column").x, data.column_x)
        compare(find(s, "permission_card").width, data.piece)
        compare(find(s, "permission_card").x, 32)
        compare(find(s, "onboarding_scroll_bar").active, data.bar)
        compare(find(s, "onboarding_footer").height, 71)
        const primary = find(s, "primary_button")
        compare(primary.x + primary.width, find(s, "onboarding_footer").width - 32)
        compare(find(s, "back_button").x, 32)
    }

    // Past the last step the label is "Continue" as on step 1, but without the arrow's room.
    function test_primary_is_narrower_without_the_arrow() {
        const root = fresh(1)
        const primary = find(screen(root), "primary_button")
        verify(primary.show_arrow)
        const with_arrow = primary.width
        App.onboarding_step = 4
        compare(primary.text, "Continue")
        verify(!primary.show_arrow)
        compare(with_arrow - primary.width, 26)
    }

    function test_info_card_height_follows_the_divider() {
        const root = fresh(1)
        const first = find(screen(root), "microphone_row")
        const last = find(screen(root), "system_audio_row")
        verify(first.divider)
        verify(!last.divider)
        last.divider = true
        const with_line = last.height
        last.divider = false
        compare(last.height, with_line - 1)
        const card = find(screen(root), "permission_card").item
        compare(card.height, first.height + last.height + 2)
    }
}
