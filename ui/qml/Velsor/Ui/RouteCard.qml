import QtQuick
import Velsor.Native

// One audio route as three nodes joined by arrows: where the sound comes from, the program
// that translates it, and where the translation goes. The row is as tall as its tallest node.
Item {
    id: root

    property string left_title: ""
    property string left_caption: ""
    property bool left_is_device: false
    property string right_title: ""
    property string right_caption: ""
    property bool right_is_device: false

    readonly property real gap: 36
    readonly property real node_width: Math.max(0, (width - 2 * gap) / 3)

    implicitHeight: Math.max(left_node.implicitHeight, middle_node.implicitHeight, right_node.implicitHeight)

    RouteNodeCard {
        id: left_node
        objectName: "left_node"
        width: root.node_width
        // Each node keeps its own height, centred on the tallest one.
        height: implicitHeight
        y: (root.height - implicitHeight) / 2
        title: root.left_title
        caption: root.left_caption
        is_device: root.left_is_device
    }

    RouteArrow {
        x: root.node_width + 8
        y: (root.height - height) / 2
    }

    RouteNodeCard {
        id: middle_node
        objectName: "middle_node"
        x: root.node_width + root.gap
        width: root.node_width
        height: implicitHeight
        y: (root.height - implicitHeight) / 2
        title: "Velsor"
        caption: Lang.t("翻译", "Translate")
    }

    RouteArrow {
        x: 2 * root.node_width + root.gap + 8
        y: (root.height - height) / 2
    }

    RouteNodeCard {
        id: right_node
        objectName: "right_node"
        x: 2 * (root.node_width + root.gap)
        width: root.node_width
        height: implicitHeight
        y: (root.height - implicitHeight) / 2
        title: root.right_title
        caption: root.right_caption
        is_device: root.right_is_device
    }
}
