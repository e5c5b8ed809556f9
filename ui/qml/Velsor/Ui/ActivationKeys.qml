import QtQuick

// The key scope of a clickable widget, and the element a screen reader sees as the control: it
// covers the control it sits in, so the item that holds the keyboard is the one exposed with the
// control's role, name and states (its host sets `Accessible.*` on it), and the focused state
// shows on the control itself. It takes no pointer input, so a press passes on to the control's
// own pointer handling and a click never gives the widget keyboard focus; Tab navigation does.
// While it holds the focus, Space or Return raises `activated` once and is accepted; a key held
// down is one press, so its repeats are accepted and raise nothing (a switch would flip at each,
// a button would act again and again). Every other key passes on to the enclosing handlers. Key
// releases are not handled. Disable it to make the widget inert.
Item {
    id: scope

    signal activated

    // True from focus gained to focus lost: the widget shows its focus ring meanwhile.
    readonly property bool focused: activeFocus
    // An element whose key handling comes first (a popup's key handler while an option of the
    // popup holds the keyboard); the keys it leaves are handled here as usual.
    property Item forward_to: null

    objectName: "keys"
    anchors.fill: parent
    activeFocusOnTab: true
    // Qt 6.4 reports no disabled state for these elements: a disabled control says so in its
    // description.
    Accessible.description: enabled ? "" : Lang.t("不可用", "unavailable")

    Keys.forwardTo: forward_to ? [forward_to] : []
    Keys.onPressed: event => {
        if (KeyText.activates(event)) {
            event.accepted = true
            if (!event.isAutoRepeat)
                scope.activated()
        } else {
            event.accepted = false
        }
    }
}
