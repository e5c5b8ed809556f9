import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui

// The text label: fixed line spacing from the "Mg" probe, its size constraints and the caret,
// which blinks on the shared animation clock.
Item {
    id: root
    width: 800
    height: 600

TestCase {
    id: test
    name: "TextLabel"
    when: windowShown

    Component {
        id: label_component
        TextLabel {}
    }

    function find(item, name) {
        return findChild(item, name)
    }

    function init() {
        AnimationClock.frozen = true
        AnimationClock.ms = 0
        Theme.dark_mode = false
    }

    function test_line_height_data() {
        return [
            { tag: "default 1.5 × 13", props: { font_size: 13 }, line: 19.5 },
            { tag: "host sets 24", props: { font_size: 13, line_height: 24 }, line: 24 },
            { tag: "host sets 18 for 12 px", props: { font_size: 12, line_height: 18 }, line: 18 },
        ]
    }
    function test_line_height(data) {
        const label = createTemporaryObject(label_component, root, data.props)
        label.text = "one"
        const one = label.implicitHeight
        label.text = "one\ntwo\nthree"
        // Each added line adds exactly one line height, whatever the font's own metrics.
        fuzzyCompare(label.implicitHeight - one, 2 * data.line, 0.01)
    }

    function test_empty_text_still_measures_the_probe() {
        const label = createTemporaryObject(label_component, root, { font_size: 14 })
        const probe = find(label, "probe")
        verify(probe.implicitWidth > 0)
        compare(label.implicitWidth, probe.implicitWidth)
        compare(label.implicitHeight, Math.max(find(label, "text").implicitHeight, probe.implicitHeight))
    }

    function test_caret_exists_only_while_asked() {
        const label = createTemporaryObject(label_component, root, { font_size: 13, text: "abc" })
        compare(find(label, "caret"), null)
        label.show_caret = true
        verify(find(label, "caret") !== null)
        label.show_caret = false
        tryVerify(() => find(label, "caret") === null)
    }

    function test_caret_stands_after_the_preferred_width() {
        const label = createTemporaryObject(label_component, root, {
            font_size: 13, width: 400, height: 30, show_caret: true, horizontal_alignment: "center"
        })
        const caret = find(label, "caret")
        // Empty text: after "Mg", not at 3.
        compare(caret.x, find(label, "probe").implicitWidth + 3)
        label.text = "a longer caption"
        compare(caret.x, find(label, "text").implicitWidth + 3)
        compare(caret.y, (30 - 13) * 0.5 + 2)
        compare(caret.width, 2)
        compare(caret.height, 13)
    }

    function test_caret_blinks_with_the_clock_data() {
        return [
            { tag: "0", ms: 0, opacity: 1 },
            { tag: "499", ms: 499, opacity: 1 },
            { tag: "500", ms: 500, opacity: 0 },
            { tag: "999", ms: 999, opacity: 0 },
            { tag: "1000", ms: 1000, opacity: 1 },
            { tag: "12345", ms: 12345, opacity: 1 },
        ]
    }
    function test_caret_blinks_with_the_clock(data) {
        const first = createTemporaryObject(label_component, root, { font_size: 13, show_caret: true })
        AnimationClock.ms = data.ms
        const second = createTemporaryObject(label_component, root, { font_size: 13, show_caret: true })
        // A caret shown later blinks in the same phase as every other.
        compare(find(first, "caret").opacity, data.opacity)
        compare(find(second, "caret").opacity, data.opacity)
    }

    Component {
        id: spinner_component
        Spinner {}
    }

    // A caret alone steps the clock by half a second, so the window draws twice a second for it,
    // not every frame; a spinner beside it needs every frame. The caret blinks either way.
    function test_the_clock_follows_what_lives_data() {
        return [
            { tag: "a caret alone", spinner: false, every_frame: false },
            { tag: "a caret and a spinner", spinner: true, every_frame: true },
        ]
    }
    function test_the_clock_follows_what_lives(data) {
        AnimationClock.frozen = false
        const label = createTemporaryObject(label_component, root, { font_size: 13, show_caret: true })
        if (data.spinner)
            createTemporaryObject(spinner_component, root)
        compare(AnimationClock.driver.running, data.every_frame)
        compare(AnimationClock.stepper.running, !data.every_frame)
        const caret = find(label, "caret")
        const shown = caret.opacity
        tryVerify(() => caret.opacity !== shown, 5000)
        label.show_caret = false
        tryCompare(AnimationClock, "blink_users", 0)
        compare(AnimationClock.stepper.running, false)
    }

    // While a session's clock runs, each of its new seconds takes the carets' step that falls
    // due with it, so that the two draw one frame; a step just taken is not taken twice.
    function test_caret_steps_with_the_session_seconds_data() {
        return [
            { tag: "half a second after a step", since: 500, steps: 1 },
            { tag: "a third of a second after a step", since: 300, steps: 1 },
            { tag: "just after a step", since: 10, steps: 0 },
        ]
    }
    function test_caret_steps_with_the_session_seconds(data) {
        AnimationClock.frozen = false
        createTemporaryObject(label_component, root, { font_size: 13, show_caret: true })
        AnimationClock.last_step_at = WindowClock.now() - data.since
        AnimationClock.follow_beat()
        compare(AnimationClock.ms, data.steps * AnimationClock.blink_step_ms)
        compare(AnimationClock.stepper.interval, AnimationClock.blink_step_ms)
    }

    // The wall clock set between a step and the beat just after it (a time sync) moves
    // nothing: the step just taken is not taken again.
    function test_the_wall_clock_never_decides_a_caret_step_data() {
        return [
            { tag: "an hour forward", move: 3600 * 1000 },
            { tag: "an hour back", move: -3600 * 1000 },
        ]
    }
    function test_the_wall_clock_never_decides_a_caret_step(data) {
        AnimationClock.frozen = false
        createTemporaryObject(label_component, root, { font_size: 13, show_caret: true })
        TestHooks.pin_wall_clock()
        try {
            AnimationClock.step_blink()
            TestHooks.move_wall_clock(data.move)
            AnimationClock.follow_beat()
        } finally {
            TestHooks.restore_wall_clock()
        }
        compare(AnimationClock.ms, AnimationClock.blink_step_ms)
    }

    // After a beat the carets step once by themselves, half a second on, and then leave the
    // next step to the next beat, waiting a little longer for it.
    function test_the_step_after_a_beat_waits_for_the_next() {
        AnimationClock.frozen = false
        createTemporaryObject(label_component, root, { font_size: 13, show_caret: true })
        AnimationClock.last_step_at = WindowClock.now() - AnimationClock.blink_step_ms
        AnimationClock.follow_beat()
        const step = AnimationClock.blink_step_ms
        compare(AnimationClock.ms, step)
        tryCompare(AnimationClock, "ms", 2 * step, 5000)
        compare(AnimationClock.stepper.interval, step + AnimationClock.beat_grace_ms)
        AnimationClock.last_step_at = WindowClock.now() - step
        AnimationClock.follow_beat()
        compare(AnimationClock.ms, 3 * step)
        compare(AnimationClock.stepper.interval, step)
        // No beat comes: the carets go on stepping by themselves.
        tryCompare(AnimationClock, "ms", 5 * step, 5000)
        compare(AnimationClock.stepper.interval, step)
    }

    function test_a_beat_moves_no_frozen_caret() {
        createTemporaryObject(label_component, root, { font_size: 13, show_caret: true })
        AnimationClock.last_step_at = 0
        AnimationClock.follow_beat()
        compare(AnimationClock.ms, 0)
    }

    function test_caret_colour_follows_the_theme() {
        const label = createTemporaryObject(label_component, root, { font_size: 13, show_caret: true })
        const bar = find(label, "caret").children[0]
        compare(bar.color, Qt.color("#6b6b6b"))
        Theme.dark_mode = true
        compare(bar.color, Qt.color("#a1a1a1"))
    }
}
}
