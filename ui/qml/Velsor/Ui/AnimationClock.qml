pragma Singleton
import QtQuick
import Velsor.Native

// The window's animation clock: one millisecond counter that every caret and spinner reads, so
// that all of them move in the same phase. It advances only while something animated exists
// (each user registers itself while it lives) and stands still while `frozen` is set, which
// tests and pictures use to pin `ms` to a value of their choosing.
// A spinner turns smoothly, so while one lives the clock ticks every frame. A caret only shows
// or hides every half second: while carets alone live, the clock steps by half a second at a
// time, so a pending caption does not make the window draw every frame. While a session's clock
// runs, the carets' steps follow its seconds (`follow_beat`): a step and a new second that came
// apart would draw a frame each.
QtObject {
    id: clock

    property real ms: 0
    property bool frozen: false
    // Number of living spinners; the clock ticks every frame while it is positive.
    property int users: 0
    // Number of living carets; with no spinner, the clock steps every `blink_step_ms`.
    property int blink_users: 0
    readonly property int blink_step_ms: 500
    // After the step between two beats, the next step waits this much longer than half a second
    // for the beat to take it; a beat that does not come (the session stopped) delays it once.
    readonly property int beat_grace_ms: 40
    // The window's clock (WindowClock) at the last step.
    property real last_step_at: 0
    // The stepper was restarted by a beat and has not stepped since.
    property bool beat_led: false
    // The step between two beats was taken: the next is the beat's.
    property bool awaiting_beat: false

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
    function step_blink() {
        ms += blink_step_ms
        last_step_at = WindowClock.now()
    }
    // A new second of the session's clock is being shown: the carets step with it unless they
    // stepped less than a quarter of a second ago, and take their next steps from it.
    function follow_beat() {
        if (!stepper.running)
            return
        if (WindowClock.now() - last_step_at >= blink_step_ms / 2)
            step_blink()
        // Restarting resets the flags (the stepper stops and starts): they are set after it.
        stepper.restart()
        awaiting_beat = false
        beat_led = true
    }

    readonly property FrameAnimation driver: FrameAnimation {
        running: clock.users > 0 && !clock.frozen
        onTriggered: clock.ms += frameTime * 1000
    }
    readonly property Timer stepper: Timer {
        interval: clock.blink_step_ms + (clock.awaiting_beat ? clock.beat_grace_ms : 0)
        repeat: true
        running: clock.blink_users > 0 && clock.users === 0 && !clock.frozen
        onTriggered: {
            clock.step_blink()
            clock.awaiting_beat = clock.beat_led
            clock.beat_led = false
        }
        onRunningChanged: {
            clock.awaiting_beat = false
            clock.beat_led = false
        }
    }
}
