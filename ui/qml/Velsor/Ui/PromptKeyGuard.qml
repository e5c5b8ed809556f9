import QtQuick

// The keys that answered a prompt. A prompt closed by a key press (Space or Return on one of
// its buttons) leaves the keyboard on the page beneath, often on a text field; the same
// key pressed again right after (a person pressing again while the prompt closes) or still held
// down belongs to the answer and reaches nothing there. The hold lasts the platform's
// double-click interval from the answer, and from each press it takes; another key ends it at
// once, so a person who goes on to do something else is never ignored. Escape, which the
// window's key handler takes before this guard, closes one overlay a press. UI thread.
QtObject {
    id: guard

    // The key that closed the prompt; 0 while nothing is held.
    property int key: 0
    // Date.now() until which a press of `key` is taken as part of the answer.
    property double until: 0
    // The key press the window is delivering now (0 between presses): the key a prompt that
    // closes meanwhile was answered by.
    property int key_in_delivery: 0
    // The last key press the window let through when it was a Space or Return (0 when the
    // last was another key): a layer that an answer closes later, once a job the press began
    // has finished (signing out), was closed by that press.
    property int last_activation: 0

    function hold() {
        guard.until = Date.now() + Qt.styleHints.mouseDoubleClickInterval
    }

    // The window's capture phase, before any control sees the press. Whether the press is
    // taken.
    function absorbs(event) {
        guard.key_in_delivery = event.key
        Qt.callLater(guard.delivered)
        if (guard.key !== 0 && event.key === guard.key
                && (event.isAutoRepeat || Date.now() <= guard.until)) {
            hold()
            return true
        }
        guard.key = 0
        guard.last_activation = is_activation(event.key) ? event.key : 0
        return false
    }
    function is_activation(key) {
        return key === Qt.Key_Space || key === Qt.Key_Return || key === Qt.Key_Enter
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

    // The sign-in page came up in place of the window: the key it came under is held as a
    // prompt's is, and so is the Space or Return that was the last key pressed, whose job
    // brought it since (Sign out, once the account has signed out). However long that job
    // took, a press of the same key that was waiting meanwhile belongs to it; the hold still
    // lasts only the double-click interval from the page coming up.
    function page_replaced() {
        if (guard.key_in_delivery !== 0) {
            prompt_closed()
            return
        }
        if (guard.last_activation === 0)
            return
        guard.key = guard.last_activation
        hold()
    }
}
