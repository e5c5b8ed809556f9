import QtQuick

// The slot of a button that is made only while it is wanted. One that stops being wanted while it
// holds the keyboard stays a turn longer, until the controls around it follow the change:
// `leaving` is raised then, for the host to hand the keyboard on, and the button goes after it.
// A disabled or removed button that held the keyboard would drop it on a nameless scope.
Loader {
    id: slot

    // Whether the button is wanted now; the host binds it.
    property bool wanted: false
    property bool shown: wanted

    signal leaving

    function finish_leaving() {
        if (slot.wanted)
            return
        if (slot.item && slot.item.focused)
            slot.leaving()
        slot.shown = false
    }

    active: shown
    onWantedChanged: {
        if (wanted)
            shown = true
        else if (item && item.focused)
            Qt.callLater(slot.finish_leaving)
        else
            shown = false
    }
}
