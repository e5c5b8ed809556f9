import QtQuick
import Velsor.Native
import Velsor.Ui

// One step of the demo card's legend: its number and its name side by side, both lit (the
// name also in weight 500) while the running demo is at this step.
Row {
    id: row

    // The showcase's language, which its texts are chosen by.
    property bool english: false

    function t(zh, en) {
        return PlatformTexts.literal(zh, en, english)
    }

    required property int index
    property bool playing: true
    property int demo_step: 0

    readonly property bool current: ShowcaseRules.is_legend_row_current(demo_step, playing, index)
    readonly property color ink: current ? "#234e9e" : "#536174"

    objectName: "step_row" + index
    height: 43.2
    spacing: 4

    BrandText {
        objectName: "number"
        height: 43.2
        text: ["01", "02", "03"][Math.min(Math.max(row.index, 0), 2)]
        monospace: true
        font_size: 11
        color: row.ink
        vertical_alignment: "center"
    }
    BrandText {
        objectName: "name"
        height: 43.2
        text: row.index === 0 ? row.t("接收语音", "Receive")
            : row.index === 1 ? row.t("实时翻译", "Translate") : row.t("传达回应", "Respond")
        font_size: 12
        strong: row.current
        color: row.ink
        vertical_alignment: "center"
    }
}
