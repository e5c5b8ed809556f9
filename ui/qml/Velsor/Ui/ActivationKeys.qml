import QtQuick

// The key scope of a clickable widget: zero wide, so a pointer press never lands on it and a
// click never gives the widget keyboard focus; Tab navigation does. While it holds the focus,
// Space or Return raises `activated` once and is accepted; every other key passes on to the
// enclosing handlers. Key releases are not handled. Disable it to make the widget inert.
Item {
    id: scope

    signal activated

    // True from focus gained to focus lost: the widget shows its focus ring meanwhile.
    readonly property bool focused: activeFocus

    objectName: "keys"
    width: 0
    activeFocusOnTab: true

    Keys.onPressed: event => {
        if (KeyText.activates(event)) {
            event.accepted = true
            scope.activated()
        } else {
            event.accepted = false
        }
    }
}
