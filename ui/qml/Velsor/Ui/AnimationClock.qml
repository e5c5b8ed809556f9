pragma Singleton
import QtQuick

// The window's animation clock: one millisecond counter that every caret and spinner reads, so
// that all of them move in the same phase. It advances only while something animated exists
// (each user registers itself while it lives) and stands still while `frozen` is set, which
// tests and pictures use to pin `ms` to a value of their choosing.
// A spinner turns smoothly, so while one lives the clock ticks every frame. A caret only shows
// or hides every half second: while carets alone live, the clock steps by half a second at a
// time, so a pending caption does not make the window draw every frame.
QtObject {
    id: clock

    property real ms: 0
    property bool frozen: false
    // Number of living spinners; the clock ticks every frame while it is positive.
    property int users: 0
    // Number of living carets; with no spinner, the clock steps every `blink_step_ms`.
    property int blink_users: 0
    readonly property int blink_step_ms: 500

    function acquire() {
        users += 1
    }
    function release() {
        users = Math.max(users - 1, 0)
    }
    function acquire_blink() {
        blink_users += 1
    }
    function release_blink() {
        blink_users = Math.max(blink_users - 1, 0)
    }

    readonly property FrameAnimation driver: FrameAnimation {
        running: clock.users > 0 && !clock.frozen
        onTriggered: clock.ms += frameTime * 1000
    }
    readonly property Timer stepper: Timer {
        interval: clock.blink_step_ms
        repeat: true
        running: clock.blink_users > 0 && clock.users === 0 && !clock.frozen
        onTriggered: clock.ms += clock.blink_step_ms
    }
}
