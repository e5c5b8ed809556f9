pragma Singleton
import QtQuick

// The window's animation clock: one millisecond counter that every caret and spinner reads, so
// that all of them move in the same phase. It advances only while something animated exists
// (each user registers itself while it lives) and stands still while `frozen` is set, which
// tests and pictures use to pin `ms` to a value of their choosing.
QtObject {
    id: clock

    property real ms: 0
    property bool frozen: false
    // Number of living carets and spinners; the clock ticks every frame while it is positive.
    property int users: 0

    function acquire() {
        users += 1
    }
    function release() {
        users = Math.max(users - 1, 0)
    }

    readonly property FrameAnimation driver: FrameAnimation {
        running: clock.users > 0 && !clock.frozen
        onTriggered: clock.ms += frameTime * 1000
    }
}
