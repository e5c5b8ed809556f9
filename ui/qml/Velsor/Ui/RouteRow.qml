import QtQuick
import Velsor.Native
import Velsor.Ui

// One route language line of the translation tab: title and explanation on the left, the
// chosen language in a 260 × 38 box on the right. A click on the box, or Space or Return while
// it holds the keyboard, raises `toggle_requested`; the host owns `expanded`, and while it is
// true the row grows by its drop-down panel 6 px under the box, which offers `options` (or, with
// no options, the two fixed choices) and ends with `hint` when there is one. While it is open,
// Down and Up move the keyboard through the choices that can be taken: from the box to the
// choice in force (or the first), along the list, and from the first back up to the box. A
// closed row leaves the arrows alone.
Item {
    id: row

    property string title: ""
    property string description: ""
    property string value: ""
    property bool expanded: false
    property var options: []
    property var option_enabled: []
    property int selected_index: 0
    property string first_choice: ""
    property string second_choice: ""
    property string hint: ""
    // Held (a translation runs): looks unavailable, opens nothing and says why.
    property bool available: true
    property string unavailable_reason: ""

    signal toggle_requested
    signal option_selected(int index)

    readonly property int option_count: options ? options.length : 0
    readonly property real choices_height: option_count === 0 ? 82 : Math.min(40 * option_count + 8, 320)
    readonly property real hint_height: hint !== "" ? hint_measure.height + 17 : 0
    readonly property real list_height: choices_height + hint_height
    readonly property real header_height: header.header_height
    readonly property real box_top: header.box_y

    height: expanded ? box_top + 38 + 6 + list_height + 13 : header_height
    implicitHeight: height

    function step_through_choices(down) {
        const panel = option_panel_loader.item
        const stops = panel ? panel.key_stops() : []
        const at = stops.indexOf(Window.activeFocusItem)
        if (at < 0) {
            const first = panel ? panel.chosen_stop() || stops[0] : undefined
            if (down && first)
                first.forceActiveFocus(Qt.TabFocusReason)
        } else if (!down && at === 0) {
            header.focus_picker()
        } else {
            stops[Math.max(0, Math.min(at + (down ? 1 : -1), stops.length - 1))]
                .forceActiveFocus(down ? Qt.TabFocusReason : Qt.BacktabFocusReason)
        }
    }
    // The list closing while the keyboard is in it (a choice, Escape) gives the keyboard back to
    // the box: left to itself it stayed on the list that was gone.
    function keyboard_in_list() {
        for (let item = Window.activeFocusItem; item; item = item.parent) {
            if (item === option_panel_loader)
                return true
        }
        return false
    }
    onExpandedChanged: {
        if (!expanded && keyboard_in_list())
            header.focus_picker()
    }
    Keys.onPressed: event => {
        const text = KeyText.text(event)
        const down = text === KeyText.down_text
        event.accepted = expanded && (down || text === KeyText.up_text)
        if (event.accepted)
            step_through_choices(down)
    }

    // Measures the hint at the panel's text width; never drawn.
    TextLabel {
        id: hint_measure
        visible: false
        width: 234
        text: row.hint
        font_size: 12
        wrap: "word-wrap"
    }

    ValuePickerRow {
        id: header
        objectName: "route_header"
        width: row.width
        height: row.height
        route_style: true
        enabled: row.enabled
        available: row.available
        unavailable_reason: row.unavailable_reason
        title: row.title
        description: row.description
        value: row.value
        expanded: row.expanded
        onOpen_requested: row.toggle_requested()
    }

    Loader {
        id: option_panel_loader
        objectName: "option_panel_loader"
        active: row.expanded
        x: row.width - 260
        y: row.box_top + 38 + 6
        sourceComponent: RouteOptionPanel {
            route_row: row
        }
    }
}
