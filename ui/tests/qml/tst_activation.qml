import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui

// The one input rule of every clickable widget: a click, Space and Return each raise the
// callback once; a click never takes the keyboard focus, Tab does and shows the ring; other
// keys reach the parent; a disabled widget ignores all three.
Item {
    id: root
    width: 800
    height: 600

TestCase {
    id: test
    name: "Activation"
    when: windowShown

    Component {
        id: host_component
        FocusScope {
            id: host
            property var keys_seen: []
            property int activations: 0
            width: 300
            height: 60
            focus: true
            Keys.onPressed: event => host.keys_seen.push(event.key)
            // Tab starts here and moves on to the widget.
            Item {
                objectName: "before"
                width: 1
                height: 1
                activeFocusOnTab: true
                focus: true
            }
        }
    }
    Component {
        id: nav_icon
        NavIcon { width: 200; icon: "wave"; label: "Meeting" }
    }
    Component {
        id: menu_button
        MenuButton { width: content_width; label: "I speak"; value: "English" }
    }
    Component {
        id: select_field
        SelectField { width: 220; label: "Microphone"; detail: "USB" }
    }
    Component {
        id: action_button
        ActionButton { width: 120; text: "Save"; variant: "primary" }
    }
    Component {
        id: device_picker_row
        DevicePickerRow { width: 560; title: "Microphone"; value: "USB Mic" }
    }
    Component {
        id: history_row
        HistoryRow { index: 0; value: ({ id: "r1", title: "Weekly sync", meta: "10:00 · 12 min" }) }
    }
    Component {
        id: mic_status_strip
        MicStatusStrip { width: 260; label: "Microphone"; value: "USB Mic" }
    }
    Component {
        id: monitor_status_note
        MonitorStatusNote { width: 260 }
    }
    Component {
        id: option_row
        OptionRow { first_label: "Light"; second_label: "Dark" }
    }
    Component {
        id: picker_option
        PickerOption { width: 220; label: "English" }
    }
    Component {
        id: service_model_row
        ServiceModelRow { width: 500; service_index: ServiceKind.Gemini; available: true; selectable: true }
    }
    Component {
        id: showcase_button
        ShowcaseButton { width: 120; height: 36; label: "Start" }
    }
    Component {
        id: showcase_tab
        ShowcaseButton { width: 120; height: 36; label: "Meetings"; tab: true }
    }
    Component {
        id: sidebar_icon_button
        SidebarIconButton { icon: "settings"; text: "Settings" }
    }
    Component {
        id: toggle_switch
        ToggleSwitch { checked: true; accessible_label: "Monitor" }
    }

    function make(widget_component) {
        const host = createTemporaryObject(host_component, root)
        const widget = widget_component.createObject(host, { y: 10 })
        if (widget.clicked !== undefined)
            widget.clicked.connect(() => host.activations++)
        return { host: host, widget: widget, keys: findChild(widget, "keys") }
    }

    function test_rule_data() {
        return [
            { tag: "navigation entry", component: nav_icon },
            { tag: "menu button", component: menu_button },
            { tag: "select field", component: select_field },
            { tag: "action button", component: action_button },
        ]
    }

    function test_rule(data) {
        const t = make(data.component)
        mouseClick(t.widget)
        compare(t.host.activations, 1)
        verify(!t.keys.activeFocus, "a click took the focus")
        compare(findChild(t.widget, "focus_ring"), null)

        findChild(t.host, "before").forceActiveFocus()
        keyClick(Qt.Key_Tab)
        verify(t.keys.activeFocus, "Tab did not reach the widget")
        verify(findChild(t.widget, "focus_ring") !== null)

        keyClick(Qt.Key_Space)
        compare(t.host.activations, 2)
        keyClick(Qt.Key_Return)
        compare(t.host.activations, 3)
        keyClick(Qt.Key_Enter)
        compare(t.host.activations, 4)
        compare(t.host.keys_seen.length, 0, "an activation key leaked to the parent")

        for (const key of [Qt.Key_Escape, Qt.Key_A, Qt.Key_Up, Qt.Key_Down]) {
            keyClick(key)
            compare(t.host.activations, 4)
        }
        compare(t.host.keys_seen, [Qt.Key_Escape, Qt.Key_A, Qt.Key_Up, Qt.Key_Down])

        t.widget.enabled = false
        verify(!t.keys.activeFocus)
        mouseClick(t.widget)
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_Return)
        t.keys.forceActiveFocus()
        keyClick(Qt.Key_Space)
        compare(t.host.activations, 4, "a disabled widget reacted")
    }

    // A key held down is one press however long it repeats: a switch flipped back and forth at
    // each repeat, a button acted again at each. A press of the key after its release acts again.
    function test_a_key_held_down_is_one_press_data() {
        return [
            { tag: "action button", component: action_button, signal: "clicked" },
            { tag: "device picker row", component: device_picker_row, signal: "open_requested" },
            // A history row opens its record through the window.
            { tag: "history row", component: history_row, signal: "" },
            { tag: "menu button", component: menu_button, signal: "clicked" },
            { tag: "microphone strip", component: mic_status_strip, signal: "clicked" },
            { tag: "monitor note", component: monitor_status_note, signal: "clicked" },
            { tag: "navigation entry", component: nav_icon, signal: "clicked" },
            { tag: "segmented choice", component: option_row, signal: "option_chosen" },
            { tag: "picker option", component: picker_option, signal: "clicked" },
            { tag: "select field", component: select_field, signal: "clicked" },
            { tag: "service row", component: service_model_row, signal: "chosen" },
            { tag: "showcase button", component: showcase_button, signal: "clicked" },
            { tag: "sidebar button", component: sidebar_icon_button, signal: "clicked" },
            { tag: "toggle switch", component: toggle_switch, signal: "toggled" },
        ]
    }

    function test_a_key_held_down_is_one_press(data) {
        const t = make(data.component)
        let signalled = 0
        if (data.signal !== "")
            t.widget[data.signal].connect(() => signalled++)
        TestHooks.clear_calls()
        const acted = () => data.signal !== "" ? signalled : TestHooks.calls().length
        t.keys.forceActiveFocus(Qt.TabFocusReason)
        for (const [key, presses] of [[Qt.Key_Space, 1], [Qt.Key_Return, 2]]) {
            // Each key a moment after the last: the single-press guard holds no press here.
            TestHooks.end_single_press_guard()
            TestHooks.hold_key(t.keys, key, 6)
            compare(acted(), presses)
            verify(t.keys.activeFocus)
        }
        compare(t.host.keys_seen, [], "a repeat leaked to the parent")
    }

    // A switch pressed twice at once, by one unsure the first press took, switches once: the
    // second press would switch it straight back. Pressed again a moment later, it switches back.
    function test_a_switch_pressed_twice_at_once_switches_once_data() {
        return [
            { tag: "double click", how: "double click" },
            { tag: "Space twice", how: Qt.Key_Space },
            { tag: "Return twice", how: Qt.Key_Return },
        ]
    }
    function test_a_switch_pressed_twice_at_once_switches_once(data) {
        const t = make(toggle_switch)
        const seen = []
        t.widget.toggled.connect(on => seen.push(on))
        TestHooks.end_single_press_guard()
        if (data.how === "double click") {
            mouseDoubleClickSequence(t.widget)
        } else {
            t.keys.forceActiveFocus(Qt.TabFocusReason)
            keyClick(data.how)
            keyClick(data.how)
        }
        compare(seen, [false])
        compare(t.widget.checked, false)
        TestHooks.end_single_press_guard()
        if (data.how === "double click")
            mouseClick(t.widget)
        else
            keyClick(data.how)
        compare(seen, [false, true])
    }

    function test_focus_ring_goes_with_the_focus() {
        const t = make(menu_button)
        t.keys.forceActiveFocus(Qt.TabFocusReason)
        verify(findChild(t.widget, "focus_ring") !== null)
        findChild(t.host, "before").forceActiveFocus()
        tryVerify(() => findChild(t.widget, "focus_ring") === null)
    }

    // The ring marks the keyboard for a person using the keys: a click elsewhere leaves the
    // focus where Tab put it (a click takes no focus) and hides its ring; the next key, or the
    // focus moving on, shows it again.
    function test_a_click_hides_the_ring_until_the_keyboard_is_used_data() {
        return [
            { tag: "navigation entry", component: nav_icon },
            { tag: "menu button", component: menu_button },
            { tag: "select field", component: select_field },
            { tag: "action button", component: action_button },
        ]
    }

    function test_a_click_hides_the_ring_until_the_keyboard_is_used(data) {
        const t = make(data.component)
        const other = make(action_button)
        other.host.x = 400
        findChild(t.host, "before").forceActiveFocus()
        keyClick(Qt.Key_Tab)
        verify(t.keys.activeFocus)
        const ring = findChild(t.widget, "focus_ring")
        verify(ring !== null)
        compare(ring.visible, true)

        // A click on another widget acts and leaves the keyboard here, without its ring.
        mouseClick(other.widget)
        compare(other.host.activations, 1)
        verify(t.keys.activeFocus)
        compare(ring.visible, false)
        // A click on the focused widget itself hides it too.
        keyClick(Qt.Key_Shift)
        compare(ring.visible, true)
        mouseClick(t.widget)
        compare(t.host.activations, 1)
        compare(ring.visible, false)

        // Any key brings it back.
        keyClick(Qt.Key_Shift)
        compare(ring.visible, true)
        // The focus moving to a widget by the page's own hand after a click (a popup or dialog
        // the click opened) leaves it hidden: the person uses the pointer. A key shows it.
        mouseClick(other.widget)
        compare(ring.visible, false)
        other.keys.forceActiveFocus()
        const other_ring = findChild(other.widget, "focus_ring")
        verify(other_ring !== null)
        compare(other_ring.visible, false)
        keyClick(Qt.Key_Shift)
        compare(other_ring.visible, true)
    }

    function test_assistive_press_action() {
        // The default action does what a click does, and nothing while disabled.
        for (const component of [menu_button, select_field, action_button]) {
            const t = make(component)
            const target = t.keys
            target.Accessible.pressAction()
            compare(t.host.activations, 1)
            t.widget.enabled = false
            target.Accessible.pressAction()
            compare(t.host.activations, 1)
        }
    }

    // The item that holds the keyboard is the control a screen reader is told about: it carries
    // the control's role, name and states and covers the control, so the focused state shows on
    // the control itself and nowhere else.
    function test_the_focused_item_is_the_exposed_control_data() {
        return [
            { tag: "action button", component: action_button, role: Accessible.Button, name: "Save" },
            { tag: "device picker row", component: device_picker_row, role: Accessible.ComboBox,
              name: "Microphone: USB Mic" },
            { tag: "history row", component: history_row, role: Accessible.Button,
              name: "Weekly sync, 10:00 · 12 min" },
            { tag: "menu button", component: menu_button, role: Accessible.ComboBox, name: "I speak English" },
            { tag: "microphone strip", component: mic_status_strip, role: Accessible.Button,
              name: "Microphone: USB Mic" },
            { tag: "monitor note", component: monitor_status_note, role: Accessible.Button },
            { tag: "navigation entry", component: nav_icon, role: Accessible.PageTab, name: "Meeting" },
            { tag: "segmented choice", component: option_row, role: Accessible.RadioButton, name: "Light" },
            { tag: "picker option", component: picker_option, role: Accessible.ListItem, name: "English" },
            { tag: "select field", component: select_field, role: Accessible.ComboBox, name: "Microphone · USB" },
            { tag: "service row", component: service_model_row, role: Accessible.RadioButton },
            { tag: "showcase button", component: showcase_button, role: Accessible.Button, name: "Start" },
            { tag: "sidebar button", component: sidebar_icon_button, role: Accessible.Button, name: "Settings" },
            { tag: "toggle switch", component: toggle_switch, role: Accessible.CheckBox, name: "Monitor" },
        ]
    }

    function test_the_focused_item_is_the_exposed_control(data) {
        const t = make(data.component)
        findChild(t.host, "before").forceActiveFocus()
        keyClick(Qt.Key_Tab)
        const focused = root.Window.activeFocusItem
        verify(focused !== null && focused.objectName === "keys", "Tab did not reach the widget")
        compare(focused.Accessible.role, data.role)
        if (data.name !== undefined)
            compare(focused.Accessible.name, data.name)
        else
            verify(focused.Accessible.name !== "", "the focused control has no name")
        // It covers a visible control inside the widget, not a sliver beside it.
        verify(focused.width >= 16 && focused.height >= 16, focused.width + " x " + focused.height)
        const at = focused.mapToItem(t.widget, 0, 0)
        verify(at.x >= 0 && at.y >= 0 && at.x + focused.width <= t.widget.width + 0.5
               && at.y + focused.height <= t.widget.height + 0.5, "the control lies outside its widget")
        // No other element of the widget claims the same role (one control, one node).
        let same = 0
        const walk = item => {
            for (let i = 0; i < item.children.length; ++i) {
                const child = item.children[i]
                if (child !== focused && child.Accessible && child.Accessible.role === data.role)
                    ++same
                walk(child)
            }
        }
        walk(t.widget)
        compare(same, data.role === Accessible.RadioButton && data.component === option_row ? 1 : 0,
                "another element claims the control's role")
    }

    // The states a screen reader reads from the control follow the widget's own: the current
    // page tab and the chosen option are selected, a segment or a switch is checked, and a
    // disabled widget's control is disabled too (Qt reports it from the element's `enabled`).
    function test_the_control_carries_the_widget_states_data() {
        return [
            { tag: "current page tab", component: nav_icon, prop: "active", state: "selected" },
            { tag: "chosen option", component: picker_option, prop: "selected", state: "selected" },
            { tag: "showcase scenario tab", component: showcase_tab, prop: "selected", state: "selected" },
            { tag: "switch", component: toggle_switch, prop: "checked", state: "checked" },
            { tag: "service row", component: service_model_row, prop: "current", state: "checked" },
        ]
    }
    function test_the_control_carries_the_widget_states(data) {
        const t = make(data.component)
        for (const value of [true, false, true]) {
            t.widget[data.prop] = value
            compare(t.keys.Accessible[data.state], value)
        }
        verify(t.keys.enabled)
        t.widget.enabled = false
        verify(!t.keys.enabled, "a disabled widget's control still reads as enabled")
    }

    function test_segments_are_checkable_radios() {
        const t = make(option_row)
        const first = findChild(t.widget.first_segment, "keys")
        const second = findChild(t.widget.second_segment, "keys")
        for (const keys of [first, second]) {
            compare(keys.Accessible.role, Accessible.RadioButton)
            verify(keys.Accessible.checkable)
        }
        compare([first.Accessible.checked, second.Accessible.checked], [true, false])
        t.widget.second_selected = true
        compare([first.Accessible.checked, second.Accessible.checked], [false, true])
    }

    function test_an_entry_that_opens_something_else_is_a_button() {
        const t = make(nav_icon)
        t.widget.page_tab = false
        compare(t.keys.Accessible.role, Accessible.Button)
        t.widget.active = true
        compare(t.keys.Accessible.selected, false)
    }

    function test_key_texts_data() {
        return [
            { tag: "Return", key: Qt.Key_Return, modifiers: Qt.NoModifier, text: "\n" },
            { tag: "Enter", key: Qt.Key_Enter, modifiers: Qt.KeypadModifier, text: "\n" },
            { tag: "Space", key: Qt.Key_Space, modifiers: Qt.NoModifier, text: " " },
            { tag: "Escape", key: Qt.Key_Escape, modifiers: Qt.NoModifier, text: "\u001b" },
            { tag: "Tab", key: Qt.Key_Tab, modifiers: Qt.NoModifier, text: "\t" },
            { tag: "Shift+Tab", key: Qt.Key_Backtab, modifiers: Qt.ShiftModifier, text: "\t" },
            { tag: "Up", key: Qt.Key_Up, modifiers: Qt.NoModifier, text: "\uf700" },
            { tag: "Down", key: Qt.Key_Down, modifiers: Qt.NoModifier, text: "\uf701" },
            { tag: "Left", key: Qt.Key_Left, modifiers: Qt.NoModifier, text: "\uf702" },
            { tag: "Right", key: Qt.Key_Right, modifiers: Qt.NoModifier, text: "\uf703" },
            { tag: "Ctrl+Space still activates", key: Qt.Key_Space, modifiers: Qt.ControlModifier, text: " " },
        ]
    }
    function test_key_texts(data) {
        const event = { key: data.key, modifiers: data.modifiers, text: "x" }
        compare(KeyText.text(event), data.text)
        compare(KeyText.activates(event), data.text === " " || data.text === "\n")
        compare(KeyText.shift(event), data.modifiers === Qt.ShiftModifier)
    }
}
}
