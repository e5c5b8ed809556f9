import QtQuick
import Velsor.Native
import Velsor.Ui

// An `OptionRow` centred in a 36-high key scope of the form's column, with the focus ring
// 3 px around the row while the scope has the keyboard. While not `locked`, Left chooses the
// first option, Right the second and Space the other one (each key accepted), and a click
// chooses as the row reports; `chosen` carries the new second-option flag and whether the
// pointer made it. While `locked` every key passes on and clicks change nothing.
FocusScope {
    id: field

    property string first_text: ""
    property string second_text: ""
    property bool second_selected: false
    property bool locked: false
    readonly property alias option_row: option_row

    signal chosen(bool second, bool by_pointer)

    implicitHeight: 36
    height: 36
    // The scope is the control a screen reader hears, named by the option chosen: Left, Right
    // and Space rename it, which a reader speaks while it holds the keyboard.
    activeFocusOnTab: true
    Accessible.role: Accessible.ComboBox
    Accessible.name: second_selected ? second_text : first_text
    Accessible.description: locked ? Lang.t("不可用", "unavailable") : ""

    Keys.onPressed: event => {
        if (field.locked) {
            event.accepted = false
            return
        }
        const text = KeyText.text(event)
        if (text === KeyText.left_text)
            field.chosen(false, false)
        else if (text === KeyText.right_text)
            field.chosen(true, false)
        else if (text === KeyText.space_text)
            field.chosen(!field.second_selected, false)
        else {
            event.accepted = false
            return
        }
        event.accepted = true
    }

    Rectangle {
        objectName: "focus_ring"
        x: option_row.x - 3
        y: -3
        width: option_row.width + 6
        height: 42
        radius: 12
        color: "transparent"
        border.width: field.activeFocus ? 3 : 0
        border.color: Theme.focus_ring
        // For the keyboard only, as every focus ring.
        visible: field.activeFocus && FocusVisibility.rings_shown
    }

    OptionRow {
        id: option_row
        x: (field.width - width) / 2
        first_label: field.first_text
        second_label: field.second_text
        second_selected: field.second_selected
        segment_keys: false
        onOption_chosen: second => {
            field.forceActiveFocus(Qt.MouseFocusReason)
            if (!field.locked)
                field.chosen(second, true)
        }
    }
}
