import QtQuick
import Velsor.Native
import Velsor.Ui

// The list of one per-route language button: a floating card centred under the open button,
// kept 8 px inside the content's right edge and never over the sidebar (x 260 at least). A
// chosen row goes through the picker actions, which apply it and close the list.
PopupCard {
    id: pane

    required property RootState root_state
    required property PickerActions actions
    // The width of the window's content, the right edge the pane stays inside.
    property real content_width: 0

    readonly property RootState s: root_state
    readonly property real chip_centre: Number(s.row_at(s.route_button_metric_a,
                                                        s.language_picker_route_kind)) || 0
    readonly property alias list: list

    objectName: "chip_detail_pane"
    width: 260
    height: s.route_language_list_height
    x: Math.max(Math.min(chip_centre - width / 2, content_width - width - 8), 260)
    y: s.route_language_list_y

    PickerListPanel {
        id: list
        objectName: "chip_list"
        key_handler: pane.s.popup_key_handlers["language_picker"] || null
        x: 7
        y: 7
        width: pane.width - 14
        height: pane.height - 14
        options: pane.s.route_language_rows
        selected_index: pane.s.row_at(pane.s.route_language_indices, pane.s.language_picker_route_kind)
        highlighted_index: pane.s.language_picker_highlight
        viewport_y: pane.s.language_picker_scroll
        onViewport_yChanged: pane.s.language_picker_scroll = viewport_y
        onOption_clicked: index => pane.actions.choose_language(index)
    }
}
