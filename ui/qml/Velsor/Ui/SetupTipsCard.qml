import QtQuick
import Velsor.Native
import Velsor.Ui

// "Setup tips" at the end of the live panel's title row: opens the configuration guide (the
// window decides whether the guide may show now).
ActionButton {
    objectName: "setup_tips_link"
    variant: "link"
    text: Lang.t("配置说明", "Setup tips")
    onClicked: App.show_configuration_guide()
}
