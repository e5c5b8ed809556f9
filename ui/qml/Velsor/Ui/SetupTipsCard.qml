import QtQuick
import Velsor.Native
import Velsor.Ui

// "Setup tips" at the end of the live panel's title row: opens the configuration guide (the
// window decides whether the guide may show now), whose card then takes the keyboard.
ActionButton {
    objectName: "setup_tips_link"

    required property RootState root_state

    variant: "link"
    text: Lang.t("配置说明", "Setup tips")
    onClicked: {
        root_state.guide_takes_keyboard = true
        App.show_configuration_guide()
    }
}
