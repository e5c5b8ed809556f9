import QtQuick
import Velsor.Native
import Velsor.Ui

// The language picker over the window: the card under the header's language button that
// opened it, or, for the per-route languages, the list under the route button. A click on the
// other language button switches the card to that side, on the same button closes it, and
// anywhere else closes it.
Item {
    id: popup

    required property RootState root_state
    required property PickerActions actions

    readonly property RootState s: root_state
    readonly property rect opener_rect: s.language_picker_slot === 0 ? s.language_button_rect_0
                                                                       : s.language_button_rect_1
    readonly property int route_kind: s.language_picker_route_kind
    readonly property real route_list_width: 260

    function slot_at(x, y) {
        for (const slot of [0, 1]) {
            const r = slot === 0 ? s.language_button_rect_0 : s.language_button_rect_1
            if (r.width > 0 && x >= r.x && x < r.x + r.width && y >= r.y && y <= r.y + r.height)
                return slot
        }
        return -1
    }

    MouseArea {
        objectName: "backdrop"
        anchors.fill: parent
        onClicked: mouse => {
            const slot = popup.s.language_picker_route ? -1 : popup.slot_at(mouse.x, mouse.y)
            if (slot >= 0)
                popup.s.toggle_language_picker(slot)
            else
                popup.s.language_picker_open = false
        }
    }

    Loader {
        active: !popup.s.language_picker_route
        x: Math.max(Math.min(popup.opener_rect.x, popup.width - 270), 10)
        y: 50
        sourceComponent: LanguagePickerCard {
            objectName: "language_card"
            root_state: popup.s
            onChosen: index => popup.actions.choose_language(index)
        }
    }

    Loader {
        active: popup.s.language_picker_route
        x: Math.max(Math.min(popup.s.row_at(popup.s.route_button_metric_a, popup.route_kind)
                             - popup.route_list_width / 2, popup.width - popup.route_list_width - 10), 10)
        y: popup.s.route_language_list_y
        sourceComponent: PopupCard {
            objectName: "route_language_card"
            width: popup.route_list_width
            height: popup.s.route_language_list_height
            PickerListPanel {
                x: 7
                y: 7
                width: parent.width - 14
                height: parent.height - 14
                options: popup.s.route_language_rows
                selected_index: popup.s.row_at(popup.s.route_language_indices, popup.route_kind)
                highlighted_index: popup.s.language_picker_highlight
                viewport_y: popup.s.language_picker_scroll
                onViewport_yChanged: popup.s.language_picker_scroll = viewport_y
                onOption_clicked: index => popup.actions.choose_language(index)
            }
        }
    }
}
