import QtQuick

// The keys that answered a prompt. A prompt closed by a key press (Space or Return on one of
// its buttons) leaves the keyboard on the page beneath, often on a text field; the same
// key pressed again right after (a person pressing again while the prompt closes) or still held
// down belongs to the answer and reaches nothing there. The hold lasts the platform's
// double-click interval from the answer, and from each press it takes; another key ends it at
// once, so a person who goes on to do something else is never ignored. Escape, which the
// window's shortcut takes before its key handler, closes one overlay a press. UI thread.
QtObject {
    id: guard

    // The key that closed the prompt; 0 while nothing is held.
    property int key: 0
    // Date.now() until which a press of `key` is taken as part of the answer.
    property double until: 0
    // The key press the window is delivering now (0 between presses): the key a prompt that
    // closes meanwhile was answered by.
    property int key_in_delivery: 0

    function hold() {
        guard.until = Date.now() + Qt.styleHints.mouseDoubleClickInterval
    }

    // The window's capture phase, before any control sees the press. Whether the press is
    // taken.
    function absorbs(event) {
        guard.key_in_delivery = event.key
        Qt.callLater(guard.delivered)
        if (guard.key === 0)
            return false
        if (event.key === guard.key && (event.isAutoRepeat || Date.now() <= guard.until)) {
            hold()
            return true
        }
        guard.key = 0
        return false
    }
    function delivered() {
        guard.key_in_delivery = 0
    }

    // A prompt went away; when a key press closed it, that key is held.
    function prompt_closed() {
        if (guard.key_in_delivery === 0)
            return
        guard.key = guard.key_in_delivery
        hold()
    }
}
