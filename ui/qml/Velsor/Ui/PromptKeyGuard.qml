import QtQuick
import Velsor.Native

// The keys that answered a prompt. A prompt closed by a key press (Space or Return on one of
// its buttons) leaves the keyboard on the page beneath, often on a text field; the same
// key pressed again right after (a person pressing again while the prompt closes) or still held
// down belongs to the answer and reaches nothing there. The hold lasts the platform's
// double-click interval from the answer, and from each press it takes; another key ends it at
// once, so a person who goes on to do something else is never ignored. Escape, which the
// window's key handler takes before this guard, closes one overlay a press. UI thread.
//
// "Right after" is measured twice: by when a press is delivered, and by when it was pressed
// (the event's timestamp, in the input system's clock). On a busy machine a press made at once
// can be delivered long after the hold has ended by the first measure, once the window has
// finished building what the answer brought; it still belongs to the answer.
QtObject {
    id: guard

    // The key that closed the prompt; 0 while nothing is held.
    property int key: 0
    // When the hold of `key` began, on the window's clock: a press within the double-click
    // interval after it is taken as part of the answer.
    property double held_at: 0
    // The press timestamp up to which a press of `key` is taken as part of the answer (0: the
    // platform gives no timestamps, and only `held_at` holds).
    property double pressed_until: 0
    // The key press the window is delivering now (0 between presses): the key a prompt that
    // closes meanwhile was answered by, and when it was pressed.
    property int key_in_delivery: 0
    property double stamp_in_delivery: 0
    // The last key press the window let through when it was a Space or Return (0 when the
    // last was another key): a layer that an answer closes later, once a job the press began
    // has finished (signing out), was closed by that press, pressed at `activation_stamp`.
    property int last_activation: 0
    property double activation_stamp: 0

    function stamp_of(event) {
        return event.timestamp > 0 ? event.timestamp : 0
    }
    // Holds the key from now and from `stamp`, when that press was made.
    function hold(stamp) {
        guard.held_at = WindowClock.now()
        guard.pressed_until = stamp > 0 ? stamp + Qt.styleHints.mouseDoubleClickInterval : 0
    }
    function within_hold(event) {
        const stamp = guard.stamp_of(event)
        return event.isAutoRepeat || WindowClock.just_now(guard.held_at)
                || (stamp > 0 && stamp <= guard.pressed_until)
    }

    // The window's capture phase, before any control sees the press. Whether the press is
    // taken.
    function absorbs(event) {
        guard.key_in_delivery = event.key
        guard.stamp_in_delivery = guard.stamp_of(event)
        Qt.callLater(guard.delivered)
        if (guard.key !== 0 && event.key === guard.key && guard.within_hold(event)) {
            hold(guard.stamp_of(event))
            return true
        }
        guard.key = 0
        guard.last_activation = is_activation(event.key) ? event.key : 0
        guard.activation_stamp = guard.last_activation !== 0 ? guard.stamp_of(event) : 0
        return false
    }
    function is_activation(key) {
        return key === Qt.Key_Space || key === Qt.Key_Return || key === Qt.Key_Enter
    }
    function delivered() {
        guard.key_in_delivery = 0
        guard.stamp_in_delivery = 0
    }

    // A prompt went away; when a key press closed it, that key is held.
    function prompt_closed() {
        if (guard.key_in_delivery === 0)
            return
        guard.key = guard.key_in_delivery
        hold(guard.stamp_in_delivery)
    }

    // A layer came up (a popup, Settings, a dialog). When Space or Return opened it, the same
    // key again at once (a person pressing again, unsure the first press took, or the display
    // server handing both presses over together) belongs to the opening press: it neither closes
    // the layer again nor chooses the row it opened on. An arrow that opened a list moves in it
    // at once, as it should.
    function popup_opened() {
        if (guard.is_activation(guard.key_in_delivery))
            prompt_closed()
    }

    // A layer went (Settings by its close button, a list by the row it took). When Space or
    // Return closed it, the same key again at once belongs to that press too: the keyboard is
    // back on the control that opened the layer, which the second press would open again.
    function layer_closed() {
        if (guard.is_activation(guard.key_in_delivery))
            prompt_closed()
    }

    // The sign-in page came up in place of the window: the key it came under is held as a
    // prompt's is, and so is the Space or Return that was the last key pressed, whose job
    // brought it since (Sign out, once the account has signed out). However long that job
    // took, a press of the same key that was waiting meanwhile belongs to it: one delivered
    // within the double-click interval of the page coming up, or one pressed within it of the
    // press that began the job.
    function page_replaced() {
        if (guard.key_in_delivery !== 0) {
            prompt_closed()
            return
        }
        if (guard.last_activation === 0)
            return
        guard.key = guard.last_activation
        hold(guard.activation_stamp)
    }
}
