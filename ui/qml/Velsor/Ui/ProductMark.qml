import QtQuick
import Velsor.Native

// The sidebar's first row: the program's logo and its name side by side, with 16 px free
// below them.
Item {
    id: root

    readonly property real bottom_gap: 16
    readonly property real logo_size: 24
    readonly property real left_padding: 10
    readonly property real gap: 10

    implicitHeight: Math.max(logo_size, name.implicitHeight) + bottom_gap

    Image {
        objectName: "logo"
        x: root.left_padding
        width: root.logo_size
        height: root.logo_size
        sourceSize: Qt.size(2 * root.logo_size, 2 * root.logo_size)
        source: "image://icon/app_icon"
        smooth: true
    }

    Text {
        id: name
        objectName: "product_name"
        x: root.left_padding + root.logo_size + root.gap
        width: Math.max(0, root.width - x)
        height: root.height - root.bottom_gap
        text: "Velsor"
        font.pixelSize: Theme.text_size_md
        font.weight: 600
        font.family: App.ui_font_family
        color: Theme.text
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: "Velsor"
    }
}
