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

    function make(widget_component) {
        const host = createTemporaryObject(host_component, root)
        const widget = widget_component.createObject(host, { y: 10 })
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
        // So does the focus moving to a widget by the page's own hand after a click.
        mouseClick(other.widget)
        compare(ring.visible, false)
        other.keys.forceActiveFocus()
        const other_ring = findChild(other.widget, "focus_ring")
        verify(other_ring !== null)
        compare(other_ring.visible, true)
    }

    function test_assistive_press_action() {
        // The default action does what a click does, and nothing while disabled.
        for (const component of [menu_button, select_field, action_button]) {
            const t = make(component)
            const target = component === action_button ? findChild(t.widget, "face") : t.widget
            target.Accessible.pressAction()
            compare(t.host.activations, 1)
            t.widget.enabled = false
            target.Accessible.pressAction()
            compare(t.host.activations, 1)
        }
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
