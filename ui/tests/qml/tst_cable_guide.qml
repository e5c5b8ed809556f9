import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui
import "placement.js" as Placement

// The Hi-Fi Cable guide over the real window root: how it opens, what each control does by
// pointer and keys, its focus cycle, its notices, its scroll bar and how it hands the keyboard
// back; its card geometry on a host of a chosen size.
TestCase {
    id: test
    name: "CableGuide"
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
        id: host_component
        Item {
            property alias page: page
            RootState {
                id: state
            }
            HiFiCableGuidePage {
                id: page
                anchors.fill: parent
                root_state: state
            }
        }
    }

    function reset_app() {
        App.english_ui = false
        Theme.dark_mode = false
        App.windows_platform = true
        App.signed_in = true
        App.translating = false
        App.audio_preparing = false
        App.venue_running = false
        App.audio_refreshing = false
        App.meeting_bus_missing = true
        App.meeting_bus_verified = false
        App.audio_setup_open = false
        App.settings_visible = false
        App.audio_setup_route = 0
        App.audio_setup_error = ""
        App.catalog_error_text = ""
        App.catalog_refresh_requested = false
        App.virtual_devices_detail = ""
        App.current_page = WindowPage.Meeting
        TestHooks.clear_calls()
    }

    // The window root with the guide opened as the window opens it.
    function opened(prepare) {
        reset_app()
        // A case's last click took its button away with its window: the next case's first click,
        // in the same place, is no second click of it.
        TestHooks.end_single_press_guard()
        if (prepare)
            prepare()
        const root = createTemporaryObject(root_component, test)
        verify(root)
        root.requestActivate()
        tryVerify(() => root.active, 5000)
        App.open_audio_setup(4)
        tryVerify(() => guide_of(root) !== null, 5000)
        waitForRendering(root.contentItem, 5000)
        return root
    }

    function guide_of(root) {
        return find(root.contentItem, "guide_card")
    }

    function find(item, name) {
        return TestHooks.find(item, name)
    }

    function calls() {
        return Array.from(TestHooks.calls())
    }

    // The guide's control that holds the keyboard: an ActionButton's key scope sits in its face.
    function focused_control(root) {
        const item = root.activeFocusItem
        if (!item || item.objectName !== "keys")
            return item ? item.objectName : ""
        return item.parent.parent.objectName
    }

    function press(root, name, how) {
        const button = find(root.contentItem, name)
        verify(button, name)
        if (how === "click") {
            mouseClick(button)
        } else {
            button.take_focus()
            keyClick(how === "space" ? Qt.Key_Space : Qt.Key_Return)
        }
    }

    // ---- Opening ---------------------------------------------------------------------------

    function test_opening_data() {
        return [
            { tag: "cable missing", missing: true, busy: false, step: 0, focus: "primary_button" },
            { tag: "cable present", missing: false, busy: false, step: 1, focus: "primary_button" },
            { tag: "busy", missing: true, busy: true, step: 0, focus: "skip_button" },
        ]
    }

    function test_opening(data) {
        const root = opened(() => {
            App.meeting_bus_missing = data.missing
            App.translating = data.busy
        })
        const guide = guide_of(root)
        compare(guide.step, data.step)
        tryVerify(() => focused_control(root) === data.focus, 2000, focused_control(root))
        compare(find(root.contentItem, "primary_button").opacity, data.busy ? 0.45 : 1)
        compare(find(root.contentItem, "guide_backdrop").color, Theme.scrim)
    }

    function test_geometry_data() {
        return [
            { tag: "large", w: 1280, h: 880, card: [190, 80, 900, 720] },
            { tag: "exactly large enough", w: 948, h: 768, card: [24, 24, 900, 720] },
            { tag: "small", w: 800, h: 600, card: [24, 24, 752, 552] },
        ]
    }

    function test_geometry(data) {
        reset_app()
        const host = createTemporaryObject(host_component, test, { width: data.w, height: data.h })
        const guide = host.page.guide
        compare([guide.x, guide.y, guide.width, guide.height], data.card)
        // A click beside the card reaches nothing behind it.
        mouseClick(host, 5, 5)
        compare(calls(), [])
    }

    // The two step tabs share the row equally, 8 px apart; the step's row takes the visible
    // width and the licence note under it 14 px less.
    function test_tabs_and_rows_take_the_width() {
        const root = opened(() => { App.meeting_bus_missing = false })
        const guide = guide_of(root)
        const tab0 = find(root.contentItem, "step_tab0")
        const tab1 = find(root.contentItem, "step_tab1")
        compare(tab0.width, (guide.width - 48 - 8) / 2)
        compare(tab1.width, tab0.width)
        tryCompare(tab1, "x", tab0.width + 8)
        const content = find(root.contentItem, "step_content")
        compare(find(root.contentItem, "content_row").width, content.visible_width)
        compare(find(root.contentItem, "licence_note").width, content.visible_width - 14)
    }

    // ---- Controls --------------------------------------------------------------------------

    function test_controls_data() {
        const rows = []
        const cases = [
            // name, step before, expected calls, still open, step after
            ["close_button", 0, ["confirm_hifi_setup"], false, 0],
            ["skip_button", 1, ["confirm_hifi_setup"], false, 1],
            ["primary_button", 0, [], true, 1],
            ["primary_button", 1, [], false, 1],
            ["back_button", 1, [], true, 0],
            ["step_tab1", 0, [], true, 1],
            ["step_tab0", 1, [], true, 0],
            ["step_tab0", 0, [], true, 0],
            ["secondary_action_button", 1, ["refresh_audio_devices"], true, 1],
        ]
        for (const how of ["click", "space", "return"]) {
            for (const c of cases) {
                rows.push({ tag: c[0] + " on step " + c[1] + " by " + how, name: c[0], step: c[1],
                            calls: c[2], open: c[3], after: c[4], how: how })
            }
        }
        return rows
    }

    function test_controls(data) {
        const root = opened(() => {
            App.meeting_bus_missing = data.step === 0
            App.catalog_error_text = "earlier error"
        })
        compare(guide_of(root).step, data.step)
        TestHooks.clear_calls()
        press(root, data.name, data.how)
        compare(calls(), data.calls)
        compare(App.audio_setup_open, data.open)
        compare(App.audio_setup_route, data.after)
        if (data.calls.indexOf("refresh_audio_devices") >= 0) {
            compare(App.catalog_refresh_requested, true)
            compare(App.catalog_error_text, "")
        }
        // Leaving hands the keyboard back to the window beneath, to its first control, by
        // click as by keys: the guide's own control held it.
        if (!data.open) {
            tryVerify(() => root.activeFocusItem && root.activeFocusItem.activeFocusOnTab
                            && root.activeFocusItem.Accessible.name !== "")
            verify(!root.inside(root.activeFocusItem, guide_of(root)))
        }
    }

    // A second press of the step's button right after the first (a double-click, or the same
    // key again on the button the new step gives the keyboard) belongs to it: the install step
    // is shown, not closed unseen.
    function test_a_step_pressed_twice_moves_one_step_data() {
        return [
            { tag: "double-click", how: "double-click" },
            { tag: "Space twice", how: Qt.Key_Space },
            { tag: "Return twice", how: Qt.Key_Return },
        ]
    }
    function test_a_step_pressed_twice_moves_one_step(data) {
        const root = opened(() => { App.meeting_bus_missing = true })
        compare(guide_of(root).step, 0)
        TestHooks.clear_calls()
        const primary = find(root.contentItem, "primary_button")
        if (data.how === "double-click") {
            mouseDoubleClickSequence(primary)
        } else {
            primary.take_focus()
            // The second press comes right after the first, as a person's does; on a busy
            // machine the new step's making can take longer than a double-click, so it has room.
            const interval = Qt.styleHints.mouseDoubleClickInterval
            TestHooks.set_double_click_interval(Math.max(interval, 5000))
            try {
                keyClick(data.how)
                // The new step's button has the keyboard before the second press comes.
                tryVerify(() => focused_control(root) === "primary_button")
                keyClick(data.how)
            } finally {
                TestHooks.set_double_click_interval(interval)
            }
        }
        compare(App.audio_setup_open, true)
        compare(guide_of(root).step, 1)
        compare(calls(), [])
    }

    // The step's own button (the download page, the detection) pressed twice in quick
    // succession, by a person unsure the first press took, acts once.
    function test_the_steps_button_pressed_twice_acts_once_data() {
        return [
            { tag: "double-click", how: "double-click" },
            { tag: "Space twice", how: Qt.Key_Space },
            { tag: "Return twice", how: Qt.Key_Return },
        ]
    }
    function test_the_steps_button_pressed_twice_acts_once(data) {
        const root = opened(() => { App.meeting_bus_missing = false })
        const button = find(root.contentItem, "secondary_action_button")
        verify(button.visible && button.enabled)
        TestHooks.clear_calls()
        if (data.how === "double-click") {
            mouseDoubleClickSequence(button)
        } else {
            button.take_focus()
            keyClick(data.how)
            keyClick(data.how)
        }
        compare(calls(), ["refresh_audio_devices"])
        verify(data.how === "double-click" || focused_control(root) === "secondary_action_button")
    }

    // The key that closes the guide is its answer: the same key again at once (a person unsure
    // the first press took) reaches nothing beneath. Opened from the audio devices' "Setup
    // guide", the keyboard goes back to that button, and the second press opened the guide again.
    function test_a_closing_key_pressed_twice_closes_the_guide_once_data() {
        return [
            { tag: "Done by Space", name: "primary_button", key: Qt.Key_Space },
            { tag: "Done by Return", name: "primary_button", key: Qt.Key_Return },
            { tag: "Skip by Space", name: "skip_button", key: Qt.Key_Space },
        ]
    }
    function test_a_closing_key_pressed_twice_closes_the_guide_once(data) {
        reset_app()
        App.meeting_bus_missing = false
        App.initial_loading = false
        App.virtual_devices_missing = false
        App.settings_tab = SettingsTab.AudioDevices
        App.settings_visible = true
        const root = createTemporaryObject(root_component, test)
        verify(root)
        root.requestActivate()
        tryVerify(() => root.active, 5000)
        tryVerify(() => find(root.contentItem, "hifi_setup_button") !== null, 5000)
        const setup = find(root.contentItem, "hifi_setup_button")
        waitForRendering(root.contentItem, 5000)
        setup.take_focus()
        tryVerify(() => setup.focused, 2000)
        keyClick(Qt.Key_Space)
        tryVerify(() => guide_of(root) !== null, 5000)
        compare(guide_of(root).step, 1)
        // A later press, not part of the one that opened the guide.
        const interval = Qt.styleHints.mouseDoubleClickInterval
        wait(interval + 50)
        // The opening press's hold is over by now; the longer interval set below measures from
        // when a hold began, so it would stretch that hold over the press that follows.
        root.prompt_keys.key = 0
        // The second press comes right after the first, as a person's does; on a busy machine
        // the test's own steps between the two take longer than a double-click, so it has room.
        TestHooks.set_double_click_interval(Math.max(interval, 5000))
        try {
            press(root, data.name, data.key === Qt.Key_Space ? "space" : "return")
            compare(App.audio_setup_open, false)
            tryVerify(() => setup.focused, 2000)
            keyClick(data.key)
            compare(App.audio_setup_open, false)
            verify(guide_of(root) === null)
        } finally {
            TestHooks.set_double_click_interval(interval)
        }
    }

    // One press opens one settings window, also pressed twice at once, as by one unsure the
    // first press took.
    function test_sound_settings_button_data() {
        return [
            { tag: "click", how: "click" },
            { tag: "double-click", how: "double-click" },
            { tag: "Return twice", how: "return twice" },
        ]
    }
    function test_sound_settings_button(data) {
        const root = opened(() => {
            App.meeting_bus_missing = false
            App.audio_setup_error = "无法打开声音设置"
        })
        const button = find(root.contentItem, "sound_settings_button")
        verify(button.visible)
        // No press of an earlier case holds this one's.
        TestHooks.end_single_press_guard()
        TestHooks.clear_calls()
        if (data.how === "click") {
            mouseClick(button)
        } else if (data.how === "double-click") {
            mouseDoubleClickSequence(button)
        } else {
            button.take_focus()
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Return)
        }
        compare(calls(), ["open_sound_settings"])
        App.audio_setup_error = ""
        verify(!button.visible)
    }

    // While audio work runs, Done, detection and the sound settings are disabled (drawn faint,
    // deaf to pointer and keys); Skip, Back, the tabs and close still work.
    function test_busy_disables_work_data() {
        return [
            { tag: "translating", set: () => { App.translating = true } },
            { tag: "venue", set: () => { App.venue_running = true } },
            { tag: "preparing", set: () => { App.audio_preparing = true } },
            { tag: "refreshing", set: () => { App.audio_refreshing = true } },
        ]
    }

    function test_busy_disables_work(data) {
        const root = opened(() => {
            App.meeting_bus_missing = false
            App.audio_setup_error = "error"
        })
        data.set()
        for (const name of ["primary_button", "secondary_action_button", "sound_settings_button"]) {
            const button = find(root.contentItem, name)
            compare(button.enabled, false, name)
            compare(button.opacity, 0.45, name)
            mouseClick(Placement.placed(test, button))
        }
        compare(calls(), [])
        compare(App.audio_setup_open, true)
        compare(find(root.contentItem, "back_button").enabled, true)
        mouseClick(Placement.placed(test, find(root.contentItem, "step_tab0")))
        compare(calls(), [])
        // A detection asked for while one runs or while audio is prepared changes nothing.
        TestHooks.clear_calls()
        App.request_device_refresh()
        compare(calls(), data.tag === "refreshing" || data.tag === "preparing"
                ? [] : ["refresh_audio_devices"])
    }

    // ---- Keys ------------------------------------------------------------------------------

    function test_tab_cycle_data() {
        return [
            { tag: "download step", missing: true, error: "",
              cycle: ["skip_button", "licence_note", "close_button", "step_tab0", "step_tab1",
                      "primary_button"] },
            { tag: "install step", missing: false, error: "",
              cycle: ["skip_button", "secondary_action_button", "back_button", "licence_note",
                      "close_button", "step_tab0", "step_tab1", "primary_button"] },
            { tag: "install step with an error", missing: false, error: "e",
              cycle: ["skip_button", "secondary_action_button", "back_button",
                      "sound_settings_button", "licence_note", "close_button", "step_tab0",
                      "step_tab1", "primary_button"] },
        ]
    }

    function test_tab_cycle(data) {
        const root = opened(() => {
            App.meeting_bus_missing = data.missing
            App.audio_setup_error = data.error
        })
        tryVerify(() => focused_control(root) === "primary_button")
        for (const expected of data.cycle) {
            keyClick(Qt.Key_Tab)
            compare(focused_control(root), expected)
        }
        // Backwards from the first position wraps to the last.
        keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
        compare(focused_control(root), data.cycle[data.cycle.length - 2])
        compare(App.audio_setup_open, true)
    }

    // Two turns of the event loop: the guide's deferred reactions to a step have run.
    property bool settled: false
    function mark_settled() {
        settled = true
    }
    function settle() {
        for (let i = 0; i < 2; ++i) {
            settled = false
            Qt.callLater(mark_settled)
            tryVerify(() => settled, 5000)
        }
    }

    // A step is chosen on its tab by keyboard as a settings tab is: Tab reaches the tab, Space
    // or Return (pressed twice by a person unsure the first took) shows its step and the
    // keyboard stays on the tab, from where Tab goes on; a screen reader hears page tabs, the
    // step's own selected.
    function test_a_step_is_chosen_on_its_tab_by_keyboard_data() {
        const rows = []
        for (const from of [0, 1]) {
            for (const how of [["Space", [Qt.Key_Space]], ["Return", [Qt.Key_Return]],
                               ["Return twice", [Qt.Key_Return, Qt.Key_Return]]]) {
                rows.push({ tag: "step " + from + " to " + (1 - from) + " by " + how[0],
                            from: from, keys: how[1] })
            }
        }
        return rows
    }
    function test_a_step_is_chosen_on_its_tab_by_keyboard(data) {
        const root = opened(() => { App.meeting_bus_missing = data.from === 0 })
        const guide = guide_of(root)
        compare(guide.step, data.from)
        tryVerify(() => focused_control(root) === "primary_button")
        const to = 1 - data.from
        const name = "step_tab" + to
        for (let presses = 0; focused_control(root) !== name && presses < 10; ++presses)
            keyClick(Qt.Key_Tab)
        compare(focused_control(root), name)
        for (const key of data.keys)
            keyClick(key)
        tryCompare(guide, "step", to)
        settle()
        compare(App.audio_setup_route, to)
        compare(focused_control(root), name)
        compare(App.audio_setup_open, true)
        compare(calls(), [])
        for (const i of [0, 1]) {
            const keys = find(find(root.contentItem, "step_tab" + i), "keys")
            compare(keys.Accessible.role, Accessible.PageTab, "tab " + i)
            compare(keys.Accessible.selected, i === to, "tab " + i)
        }
        // Tab goes on from the tab: the second tab, or round to the step's first position.
        keyClick(Qt.Key_Tab)
        compare(focused_control(root), to === 0 ? "step_tab1" : "primary_button")
    }

    function test_escape_skips_and_ctrl_return_is_swallowed() {
        const root = opened()
        keyClick(Qt.Key_Return, Qt.ControlModifier)
        compare(App.audio_setup_open, true)
        compare(App.translating, false)
        keyClick(Qt.Key_A)
        compare(App.audio_setup_open, true)
        keyClick(Qt.Key_Escape)
        compare(App.audio_setup_open, false)
        compare(calls(), ["confirm_hifi_setup"])
    }

    // The start/stop shortcut does nothing in the guide, whichever control holds the keyboard:
    // Next or Done, which hold it as the guide opens, would take it for their own Return.
    function test_the_shortcut_presses_no_button_of_the_guide_data() {
        return [
            { tag: "Next on the first step, Ctrl", missing: true, step: 0, modifier: Qt.ControlModifier },
            { tag: "Done on the second step, Ctrl", missing: false, step: 1, modifier: Qt.ControlModifier },
            { tag: "Done on the second step, Meta, en", missing: false, step: 1, modifier: Qt.MetaModifier, english: true },
            { tag: "Next on the first step, Ctrl, en", missing: true, step: 0, modifier: Qt.ControlModifier, english: true },
            { tag: "Done on the second step, keypad Enter", missing: false, step: 1, modifier: Qt.ControlModifier, key: Qt.Key_Enter },
        ]
    }
    function test_the_shortcut_presses_no_button_of_the_guide(data) {
        const root = opened(() => {
            App.meeting_bus_missing = data.missing
            App.english_ui = data.english === true
        })
        const guide = guide_of(root)
        tryVerify(() => focused_control(root) === "primary_button")
        TestHooks.clear_calls()
        keyClick(data.key !== undefined ? data.key : Qt.Key_Return, data.modifier)
        wait(50)
        compare(App.audio_setup_open, true)
        compare(guide.step, data.step)
        compare(focused_control(root), "primary_button")
        compare(App.translating, false)
        compare(calls(), [])
        // Return alone still presses the focused button.
        keyClick(Qt.Key_Return)
        if (data.step === 0)
            tryVerify(() => guide.step === 1)
        else
            tryVerify(() => !App.audio_setup_open)
    }

    function test_window_moves_the_step_and_the_focus() {
        const root = opened()
        const guide = guide_of(root)
        keyClick(Qt.Key_Tab)
        compare(focused_control(root), "skip_button")
        App.audio_setup_focus_request += 1
        tryVerify(() => focused_control(root) === "primary_button")
        keyClick(Qt.Key_Tab)
        App.audio_setup_route = 5
        tryCompare(guide, "step", 1)
        compare(App.audio_setup_route, 1)
        tryVerify(() => focused_control(root) === "primary_button")
        App.audio_setup_route = -1
        wait(0)
        compare(guide.step, -1)
        compare(App.audio_setup_route, -1)
    }

    // ---- Notices and texts -----------------------------------------------------------------

    function test_notices_data() {
        return [
            { tag: "download step, error", missing: true, error: "e", refreshing: false,
              catalog: "c", detail: "d", error_line: true, detection: "", route_note: false },
            { tag: "install step, refreshing", missing: false, error: "", refreshing: true,
              catalog: "c", detail: "d", error_line: false, detection: "正在检测已安装设备…",
              route_note: true },
            { tag: "install step, catalogue error", missing: false, error: "", refreshing: false,
              catalog: "c", detail: "d", error_line: false, detection: "c", route_note: true },
            { tag: "install step, detail", missing: false, error: "e", refreshing: false,
              catalog: "", detail: "d", error_line: true, detection: "d", route_note: true },
            { tag: "install step, nothing detected", missing: false, error: "", refreshing: false,
              catalog: "", detail: "", error_line: false, detection: "", route_note: true },
        ]
    }

    function test_notices(data) {
        const root = opened(() => {
            App.meeting_bus_missing = data.missing
            App.audio_setup_error = data.error
            App.catalog_error_text = data.catalog
            App.virtual_devices_detail = data.detail
            App.audio_refreshing = data.refreshing
        })
        const error_line = find(root.contentItem, "setup_error_text")
        compare(error_line !== null, data.error_line)
        if (error_line)
            compare(error_line.color, Theme.danger)
        const detection = find(root.contentItem, "detection_status_text")
        compare(detection ? detection.text : "", data.detection)
        compare(find(root.contentItem, "route_note") !== null, data.route_note)
        if (detection) {
            compare(detection.color, Theme.text_muted)
            App.meeting_bus_verified = true
            compare(detection.color, Theme.success)
            compare(find(root.contentItem, "detection_status_text"), detection)
        }
    }

    function test_texts_follow_the_language_data() {
        return [
            { tag: "zh", english: false, title: "设置 VelsorMeetingBus", tab: "2 · 创建并检测",
              primary: "完成", detect: "检测中…" },
            { tag: "en", english: true, title: "Set up VelsorMeetingBus",
              tab: "2 · Create and detect", primary: "Done", detect: "Detecting…" },
        ]
    }

    function test_texts_follow_the_language(data) {
        const root = opened(() => { App.meeting_bus_missing = false })
        verify(TestHooks.select_language(data.english ? "en" : ""))
        App.audio_refreshing = true
        compare(find(root.contentItem, "guide_title").text, data.title)
        compare(find(root.contentItem, "step_tab1").text, data.tab)
        compare(find(root.contentItem, "primary_button").text, data.primary)
        compare(find(root.contentItem, "secondary_action_button").text, data.detect)
        compare(find(root.contentItem, "close_button").accessible_label,
                data.english ? "Close VelsorMeetingBus guide" : "关闭 VelsorMeetingBus 引导")
        compare(guide_of(root).step, 1)
    }

    // The guide's texts follow its own language input, whatever the window's is.
    function test_texts_follow_the_guide_language() {
        const root = opened(() => { App.meeting_bus_missing = false })
        const guide = guide_of(root)
        guide.english = true
        compare(App.english_ui, false)
        compare(find(root.contentItem, "guide_title").text, "Set up VelsorMeetingBus")
        compare(find(root.contentItem, "step_tab1").text, "2 · Create and detect")
        compare(find(root.contentItem, "primary_button").text, "Done")
        compare(find(root.contentItem, "illustration_caption").text.indexOf("VelsorVirtualMic") >= 0, true)
        verify(!/[\u4e00-\u9fff]/.test(find(root.contentItem, "illustration_caption").text))
        guide.english = false
        compare(find(root.contentItem, "guide_title").text, "设置 VelsorMeetingBus")
    }

    // On this system the cable is the program's own device: the first step shows the sound panel
    // that lists it and offers no download of another vendor's driver; the second shows the
    // terminal that runs the program's installer.
    function test_the_steps_show_this_system() {
        const root = opened(() => { App.meeting_bus_missing = true })
        const guide = guide_of(root)
        const picture = find(root.contentItem, "illustration")
        const download = find(root.contentItem, "secondary_action_button")
        compare(guide.step, 0)
        verify(String(picture.source).endsWith("cable-guide-sound-panel-linux.svg"),
               String(picture.source))
        tryCompare(picture, "status", Image.Ready)
        compare(download.visible, false)
        compare(download.enabled, false)
        compare(find(root.contentItem, "illustration_caption").text,
                "VelsorMeetingBus 由 Velsor 自带的 velsor-driver-setup 创建")
        mouseClick(find(root.contentItem, "step_tab1"))
        tryCompare(guide, "step", 1)
        verify(String(picture.source).endsWith("cable-guide-installer-linux.svg"),
               String(picture.source))
        tryCompare(picture, "status", Image.Ready)
        compare(download.visible, true)
        compare(find(root.contentItem, "illustration_caption").text,
                "安装成功时安装程序不输出任何内容；之后声音设置中会列出 VelsorVirtualMic 和 VelsorMeetingBus。")
        compare(calls(), [])
    }

    // ---- Scrolling -------------------------------------------------------------------------

    // In a window of 1024 x 600 the step's content scrolls, and the licence note below its
    // controls is out of view: Tab reaches the note, which is then shown whole, a screen reader
    // reading it.
    function test_the_licence_note_is_reached_by_keyboard_in_a_low_window_data() {
        const rows = []
        for (const english of [false, true]) {
            for (const step of [0, 1]) {
                rows.push({ tag: (english ? "en" : "zh") + " step " + step, english: english,
                            step: step })
            }
        }
        return rows
    }
    function test_the_licence_note_is_reached_by_keyboard_in_a_low_window(data) {
        const root = opened(() => {
            App.meeting_bus_missing = data.step === 0
            App.english_ui = data.english
        })
        root.width = 1024
        root.height = 600
        const content = find(root.contentItem, "step_content")
        const scroll = find(root.contentItem, "content_scroll")
        const note = find(root.contentItem, "licence_note")
        tryCompare(content, "overflow", true)
        compare(guide_of(root).step, data.step)
        const in_view = () => {
            const top = note.mapToItem(scroll, 0, 0).y
            return top >= 0 && top + note.height <= scroll.height
        }
        verify(!in_view(), "the note stands in view as the guide opens")
        for (let presses = 0; focused_control(root) !== "licence_note" && presses < 12; ++presses)
            keyClick(Qt.Key_Tab)
        compare(focused_control(root), "licence_note")
        verify(in_view(), "the note at " + note.mapToItem(scroll, 0, 0).y + " of " + scroll.height)
        // Its focus ring too stands whole inside the area, which clips: the note lies on the
        // content's left edge and at its foot.
        const ring = find(note, "focus_ring")
        verify(ring, "the note's focus ring")
        const place = ring.mapToItem(scroll, 0, 0, ring.width, ring.height)
        verify(place.x >= 0 && place.y >= 0 && place.x + place.width <= scroll.width
               && place.y + place.height <= scroll.height,
               "the ring at " + JSON.stringify([place.x, place.y, place.width, place.height])
               + " in " + scroll.width + " x " + scroll.height)
        compare(root.activeFocusItem.Accessible.role, Accessible.StaticText)
        compare(root.activeFocusItem.Accessible.name, note.text)
        verify(note.text !== "")
    }

    function test_overlay_bar_while_the_content_overflows_data() {
        return [
            { tag: "tall card", h: 880, overflow: false },
            { tag: "short card", h: 420, overflow: true },
        ]
    }

    function test_overlay_bar_while_the_content_overflows(data) {
        reset_app()
        App.audio_setup_open = true
        const host = createTemporaryObject(host_component, test, { width: 1000, height: data.h })
        const content = find(host, "step_content")
        tryCompare(content, "overflow", data.overflow)
        compare(find(host, "content_scroll_bar") !== null && find(host, "overlay_bar") !== null,
                data.overflow)
        compare(content.visible_width, content.width - (data.overflow ? 15 : 0))
        compare(content.illustration_width, Math.min(content.visible_width * 0.44, 340))
        // The bar goes while the window is not yet ready: the standard bar takes over.
        App.windows_platform = false
        compare(find(host, "overlay_bar"), null)
        compare(content.visible_width, content.width)
    }
}
