import QtQuick
import Velsor.Native

// The window's modal frame for a prompt or a notice: the dimmed backdrop over the whole
// window, a shield that keeps pointer input from the window behind, and a centred card.
// The content goes into the card, which a screen reader sees as a dialog named by `title`.
Rectangle {
    id: frame

    property real card_width: 450
    property real card_height: 200
    property bool card_border: false
    property string title: ""
    default property alias content: card.data
    readonly property alias card: card

    color: Theme.scrim

    MouseArea {
        objectName: "pointer_shield"
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }

    Rectangle {
        id: card
        objectName: "card"
        x: (frame.width - width) / 2
        y: (frame.height - height) / 2
        width: frame.card_width
        height: frame.card_height
        radius: 16
        color: Theme.surface
        border.width: frame.card_border ? 1 : 0
        border.color: Theme.border

        Accessible.role: Accessible.Dialog
        Accessible.name: frame.title
    }
}
