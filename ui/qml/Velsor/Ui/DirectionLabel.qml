import QtQuick
import Velsor.Native
import Velsor.Ui

// One chip of the header chip row: the caption of one side of a translation direction and the
// language chosen for it, as a menu button, led by an arrow (slots 1 and 3) or a divider line
// (slot 2). It reads the row's inputs and raises the row's callbacks.
Item {
    id: chip

    // 0 "I speak", 1 "They hear", 2 "They speak", 3 "I hear".
    property int slot: 0
    required property Item row

    readonly property var captions: [
        Lang.t("我说", "I speak"), Lang.t("对方听", "They hear"),
        Lang.t("对方说", "They speak"), Lang.t("我听", "I hear")
    ]
    readonly property bool has_arrow: slot % 2 === 1
    readonly property bool has_divider: slot === 2
    // The room either side of the arrow or the divider: a focused menu's ring stands out of the
    // menu by its outset and keeps 2 px clear of them, its own chip's and the chip's before.
    readonly property real ring_room: menu.ring_outset + ring_clearance
    readonly property real ring_clearance: 2
    readonly property real lead_width: has_arrow ? 2 * ring_room + arrow_width
                                     : has_divider ? 2 * ring_room + 1 : 0
    readonly property real arrow_width: arrow_slot.item ? arrow_slot.item.implicitWidth : 0
    readonly property int language_index: {
        const indices = row.selected_indices
        return indices && slot < indices.length ? indices[slot] : 0
    }
    readonly property string language_name: {
        const names = slot % 2 === 0 ? row.source_language_names : row.target_language_names
        return names && language_index >= 0 && language_index < names.length
               ? names[language_index] : ""
    }
    readonly property alias menu: menu

    // The chip's width with its caption, whichever form is drawn.
    readonly property real full_width: lead_width + menu.full_content_width

    implicitWidth: lead_width + menu.content_width
    width: implicitWidth
    implicitHeight: 36
    height: 36

    Loader {
        active: chip.has_divider
        sourceComponent: Item {
            objectName: "divider"
            width: chip.lead_width
            height: 36
            DividerLine {
                x: chip.ring_room
                y: 10
                height: 16
                vertical: true
            }
        }
    }

    Loader {
        id: arrow_slot
        active: chip.has_arrow
        x: chip.ring_room
        sourceComponent: Text {
            objectName: "arrow"
            width: implicitWidth
            height: 36
            text: "→"
            font.pixelSize: Theme.text_size_base
            font.family: App.ui_font_family
            color: Theme.text_muted
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    MenuButton {
        id: menu
        objectName: "menu"
        x: chip.lead_width
        width: content_width
        label: chip.captions[chip.slot]
        value: chip.language_name
        enabled: chip.row.enabled
        available: chip.row.available
        unavailable_reason: chip.row.unavailable_reason
        compact: chip.row.compact
        expanded: chip.row.open_slot === chip.slot
        spacing: 4
        horizontal_padding: 2
        left_aligned: true
        onClicked: chip.row.slot_clicked(chip.slot)
    }

    WindowAnchor {
        target: menu
        onMoved: (window_x, window_y, width) => chip.row.slot_anchor_changed(
                     chip.slot, window_x + width * 0.5, window_y + 18, width)
    }
}
