import QtQuick
import QtTest
import Velsor.Ui

// The guard that keeps a key that answered a prompt, or began the job that brought a new page,
// from pressing what comes up next, on presses whose timestamps say when they were made: on a
// busy machine a press made at once is delivered long after, and a press made later is a
// person's new one however soon it is delivered.
TestCase {
    id: test
    name: "PromptKeyGuard"

    Component {
        id: guard_component
        PromptKeyGuard {}
    }

    readonly property int interval: Qt.styleHints.mouseDoubleClickInterval

    function press(key, stamp) {
        return { key: key, timestamp: stamp, isAutoRepeat: false }
    }

    // How the first press ends its layer: it closes a prompt while it is delivered, or it
    // begins a job after which the sign-in page replaces the window.
    function answer(guard, first, how) {
        verify(!guard.absorbs(first), "the first press reaches its control")
        if (how === "prompt")
            guard.prompt_closed()
        else
            guard.page_replaced()
    }

    function test_a_press_is_held_by_when_it_was_made_data() {
        const later = 1000 + Qt.styleHints.mouseDoubleClickInterval + 200
        return [
            // Pressed at once, delivered once the delivery hold has long ended.
            { tag: "sign-out, pressed at once, delivered late", how: "page", key: Qt.Key_Space,
              first: 1000, second: 1080, delay: true, held: true },
            { tag: "prompt, pressed at once, delivered late", how: "prompt", key: Qt.Key_Return,
              first: 1000, second: 1080, delay: true, held: true },
            // Pressed well after the first: a person's new press.
            { tag: "sign-out, pressed later", how: "page", key: Qt.Key_Space,
              first: 1000, second: later, delay: true, held: false },
            { tag: "prompt, pressed later", how: "prompt", key: Qt.Key_Return,
              first: 1000, second: later, delay: true, held: false },
            // Without timestamps only the delivery hold counts.
            { tag: "no timestamps, delivered at once", how: "page", key: Qt.Key_Space,
              first: 0, second: 0, delay: false, held: true },
            { tag: "no timestamps, delivered late", how: "page", key: Qt.Key_Space,
              first: 0, second: 0, delay: true, held: false },
        ]
    }
    function test_a_press_is_held_by_when_it_was_made(data) {
        const guard = createTemporaryObject(guard_component, test)
        answer(guard, press(data.key, data.first), data.how)
        if (data.delay)
            wait(interval + 150)
        compare(guard.absorbs(press(data.key, data.second)), data.held)
    }

    // Each press taken holds from itself: a third press made at once after the second is held.
    function test_each_press_taken_holds_from_itself() {
        const guard = createTemporaryObject(guard_component, test)
        answer(guard, press(Qt.Key_Space, 1000), "page")
        wait(interval + 150)
        verify(guard.absorbs(press(Qt.Key_Space, 1000 + interval - 10)))
        verify(guard.absorbs(press(Qt.Key_Space, 1000 + 2 * interval - 20)))
    }

    // The wall clock set between the answer and the next press (a time sync) moves nothing: the
    // same key at once is held, and after the interval it is a person's new press.
    function test_the_wall_clock_never_decides_the_hold_data() {
        return [
            { tag: "an hour forward at once", move: 3600 * 1000, pause: false, held: true },
            { tag: "an hour back at once", move: -3600 * 1000, pause: false, held: true },
            { tag: "standing still, after the interval", move: 0, pause: true, held: false },
        ]
    }
    function test_the_wall_clock_never_decides_the_hold(data) {
        const guard = createTemporaryObject(guard_component, test)
        const platform_interval = interval
        // Room for a busy machine's steps between two presses at once; the pause outlasts it.
        TestHooks.set_double_click_interval(data.pause ? 300 : 2000)
        TestHooks.pin_wall_clock()
        try {
            answer(guard, press(Qt.Key_Return, 0), "prompt")
            TestHooks.move_wall_clock(data.move)
            if (data.pause)
                wait(500)
            compare(guard.absorbs(press(Qt.Key_Return, 0)), data.held)
        } finally {
            TestHooks.restore_wall_clock()
            TestHooks.set_double_click_interval(platform_interval)
        }
    }

    // A hold recorded as begun ahead of the window's clock was never one it measured: the same
    // key is a person's new press, not held until the clock catches up.
    function test_a_hold_set_before_the_clock_went_back_is_over_data() {
        return [
            { tag: "an hour back", back: 3600 * 1000, held: false },
            { tag: "a minute back", back: 60 * 1000, held: false },
            { tag: "no change", back: 0, held: true },
        ]
    }
    function test_a_hold_set_before_the_clock_went_back_is_over(data) {
        const guard = createTemporaryObject(guard_component, test)
        answer(guard, press(Qt.Key_Return, 0), "prompt")
        guard.held_at += data.back
        compare(guard.absorbs(press(Qt.Key_Return, 0)), data.held)
    }

    // Another key ends the hold at once, whenever the first key was pressed.
    function test_another_key_ends_the_hold() {
        const guard = createTemporaryObject(guard_component, test)
        answer(guard, press(Qt.Key_Space, 1000), "page")
        verify(!guard.absorbs(press(Qt.Key_A, 1020)))
        verify(!guard.absorbs(press(Qt.Key_Space, 1040)))
    }

    // A layer that a key closed holds that key only when it was Space or Return, which the
    // control the keyboard goes back to would take: a Tab that left a list, or an arrow, is
    // the person's own next move.
    function test_a_layer_closed_holds_only_an_activation_key_data() {
        return [
            { tag: "Space", key: Qt.Key_Space, held: true },
            { tag: "Return", key: Qt.Key_Return, held: true },
            { tag: "Tab", key: Qt.Key_Tab, held: false },
            { tag: "Down", key: Qt.Key_Down, held: false },
        ]
    }
    function test_a_layer_closed_holds_only_an_activation_key(data) {
        const guard = createTemporaryObject(guard_component, test)
        verify(!guard.absorbs(press(data.key, 1000)), "the closing press reaches its control")
        guard.layer_closed()
        compare(guard.absorbs(press(data.key, 1040)), data.held)
    }
}
