import QtQuick
import Velsor.Native

// Five tiny bars of the input level, 23 × 14: green and growing with `level` while `active`,
// short and faint while idle. Heights and colours ease to each new value. Assistive tools read
// the level as `value`, 0 to 100.
// The heights ease in `ease_steps` equal steps rather than at every frame: the level changes a
// few times a second, and each change then costs the window two frames instead of one frame per
// display refresh for the whole ease. Two steps 45 ms apart are as many as a window drawing
// about 22 frames a second while translating can show within the 90 ms of the ease.
Item {
    id: meter

    property bool active: false
    // Nominally 0 to 1; anything outside is clamped.
    property real level: 0

    readonly property int value: active ? Math.round(clamped_level * 10) * 10 : 0
    readonly property int minimumValue: 0
    readonly property int maximumValue: 100
    readonly property real clamped_level: Math.min(Math.max(isNaN(level) ? 0 : level, 0), 1)
    readonly property var base_heights: [6, 10, 8, 10, 6]
    readonly property real rest_height: 4
    readonly property int ease_ms: 90
    readonly property int ease_steps: 2
    // How far the bars stand above their rest height, 0 to 1 of their base heights: the level
    // while active, else 0. The bars draw `drawn_lift`, which reaches each new lift in
    // `ease_steps` steps, at the values a linear ease over `ease_ms` has at each step's end.
    readonly property real lift: active ? clamped_level : 0
    property real drawn_lift: 0
    property real ease_from: 0
    property int steps_taken: ease_steps

    // The tallest bar's travel from rest to full, in pixels.
    readonly property real tallest_travel: Math.max(...base_heights)

    // A new lift that would move no bar by a whole pixel from what is drawn is not drawn (the
    // window draws no frame for it) unless it brings the bars to rest; a later lift is measured
    // from what is drawn, so the bars never stand a pixel or more off the level.
    onLiftChanged: {
        if (!stepper.running && lift > 0 && Math.abs(lift - drawn_lift) * tallest_travel < 1)
            return
        ease_from = drawn_lift
        steps_taken = 0
        stepper.restart()
    }
    Component.onCompleted: drawn_lift = lift

    Timer {
        id: stepper
        interval: meter.ease_ms / meter.ease_steps
        repeat: true
        onTriggered: {
            meter.steps_taken += 1
            meter.drawn_lift = meter.ease_from + (meter.lift - meter.ease_from) * meter.steps_taken
                               / meter.ease_steps
            if (meter.steps_taken >= meter.ease_steps)
                stop()
        }
    }

    width: 23
    height: 14

    // A screen reader reads the level as a value from 0 to 100 in steps of 10 (fewer value
    // events than the bars' own updates). Qt gives a value only to sliders, spin boxes, dials
    // and scroll bars, so the meter is a read-only slider.
    Accessible.role: Accessible.Slider
    Accessible.name: Lang.t("麦克风电平", "Microphone level")
    Accessible.readOnly: true

    Repeater {
        model: meter.base_heights
        delegate: Rectangle {
            required property int index
            required property real modelData
            objectName: "bar_" + index
            x: 5 * index
            y: meter.height - height
            width: 3
            radius: 2
            height: meter.rest_height + meter.drawn_lift * modelData
            color: meter.active ? Theme.success : Theme.border_strong
            Behavior on color {
                ColorAnimation {
                    duration: meter.ease_ms
                    easing.type: Easing.Linear
                }
            }
        }
    }
}
