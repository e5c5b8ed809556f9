import QtQuick
import Velsor.Native
import Velsor.Ui

// The managed service's translation node: automatic, Shanghai or Singapore, in a small card
// under the node selector of the live panel. The current row is the node in force (a choice
// the settings refused is shown as the node that stayed); a click outside the card closes it.
Item {
    id: picker

    required property RootState root_state
    required property WindowKeys window_keys

    readonly property RootState s: root_state
    readonly property rect anchor: s.node_button_rect
    readonly property real panel_x: Math.max(10, Math.min(anchor.x, width - 250 - 10))
    readonly property real panel_y: Math.max(10, Math.min(anchor.y + anchor.height + 4, height - 132 - 12))
    readonly property var options: [s.node_auto_label, Lang.t("上海", "Shanghai"), Lang.t("新加坡", "Singapore")]

    MouseArea {
        objectName: "backdrop"
        anchors.fill: parent
        onClicked: picker.window_keys.node_picker_close()
    }

    PopupCard {
        objectName: "node_card"
        x: picker.panel_x
        y: picker.panel_y
        width: 250
        height: 132

        PickerListPanel {
            objectName: "node_list"
            key_handler: picker.s.popup_key_handlers["node_picker"] || null
            x: 6
            y: 6
            width: 238
            height: 120
            options: picker.options
            selected_index: App.node_index
            highlighted_index: picker.s.node_picker_highlight
            onOption_clicked: index => picker.window_keys.node_picker_row_chosen(index)
            onOption_focused: index => picker.s.node_picker_highlight = index
        }
    }
}
