import QtQuick
import Velsor.Native
import Velsor.Ui

// One side of the demo conversation: the speaker line, a twelve-bar waveform that moves while
// this side speaks (and shrinks and fades while it is silent), and the translation direction
// between two thin rules. Draws no background and takes no input.
Item {
    id: panel

    property string label: ""
    property bool active: false
    property bool partner_side: false
    property int step: 0

    readonly property var base_heights: partner_side ? [8, 20, 12, 28, 36, 24, 40, 32, 16, 24, 12, 8]
                                                     : [8, 16, 24, 16, 32, 40, 28, 36, 20, 28, 16, 8]
    readonly property real band_height: 48
    readonly property real bar_pitch: 7
    readonly property real bars_width: 80
    readonly property real tag_gap: 68
    readonly property int eased_ms: 280
    readonly property var eased_curve: [0, 0, 0.58, 1, 1, 1]

    // Each bar's share of its base height for this step, and where the bars ease from and to: one
    // animation moves every bar of the panel, each from where it stood when the step changed.
    readonly property var step_factors: panel.base_heights.map(
        (height, index) => ShowcaseRules.factor_of_bar(panel.active, panel.step, index))
    // Set once the panel is complete, and by each change of step after.
    property var from_factors: undefined
    property var to_factors: undefined
    property real eased: 1
    property real bar_opacity: active ? 1 : 0.35

    function factor_now(index) {
        if (!to_factors)
            return step_factors[index]
        return from_factors[index] + (to_factors[index] - from_factors[index]) * eased
    }
    // Invariant: from here on the bars ease from what they showed to `step_factors`, or stand
    // there at once while the animation clock is frozen.
    function ease_to_step() {
        if (!to_factors)
            return
        from_factors = AnimationClock.frozen ? step_factors.slice()
                                             : base_heights.map((height, index) => factor_now(index))
        to_factors = step_factors.slice()
        easing.stop()
        eased = AnimationClock.frozen ? 1 : 0
        if (!AnimationClock.frozen)
            easing.start()
    }

    implicitHeight: 99.4
    height: 99.4

    onStep_factorsChanged: ease_to_step()
    Component.onCompleted: {
        from_factors = step_factors.slice()
        to_factors = from_factors
    }

    NumberAnimation {
        id: easing
        target: panel
        property: "eased"
        from: 0
        to: 1
        duration: panel.eased_ms
        easing.type: Easing.BezierSpline
        easing.bezierCurve: panel.eased_curve
    }
    // Pictures and tests that freeze the animation clock see the bars settled.
    Behavior on bar_opacity {
        enabled: !AnimationClock.frozen
        NumberAnimation {
            duration: panel.eased_ms
            easing.type: Easing.BezierSpline
            easing.bezierCurve: panel.eased_curve
        }
    }

    BrandText {
        objectName: "speaker_line"
        width: panel.width
        height: 22.4
        text: panel.label
        font_size: 14
        horizontal_alignment: "center"
    }

    Item {
        objectName: "waveform"
        y: 30.4
        width: panel.width
        height: panel.band_height

        Repeater {
            objectName: "bars"
            model: panel.base_heights
            delegate: Rectangle {
                required property int index
                required property real modelData
                objectName: "bar" + index
                x: (panel.width - panel.bars_width) / 2 + panel.bar_pitch * index
                y: (panel.band_height - height) / 2
                width: 3
                radius: 2
                color: "#2f6feb"
                height: modelData * panel.factor_now(index)
                opacity: panel.bar_opacity
            }
        }
    }

    DividerLine {
        objectName: "left_rule"
        y: 92.9
        width: (panel.width - panel.tag_gap) / 2
        color: "#c7d8f6"
    }
    BrandText {
        objectName: "direction_tag"
        y: 86.4
        width: panel.width
        height: 13
        text: panel.partner_side ? "EN → ZH" : "ZH → EN"
        monospace: true
        font_size: 11
        color: "#536174"
        horizontal_alignment: "center"
    }
    DividerLine {
        objectName: "right_rule"
        x: (panel.width + panel.tag_gap) / 2
        y: 92.9
        width: (panel.width - panel.tag_gap) / 2
        color: "#c7d8f6"
    }
}
