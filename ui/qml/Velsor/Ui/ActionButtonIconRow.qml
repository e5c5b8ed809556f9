import QtQuick
import Velsor.Native

// The content of an action button that carries an icon: the icon, then the label when there is
// one, centred as a group in the button. Side paddings apply only while there is a label.
Item {
    id: row

    property string icon: ""
    property string text: ""
    property color color: "transparent"
    property real font_size: 13
    property int font_weight: Font.Medium
    property real side_padding: 12

    readonly property real spacing: 8
    readonly property real icon_cell: 18
    readonly property real padding: text !== "" ? side_padding : 0
    readonly property real label_natural: label_loader.item ? label_loader.item.implicitWidth : 0
    readonly property real group_width: icon_cell + (text !== "" ? spacing + label_natural : 0)
    // What the row asks of its button: paddings, icon, gap and label at their natural sizes.
    readonly property real preferred_width: group_width + 2 * padding
    readonly property real group_x: padding + Math.max(width - 2 * padding - group_width, 0) / 2

    implicitWidth: preferred_width

    Item {
        objectName: "icon_cell"
        x: row.group_x
        width: row.icon_cell
        height: row.height
        ActionIcon {
            y: (row.height - 18) / 2
            icon: row.icon
            color: row.color
        }
    }

    Loader {
        id: label_loader
        active: row.text !== ""
        x: row.group_x + row.icon_cell + row.spacing
        sourceComponent: Text {
            objectName: "label"
            // A button narrower than its content gives the label what is left.
            width: Math.max(Math.min(implicitWidth, row.width - row.padding - label_loader.x), 0)
            height: row.height
            text: row.text
            font.pixelSize: row.font_size
            font.weight: row.font_weight
            font.family: App.ui_font_family
            color: row.color
            verticalAlignment: Text.AlignVCenter
            horizontalAlignment: Text.AlignLeft
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
