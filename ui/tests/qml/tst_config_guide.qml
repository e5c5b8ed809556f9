import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui

// The configuration guide on the real window root: its three steps' texts and buttons, where
// the card goes beside each target, the keys, and when the window holds it back.
TestCase {
    id: test
    name: "ConfigGuide"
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
        TestHooks.select_language("")
        App.current_page = WindowPage.Meeting
        Theme.dark_mode = false
        App.signed_in = true
        App.windows_platform = true
        App.source_is_meeting_bus = false
        App.translating = false
        App.start_pending = false
        App.onboarding_visible = false
        App.settings_visible = false
        App.audio_setup_open = false
        App.installing_virtual_devices = false
        App.configuration_guide_step = 0
        App.configuration_guide_visible = true
        TestHooks.clear_calls()
    }

    function fresh() {
        reset_app()
        const root = createTemporaryObject(root_component, test)
        verify(root)
        tryVerify(() => find(root, "guide_card") !== null, 5000)
        root.requestActivate()
        tryVerify(() => root.active, 5000)
        waitForRendering(root.contentItem, 5000)
        return root
    }

    function find(item, name) {
        return TestHooks.find(item, name)
    }

    function calls() {
        return Array.from(TestHooks.calls()).filter(c => c === "configuration_guide_completed")
    }

    function test_steps_data() {
        return [
            { tag: "zh 1", lang: "", step: 0, title: "麦克风与耳机", counter: "1 / 3", next: "下一步", skip: "跳过引导", body: "麦克风选择你实际讲话使用的设备" },
            { tag: "zh 2", lang: "", step: 1, title: "会议软件的声音设置", counter: "2 / 3", next: "下一步", skip: "跳过引导", body: "让对方听到你的译声" },
            { tag: "zh 3", lang: "", step: 2, title: "耳返：预听自己的译声", counter: "3 / 3", next: "知道了", skip: "跳过引导", body: "耳返让你在耳机中预听" },
            { tag: "en 1", lang: "en", step: 0, title: "Microphone and headphones", counter: "1 / 3", next: "Next", skip: "Skip guide", body: "Choose the microphone you speak into" },
            { tag: "en 2", lang: "en", step: 1, title: "Your meeting app's audio", counter: "2 / 3", next: "Next", skip: "Skip guide", body: "so others hear your translated voice" },
            { tag: "en 3", lang: "en", step: 2, title: "Preview your translated voice", counter: "3 / 3", next: "Got it", skip: "Skip guide", body: "Monitoring lets you hear" },
        ]
    }
    function test_steps(data) {
        const root = fresh()
        // The guide told the window its inset when it was made.
        compare(root.root_state.configuration_guide_inset, 16)
        TestHooks.select_language(data.lang)
        App.configuration_guide_step = data.step
        compare(find(root, "guide_title").text, data.title)
        compare(find(root, "guide_counter").text, data.counter)
        verify(find(root, "guide_body").text.indexOf(data.body) >= 0, find(root, "guide_body").text)
        compare(find(root, "guide_next_button").text, data.next)
        compare(find(root, "guide_skip_button").text, data.skip)
        compare(find(root, "guide_card").Accessible.role, Accessible.Dialog)
        compare(find(root, "guide_card").Accessible.name, find(root, "guide_title").text)
        compare(find(root, "guide_card").Accessible.description, find(root, "guide_body").text)
    }

    function test_meeting_audio_step_follows_the_platform_and_source_data() {
        return [
            { tag: "before ready", ready: false, bus: false, body: "VelsorVirtualMic" },
            { tag: "app capture", ready: true, bus: false, body: "Use your headphones as its speaker" },
            { tag: "meeting bus", ready: true, bus: true, body: "Use VelsorMeetingBus as its speaker" },
        ]
    }
    function test_meeting_audio_step_follows_the_platform_and_source(data) {
        const root = fresh()
        TestHooks.select_language("en")
        App.configuration_guide_step = 1
        App.windows_platform = data.ready
        App.source_is_meeting_bus = data.bus
        verify(find(root, "guide_body").text.indexOf(data.body) >= 0, find(root, "guide_body").text)
    }

    function test_buttons_data() {
        return [
            { tag: "next on step 1", button: "guide_next_button", how: "click", step: 0, after: 1, visible: true, done: 0 },
            { tag: "next by space", button: "guide_next_button", how: "space", step: 1, after: 2, visible: true, done: 0 },
            { tag: "got it", button: "guide_next_button", how: "return", step: 2, after: 2, visible: false, done: 1 },
            { tag: "skip on step 1", button: "guide_skip_button", how: "click", step: 0, after: 0, visible: false, done: 1 },
            { tag: "skip by return", button: "guide_skip_button", how: "return", step: 1, after: 1, visible: false, done: 1 },
            { tag: "escape skips", button: "guide_next_button", how: "escape", step: 0, after: 0, visible: false, done: 1 },
            { tag: "letter passes", button: "guide_skip_button", how: "letter", step: 0, after: 0, visible: true, done: 0 },
        ]
    }
    function test_buttons(data) {
        const root = fresh()
        App.configuration_guide_step = data.step
        const button = find(root, data.button)
        if (data.how === "click") {
            mouseClick(button)
            // A click does not take the keyboard.
            compare(find(button, "focus_ring"), null)
        } else {
            find(button, "keys").forceActiveFocus()
            verify(find(button, "focus_ring") !== null)
            keyClick(data.how === "space" ? Qt.Key_Space : data.how === "return" ? Qt.Key_Return
                     : data.how === "escape" ? Qt.Key_Escape : Qt.Key_A)
        }
        compare(App.configuration_guide_step, data.after)
        compare(App.configuration_guide_visible, data.visible)
        compare(calls().length, data.done)
    }

    // A second press of Next right after the first (a double-click, or the same key again)
    // belongs to it: the step the first press opened is not passed unseen. Another key, or the
    // same key once the moment is over, moves on again.
    function test_next_pressed_twice_moves_one_step_data() {
        return [
            { tag: "double-click", how: "double-click", wait: 0, after: 1 },
            { tag: "Space twice", how: [Qt.Key_Space, Qt.Key_Space], wait: 0, after: 1 },
            { tag: "Return twice", how: [Qt.Key_Return, Qt.Key_Return], wait: 0, after: 1 },
            { tag: "Return, then Space", how: [Qt.Key_Return, Qt.Key_Space], wait: 0, after: 2 },
            { tag: "Space, then Space after a while", how: [Qt.Key_Space, Qt.Key_Space],
              wait: Qt.styleHints.mouseDoubleClickInterval + 200, after: 2 },
        ]
    }
    function test_next_pressed_twice_moves_one_step(data) {
        const root = fresh()
        const next = find(root, "guide_next_button")
        if (data.how === "double-click") {
            mouseDoubleClickSequence(next)
        } else {
            find(next, "keys").forceActiveFocus()
            // Presses that come one right after the other, as a person's do, have the
            // double-click's room: on a busy machine the step's change can take longer than it.
            const interval = Qt.styleHints.mouseDoubleClickInterval
            if (data.wait === 0)
                TestHooks.set_double_click_interval(Math.max(interval, 5000))
            try {
                keyClick(data.how[0])
                compare(App.configuration_guide_step, 1)
                if (data.wait > 0)
                    wait(data.wait)
                keyClick(data.how[1])
            } finally {
                TestHooks.set_double_click_interval(interval)
            }
        }
        compare(App.configuration_guide_step, data.after)
        verify(App.configuration_guide_visible)
        compare(calls().length, 0)
    }

    function test_tab_moves_the_ring_between_the_buttons() {
        const root = fresh()
        const skip = find(root, "guide_skip_button")
        const next = find(root, "guide_next_button")
        find(skip, "keys").forceActiveFocus()
        verify(find(skip, "focus_ring") !== null)
        keyClick(Qt.Key_Tab)
        compare(find(skip, "focus_ring"), null)
        verify(find(next, "focus_ring") !== null)
    }

    function test_placement_data() {
        return [
            { tag: "below the devices", step: 0, target: Qt.rect(300, 200, 500, 300), width: 1280, height: 880,
              x: 300, y: 512, caret_x: 24, caret_down: false },
            { tag: "above the meeting audio", step: 1, target: Qt.rect(300, 600, 500, 150), width: 1280, height: 880,
              x: 300, y: -1, caret_x: 24, caret_down: true },
            { tag: "pushed up from the bottom", step: 0, target: Qt.rect(300, 800, 500, 60), width: 1280, height: 880,
              x: 300, y: -2, caret_x: 24, caret_down: false },
            { tag: "held below y 60", step: 2, target: Qt.rect(1000, 20, 80, 40), width: 1280, height: 880,
              x: 1280 - 420 - 24, y: 60, caret_x: 1000 + 32 - 8 - 836, caret_down: true },
            { tag: "no target yet", step: 1, target: Qt.rect(0, 0, 0, 0), width: 1280, height: 880,
              x: 24, y: 60, caret_x: 16, caret_down: true },
        ]
    }
    function test_placement(data) {
        const root = fresh()
        const state = root.root_state
        App.configuration_guide_step = data.step
        const slot = data.step === 0 ? "guide_step1_target" : data.step === 1 ? "guide_step2_target"
                                                                             : "monitor_button_rect"
        // The live page reports its own targets: hold each one at the case's rectangle.
        state[slot] = data.target
        const card = find(root, "guide_card")
        compare(card.width, 420)
        compare(card.x, data.x)
        const h = card.height
        const expected_y = data.y === -1 ? data.target.y - h - 12
                         : data.y === -2 ? data.height - h - 20 : data.y
        compare(card.y, expected_y)
        const caret = find(card, "guide_caret")
        compare(caret.x, data.caret_x)
        compare(caret.y, data.caret_down ? h - 1 : -7)
    }

    // In the windows of small and scaled screens the card is held inside the window's edges,
    // and its caret still points at the control the step names: the monitor button stands at
    // the control bar's right, past where a card held in an 800 px window begins, and the caret
    // at the card's own corner pointed at the speakers beside it.
    function test_caret_points_at_the_step_target_in_small_windows_data() {
        const sizes = [[800, 600], [1024, 600], [980, 760], [960, 540], [1280, 880]]
        const out = []
        for (const lang of ["", "en"]) {
            for (const size of sizes) {
                for (const step of [0, 1, 2])
                    out.push({ tag: (lang || "zh") + " " + size[0] + "x" + size[1] + " step " + (step + 1),
                               lang: lang, width: size[0], height: size[1], step: step })
            }
        }
        return out
    }
    function test_caret_points_at_the_step_target_in_small_windows(data) {
        const root = fresh()
        TestHooks.select_language(data.lang)
        root.width = data.width
        root.height = data.height
        App.configuration_guide_step = data.step
        const target = find(root, ["status_card", "meeting_setup_card", "monitor_toggle"][data.step])
        verify(target)
        waitForRendering(root.contentItem, 5000)
        const card = find(root, "guide_card")
        const caret = find(card, "guide_caret")
        const left = target.mapToItem(null, 0, 0).x
        tryVerify(() => {
            const middle = caret.mapToItem(null, caret.width / 2, 0).x
            return middle > left && middle < left + target.width
        }, 5000, "caret at " + caret.mapToItem(null, caret.width / 2, 0).x + ", target from " + left
                 + " to " + (left + target.width))
        verify(card.x >= 0 && card.x + card.width <= root.width, "card from " + card.x)
        verify(card.y >= 0 && card.y + card.height <= root.height, "card from " + card.y)
    }

    // A window made smaller while the second step shows (dragged, or moved to a scaled screen)
    // keeps the meeting set-up card in the panel's view, the card's caret on it: the panel kept
    // the scroll that had shown the whole page, the set-up card was cut off under the control
    // bar, and the caret pointed down at the bar.
    function test_second_step_keeps_its_target_in_view_as_the_window_shrinks_data() {
        return [
            { tag: "zh 980x760 to 960x540", lang: "", from: [980, 760], to: [960, 540] },
            { tag: "en 980x760 to 960x540", lang: "en", from: [980, 760], to: [960, 540] },
            { tag: "en 1280x880 to 800x600", lang: "en", from: [1280, 880], to: [800, 600] },
        ]
    }
    function test_second_step_keeps_its_target_in_view_as_the_window_shrinks(data) {
        const root = fresh()
        TestHooks.select_language(data.lang)
        root.width = data.from[0]
        root.height = data.from[1]
        waitForRendering(root.contentItem, 5000)
        App.configuration_guide_step = 1
        waitForRendering(root.contentItem, 5000)
        root.width = data.to[0]
        root.height = data.to[1]
        // The page is laid out for the new size as it is drawn.
        waitForRendering(root.contentItem, 5000)
        const view = find(root, "panel_scroll")
        const target = find(root, "meeting_setup_card")
        const card = find(root, "guide_card")
        const caret = find(card, "guide_caret")
        const in_view = () => {
            const top = target.mapToItem(null, 0, 0).y
            const view_top = view.mapToItem(null, 0, 0).y
            return top >= view_top && top + target.height <= view_top + view.height
        }
        tryVerify(in_view, 5000, "the set-up card stands outside the panel's view")
        // The caret, under the card, reaches down to the set-up card's top.
        tryVerify(() => Math.abs(caret.mapToItem(null, 0, caret.height).y
                                 - (target.mapToItem(null, 0, 0).y - 4)) <= 8, 5000,
                  "caret ends at " + caret.mapToItem(null, 0, caret.height).y + ", target at "
                  + target.mapToItem(null, 0, 0).y)
    }

    // The first step's card stands 12 below the status card as high as the card is now: a row
    // that wraps or unwraps changes the card's height without moving it, where the guide kept
    // the height the card had when it last moved and pointed 21 px below a balance row that had
    // since come back to one line.
    function test_first_step_follows_the_status_cards_height() {
        const root = fresh()
        App.signed_in = true
        App.managed_mode = true
        App.configuration_guide_step = 0
        const card = find(root, "guide_card")
        const status = find(root, "status_card")
        const balance = find(root, "balance_row")
        verify(status && balance)
        const below_status = () => status.mapToItem(null, 0, status.height).y + 12
        for (const text of ["¥12.50", "¥1,234,567,890,123.123456789012345678", "¥12.50"]) {
            App.balance_text = text
            waitForRendering(root.contentItem, 5000)
            compare(balance.wrapped, text.length > 10, text)
            tryCompare(card, "y", below_status(), 5000, text)
        }
    }

    // From the window's smallest height up, the first step's card stands whole under the status
    // card it points at, the status card whole in the panel's view and the control bar's card
    // clear: with the managed service's six rows (and a balance long enough to wrap) the card
    // had no room under the status card below about 850 px and was held up over the control bar.
    function test_first_step_leaves_its_target_and_the_control_bar_in_view_data() {
        const out = []
        for (const lang of ["", "en"]) {
            for (const height of [760, 780, 800, 830, 860, 900]) {
                for (const mode of ["managed", "own keys", "managed, wrapped balance"])
                    out.push({ tag: (lang || "zh") + " 980x" + height + " " + mode, lang: lang,
                               height: height, managed: mode !== "own keys",
                               balance: mode.indexOf("wrapped") >= 0
                                        ? "¥1,234,567,890,123.123456789012345678" : "¥12.50" })
            }
        }
        return out
    }
    function test_first_step_leaves_its_target_and_the_control_bar_in_view(data) {
        reset_app()
        App.windows_platform = false
        App.managed_mode = data.managed
        App.personal_key_ready = !data.managed
        App.balance_text = data.balance
        TestHooks.select_language(data.lang)
        const root = createTemporaryObject(root_component, test, { width: 980, height: data.height })
        verify(root)
        tryVerify(() => find(root, "guide_card") !== null, 5000)
        waitForRendering(root.contentItem, 5000)
        const card = find(root, "guide_card")
        const status = find(root, "status_card")
        const view = find(root, "panel_scroll")
        const bar = find(root, "control_card")
        verify(status && view && bar)
        const top_of = item => item.mapToItem(null, 0, 0).y
        const where = () => "status " + top_of(status) + "+" + status.height + ", card " + card.y
                      + "+" + card.height + ", view " + top_of(view) + "+" + view.height
                      + ", bar " + top_of(bar)
        tryVerify(() => top_of(status) >= top_of(view)
                        && top_of(status) + status.height <= top_of(view) + view.height, 5000,
                  "the status card stands outside the panel's view: " + where())
        tryVerify(() => card.y >= top_of(status) + status.height, 5000,
                  "the card covers the status card: " + where())
        verify(card.y + card.height <= top_of(bar), "the card covers the control bar: " + where())
        verify(card.y >= 0 && card.y + card.height <= root.height, where())
    }

    // The set-up tips link pressed by keyboard while the card already shows (the window offers
    // the guide by itself once a run) gives the card the keyboard on Next, as the link's own
    // opening does, and the first step's card stands under the status card again, clear of the
    // control bar: the keyboard stayed on the link, Return pressed the link again rather than
    // Next, and the panel held at the link left the card over the control bar in a low window.
    function test_set_up_tips_pressed_while_the_card_shows_give_it_the_keyboard_data() {
        return [
            { tag: "zh 980x760, on the first step", lang: "", height: 760, step: 0 },
            { tag: "en 980x760, on the first step", lang: "en", height: 760, step: 0 },
            { tag: "en 980x760, on the second step", lang: "en", height: 760, step: 1 },
            { tag: "en 980x880, on the third step", lang: "en", height: 880, step: 2 },
        ]
    }
    function test_set_up_tips_pressed_while_the_card_shows_give_it_the_keyboard(data) {
        reset_app()
        App.windows_platform = false
        App.configuration_guide_step = data.step
        TestHooks.select_language(data.lang)
        const root = createTemporaryObject(root_component, test, { width: 980, height: data.height })
        verify(root)
        tryVerify(() => find(root, "guide_card") !== null, 5000)
        root.requestActivate()
        tryVerify(() => root.active, 5000)
        waitForRendering(root.contentItem, 5000)
        const link = find(root, "setup_tips_link")
        find(link, "keys").forceActiveFocus(Qt.TabFocusReason)
        waitForRendering(root.contentItem, 5000)
        keyClick(Qt.Key_Space)
        compare(App.configuration_guide_step, 0)
        const next = find(root, "guide_next_button")
        tryVerify(() => next.focused, 5000, "the keyboard stays on " + root.activeFocusItem)
        const card = find(root, "guide_card")
        const status = find(root, "status_card")
        const bar = find(root, "control_card")
        tryVerify(() => card.y >= status.mapToItem(null, 0, status.height).y
                        && card.y + card.height <= bar.mapToItem(null, 0, 0).y, 5000,
                  "card at " + card.y + "+" + card.height + ", status card's foot at "
                  + status.mapToItem(null, 0, status.height).y + ", bar at " + bar.mapToItem(null, 0, 0).y)
    }

    function test_narrow_window_and_held_back_card() {
        const root = fresh()
        root.width = 400
        tryCompare(find(root, "guide_card"), "width", 352)
        compare(find(root, "guide_card").x, 24)
        root.width = 1280
        // Settings hide the card without finishing the guide; it comes back on the same step.
        App.configuration_guide_step = 1
        App.settings_visible = true
        tryVerify(() => find(root, "guide_card") === null)
        App.settings_visible = false
        tryVerify(() => find(root, "guide_card") !== null)
        compare(find(root, "guide_counter").text, "2 / 3")
        compare(calls(), [])
        // The history page holds it back too.
        App.current_page = WindowPage.History
        verify(find(root, "guide_card") === null)
    }
}
