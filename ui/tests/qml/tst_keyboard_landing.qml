import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui
import "placement.js" as Placement

// Where the keyboard lands on the real window root when something opens or closes: what
// opens takes it on a named control, what closes gives it back to the control that opened
// it, and a control that goes away with its page leaves it on the next page's first control,
// never on nothing.
TestCase {
    id: test
    name: "KeyboardLanding"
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
        App.current_page = 0
        App.english_ui = true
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
        App.configuration_guide_visible = false
        App.configuration_guide_step = 0
        App.sign_in_dialog_visible = false
        App.meeting_service_index = 0
        App.monitor_enabled = true
        App.output_available = true
        App.set_caption_rows([])
        TestHooks.select_language("en")
        TestHooks.clear_calls()
    }

    function fresh() {
        reset_app()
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

    function find(item, name) {
        return TestHooks.find(item, name)
    }

    // The control that holds the keyboard: a Tab stop a screen reader sees by its name.
    function holder(root) {
        const item = root.activeFocusItem
        return item && item.activeFocusOnTab && item.Accessible.name !== "" ? item : null
    }

    // The element that holds the keyboard for the widget named `name`, reached as Tab does.
    function reach(root, name) {
        const widget = find(root.contentItem, name)
        verify(widget, name)
        if (widget.button !== undefined)
            return reach_widget(root, widget.button)
        return reach_widget(root, widget)
    }
    function reach_widget(root, widget) {
        const keys = find(widget, "keys") || widget
        keys.forceActiveFocus(Qt.TabFocusReason)
        compare(root.activeFocusItem, keys)
        return keys
    }

    function test_what_opens_takes_the_keyboard_and_gives_it_back_data() {
        return [
            { tag: "Settings", opener: "nav:settings", shown: () => App.settings_visible,
              takes: "Close settings" },
            { tag: "the account", opener: "account_button", shown: () => App.settings_visible,
              takes: "Close settings" },
            { tag: "the monitor panel", opener: "monitor_toggle", layer: "monitor_dialog",
              takes: "Translated voice monitor" },
            // The set-up tips' card hides while Settings is open and shows again as it closes:
            // the keyboard goes back to the control that opened it, not to the card.
            { tag: "Settings while the set-up tips show", opener: "nav:settings",
              prepare: () => { App.configuration_guide_visible = true },
              shown: () => App.settings_visible, takes: "Close settings" },
            { tag: "the set-up tips", opener: "setup_tips_link", layer: "guided_tour",
              takes: "Next" },
            { tag: "the set-up example", opener: "setup_example_link",
              layer: "meeting_setup_example", takes: "Close setup example" },
            { tag: "the key dialog", opener: "key_card",
              prepare: () => { App.settings_visible = true }, layer: "api_key_dialog",
              takes: "Paste API key" },
            { tag: "the delete prompt", opener: "record_delete_button",
              prepare: () => {
                  App.current_page = WindowPage.History
                  App.set_history_rows([{ id: "s1", title: "Standup", meta: "09:00",
                                          preview: "", day: "Today", first_of_day: true }])
                  App.history_selected_id = "s1"
              }, layer: "delete_record_dialog", takes: "Cancel" },
        ]
    }

    function test_what_opens_takes_the_keyboard_and_gives_it_back(data) {
        const root = fresh()
        if (data.prepare)
            data.prepare()
        settle()
        const opener = reach(root, data.opener)
        keyClick(Qt.Key_Return)
        settle()
        const shown = () => data.shown ? data.shown() : find(root, "layer:" + data.layer).item !== null
        verify(shown(), "it opens")
        verify(holder(root) !== null, "a named control holds the keyboard")
        compare(holder(root).Accessible.name, data.takes)
        keyClick(Qt.Key_Escape)
        settle()
        verify(!shown(), "Escape closes it")
        compare(root.activeFocusItem, opener)
    }

    // The opening key pressed twice at once, as by one unsure the first press took: what opens
    // stays open with the keyboard on its first control, which the second press did not press
    // (Settings' close button, the set-up tips' Next, the key dialog's Paste).
    function test_what_opens_stays_open_when_its_key_is_pressed_twice_data() {
        const cases = []
        for (const row of test_what_opens_takes_the_keyboard_and_gives_it_back_data()) {
            for (const key of [Qt.Key_Return, Qt.Key_Space]) {
                const c = Object.assign({}, row)
                c.tag = row.tag + (key === Qt.Key_Space ? ", Space" : ", Return")
                c.key = key
                cases.push(c)
            }
        }
        return cases
    }
    function test_what_opens_stays_open_when_its_key_is_pressed_twice(data) {
        with_room_for_a_double_click(() => press_the_opener_twice(data))
    }
    function press_the_opener_twice(data) {
        const root = fresh()
        if (data.prepare)
            data.prepare()
        settle()
        const opener = reach(root, data.opener)
        const step = App.configuration_guide_step
        TestHooks.clear_calls()
        keyClick(data.key)
        keyClick(data.key)
        settle()
        const shown = () => data.shown ? data.shown() : find(root, "layer:" + data.layer).item !== null
        verify(shown(), "it stays open")
        compare(holder(root).Accessible.name, data.takes)
        compare(App.configuration_guide_step, step, "the set-up tips stay on their step")
        compare(Array.from(TestHooks.calls()).filter(c => !String(c).startsWith("refresh")), [])
        keyClick(Qt.Key_Escape)
        settle()
        verify(!shown(), "Escape closes it")
        compare(root.activeFocusItem, opener)
    }

    // The key that closed something, pressed twice at once, as by one unsure the first press
    // took: what closed stays closed, the keyboard back on the control that opened it, which
    // the second press did not press (it opened Settings again with a meeting running, where
    // no set-up tips come back as Settings closes to take the press themselves).
    function test_what_closes_stays_closed_when_its_key_is_pressed_twice_data() {
        const cases = []
        const rows = [
            { tag: "Settings by its close button", opener: "nav:settings",
              shown: () => App.settings_visible, closer: "Close settings" },
            { tag: "Settings by its close button, the set-up tips waiting",
              opener: "nav:settings", prepare: () => { App.configuration_guide_visible = true },
              shown: () => App.settings_visible, closer: "Close settings" },
            { tag: "the service list by a service", opener: "service_button",
              shown: root => root.root_state.service_menu_open, closer: "Doubao Interpreter · " },
        ]
        for (const row of rows) {
            for (const key of [Qt.Key_Return, Qt.Key_Space]) {
                const c = Object.assign({}, row)
                c.tag = row.tag + (key === Qt.Key_Space ? ", Space" : ", Return")
                c.key = key
                cases.push(c)
            }
        }
        return cases
    }
    function test_what_closes_stays_closed_when_its_key_is_pressed_twice(data) {
        with_room_for_a_double_click(() => press_the_closer_twice(data))
    }
    function press_the_closer_twice(data) {
        const root = fresh()
        if (data.prepare)
            data.prepare()
        settle()
        const opener = reach(root, data.opener)
        keyClick(Qt.Key_Return)
        settle()
        verify(data.shown(root), "it opens")
        // Another key ends the opening press's hold: the closing press is a new one.
        keyClick(Qt.Key_Shift)
        const on_closer = () => holder(root) && holder(root).Accessible.name.startsWith(data.closer)
        for (let i = 0; i < 12 && !on_closer(); ++i) {
            keyClick(Qt.Key_Tab)
            settle()
        }
        verify(on_closer(), "the keyboard reaches " + data.closer)
        keyClick(data.key)
        keyClick(data.key)
        settle()
        verify(!data.shown(root), "it stays closed")
        compare(root.activeFocusItem, opener)
    }

    // Another key ends what the opening key holds at once, a Tab that a dialog keeps among its
    // own controls too: the same key pressed right after the Tab presses what the Tab reached.
    function test_a_tab_after_the_opening_key_lets_the_same_key_act() {
        const root = fresh()
        App.current_page = WindowPage.History
        const rows = [{ id: "s1", title: "Standup", meta: "09:00", preview: "", day: "Today",
                        first_of_day: true }]
        App.set_history_rows(rows)
        App.history_selected_id = "s1"
        settle()
        reach(root, "record_delete_button")
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_Tab)
        compare(holder(root).Accessible.name, "Delete")
        TestHooks.clear_calls()
        TestHooks.answer_delete_with([])
        keyClick(Qt.Key_Space)
        settle()
        compare(Array.from(TestHooks.calls()).filter(c => c.startsWith("delete_record")),
                ["delete_record:s1"])
    }

    // The header's account button is a Tab stop, named as it acts.
    function test_the_account_button_is_in_the_tab_order() {
        const root = fresh()
        const keys = find(find(root, "account_button"), "keys")
        verify(keys && keys.activeFocusOnTab)
        compare(keys.Accessible.name, "My account")
        compare(keys.Accessible.role, Accessible.Button)
    }

    // Tab stays inside the monitor panel while it is open.
    function test_tab_stays_inside_the_monitor_panel() {
        const root = fresh()
        reach(root, "monitor_toggle")
        keyClick(Qt.Key_Return)
        settle()
        const card = find(root, "monitor_card")
        verify(card)
        keyClick(Qt.Key_Shift)
        for (let i = 0; i < 4; ++i) {
            keyClick(Qt.Key_Tab)
            verify(root.inside(root.activeFocusItem, card), root.activeFocusItem.objectName)
            verify(holder(root) !== null)
            // Each control it reaches shows the keyboard's ring, the mix slider too.
            const ring = find(root.activeFocusItem.parent, "focus_ring")
            verify(ring && ring.visible, root.activeFocusItem.Accessible.name)
        }
    }

    // Settings opened from the service menu's last entry takes the keyboard on its first
    // control, and gives it back to the service button.
    function test_settings_from_the_service_menu() {
        const root = fresh()
        const opener = reach(root, "service_button")
        keyClick(Qt.Key_Return)
        settle()
        verify(root.root_state.service_menu_open, "the menu opens")
        for (let i = 0; i < 6 && root.root_state.service_menu_highlight
                                 !== root.root_state.service_menu_settings_entry; ++i) {
            keyClick(Qt.Key_Down)
            settle()
        }
        compare(holder(root).Accessible.name, "Manage services and keys…")
        keyClick(Qt.Key_Return)
        settle()
        verify(App.settings_visible)
        compare(holder(root).Accessible.name, "Close settings")
        keyClick(Qt.Key_Escape)
        settle()
        verify(!App.settings_visible)
        compare(root.activeFocusItem, opener)
    }

    // A control that goes away with its page leaves the keyboard on the first control of what
    // is shown now: the page itself, also while the set-up tips' card shows over it.
    function test_a_page_that_goes_leaves_the_keyboard_on_the_next_one_data() {
        return [
            { tag: "the page alone", tips: false },
            { tag: "the set-up tips over the page", tips: true },
        ]
    }
    function test_a_page_that_goes_leaves_the_keyboard_on_the_next_one(data) {
        const root = fresh()
        App.configuration_guide_visible = data.tips
        App.sign_in_required = true
        App.signed_in = false
        settle()
        const screen = find(root, "layer:sign_in_screen")
        verify(screen && screen.item)
        // The person moves over the sign-in page by keyboard.
        keyClick(Qt.Key_Tab)
        settle()
        verify(holder(root) !== null && root.inside(holder(root), screen))
        App.signed_in = true
        settle()
        verify(holder(root) !== null, "a named control holds the keyboard")
        verify(root.inside(holder(root), find(root, "layer:main_workspace")),
               holder(root).Accessible.name)
        compare(holder(root).Accessible.name, "Meeting translation")
    }

    // Signing out brings the sign-in page up in place of the window the keyboard was in: the
    // page's first control takes it, named to a screen reader, as any new page's first control
    // does (a press of Tab is not needed first).
    function test_signing_out_leaves_the_keyboard_on_the_sign_in_pages_first_control_data() {
        return [
            { tag: "English", english: true, takes: "Switch to Chinese" },
            { tag: "Chinese", english: false, takes: "切换到英文" },
        ]
    }
    function test_signing_out_leaves_the_keyboard_on_the_sign_in_pages_first_control(data) {
        const root = fresh()
        App.english_ui = data.english
        App.sign_in_required = true
        reach(root, "nav:settings")
        keyClick(Qt.Key_Return)
        settle()
        verify(App.settings_visible)
        // Sign out closes Settings and drops the sign-in.
        App.settings_visible = false
        App.signed_in = false
        settle()
        const screen = find(root, "layer:sign_in_screen")
        verify(screen && screen.item, "the sign-in page is shown")
        verify(holder(root) !== null, "a named control holds the keyboard, not "
               + (root.activeFocusItem ? root.activeFocusItem.objectName : "nothing"))
        verify(root.inside(holder(root), screen))
        compare(holder(root).Accessible.name, data.takes)
    }

    // The keys that answer the delete prompt are the prompt's: a second Space pressed as the
    // prompt closes (at once, or once it has gone) types nothing into the search field the
    // keyboard was in before, and Delete runs once.
    function test_a_key_that_answers_the_delete_prompt_never_reaches_the_page_data() {
        return [
            { tag: "pressed again at once", settle_between: false },
            { tag: "pressed again once the prompt has gone", settle_between: true },
        ]
    }
    function test_a_key_that_answers_the_delete_prompt_never_reaches_the_page(data) {
        const root = fresh()
        App.current_page = WindowPage.History
        const rows = [{ id: "s1", title: "Standup", meta: "09:00", preview: "", day: "Today",
                        first_of_day: true },
                      { id: "s2", title: "Review", meta: "10:00", preview: "", day: "Today",
                        first_of_day: false }]
        App.set_history_rows(rows)
        App.history_search_text = ""
        App.history_selected_id = "s1"
        settle()
        const search = find(find(root.contentItem, "history_search_field"), "input")
        // The person was in the search field before, then went to the record's Delete.
        search.forceActiveFocus(Qt.TabFocusReason)
        settle()
        reach(root, "record_delete_button")
        keyClick(Qt.Key_Return)
        settle()
        compare(holder(root).Accessible.name, "Cancel")
        keyClick(Qt.Key_Tab)
        compare(holder(root).Accessible.name, "Delete")
        TestHooks.clear_calls()
        TestHooks.answer_delete_with([rows[1]])
        keyClick(Qt.Key_Space)
        if (data.settle_between)
            settle()
        keyClick(Qt.Key_Space)
        settle()
        compare(App.history_search_text, "")
        compare(search.text, "")
        const deletions = Array.from(TestHooks.calls()).filter(c => c.startsWith("delete_record"))
        compare(deletions, ["delete_record:s1"])
        verify(!root.root_state.delete_confirm_open, "the prompt does not open again")
        // Another key ends the hold: the person types into the search field again.
        keyClick(Qt.Key_A)
        keyClick(Qt.Key_Space)
        compare(App.history_search_text, "a ")
    }

    // The record's file removed by another program while the delete prompt asks: the page drops
    // the record, as a look at the folder does, and the prompt closes with it: the key that
    // would have pressed its Delete deletes nothing and lands in the search field, which holds
    // the keyboard once the prompt and the record's pane are gone.
    function test_the_delete_prompt_closes_when_its_record_leaves_the_pane() {
        const root = fresh()
        App.current_page = WindowPage.History
        const rows = [{ id: "s1", title: "Standup", meta: "09:00", preview: "", day: "Today",
                        first_of_day: true },
                      { id: "s2", title: "Review", meta: "10:00", preview: "", day: "Today",
                        first_of_day: false }]
        App.set_history_rows(rows)
        App.history_search_text = ""
        App.history_selected_id = "s1"
        settle()
        reach(root, "record_delete_button")
        keyClick(Qt.Key_Return)
        settle()
        compare(holder(root).Accessible.name, "Cancel")
        keyClick(Qt.Key_Tab)
        compare(holder(root).Accessible.name, "Delete")
        TestHooks.clear_calls()
        // The lists first, then the pane, as the page follows the folder.
        App.set_history_rows([rows[1]])
        App.history_selected_id = ""
        settle()
        verify(!root.root_state.delete_confirm_open, "the prompt closed")
        wait(Qt.styleHints.mouseDoubleClickInterval + 50)
        keyClick(Qt.Key_Space)
        settle()
        compare(Array.from(TestHooks.calls()).filter(c => c.startsWith("delete_record")), [])
        verify(holder(root) !== null, "a named control holds the keyboard, not "
               + (root.activeFocusItem ? root.activeFocusItem.objectName : "nothing"))
        compare(holder(root).Accessible.name, "Search history")
    }

    // Save pressed twice quickly on the key dialog, by a double click, by Return twice in the key
    // field or by Space twice on Save: a key that can be saved is saved once and the dialog
    // closes for good, the keyboard back on the control that opened it; a key the dialog refuses
    // is saved never and stays typed, the dialog still open with its message and the keyboard
    // on a named control.
    function test_save_pressed_twice_on_the_key_dialog_acts_once_data() {
        const cases = []
        for (const english of [true, false]) {
            for (const by of ["double click", "Return twice", "Return, then Return once closed",
                              "Space twice on Save"]) {
                for (const valid of [true, false]) {
                    cases.push({ tag: (english ? "English, " : "Chinese, ") + by
                                      + (valid ? ", a valid key" : ", a key too short"),
                                 english: english, by: by, valid: valid })
                    // The smaller window puts other controls of Settings under Save.
                    if (by === "double click")
                        cases.push({ tag: (english ? "English, " : "Chinese, ") + by
                                          + (valid ? ", a valid key" : ", a key too short")
                                          + ", 980 × 760",
                                     english: english, by: by, valid: valid, small: true })
                }
            }
        }
        return cases
    }
    // A person's two presses come well within a double-click; the test's own steps between
    // them may not on a busy machine, so a case that presses twice gives the double-click room.
    function with_room_for_a_double_click(run) {
        const interval = Qt.styleHints.mouseDoubleClickInterval
        TestHooks.set_double_click_interval(Math.max(interval, 2000))
        try {
            run()
        } finally {
            TestHooks.set_double_click_interval(interval)
        }
    }
    function test_save_pressed_twice_on_the_key_dialog_acts_once(data) {
        with_room_for_a_double_click(() => save_twice(data))
    }
    function save_twice(data) {
        const root = fresh()
        if (data.small) {
            root.width = 980
            root.height = 760
        }
        App.english_ui = data.english
        App.api_key_input = ""
        App.api_key_dialog_error = ""
        App.settings_tab = SettingsTab.Translation
        App.settings_visible = true
        settle()
        const opener = reach(root, "key_card")
        keyClick(Qt.Key_Return)
        settle()
        const layer = find(root, "layer:api_key_dialog")
        verify(layer.item, "the key dialog opens")
        const key = data.valid ? "sk-live-0123456789abcdef" : "sk-1"
        for (const ch of key)
            keyClick(ch)
        TestHooks.clear_calls()
        if (data.by === "double click") {
            mouseDoubleClickSequence(Placement.placed(test, find(layer.item, "save_button")))
        } else if (data.by === "Space twice on Save") {
            keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
            verify(root.inside(root.activeFocusItem, find(layer.item, "save_button")))
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Space)
        } else {
            keyClick(Qt.Key_Return)
            if (data.by !== "Return twice")
                settle()
            keyClick(Qt.Key_Return)
        }
        settle()
        // Nothing beneath the dialog was pressed either.
        const calls = Array.from(TestHooks.calls()).map(c => String(c))
        verify(holder(root) !== null, "a named control holds the keyboard, not "
               + (root.activeFocusItem ? root.activeFocusItem.objectName : "nothing"))
        if (data.valid) {
            compare(calls, ["save_api_key:0:" + key])
            compare(App.prestart_passed, false, "no second dialog")
            compare(layer.item, null, "no second dialog")
            compare(root.activeFocusItem, opener)
        } else {
            compare(calls, [])
            verify(layer.item, "the dialog stays")
            compare(App.api_key_input, key, "the typed key stays")
            compare(find(layer.item, "error_line").text, data.english
                    ? "This key looks incomplete. Check that you pasted all of it."
                    : "密钥看起来不完整，请检查是否整段粘贴")
            verify(root.inside(holder(root), layer.item))
        }
    }

    // Sign out is answered once its job has ended, which closes Settings and brings up the
    // sign-in page: the same key pressed again as that happens belongs to the Sign out and does
    // not press the sign-in page's first control (the language switch).
    function test_a_second_press_on_sign_out_never_reaches_the_sign_in_page_data() {
        return [
            { tag: "Space, English", key: Qt.Key_Space, english: true, takes: "Switch to Chinese" },
            { tag: "Return, Chinese", key: Qt.Key_Return, english: false, takes: "切换到英文" },
            // A loaded machine: the account signs out, or the window gets to its answer, later
            // than a double-click after the press, and the second press waited in the queue.
            { tag: "Space, English, a slow sign-out", key: Qt.Key_Space, english: true,
              takes: "Switch to Chinese", slow: true },
        ]
    }
    function test_a_second_press_on_sign_out_never_reaches_the_sign_in_page(data) {
        with_room_for_a_double_click(() => sign_out_twice(data))
    }
    function sign_out_twice(data) {
        const root = fresh()
        App.english_ui = data.english
        App.sign_in_required = true
        App.settings_tab = SettingsTab.Account
        App.settings_visible = true
        settle()
        reach(root, "sign_out_row")
        keyClick(data.key)
        compare(Array.from(TestHooks.calls()).filter(c => String(c) === "sign_out").length, 1)
        // The job's answer, a moment later; the slow one more than a double-click after.
        if (data.slow)
            wait(Qt.styleHints.mouseDoubleClickInterval + 300)
        App.settings_visible = false
        App.signed_in = false
        settle()
        compare(holder(root).Accessible.name, data.takes)
        TestHooks.clear_calls()
        keyClick(data.key)
        settle()
        compare(App.english_ui, data.english, "the window's language stays")
        compare(Array.from(TestHooks.calls()), [])
        compare(holder(root).Accessible.name, data.takes)
    }

    // Run onboarding again's Start closes Settings and opens the guide at its first step: the
    // same key pressed again at once belongs to the Start and moves the guide no step.
    function test_onboarding_started_again_by_a_double_press_stays_on_its_first_step_data() {
        return [{ tag: "Return", key: Qt.Key_Return }, { tag: "Space", key: Qt.Key_Space }]
    }
    function test_onboarding_started_again_by_a_double_press_stays_on_its_first_step(data) {
        with_room_for_a_double_click(() => start_onboarding_twice(data))
    }
    function start_onboarding_twice(data) {
        const root = fresh()
        App.settings_tab = SettingsTab.General
        App.settings_visible = true
        settle()
        reach(root, "start_button")
        keyClick(data.key)
        keyClick(data.key)
        settle()
        verify(App.onboarding_visible, "the guide opens")
        verify(!App.settings_visible, "Settings closes")
        compare(App.onboarding_step, 0)
        verify(holder(root) !== null, "a named control holds the keyboard")
    }

    // The guide run again from Settings is left with Escape at any step, to the window with the
    // keyboard on a named control, nothing reported; the first run's guide stays on Escape.
    function test_escape_leaves_the_guide_run_again_but_not_the_first_run_data() {
        return [
            { tag: "run again, first step", again: true, step: 0 },
            { tag: "run again, last step", again: true, step: OnboardingRules.MeetingApp },
            { tag: "first run", again: false, step: 0 },
            { tag: "first run, last step", again: false, step: OnboardingRules.MeetingApp },
        ]
    }
    function test_escape_leaves_the_guide_run_again_but_not_the_first_run(data) {
        const root = fresh()
        if (data.again) {
            App.settings_tab = SettingsTab.General
            App.settings_visible = true
            settle()
            reach(root, "start_button")
            keyClick(Qt.Key_Space)
        } else {
            App.onboarding_visible = true
        }
        settle()
        wait(Qt.styleHints.mouseDoubleClickInterval + 100)
        verify(App.onboarding_visible, "the guide shows")
        App.onboarding_step = data.step
        settle()
        TestHooks.clear_calls()
        const before = root.activeFocusItem
        keyClick(Qt.Key_Escape)
        settle()
        const shown = App.onboarding_visible
        const calls = Array.from(TestHooks.calls())
        const after = data.again ? holder(root) : root.activeFocusItem
        App.onboarding_visible = false
        App.onboarding_step = 0
        compare(shown, !data.again)
        verify(!App.settings_visible, "Settings stays closed")
        compare(calls, [])
        if (data.again)
            verify(after !== null, "a named control holds the keyboard")
        else
            compare(after, before, "the keyboard stays where it was")
    }

    // The speaker volume slider of the audio devices page shows the keyboard's ring.
    function test_the_volume_slider_shows_the_ring() {
        const root = fresh()
        App.settings_visible = true
        App.settings_tab = SettingsTab.AudioDevices
        settle()
        const slider = find(root.contentItem, "volume_slider")
        verify(slider)
        keyClick(Qt.Key_Shift)
        slider.forceActiveFocus(Qt.TabFocusReason)
        const ring = find(slider, "focus_ring")
        verify(ring && ring.visible)
    }

    // Retry on the service error card (the live panel's, or the transcript's block once there
    // are captions) starts again from a card the start takes away: the keyboard goes on from
    // the start button (Stop once it runs), not from whichever control held it before the card
    // (the account button, the far end of the window from Stop).
    function test_retry_leaves_the_keyboard_on_the_start_button_data() {
        return [
            { tag: "meeting", page: WindowPage.Meeting,
              fail: () => { App.session_state = SessionState.Failed },
              start: () => { App.session_state = SessionState.Connecting; App.translating = true } },
            { tag: "meeting transcript", page: WindowPage.Meeting,
              fail: () => {
                  App.set_caption_rows([{ original: "Hello", translation: "你好", time: "09:30:00",
                                          mine: false }])
                  App.session_state = SessionState.Failed
              },
              start: () => { App.session_state = SessionState.Connecting; App.translating = true } },
            { tag: "venue", page: WindowPage.Venue,
              fail: () => { App.venue_state = VenueState.Failed },
              start: () => { App.venue_state = VenueState.Connecting; App.venue_running = true } },
        ]
    }
    function test_retry_leaves_the_keyboard_on_the_start_button(data) {
        const root = fresh()
        // A start that needs nothing more: the press starts instead of leading to a key.
        App.managed_mode = true
        App.current_page = data.page
        data.fail()
        settle()
        // The person was last on the account button before reaching Retry.
        reach(root, "account_button")
        settle()
        reach(root, "retry_button")
        keyClick(Qt.Key_Space)
        data.start()
        settle()
        const start = find(find(root.contentItem, "start_stop"), "start_stop_button")
        verify(start)
        verify(holder(root) !== null, "a named control holds the keyboard")
        verify(root.inside(holder(root), start),
               "the keyboard is on " + holder(root).Accessible.name)
        App.session_state = SessionState.Idle
        App.venue_state = VenueState.Idle
        App.venue_running = false
        App.set_caption_rows([])
    }

    // Stop pressed by keyboard while the audio is away: the button the keyboard is on becomes
    // the disabled "Choose audio", which Tab skips. The keyboard goes on from the control the
    // person held before it, named to a screen reader, never left on nothing.
    function test_stop_that_leaves_no_start_keeps_the_keyboard_on_a_control_data() {
        return [
            { tag: "English", english: true },
            { tag: "Chinese", english: false },
        ]
    }
    function test_stop_that_leaves_no_start_keeps_the_keyboard_on_a_control(data) {
        const root = fresh()
        verify(TestHooks.step_hold_clock(root))
        App.english_ui = data.english
        TestHooks.select_language(data.english ? "en" : "zh")
        App.listen_route_ready = true
        App.translating = true
        App.session_state = SessionState.Started
        settle()
        const monitor = reach(root, "monitor_toggle")
        settle()
        reach(root, "start_stop_button")
        settle()
        // The audio server goes away while the meeting runs.
        App.listen_route_ready = false
        settle()
        TestHooks.end_start_press_guard()
        keyClick(Qt.Key_Space)
        App.session_state = SessionState.Stopped
        settle()
        verify(!App.translating)
        verify(!find(root.contentItem, "start_stop_button").enabled, "Start waits for the audio")
        const held = holder(root)
        const holding = String(root.activeFocusItem)
        App.session_state = SessionState.Idle
        App.listen_route_ready = true
        verify(held !== null, "a named control holds the keyboard, not " + holding)
        compare(held, monitor)
    }

    // The same Stop pressed again and again at once, as by one who thinks the first press did
    // not take: the presses after it are that press, also once the window has put the keyboard
    // on the control held before Stop, and open no monitor panel.
    function test_presses_in_a_run_on_a_stop_that_leaves_no_start_open_nothing() {
        const root = fresh()
        verify(TestHooks.step_hold_clock(root))
        const interval = Qt.styleHints.mouseDoubleClickInterval
        App.listen_route_ready = true
        App.translating = true
        App.session_state = SessionState.Started
        settle()
        const monitor = reach(root, "monitor_toggle")
        settle()
        reach(root, "start_stop_button")
        settle()
        App.listen_route_ready = false
        settle()
        TestHooks.end_start_press_guard()
        keyClick(Qt.Key_Space)
        App.session_state = SessionState.Stopped
        for (let i = 0; i < 8; ++i) {
            TestHooks.advance_hold_clock(interval / 4)
            keyClick(i % 2 === 0 ? Qt.Key_Space : Qt.Key_Return)
        }
        const opened = root.root_state.monitor_dialog_open
        const held = holder(root)
        // The presses over for the interval, the next is the person's own.
        TestHooks.advance_hold_clock(interval)
        keyClick(Qt.Key_Space)
        const opened_after = root.root_state.monitor_dialog_open
        App.session_state = SessionState.Idle
        App.listen_route_ready = true
        root.root_state.monitor_dialog_open = false
        verify(!opened, "the monitor panel stayed closed")
        compare(held, monitor)
        verify(opened_after, "a press after the interval opens the monitor panel")
    }

    // The start shortcut pressed while the keyboard is on a control that a running session
    // disables, or on one of the idle page's that the start takes away with the page (set-up
    // tips, the devices, the billing choice): the keyboard goes on from the start button, now
    // Stop, named to a screen reader. From the idle page it went to the control the keyboard
    // had held before, the header's account button when Tab had passed it last.
    function test_a_start_by_shortcut_leaves_the_keyboard_on_stop_data() {
        return [
            { tag: "Swap languages", control: "swap_button", english: true },
            { tag: "the service", control: "service_button", english: true },
            { tag: "the language I speak", control: "source_language_button", english: true },
            { tag: "Swap languages, Chinese", control: "swap_button", english: false },
            { tag: "set-up tips", control: "setup_tips_link", english: true },
            { tag: "set-up tips, Chinese", control: "setup_tips_link", english: false },
            { tag: "the microphone", control: "microphone_picker", english: true },
            { tag: "the billing choice", control: "managed_option", english: true },
        ]
    }
    function test_a_start_by_shortcut_leaves_the_keyboard_on_stop(data) {
        const root = fresh()
        App.english_ui = data.english
        TestHooks.select_language(data.english ? "en" : "zh")
        // A start that needs nothing more: the shortcut starts instead of leading to a key.
        App.managed_mode = true
        App.listen_route_ready = true
        App.session_state = SessionState.Idle
        settle()
        // The keyboard passed the header's account button on its way, as Tab does.
        reach(root, "account_button")
        settle()
        reach(root, data.control)
        settle()
        TestHooks.end_start_press_guard()
        keyClick(Qt.Key_Return, Qt.ControlModifier)
        settle()
        const started = App.translating
        const held = holder(root)
        const holding = String(root.activeFocusItem)
        App.translating = false
        App.session_state = SessionState.Idle
        settle()
        verify(started, "the shortcut started the meeting")
        verify(held !== null, "a named control holds the keyboard, not " + holding)
        const start = find(find(root.contentItem, "start_stop"), "start_stop_button")
        verify(root.inside(held, start), "the keyboard is on " + held.Accessible.name)
    }

    // Every element that held the keyboard while a layer went, in turn: a screen reader
    // announces each, so each must be a control it can name.
    property var holders: []
    Connections {
        id: holder_watch
        target: null
        function onActiveFocusItemChanged() {
            const item = holder_watch.target.activeFocusItem
            test.holders = test.holders.concat([item && item.activeFocusOnTab
                                                ? item.Accessible.name : "<nameless>"])
        }
    }

    // A layer that goes while the keyboard is in one of its controls hands it straight to the
    // control it lands on, once: never by the layer's own loader or the window's handler,
    // which a screen reader hears as a nameless element (or one already gone) in between.
    function test_a_layer_that_goes_hands_the_keyboard_straight_on_data() {
        return [
            { tag: "Settings closed by Escape", lands: "Settings",
              open: root => {
                  reach(root, "nav:settings")
                  keyClick(Qt.Key_Return)
                  settle()
                  keyClick(Qt.Key_Tab)
                  keyClick(Qt.Key_Tab)
              },
              close: () => keyClick(Qt.Key_Escape) },
            { tag: "the sign-in page after a sign-in", lands: "Meeting translation",
              open: () => {
                  App.sign_in_required = true
                  App.signed_in = false
                  settle()
                  keyClick(Qt.Key_Tab)
                  keyClick(Qt.Key_Tab)
              },
              close: () => { App.signed_in = true } },
            { tag: "the service menu, left by Tab and come back to, closed by Escape", lands: "Doubao Interpreter",
              open: root => test.leave_the_service_menu_and_come_back(root),
              close: () => keyClick(Qt.Key_Escape) },
            { tag: "the service menu, left by Tab and come back to, closed by a choice", lands: "Doubao Interpreter",
              open: root => test.leave_the_service_menu_and_come_back(root),
              close: () => keyClick(Qt.Key_Space) },
            { tag: "the voice list closed by a choice", lands: "Voice · Female · VV",
              open: root => {
                  reach(root, "voice_picker")
                  keyClick(Qt.Key_Space)
                  settle()
                  keyClick(Qt.Key_Down)
                  settle()
              },
              close: () => keyClick(Qt.Key_Return) },
            { tag: "the failure notice closed by Space", lands: "Settings",
              open: root => {
                  reach(root, "nav:settings")
                  App.session_failure_visible = true
              },
              close: () => keyClick(Qt.Key_Space) },
        ]
    }
    // The service menu opened by keyboard, Tab out of it past its last entry onto the page, and
    // Shift+Tab back onto its current service.
    function leave_the_service_menu_and_come_back(root) {
        reach(root, "service_button")
        keyClick(Qt.Key_Space)
        settle()
        keyClick(Qt.Key_Tab)
        keyClick(Qt.Key_Tab)
        settle()
        keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
        keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
        settle()
    }
    function test_a_layer_that_goes_hands_the_keyboard_straight_on(data) {
        const root = fresh()
        data.open(root)
        settle()
        verify(holder(root) !== null, "a named control holds the keyboard in the layer")
        test.holders = []
        holder_watch.target = root
        data.close()
        settle()
        settle()
        holder_watch.target = null
        compare(test.holders, [data.lands])
        App.session_failure_visible = false
    }

    // A notice that comes over the delete prompt by itself (the meeting failed, an update is
    // offered) and is answered leaves the prompt as it was: Escape then closes the prompt and
    // the keyboard goes back to the record's Delete that opened it, not to the page's first
    // record as if Delete had gone.
    function test_a_notice_answered_over_a_prompt_leaves_its_opener_data() {
        const notices = [
            { name: "the failure notice", show: () => { App.session_failure_visible = true },
              shown: () => App.session_failure_visible },
            // The offer takes the keyboard on Download, which keeps it up: Later is a Tab away.
            { name: "the update offer", show: () => { App.update_dialog_visible = true },
              shown: () => App.update_dialog_visible, to_close: [Qt.Key_Tab] },
        ]
        const cases = []
        for (const english of [true, false]) {
            for (const notice of notices) {
                for (const answer of [Qt.Key_Escape, Qt.Key_Return]) {
                    cases.push({ tag: notice.name + ", " + (english ? "" : "Chinese, ")
                                      + (answer === Qt.Key_Escape ? "Escape" : "Return"),
                                 english: english, notice: notice, answer: answer })
                }
            }
        }
        return cases
    }
    function test_a_notice_answered_over_a_prompt_leaves_its_opener(data) {
        const root = fresh()
        App.english_ui = data.english
        TestHooks.select_language(data.english ? "en" : "zh")
        App.current_page = WindowPage.History
        App.set_history_rows([{ id: "s1", title: "Standup", meta: "09:00", preview: "",
                                day: "Today", first_of_day: true }])
        App.history_selected_id = "s1"
        settle()
        const opener = reach(root, "record_delete_button")
        keyClick(Qt.Key_Return)
        settle()
        const prompt = () => find(root, "layer:delete_record_dialog").item
        verify(prompt() !== null, "the prompt opened")
        const in_prompt = holder(root)
        verify(in_prompt !== null && root.inside(in_prompt, prompt()))
        data.notice.show()
        settle()
        verify(holder(root) !== null && !root.inside(holder(root), prompt()),
               "the notice takes the keyboard")
        wait(Qt.styleHints.mouseDoubleClickInterval + 50)
        if (data.answer === Qt.Key_Return)
            for (const key of data.notice.to_close || [])
                keyClick(key)
        keyClick(data.answer)
        settle()
        verify(!data.notice.shown(), "the notice is answered")
        compare(holder(root), in_prompt)
        wait(Qt.styleHints.mouseDoubleClickInterval + 50)
        keyClick(Qt.Key_Escape)
        settle()
        verify(prompt() === null, "Escape closes the prompt")
        compare(root.activeFocusItem, opener)
        App.session_failure_visible = false
        App.update_dialog_visible = false
    }

    // The update offer's message and the failure notice's reason can be longer than their area
    // (release notes, a service's long error): the keyboard stops at the text then, named by it,
    // and scrolls it with the arrows, Page Up and Page Down, Home and End; the notice still
    // takes the keyboard on its button. A text that fits is no stop.
    function test_a_dialogs_long_text_is_read_by_keyboard_data() {
        const cases = []
        for (const english of [true, false]) {
            const lang = english ? "" : ", Chinese"
            cases.push({ tag: "the update offer" + lang, english: english, layer: "update_dialog",
                         write: text => { App.update_title = text },
                         show: () => { App.update_dialog_visible = true },
                         takes: english ? "Download update" : "前往下载" })
            cases.push({ tag: "the failure notice" + lang, english: english,
                         layer: "session_failure_dialog",
                         write: text => { App.session_failure_title = text },
                         show: () => { App.session_failure_visible = true },
                         takes: english ? "Got it" : "知道了" })
        }
        return cases
    }
    function test_a_dialogs_long_text_is_read_by_keyboard(data) {
        App.update_dialog_visible = false
        App.session_failure_visible = false
        const root = fresh()
        App.english_ui = data.english
        TestHooks.select_language(data.english ? "en" : "zh")
        const text = "The captions come faster and the connection holds. ".repeat(60)
        data.write(text)
        data.show()
        settle()
        const dialog = find(root, "layer:" + data.layer).item
        verify(dialog)
        const area = find(dialog, "message_area")
        verify(area.contentHeight > area.height, "the text is longer than its area")
        compare(holder(root).Accessible.name, data.takes)
        // The stops of the card, met by Tab from its button round to it again.
        const stops = []
        for (let i = 0; i < 4 && !stops.includes(holder(root)); ++i) {
            stops.push(holder(root))
            keyClick(Qt.Key_Tab)
        }
        const text_stop = stops.find(stop => stop.Accessible.name === text)
        verify(text_stop !== undefined, "the text is a stop named by it")
        text_stop.forceActiveFocus(Qt.TabFocusReason)
        compare(area.contentY, 0)
        keyClick(Qt.Key_Down)
        verify(area.contentY > 0, "Down scrolls")
        const line = area.contentY
        keyClick(Qt.Key_PageDown)
        verify(area.contentY > line * 2, "Page Down scrolls further")
        keyClick(Qt.Key_End)
        compare(area.contentY, area.contentHeight - area.height)
        keyClick(Qt.Key_PageUp)
        verify(area.contentY < area.contentHeight - area.height)
        keyClick(Qt.Key_Home)
        compare(area.contentY, 0)
        verify(root.activeFocusItem === text_stop, "the keys stay on the text")
        // A text that comes to fit under the keyboard gives it on to the card's button.
        data.write("Faster captions.")
        settle()
        verify(holder(root) !== null && holder(root) !== text_stop && root.inside(holder(root), dialog),
               "the keyboard is on " + root.activeFocusItem)
        for (let i = 0; i < 3; ++i) {
            keyClick(Qt.Key_Tab)
            verify(holder(root) !== null && holder(root).Accessible.name !== "Faster captions.",
                   "no stop at a text that fits")
        }
        App.update_dialog_visible = false
        App.session_failure_visible = false
        App.session_failure_title = ""
    }

    // What a click brought up over the page, or what came by itself, with the keyboard in none
    // of the page's controls, closed by its button, by Escape or by a click: the keyboard lands
    // on the control clicked (Start that failed, the record's Delete, the set-up example's
    // link), else on the page's main control (the start button), not on the sidebar's first
    // entry, which one who clicked Start and read why it failed would have to Tab back across
    // the window from.
    function test_what_a_click_brought_up_gives_the_keyboard_to_the_control_clicked_data() {
        const start = root => find(find(root.contentItem, "start_stop"), "start_stop_button")
        const named = name => root => find(root.contentItem, name)
        const click = name => root => mouseClick(Placement.placed(test, find(root.contentItem, name)))
        const click_start = root => mouseClick(Placement.placed(test, start(root)))
        const rows = [
            { tag: "the failure notice after a click on Start", layer: "session_failure_dialog",
              button: "dismiss_button", lands: start, managed: true, open: root => {
                  click_start(root)
                  App.translating = false
                  App.session_state = SessionState.Failed
                  App.session_failure_visible = true
              } },
            { tag: "the key dialog after a click on Start", layer: "api_key_dialog",
              button: "cancel_button", lands: start, managed: false, open: click_start },
            { tag: "the key dialog after a click on Start, a key typed", layer: "api_key_dialog",
              button: "save_button", lands: start, managed: false, open: click_start,
              fill: () => {
                  for (const ch of "sk-live-0123456789abcdef")
                      keyClick(ch)
              } },
            { tag: "the install prompt come by itself", layer: "virtual_device_install_dialog",
              button: "later_button", lands: start, managed: true,
              open: () => { App.installing_virtual_devices = true } },
            { tag: "the update dialog come by itself", layer: "update_dialog",
              button: "later_button", lands: start, managed: true,
              open: () => { App.update_dialog_visible = true } },
            { tag: "the postpaid question come by itself", layer: "voice_lock_confirm_dialog",
              button: "cancel_button", lands: start, managed: true, open: () => {
                  App.voice_options_busy = true
                  App.voice_confirm_visible = true
              } },
            { tag: "the delete prompt after a click on Delete", layer: "delete_record_dialog",
              button: "cancel_button", lands: named("record_delete_button"), managed: true,
              open: root => {
                  App.current_page = WindowPage.History
                  App.set_history_rows([{ id: "s1", title: "Standup", meta: "09:00",
                                          preview: "", day: "Today", first_of_day: true }])
                  App.history_selected_id = "s1"
                  settle()
                  mouseClick(find(root.contentItem, "record_delete_button"))
              } },
            { tag: "the set-up example after a click on its link", layer: "meeting_setup_example",
              lands: named("setup_example_link"), managed: true, open: click("setup_example_link") },
            { tag: "the monitor panel after a click on Monitor", layer: "monitor_dialog",
              lands: named("monitor_toggle"), managed: true, open: click("monitor_toggle") },
        ]
        const cases = []
        for (const english of [true, false]) {
            for (const row of rows) {
                for (const by of row.button ? ["its button", "Escape", "a click on its button"]
                                            : ["Escape"]) {
                    const c = Object.assign({}, row)
                    c.tag = (english ? "English, " : "Chinese, ") + row.tag + ", closed by " + by
                    c.english = english
                    c.by = by
                    cases.push(c)
                }
            }
        }
        return cases
    }
    function test_what_a_click_brought_up_gives_the_keyboard_to_the_control_clicked(data) {
        const root = fresh()
        App.english_ui = data.english
        TestHooks.select_language(data.english ? "en" : "zh")
        App.managed_mode = data.managed
        App.listen_route_ready = true
        App.session_state = SessionState.Idle
        settle()
        try {
            data.open(root)
            settle()
            const layer = find(root, "layer:" + data.layer)
            const shown = () => layer.item !== null
            verify(shown(), "it opens")
            verify(root.inside(holder(root), layer.item), "it takes the keyboard")
            if (data.fill)
                data.fill()
            // The button's own guard against the opening click's second press has passed.
            wait(Qt.styleHints.mouseDoubleClickInterval + 50)
            if (data.by === "Escape") {
                keyClick(Qt.Key_Escape)
            } else if (data.by === "its button") {
                find(find(layer.item, data.button), "keys").forceActiveFocus(Qt.TabFocusReason)
                keyClick(Qt.Key_Space)
            } else {
                mouseClick(find(layer.item, data.button))
            }
            settle()
            verify(!shown(), "it closes")
            const held = holder(root)
            verify(held !== null, "a named control holds the keyboard, not "
                   + (root.activeFocusItem ? root.activeFocusItem.objectName : "nothing"))
            verify(root.inside(held, data.lands(root)), "the keyboard is on " + held.Accessible.name)
        } finally {
            App.translating = false
            App.session_failure_visible = false
            App.installing_virtual_devices = false
            App.update_dialog_visible = false
            App.voice_confirm_visible = false
            App.voice_options_busy = false
            App.prestart_passed = false
            App.api_key_input = ""
            App.session_state = SessionState.Idle
            App.set_history_rows([])
            App.history_selected_id = ""
        }
    }

    // The set-up tips opened by a click and walked to their end by keyboard: the last step's
    // Got it leaves the keyboard on the link that opened them, in either language.
    function test_the_set_up_tips_walked_to_their_end_leave_the_keyboard_on_their_link_data() {
        return [
            { tag: "English", english: true },
            { tag: "Chinese", english: false },
        ]
    }
    function test_the_set_up_tips_walked_to_their_end_leave_the_keyboard_on_their_link(data) {
        const root = fresh()
        App.english_ui = data.english
        TestHooks.select_language(data.english ? "en" : "zh")
        App.listen_route_ready = true
        settle()
        const link = find(root.contentItem, "setup_tips_link")
        mouseClick(Placement.placed(test, link))
        settle()
        const layer = find(root, "layer:guided_tour")
        verify(layer.item, "the tips open")
        for (let step = 0; step < 3; ++step) {
            const next = find(layer.item, "guide_next_button")
            verify(root.inside(holder(root), next), "the keyboard is on Next at step " + step)
            // The button's own guard against the press before it has passed.
            wait(Qt.styleHints.mouseDoubleClickInterval + 50)
            keyClick(Qt.Key_Return)
            settle()
        }
        compare(layer.item, null, "the last step's Got it closes the tips")
        verify(holder(root) !== null, "a named control holds the keyboard")
        verify(root.inside(holder(root), link), "the keyboard is on " + holder(root).Accessible.name)
        App.configuration_guide_visible = false
        App.configuration_guide_step = 0
    }

    // A venue of three outputs fails on a device while it runs, its notice closed by keyboard:
    // the keyboard goes back to where the person was, and when that was Stop, now the disabled
    // "Choose audio", to the field of the device that went, where the notice asks for another
    // one; not to whichever control Tab had passed before Stop.
    function test_a_venue_failed_on_a_device_leaves_the_keyboard_where_it_is_chosen_data() {
        const speaker_of = row => root => find(find(root.contentItem, "venue_output_row_" + row),
                                               "speaker_picker")
        const card_field = (row, field) => root => find(find(root.contentItem, row), field)
        return [
            { tag: "output 3's speaker, Stop pressed by keyboard", device: DeviceFailure.Speaker,
              lost_row: 1, from: "start", lands: speaker_of(1) },
            { tag: "output 3's speaker, Stop pressed by keyboard, the run ended before its notice",
              device: DeviceFailure.Speaker, lost_row: 1, from: "start", ended_first: true,
              lands: speaker_of(1) },
            { tag: "the capture device, Stop pressed by keyboard, the run ended before its notice",
              device: DeviceFailure.Capture, from: "start", ended_first: true,
              lands: card_field("microphone_row", "microphone_picker") },
            { tag: "output 3's speaker, Stop pressed by keyboard, the device list a moment after the run's end",
              device: DeviceFailure.Speaker, lost_row: 1, from: "start", listed_last: true,
              lands: speaker_of(1) },
            { tag: "output 3's speaker, Stop pressed by keyboard, the device list before the run's end",
              device: DeviceFailure.Speaker, lost_row: 1, from: "start", listed_first: true,
              lands: speaker_of(1) },
            { tag: "output 3's speaker, Stop pressed by keyboard, the run ended, then the device list, then the notice",
              device: DeviceFailure.Speaker, lost_row: 1, from: "start", ended_first: true,
              listed_last: true, lands: speaker_of(1) },
            // The device list passing through a moment without the capture device as the speaker
            // went: the window puts the keyboard on the capture device's field, which is back by
            // the time the notice that asks for another speaker closes.
            { tag: "output 3's speaker, the run ended while the capture device was missing a moment",
              device: DeviceFailure.Speaker, lost_row: 1, from: "start", ended_first: true,
              capture_blinks: true, lands: speaker_of(1) },
            { tag: "output 3's speaker, the capture device missing a moment as the notice opens",
              device: DeviceFailure.Speaker, lost_row: 1, from: "start", capture_blinks: true,
              lands: speaker_of(1) },
            { tag: "output 2's speaker, Stop pressed by keyboard", device: DeviceFailure.Speaker,
              lost_row: 0, from: "start", lands: speaker_of(0) },
            { tag: "output 1's speaker, Stop pressed by keyboard", device: DeviceFailure.Speaker,
              first_speaker_lost: true, from: "start", lands: card_field("speaker_row", "speaker_picker") },
            { tag: "the capture device, Stop pressed by keyboard", device: DeviceFailure.Capture,
              from: "start", lands: card_field("microphone_row", "microphone_picker") },
            { tag: "output 3's speaker, started by a click", device: DeviceFailure.Speaker,
              lost_row: 1, from: "click", untouched: true, lands: speaker_of(1) },
            { tag: "output 3's speaker, started by a click, the keyboard on My account",
              device: DeviceFailure.Speaker, lost_row: 1, from: "click",
              lands: root => find(root.contentItem, "account_button") },
            { tag: "output 3's speaker, the keyboard on History", device: DeviceFailure.Speaker,
              lost_row: 1, from: "nav:history", lands: root => find(root.contentItem, "nav:history") },
        ]
    }
    function test_a_venue_failed_on_a_device_leaves_the_keyboard_where_it_is_chosen(data) {
        const root = fresh()
        const rows = lost => [0, 1].map(r => ({ speaker_options: ["Hall Left", "Hall Right", "Booth"],
                                                speaker_index: r + 1, language_index: r,
                                                speaker_found: r !== lost }))
        try {
            App.managed_mode = true
            App.current_page = WindowPage.Venue
            App.venue_capture_found = true
            App.venue_outputs_valid = true
            App.venue_speaker_found = true
            App.set_venue_languages(["English", "日本語", "Français"])
            App.venue_multi_output = true
            App.set_venue_service_rows(rows(-1))
            settle()
            // Tab passed the header's account button on its way to Start, or a click started
            // the venue before the keyboard had been anywhere.
            if (!data.untouched)
                reach(root, "account_button")
            settle()
            const start = find(find(root.contentItem, "start_stop"), "start_stop_button")
            if (data.from === "click") {
                mouseClick(start)
            } else {
                reach_widget(root, start)
                keyClick(Qt.Key_Space)
            }
            App.venue_running = true
            App.venue_state = VenueState.Running
            settle()
            if (data.from !== "start" && data.from !== "click")
                reach(root, data.from)
            settle()
            // The device list that no longer lists the device, which the window takes apart
            // from the run's end: before it, with it, or a moment after it.
            const unlist = () => {
                App.venue_capture_found = data.device !== DeviceFailure.Capture && !data.capture_blinks
                App.venue_outputs_valid = data.device !== DeviceFailure.Speaker
                App.venue_speaker_found = !data.first_speaker_lost
                App.set_venue_service_rows(rows(data.lost_row === undefined ? -1 : data.lost_row))
            }
            if (data.listed_first) {
                unlist()
                settle()
            }
            // As the window has it: the notice first, then the run's end; or the run's end a
            // moment before its notice.
            App.session_failure_device = data.device
            App.session_failure_visible = !data.ended_first
            App.venue_running = false
            App.venue_state = VenueState.Failed
            App.venue_device_failure = data.device
            if (!data.listed_first && !data.listed_last)
                unlist()
            settle()
            if (data.listed_last) {
                unlist()
                settle()
            }
            if (data.capture_blinks) {
                App.venue_capture_found = true
                settle()
            }
            App.session_failure_visible = true
            settle()
            const layer = find(root, "layer:session_failure_dialog")
            verify(layer.item && root.inside(holder(root), layer.item), "the notice takes the keyboard")
            // The button's own guard against the press before it has passed.
            wait(Qt.styleHints.mouseDoubleClickInterval + 50)
            keyClick(Qt.Key_Space)
            settle()
            settle()
            verify(!App.session_failure_visible, "the notice closes")
            const held = holder(root)
            verify(held !== null, "a named control holds the keyboard, not " + root.activeFocusItem)
            verify(root.inside(held, data.lands(root)), "the keyboard is on " + held.Accessible.name)
        } finally {
            App.session_failure_visible = false
            App.session_failure_device = DeviceFailure.None
            App.venue_running = false
            App.venue_state = VenueState.Idle
            App.venue_device_failure = DeviceFailure.None
            App.venue_capture_found = true
            App.venue_outputs_valid = true
            App.venue_speaker_found = true
            App.venue_multi_output = false
            App.set_venue_service_rows([])
            App.current_page = 0
        }
    }

    // A control greyed or hidden under the keyboard hands it to the next usable control of its
    // layer (the one before when none follows), ring drawn, never to the layer or the window;
    // when it can be used again before any key was pressed, the keyboard goes back to it.
    function test_a_control_that_goes_grey_or_hidden_hands_the_keyboard_on_data() {
        return [
            { tag: "Start recording, the microphone gone", layer: "voice_recording_flow",
              prepare: () => {
                  App.voice_provider_qwen = true
                  App.speak_available = true
                  App.reference_playable = true
                  App.reference_page_open = true
              },
              on: "record_button", lands: "preview_button",
              grey: () => { App.speak_available = false },
              back: () => { App.speak_available = true } },
            { tag: "Start recording, nothing to preview", layer: "voice_recording_flow",
              prepare: () => {
                  App.voice_provider_qwen = true
                  App.speak_available = true
                  App.reference_playable = false
                  App.reference_page_open = true
              },
              on: "record_button", lands: "continue_button",
              grey: () => { App.speak_available = false },
              back: () => { App.speak_available = true } },
            { tag: "the incoming audio, the audio being prepared", layer: "layer:main_workspace",
              prepare: () => { App.audio_preparing = false },
              on: "source_field", lands: "mic_strip",
              grey: () => { App.audio_preparing = true },
              back: () => { App.audio_preparing = false } },
            { tag: "Send code, its countdown started", layer: "sign_in_dialog",
              prepare: () => {
                  App.signed_in = false
                  App.sms_sign_in_available = true
                  App.sms_resend_seconds = 0
                  App.sign_in_dialog_mode = 0
                  App.sign_in_dialog_visible = true
              },
              on: "send_code_button", lands: "sms_code_field",
              grey: () => { App.sms_resend_seconds = 59 },
              back: () => { App.sms_resend_seconds = 0 } },
            { tag: "Continue with Google, hidden by the phone's link", layer: "sign_in_dialog",
              prepare: () => {
                  App.google_sign_in_available = true
                  App.sign_in_dialog_mode = 0
                  App.sign_in_dialog_visible = true
              },
              on: "google_button", lands: "country_code_field",
              grey: () => { App.sign_in_dialog_mode = SignInMode.LinkPhone },
              back: () => { App.sign_in_dialog_mode = 0 } },
        ]
    }
    // Greyed again, a key pressed where the keyboard landed keeps it there.
    function same_after_a_key(root, data, landing) {
        data.grey()
        settle()
        compare(root.activeFocusItem, landing)
        keyClick(Qt.Key_Shift)
        data.back()
        settle()
        compare(root.activeFocusItem, landing, "the person went on from the landing")
    }
    function test_a_control_that_goes_grey_or_hidden_hands_the_keyboard_on(data) {
        const root = fresh()
        data.prepare()
        tryVerify(() => find(root.contentItem, data.layer) !== null, 5000)
        settle()
        const layer = find(root.contentItem, data.layer)
        const keys_of = name => {
            const widget = find(layer, name)
            verify(widget, name)
            return find(widget, "keys") || find(widget, "input") || widget
        }
        const first = keys_of(data.on)
        first.forceActiveFocus(Qt.TabFocusReason)
        compare(root.activeFocusItem, first)
        data.grey()
        settle()
        const landing = keys_of(data.lands)
        compare(root.activeFocusItem, landing, "the keyboard is on " + data.lands)
        const ring = find(find(layer, data.lands), "focus_ring")
        verify(ring === null || ring.visible, "its ring is drawn")
        verify(ring !== null || landing.cursorVisible !== undefined, "a ring or a caret shows it")
        if (data.back) {
            data.back()
            settle()
            compare(root.activeFocusItem, first, "it comes back")
            same_after_a_key(root, data, landing)
        }
        App.audio_preparing = false
        App.sign_in_dialog_visible = false
        App.sign_in_dialog_mode = 0
        App.sms_resend_seconds = 0
        App.reference_page_open = false
        App.speak_available = true
        App.signed_in = true
    }

    // The same rule where a control is the layer's last or is made anew: greyed last, the
    // keyboard goes to the one before; removed, to the next; replaced, to its replacement.
    Component {
        id: layers_fixture
        FocusScope {
            id: fixture
            property alias first: first
            property alias slot: slot
            property alias last: last
            property bool wanted: true
            property int made: 0
            property int made_pressed: 0
            // Made is busy with its press too.
            property bool made_greys: false
            width: 300
            height: 100
            focus: true
            FocusKeeper {
                layers: fixture
            }
            FocusScope {
                objectName: "layer"
                anchors.fill: parent
                focus: true
                Row {
                    ActionButton {
                        id: first
                        objectName: "first"
                        text: "First"
                    }
                    Loader {
                        id: slot
                        active: fixture.wanted
                        sourceComponent: ActionButton {
                            objectName: "made_" + fixture.made
                            text: "Made"
                            onClicked: {
                                fixture.made_pressed += 1
                                if (fixture.made_greys)
                                    enabled = false
                            }
                        }
                    }
                    ActionButton {
                        id: last
                        objectName: "last"
                        text: "Last"
                        // Busy with its press, as a Stop is while the meeting stops.
                        onClicked: enabled = false
                    }
                }
            }
        }
    }
    function test_a_control_last_removed_or_replaced_hands_the_keyboard_on_data() {
        return [
            { tag: "the last greyed", on: f => f.last, change: f => { f.last.enabled = false },
              lands: f => f.slot.item },
            { tag: "the last hidden", on: f => f.last, change: f => { f.last.visible = false },
              lands: f => f.slot.item },
            { tag: "the last greyed with the one before it", on: f => f.last,
              change: f => { f.last.enabled = false; f.wanted = false }, lands: f => f.first },
            { tag: "removed", on: f => f.slot.item, change: f => { f.wanted = false },
              lands: f => f.last },
            { tag: "replaced", on: f => f.slot.item,
              change: f => { f.made += 1; f.slot.active = false; f.slot.active = true },
              lands: f => f.slot.item },
        ]
    }
    function test_a_control_last_removed_or_replaced_hands_the_keyboard_on(data) {
        const fixture = createTemporaryObject(layers_fixture, test.parent)
        verify(fixture)
        const on = data.on(fixture)
        on.take_focus()
        verify(on.focused)
        data.change(fixture)
        settle()
        const landing = data.lands(fixture)
        verify(landing !== on, "another control")
        verify(landing.focused, "the keyboard is on " + landing.objectName)
    }

    // A control its own press greys: the same key pressed again at once, as by one unsure the
    // first press took, is part of that press and presses no neighbour; the keyboard moves on
    // once the double-click interval is over, and comes back when the control does.
    function test_a_control_greyed_by_its_own_press_keeps_the_second_press_from_its_neighbour() {
        const fixture = createTemporaryObject(layers_fixture, test.parent)
        verify(fixture)
        verify(TestHooks.step_hold_clock(fixture))
        fixture.last.take_focus()
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_Space)
        verify(!fixture.last.enabled, "the press greyed it")
        compare(fixture.made_pressed, 0)
        settle()
        verify(!fixture.slot.item.focused, "held for the interval")
        TestHooks.advance_hold_clock(Qt.styleHints.mouseDoubleClickInterval)
        verify(fixture.slot.item.focused, "handed on once the interval is over")
        compare(fixture.made_pressed, 0)
        fixture.last.enabled = true
        verify(fixture.last.focused, "it comes back")
    }

    // Space or Return pressed again and again on a control its first press greyed, each press
    // within the double-click interval of the one before, as by one who thinks the presses do
    // not take: the whole run is that one press and presses no neighbour, however long it
    // lasts; the keyboard moves on once the presses have stopped for the interval.
    function test_presses_in_a_run_on_a_control_its_press_greyed_press_no_neighbour_data() {
        return [
            { tag: "Space", key: Qt.Key_Space },
            { tag: "Return", key: Qt.Key_Return },
            { tag: "Space, then Return", key: Qt.Key_Return, first: Qt.Key_Space },
        ]
    }
    function test_presses_in_a_run_on_a_control_its_press_greyed_press_no_neighbour(data) {
        const fixture = createTemporaryObject(layers_fixture, test.parent)
        verify(fixture)
        const interval = Qt.styleHints.mouseDoubleClickInterval
        verify(TestHooks.step_hold_clock(fixture))
        fixture.last.take_focus()
        keyClick(data.first !== undefined ? data.first : data.key)
        verify(!fixture.last.enabled, "the press greyed it")
        // Presses a quarter of the interval apart, for three intervals in all.
        for (let i = 0; i < 12; ++i) {
            TestHooks.advance_hold_clock(interval / 4)
            settle()
            keyClick(data.key)
        }
        compare(fixture.made_pressed, 0, "the neighbour was not pressed")
        verify(!fixture.slot.item.focused, "held while the presses go on")
        TestHooks.advance_hold_clock(interval)
        verify(fixture.slot.item.focused, "handed on once the presses stopped for the interval")
        compare(fixture.made_pressed, 0)
    }

    // Another key pressed after that press ends the hold at once, as the window's other guards
    // end theirs: the person has gone on, the keyboard is handed on, and the next Space presses
    // where it landed.
    function test_another_key_after_the_press_hands_the_keyboard_on_at_once_data() {
        return [
            { tag: "a letter", key: Qt.Key_W },
            { tag: "an arrow", key: Qt.Key_Down },
            { tag: "Escape", key: Qt.Key_Escape },
        ]
    }
    function test_another_key_after_the_press_hands_the_keyboard_on_at_once(data) {
        const fixture = createTemporaryObject(layers_fixture, test.parent)
        verify(fixture)
        verify(TestHooks.step_hold_clock(fixture))
        fixture.last.take_focus()
        keyClick(Qt.Key_Space)
        verify(!fixture.last.enabled, "the press greyed it")
        keyClick(data.key)
        verify(fixture.slot.item.focused, "the keyboard is on the neighbour")
        keyClick(Qt.Key_Space)
        compare(fixture.made_pressed, 1)
    }

    // A control hidden with the row that holds it right after a key pressed on it, and shown
    // again before the double-click interval is over (a page that hides its form for a moment
    // and gives the keyboard back to it), keeps the keyboard: the hand-over held for the press
    // finds it usable again rather than moving it to the row's first control.
    function test_a_control_hidden_for_a_moment_after_a_press_keeps_the_keyboard() {
        const fixture = createTemporaryObject(layers_fixture, test.parent)
        verify(fixture)
        verify(TestHooks.step_hold_clock(fixture))
        fixture.last.take_focus()
        keyClick(Qt.Key_A)
        const row = fixture.last.parent
        row.visible = false
        row.visible = true
        settle()
        TestHooks.advance_hold_clock(Qt.styleHints.mouseDoubleClickInterval)
        settle()
        verify(fixture.last.focused, "the keyboard stays on the control shown again")
        verify(!fixture.first.focused)
    }

    // A Tab pressed as the control under the keyboard goes, before the keyboard was handed on
    // (a row of a list that scrolls away as the person tabs down it), moves one stop from where
    // that control stood, as from the control itself: with Shift to the stop before, else to
    // the one after; never a stop further.
    function test_a_tab_pressed_as_the_control_goes_moves_one_stop_from_its_place_data() {
        return [
            { tag: "Tab, removed", on: f => f.slot.item, change: f => { f.wanted = false },
              shift: false, lands: f => f.last },
            { tag: "Tab, hidden", on: f => f.slot.item,
              change: f => { f.slot.item.visible = false }, shift: false, lands: f => f.last },
            { tag: "Shift+Tab, the last greyed", on: f => f.last,
              change: f => { f.last.enabled = false }, shift: true, lands: f => f.slot.item },
            { tag: "Tab, greyed by its own press", on: f => f.slot.item,
              change: f => { f.made_greys = true; keyClick(Qt.Key_Space) }, shift: false,
              lands: f => f.last },
            { tag: "Shift+Tab, greyed by its own press", on: f => f.slot.item,
              change: f => { f.made_greys = true; keyClick(Qt.Key_Space) }, shift: true,
              lands: f => f.first },
        ]
    }
    function test_a_tab_pressed_as_the_control_goes_moves_one_stop_from_its_place(data) {
        const fixture = createTemporaryObject(layers_fixture, test.parent)
        verify(fixture)
        verify(TestHooks.step_hold_clock(fixture))
        const on = data.on(fixture)
        on.take_focus()
        verify(on.focused)
        const landing = data.lands(fixture)
        data.change(fixture)
        if (data.shift)
            keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
        else
            keyClick(Qt.Key_Tab)
        verify(landing.focused, "the keyboard is on " + landing.objectName)
        settle()
        TestHooks.advance_hold_clock(Qt.styleHints.mouseDoubleClickInterval)
        settle()
        verify(landing.focused, "and stays there")
    }

    // On the window: a meeting that starts adds its row at the top of the sidebar's sessions,
    // pushing the last one shown out of the list; a Tab pressed on that row as it goes reaches
    // Settings, the next stop, so that a Return pressed there opens Settings.
    function test_a_tab_on_a_sidebar_row_pushed_out_reaches_settings() {
        const root = fresh()
        const rows = count => Array.from({ length: count },
                                         (_, i) => ({ id: "s" + i, title: "Meeting " + i }))
        App.set_history_all_rows(rows(30))
        settle()
        let last_shown = null
        for (let i = 0; i < 30; ++i) {
            const row = find(root.contentItem, "recent_session:s" + i)
            if (row && row.visible)
                last_shown = row
        }
        verify(last_shown !== null, "a row is shown")
        reach_widget(root, last_shown)
        App.set_history_all_rows([{ id: "new", title: "Untitled session" }].concat(rows(30)))
        keyClick(Qt.Key_Tab)
        settle()
        verify(holder(root) !== null, "a named control holds the keyboard")
        compare(holder(root).Accessible.name, "Settings")
        App.set_history_all_rows([])
    }
}
