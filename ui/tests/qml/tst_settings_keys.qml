import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui

// The settings window's keyboard on the real window root: the Tab presses no control takes are
// counted by the window, a forward one lands on the close button unless a region walks Tab
// itself, Tab presses a control takes are not counted, the count ends with the window, and the
// audio devices page hands the keyboard to the frame or back to itself.
TestCase {
    id: test
    name: "SettingsKeys"
    when: windowShown

    Component {
        id: root_component
        AppWindowRoot {
            width: 1280
            height: 880
            visible: true
        }
    }

    property bool settled: false
    function mark_settled() {
        settled = true
    }
    function settle() {
        for (let i = 0; i < 4; ++i) {
            settled = false
            Qt.callLater(mark_settled)
            tryVerify(() => settled, 5000)
        }
    }

    function find(item, name) {
        return TestHooks.find(item, name)
    }

    function fresh(tab) {
        TestHooks.select_language("")
        App.current_page = 0
        App.windows_platform = true
        App.signed_in = true
        App.translating = false
        App.prestart_passed = false
        App.settings_visible = false
        App.tab_key_count = 0
        App.tab_key_shift = false
        App.focus_zone = 0
        App.audio_tab_focus_request = 0
        App.settings_tab = tab === undefined ? SettingsTab.General : tab
        const root = createTemporaryObject(root_component, test)
        verify(root)
        root.requestActivate()
        tryVerify(() => root.active, 5000)
        App.settings_visible = true
        settle()
        const shell = find(root.contentItem, "layer:settings_shell").item
        verify(shell)
        return { root: root, shell: shell, close_keys: shell.close_button.keys_item }
    }

    // The keyboard on a place of the settings window that takes no Tab of its own.
    function rest_on_page(w) {
        const area = find(w.shell, "settings_page_area")
        area.forceActiveFocus()
        verify(area.activeFocus)
        return area
    }

    function test_counted_tab_data() {
        return [
            { tag: "Tab", key: Qt.Key_Tab, zone: 0, shift: false, to_close: true },
            { tag: "Shift+Tab", key: Qt.Key_Backtab, zone: 0, shift: true, to_close: false },
            { tag: "Tab in a zone", key: Qt.Key_Tab, zone: 1, shift: false, to_close: false },
            { tag: "Shift+Tab in a zone", key: Qt.Key_Backtab, zone: 3, shift: true, to_close: false },
        ]
    }
    function test_counted_tab(data) {
        const w = fresh()
        App.focus_zone = data.zone
        const area = rest_on_page(w)
        keyClick(data.key)
        compare(App.tab_key_count, 1)
        compare(App.tab_key_shift, data.shift)
        compare(w.close_keys.activeFocus, data.to_close)
        if (!data.to_close)
            verify(area.activeFocus)
        // The close button shows its ring as for any focus it takes.
        compare(w.shell.close_button.focused, data.to_close)
    }

    // A Tab that a control takes moves along the controls and is not counted; a counted one
    // after it still reaches the close button.
    function test_tab_taken_by_a_control_is_not_counted() {
        const w = fresh()
        w.shell.close_button.take_focus()
        keyClick(Qt.Key_Tab)
        compare(App.tab_key_count, 0)
        verify(!w.close_keys.activeFocus)
        rest_on_page(w)
        keyClick(Qt.Key_Tab)
        compare(App.tab_key_count, 1)
        verify(w.close_keys.activeFocus)
    }

    // A switch of tab ends a region's own walk: the next counted Tab reaches the close button.
    function test_tab_switch_ends_the_zone() {
        const w = fresh()
        App.focus_zone = 2
        App.settings_tab = SettingsTab.Community
        compare(App.focus_zone, 0)
        rest_on_page(w)
        keyClick(Qt.Key_Tab)
        verify(w.close_keys.activeFocus)
    }

    // The count ends with the window, and its reset moves nothing.
    function test_count_ends_with_the_window() {
        const w = fresh()
        for (let i = 0; i < 2; ++i) {
            rest_on_page(w)
            keyClick(Qt.Key_Tab)
        }
        compare(App.tab_key_count, 2)
        App.settings_visible = false
        compare(App.tab_key_count, 0)
        // Without the settings window the window takes no Tab.
        keyClick(Qt.Key_Tab)
        compare(App.tab_key_count, 0)
    }

    // A dialog or a popup drawn over the settings window keeps its Tab presses.
    function test_layer_above_keeps_its_tabs_data() {
        return [
            { tag: "key dialog", open: () => { App.prestart_passed = true }, holder: "layer:api_key_dialog" },
            { tag: "device sheet", open: root_state => { root_state.device_sheet_open = true },
              holder: "device_sheet_keys" },
        ]
    }
    function test_layer_above_keeps_its_tabs(data) {
        const w = fresh(SettingsTab.AudioDevices)
        data.open(w.root.root_state)
        settle()
        const holder = find(w.root.contentItem, data.holder)
        verify(holder)
        const target = holder.item !== undefined && holder.item !== null ? holder.item : holder
        target.forceActiveFocus()
        keyClick(Qt.Key_Tab)
        compare(App.tab_key_count, 0)
        verify(!w.close_keys.activeFocus)
        App.prestart_passed = false
        w.root.root_state.device_sheet_open = false
    }

    // The audio devices page's hand-off: to the frame's close button, or back into the page,
    // where the keyboard lands on the microphone row, the page's first control.
    function test_audio_hand_off() {
        const w = fresh(SettingsTab.AudioDevices)
        rest_on_page(w)
        const microphone = find(w.shell, "microphone_row")
        verify(microphone)
        w.root.root_state.hand_off_audio_focus(false)
        compare(App.audio_tab_focus_request, 1)
        verify(!w.close_keys.activeFocus)
        tryVerify(() => microphone.has_focus)
        w.root.root_state.hand_off_audio_focus(true)
        verify(w.close_keys.activeFocus)
        verify(!microphone.has_focus)
        compare(App.audio_tab_focus_request, 1)
        w.root.root_state.hand_off_audio_focus(false)
        tryVerify(() => microphone.has_focus)
    }

    // A counted Shift+Tab on the Qwen translation settings lands in the workspace field.
    function test_shift_tab_lands_in_the_workspace_field() {
        App.meeting_service_index = ServiceKind.Qwen
        const w = fresh(SettingsTab.Translation)
        const field = find(w.shell, "workspace_row")
        verify(field)
        rest_on_page(w)
        keyClick(Qt.Key_Tab)
        verify(w.close_keys.activeFocus)
        rest_on_page(w)
        keyClick(Qt.Key_Backtab)
        compare(App.tab_key_count, 2)
        verify(find(field, "input").activeFocus)
        App.meeting_service_index = ServiceKind.Doubao
    }

    // What a person sees of the window: where the keyboard is, the tab and the layers shown.
    function seen(w) {
        let focused = ""
        for (let i = w.root.activeFocusItem; i && !focused; i = i.parent)
            focused = i.Accessible.name
        const layers = ["device_select_sheet", "voice_picker_popup", "language_picker_popup",
                        "api_key_dialog", "voice_manager", "onboarding_flow"].filter(name => {
            const layer = find(w.root.contentItem, "layer:" + name)
            return layer && layer.item && layer.item.visible
        })
        return { visible: App.settings_visible, tab: App.settings_tab, focused: focused,
                 layers: layers.join("+"), key_typed: App.api_key_input }
    }

    // Space held down on any control of any tab is one press, however long the platform repeats
    // it: what the first press did (a tab chosen, a list or a dialog opened, an action asked for)
    // is all that happens. A repeat that acted again chose a list's row as soon as the list came
    // up, closed a dialog it had just opened, typed blanks into the key box, or asked for a
    // refresh, a link or a sign-out once for each repeat.
    function test_a_held_space_is_one_press_data() {
        return [
            { tag: "Translation", tab: SettingsTab.Translation },
            { tag: "Audio devices", tab: SettingsTab.AudioDevices },
            { tag: "General", tab: SettingsTab.General },
            { tag: "Account", tab: SettingsTab.Account },
            { tag: "API usage", tab: SettingsTab.ApiUsage },
            { tag: "Contact us", tab: SettingsTab.Community },
        ]
    }
    function test_a_held_space_is_one_press(data) {
        const kRepeats = 8
        const kRepeatGap = 35
        const w = fresh(data.tab)
        App.windows_platform = false
        const tried = []
        for (let stop = 1; ; ++stop) {
            App.settings_visible = false
            App.settings_tab = data.tab
            App.settings_visible = true
            settle()
            const shell = find(w.root.contentItem, "layer:settings_shell").item
            shell.focus_close_button()
            for (let i = 0; i < stop; ++i)
                keyClick(Qt.Key_Tab)
            settle()
            const control = w.root.activeFocusItem
            if (control === shell.close_button.keys_item)
                break
            verify(stop < 40, "the walk never came back to the close button")
            const name = seen(w).focused
            tried.push(name)
            // A press of its own, not the second of a double press.
            TestHooks.end_single_press_guard()
            wait(Qt.styleHints.mouseDoubleClickInterval + 50)
            TestHooks.clear_calls()
            TestHooks.press_key(control, Qt.Key_Space, false)
            settle()
            const after_press = seen(w)
            const calls = TestHooks.calls()
            for (let r = 0; r < kRepeats; ++r) {
                TestHooks.press_key(w.root.activeFocusItem, Qt.Key_Space, true)
                wait(kRepeatGap)
            }
            TestHooks.release_key(w.root.activeFocusItem, Qt.Key_Space)
            settle()
            compare(JSON.stringify(seen(w)), JSON.stringify(after_press), name)
            compare(TestHooks.calls(), calls, name)
            App.prestart_passed = false
            w.root.root_state.device_sheet_open = false
            w.root.root_state.voice_picker_open = false
            w.root.root_state.language_picker_open = false
        }
        verify(tried.length > 1, "the page has controls: " + tried)
    }
}
