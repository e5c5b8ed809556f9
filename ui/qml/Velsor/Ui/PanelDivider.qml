import QtQuick
import Velsor.Native

// A 1 px line between two rows of a live panel card, in the card border's colour.
Rectangle {
    implicitHeight: 1
    height: 1
    color: Theme.border
}
