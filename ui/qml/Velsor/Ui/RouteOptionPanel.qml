import QtQuick
import Velsor.Native
import Velsor.Ui

// The drop-down panel of a route row: the row's options (or its two fixed choices while it has
// none), then its hint when it has one.
Rectangle {
    id: panel

    required property Item route_row

    objectName: "option_panel"
    width: 260
    height: route_row.list_height
    radius: 8
    color: Theme.surface
    border.width: 1
    border.color: Theme.border

    // The choices the keyboard can move to, in order, and the one in force among them (null
    // when there is none it can take).
    function key_stops() {
        const choices = fixed_loader.item || list_loader.item
        return choices ? choices.key_stops() : []
    }
    function chosen_stop() {
        const choices = fixed_loader.item || list_loader.item
        return choices ? choices.chosen_stop() : null
    }

    Loader {
        id: fixed_loader
        active: panel.route_row.option_count === 0
        sourceComponent: RouteFixedChoices {
            route_row: panel.route_row
        }
    }

    Loader {
        id: list_loader
        active: panel.route_row.option_count > 0
        sourceComponent: RouteOptionList {
            route_row: panel.route_row
        }
    }

    Loader {
        active: panel.route_row.hint !== ""
        x: 1
        y: panel.route_row.choices_height
        sourceComponent: RouteHintBlock {
            route_row: panel.route_row
        }
    }
}
