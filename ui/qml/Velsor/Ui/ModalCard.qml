import QtQuick
import Velsor.Native

// The window's modal frame for a prompt or a notice: the dimmed backdrop over the whole
// window, a shield that keeps pointer input from the window behind, and a centred card.
// The content goes into the card, which a screen reader sees as a dialog named by `title`; the
// keyboard stays inside the card while it is shown.
Rectangle {
    id: frame

    property real card_width: 450
    property real card_height: 200
    property bool card_border: false
    property string title: ""
    // The control that takes the keyboard when the card opens; the card's first Tab stop unless
    // set.
    property Item first_focus: null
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

    // The keyboard comes to the card when it opens, stays inside it, and goes back to the
    // control that held it when the card goes.
    ModalTabCycle {
        id: tab_cycle
        scope: card
        restores: true
    }
    Component.onCompleted: Qt.callLater(take_keyboard)
    function take_keyboard() {
        if (frame.first_focus && frame.first_focus.visible && frame.first_focus.enabled)
            frame.first_focus.take_focus()
        else
            tab_cycle.enter()
    }
}
