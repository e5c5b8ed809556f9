import QtQuick

// The dimmed area around an overlay's card that closes the overlay on a click of its own. The
// second click of a double click never closes it: when the first one pressed a control of the
// card that went with it (a tab left for another, a question answered), the second comes here
// through the card and closed the overlay the person was working in. A double click on the
// area itself closes the overlay at its first click.
MouseArea {
    signal dismissed

    anchors.fill: parent
    onClicked: dismissed()
    // Handling the double click is what keeps its second click from being a click.
    onDoubleClicked: {}
}
