import QtQuick
import Velsor.Native
import Velsor.Ui

// The link beside the set-up note that opens the meeting set-up example.
ActionButton {
    objectName: "setup_example_link"

    required property RootState root_state

    variant: "link"
    font_size: 12
    text: App.windows_platform ? Lang.t("配置参考", "Configuration reference")
                               : Lang.t("查看配置示例", "View setup example")
    onClicked: root_state.meeting_setup_example_open = true
}
