import QtQuick
import Velsor.Native
import Velsor.Ui

// The language picker over the window: the card under the header's language button that
// opened it, or, for the per-route languages, the list under the route button. A click on the
// other language (or route) button switches the picker to it, on the same button closes it,
// and anywhere else closes it.
Item {
    id: popup

    required property RootState root_state
    required property PickerActions actions

    readonly property RootState s: root_state
    readonly property rect opener_rect: s.language_picker_slot === 0 ? s.language_button_rect_0
                                                                       : s.language_button_rect_1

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

    // Over the four route buttons, so that a click on one of them moves or closes the list.
    Repeater {
        model: popup.s.language_picker_route ? [0, 1, 2, 3] : []
        ChipHitRow {
            required property int modelData
            chip: modelData
            root_state: popup.s
        }
    }

    Loader {
        active: popup.s.language_picker_route
        sourceComponent: ChipDetailPane {
            root_state: popup.s
            actions: popup.actions
            content_width: popup.width
        }
    }
}
