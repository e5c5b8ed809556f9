import QtQuick
import Velsor.Native

// One button row of the account tab: a title, an optional wrapped description under it, one
// action button at the right edge (a plain label, or an icon with the label beside it) and an
// optional hairline at the bottom. The host sets its width; the row reports its own height.
Item {
    id: card

    property string title: ""
    property string description: ""
    property string action_label: ""
    property string action_icon: ""
    // What a screen reader calls the button where its label alone would not tell it from
    // another row's (empty: the label).
    property string action_accessible_label: ""
    property string action_variant: "ghost"
    property bool action_enabled: true
    // The action cannot be used now, yet the button stays in reach and tells a screen reader
    // `action_unavailable_reason` (ActionButton's `available`).
    property bool action_available: true
    property string action_unavailable_reason: ""
    // The action runs once however quickly the button is pressed again (ActionButton's
    // `single_press`).
    property bool action_single_press: false
    property real button_width: 96
    property bool show_divider: true
    // Width the texts give up beyond the button and its gap (the balance row's note).
    property real reserved_width: 0

    signal action_clicked

    readonly property real text_width: Math.max(width - button_width - 16 - reserved_width, 0)
    readonly property real divider_height: show_divider ? 1 : 0
    readonly property real section_height: description === ""
                                           ? 54 + divider_height
                                           : Math.max(23 + description_label.height, 30) + 24 + divider_height
    readonly property Item button: action_button

    height: section_height

    DividerLine {
        objectName: "divider"
        visible: card.show_divider
        y: card.height - 1
        width: card.width
    }

    TextLabel {
        objectName: "title"
        y: 12
        width: card.text_width
        height: 21
        text: card.title
        font_size: 14
        color: Theme.text
        overflow: "elide"
    }

    TextLabel {
        id: description_label
        objectName: "description"
        visible: card.description !== ""
        y: 35
        width: card.text_width
        height: visible ? implicitHeight : 0
        text: card.description
        font_size: 12
        color: Theme.text_muted
        wrap: "word-wrap"
    }

    ActionButton {
        id: action_button
        objectName: "action_button"
        x: card.width - card.button_width
        y: (card.height - card.divider_height - 30) / 2
        width: card.button_width
        height: 30
        text: card.action_label
        icon: card.action_icon
        variant: card.action_variant
        enabled: card.action_enabled
        available: card.action_available
        unavailable_reason: card.action_unavailable_reason
        single_press: card.action_single_press
        accessible_label: card.action_accessible_label
        // The icon row's own 12 px would cut "Copy" on the 76 px button.
        side_padding: card.action_icon !== "" ? 8 : 12
        onClicked: card.action_clicked()
    }
}
