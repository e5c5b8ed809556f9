import QtQuick
import Velsor.Native

// The welcome step's list of the set-up steps that follow.
CardBox {
    id: root

    readonly property var steps: [Lang.t("系统权限", "Permissions"), Lang.t("虚拟线缆", "Virtual cables"),
                                  Lang.t("会议软件设置", "Meeting app setup")]

    Repeater {
        model: root.steps
        StepOverviewRow {
            required property string modelData
            width: root.width - 2
            step_name: modelData
            last: index === root.steps.length - 1
        }
    }
}
