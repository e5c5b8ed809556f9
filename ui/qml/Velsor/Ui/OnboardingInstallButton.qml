import QtQuick
import Velsor.Native

// The virtual-device step's install row: one centred button that opens the installer. While an
// installation already runs it is dimmed and does nothing, yet keeps the keyboard that pressed
// it: a disabled button would drop the keyboard on the row, which a screen reader cannot name.
Item {
    id: root

    readonly property bool focused: button.focused

    signal install

    implicitHeight: 55

    TextMetrics {
        id: label_metrics
        font.family: App.ui_font_family
        font.pixelSize: Theme.text_size_sm
        font.weight: Font.Medium
        text: button.text
    }

    ActionButton {
        id: button
        objectName: "install_button"
        readonly property real label_width: Math.ceil(label_metrics.advanceWidth)
        x: (root.width - width) / 2
        y: 16
        width: label_width + 34
        height: 39
        variant: "dark"
        compact: false
        text: Lang.t("安装（需要管理员授权）", "Install (requires admin)")
        available: !App.install_requested
        unavailable_reason: Lang.t("安装中", "Installing")
        fades_when_unavailable: true
        onClicked: root.install()
    }
}
