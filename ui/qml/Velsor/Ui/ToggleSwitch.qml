import QtQuick
import Velsor.Native
import Velsor.Ui

// A 36 × 22 on/off switch: a pill track with a knob that slides right while on. A click, Space
// or Return while focused, or the assistive default action inverts `checked` and then raises
// `toggled` with the new value; the host may write its own state back at once. A second press
// within the platform's double-click interval is part of the first (the window's press guard, as
// for a button's `single_press`): it would switch straight back. Setting `checked` from outside
// raises nothing.
Rectangle {
    id: root

    property bool checked: false
    // What the switch turns on, for a screen reader.
    property string accessible_label: ""
    readonly property bool focused: keys.focused

    signal toggled(bool checked)

    function toggle() {
        if (App.single_press_absorbs(root))
            return
        App.single_press_acts(root)
        checked = !checked
        toggled(checked)
    }

    // Gives the switch the keyboard, as Tab would.
    function take_focus() {
        keys.forceActiveFocus(Qt.TabFocusReason)
    }

    width: 36
    height: 22
    implicitWidth: 36
    implicitHeight: 22
    radius: 11
    color: checked ? Theme.text : Theme.pressed_overlay

    Loader {
        active: root.focused
        sourceComponent: FocusRing {
            objectName: "focus_ring"
            target: root
            target_radius: 10
        }
    }

    Rectangle {
        objectName: "knob"
        x: root.checked ? 17 : 3
        y: 3
        width: 16
        height: 16
        radius: 8
        color: root.checked ? Theme.background : Theme.surface
        Behavior on x {
            enabled: !AnimationClock.frozen
            NumberAnimation { duration: Theme.motion_slow }
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: root.toggle()
    }

    ActivationKeys {
        id: keys
        Accessible.role: Accessible.CheckBox
        Accessible.name: root.accessible_label
        Accessible.checkable: true
        Accessible.checked: root.checked
        Accessible.onPressAction: root.toggle()
        Accessible.onToggleAction: root.toggle()
        onActivated: root.toggle()
    }
}
