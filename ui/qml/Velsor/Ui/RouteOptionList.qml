import QtQuick
import QtQuick.Controls
import Velsor.Ui

// The route row's options as a list of picker entries: up to seven fit, more scroll (with the
// window's overlay bar once the window is ready). An entry the row marks unavailable, or every
// entry while the row is disabled, is shown muted and reports nothing.
Item {
    id: list

    required property Item route_row

    readonly property int count: route_row.option_count
    readonly property real content_height: count * 40 + 8
    property bool overflow: false
    property real offset: 0

    function judge_overflow() {
        overflow = content_height > height
    }

    // The entries the keyboard can move to (those that can be chosen), in order, and the one
    // in force when it can be chosen (else null).
    function key_stops() {
        const stops = []
        for (let i = 0; i < entries.count; ++i) {
            const entry = entries.itemAt(i)
            if (entry && entry.enabled)
                stops.push(entry.keys_item)
        }
        return stops
    }
    function chosen_stop() {
        const entry = entries.itemAt(route_row.selected_index)
        return entry && entry.enabled ? entry.keys_item : null
    }

    objectName: "option_list"
    width: 260
    height: Math.min(content_height, 320)
    onContent_heightChanged: judge_overflow()
    onHeightChanged: judge_overflow()
    Component.onCompleted: judge_overflow()

    Flickable {
        id: view
        WheelScroll { area: view }
        FocusScroll { area: view }
        anchors.fill: parent
        clip: true
        contentWidth: Math.max(260, stack.width + 8)
        contentHeight: Math.max(list.content_height, list.height)
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.StopAtBounds
        onContentYChanged: list.offset = -contentY
        Binding on contentY {
            value: -list.offset
        }
        ScrollBar.vertical: ScrollBar {
            policy: ScrollStyle.overlay_bars ? ScrollBar.AlwaysOff : ScrollBar.AsNeeded
        }

        Column {
            id: stack
            x: 4
            y: 4
            Repeater {
                id: entries
                model: list.count
                PickerOption {
                    required property int index
                    objectName: "route_option_" + index
                    width: Math.max(252, natural_width)
                    label: String(list.route_row.options[index])
                    selected: list.route_row.selected_index === index
                    enabled: list.route_row.enabled && list.route_row.option_enabled !== undefined
                             && list.route_row.option_enabled !== null
                             && list.route_row.option_enabled[index] === true
                    onClicked: list.route_row.option_selected(index)
                }
            }
        }
    }

    OverlayScrollBar {
        objectName: "route_option_scroll"
        host_width: list.width
        host_height: list.height
        visible_height: list.height
        content_height: list.content_height
        overflow: list.overflow
        // A Binding element: the bar writes its offset when the user moves it, and the list's
        // own moves must still reach it afterwards.
        Binding on offset {
            value: list.offset
        }
        onScrolled: list.offset = offset
    }
}
