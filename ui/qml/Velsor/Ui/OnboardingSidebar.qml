import QtQuick
import Velsor.Native
import Velsor.Ui

// The first-run guide's left column: the brand row and one row per step, the current one
// marked.
Rectangle {
    id: sidebar

    // The step names and the step shown.
    required property var step_names
    required property int step

    objectName: "onboarding_sidebar"
        color: Theme.sidebar

    Item {
        objectName: "brand_row"
        x: 10
        y: 46
        width: 232
        height: 44

        Image {
            objectName: "brand_logo"
            x: 10
            y: 4
            width: 24
            height: 24
            sourceSize: Qt.size(48, 48)
            source: "image://icon/app_icon"
            smooth: true
            Accessible.role: Accessible.Graphic
        }

        TextLabel {
            objectName: "brand_name"
            x: 44
            y: 4
            height: 24
            text: "Velsor"
            font_size: 15
            font_weight: Font.DemiBold
            vertical_alignment: "center"
        }
    }

    Repeater {
        model: sidebar.step_names
        OnboardingStepRow {
            required property string modelData
            objectName: "step_row_" + index
            x: 10
            y: 90 + 40 * index
            width: 232
            step_name: modelData
            current_step: sidebar.step
        }
    }
}
