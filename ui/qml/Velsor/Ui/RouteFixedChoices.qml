import QtQuick
import Velsor.Ui

// The two fixed choices of a route row without options (Chinese and English): the one at the
// row's `selected_index` shows active; either reports its number through the row.
Item {
    id: choices

    required property Item route_row

    objectName: "fixed_choices"
    width: 260
    height: 82

    // The choices the keyboard can move to, in order, and the one in force.
    function key_stops() {
        const stops = []
        for (let i = 0; i < entries.count; ++i) {
            const entry = entries.itemAt(i)
            if (entry)
                stops.push(entry.keys_item)
        }
        return stops
    }
    function chosen_stop() {
        const entry = entries.itemAt(route_row.selected_index)
        return entry ? entry.keys_item : null
    }

    Repeater {
        id: entries
        model: 2
        NavIcon {
            required property int index
            objectName: "fixed_choice_" + index
            x: 4
            y: 4 + 36 * index
            width: 252
            height: 34
            label: index === 0 ? choices.route_row.first_choice : choices.route_row.second_choice
            active: choices.route_row.selected_index === index
            onClicked: choices.route_row.option_selected(index)
        }
    }
}
