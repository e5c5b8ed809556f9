import QtQuick
import Velsor.Native

// The row that offers the virtual devices' installation while they are missing: one dark
// button 12 px below the row's top. Each press opens the window's installer prompt.
Item {
    id: row

    readonly property ActionButton button: install_button

    implicitHeight: 42
    height: 42

    ActionButton {
        id: install_button
        objectName: "install_button"
        y: 12
        width: Lang.english ? 182 : 130
        height: 30
        variant: "dark"
        text: Lang.t("安装虚拟声卡", "Install virtual devices")
        onClicked: App.show_install_prompt(true)
    }
}
