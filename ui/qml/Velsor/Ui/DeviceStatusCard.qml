import QtQuick
import Velsor.Native

// A read-only line about one device: a card icon, the device's name in monospace, what it is
// for under it, and at the right a pill whose dot and text are green while the device is ready
// and amber otherwise. The text column stays top-aligned; the icon and the pill stay centred
// above the divider, so a wrapped description makes the card taller.
Item {
    id: card

    property string device_name: ""
    property string description: ""
    property string status_text: ""
    property bool ready: false

    readonly property real pill_width: pill_probe.implicitWidth + 32
    readonly property real text_width: Math.max(width - 50 - pill_width, 0)
    readonly property real row_height: Math.max(description_label.implicitHeight + 23, 24) + 25

    implicitHeight: row_height
    height: row_height

    DividerLine {
        objectName: "divider"
        y: card.row_height - 1
        width: card.width
    }

    SymbolIcon {
        objectName: "card_icon"
        icon: "card"
        y: (card.row_height - 1 - 18) / 2
        width: 18
        height: 18
        color: Theme.text
    }

    TextLabel {
        objectName: "device_name"
        x: 34
        y: 12
        width: card.text_width
        height: 21
        text: card.device_name
        font_size: 14
        font_family: Theme.monospace_family
        overflow: "elide"
        color: Theme.text
    }

    TextLabel {
        id: description_label
        objectName: "description"
        x: 34
        y: 35
        width: card.text_width
        height: implicitHeight
        text: card.description
        font_size: 12
        wrap: "word-wrap"
        color: Theme.text_muted
    }

    Rectangle {
        objectName: "status_pill"
        x: card.width - width
        y: (card.row_height - 1 - 24) / 2
        width: card.pill_width
        height: 24
        radius: 12
        color: card.ready ? Theme.success_soft : Theme.warning_soft

        Rectangle {
            objectName: "status_dot"
            x: 10
            y: 9
            width: 6
            height: 6
            radius: 3
            color: card.ready ? Theme.success : Theme.warning
        }
        Text {
            id: pill_probe
            objectName: "status_text"
            x: 22
            width: implicitWidth
            height: 24
            text: card.status_text
            font.pixelSize: Theme.text_size_xs
            font.weight: Font.Medium
            font.family: App.ui_font_family
            verticalAlignment: Text.AlignVCenter
            color: card.ready ? Theme.success : Theme.warning_text
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
