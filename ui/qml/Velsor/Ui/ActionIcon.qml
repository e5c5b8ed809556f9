import QtQuick
import Velsor.Native

// One of nine line icons, chosen by `icon` (exact key; anything else draws nothing and keeps
// the box). The host usually binds `color`.
Item {
    id: root

    property string icon: ""
    property color color: Theme.text

    // Keys, paths and paints of the drawable shapes.
    readonly property var shapes: ({
        "search": { path: "M 11 4 A 7 7 0 1 1 11 18 A 7 7 0 1 1 11 4 M 20 20 L 16.5 16.5" },
        "download": { path: "M 12 4 L 12 15 M 7 10 L 12 15 L 17 10 M 5 20 L 19 20" },
        "wave": { path: "M 4 10 L 4 14 M 8 7 L 8 17 M 12 4 L 12 20 M 16 8 L 16 16 M 20 10 L 20 14" },
        "trash": { path: "M 4 7 L 20 7 M 10 11 L 10 17 M 14 11 L 14 17 M 6 7 L 7 20 L 17 20 L 18 7 "
                         + "M 9 7 L 9 4 L 15 4 L 15 7" },
        "close": { path: "M 6 6 L 18 18 M 18 6 L 6 18" },
        "copy": { path: "M 11 9 L 18 9 A 2 2 0 0 1 20 11 L 20 18 A 2 2 0 0 1 18 20 L 11 20 "
                        + "A 2 2 0 0 1 9 18 L 9 11 A 2 2 0 0 1 11 9 Z M 5 15 L 5 5 A 2 2 0 0 1 7 3 L 17 3" },
        "refresh": { path: "M 20 11 A 8 8 0 0 0 5.1 8 M 4 5 L 4 9 L 8 9 M 4 13 A 8 8 0 0 0 18.9 16 "
                           + "M 20 19 L 20 15 L 16 15" },
        "play": { path: "M 8 5 L 8 19 L 19 12 Z", filled: true },
        "stop": { path: "M 9 7 L 15 7 A 2 2 0 0 1 17 9 L 17 15 A 2 2 0 0 1 15 17 L 9 17 "
                        + "A 2 2 0 0 1 7 15 L 7 9 A 2 2 0 0 1 9 7 Z", filled: true }
    })
    // Own keys only: a name such as "constructor" is not a shape.
    readonly property var shape: Object.prototype.hasOwnProperty.call(shapes, icon) ? shapes[icon] : null

    implicitWidth: 18
    implicitHeight: 18

    FittedPath {
        objectName: "shape"
        anchors.fill: parent
        visible: root.shape !== null
        path: root.shape ? root.shape.path : ""
        filled: root.shape ? root.shape.filled === true : false
        color: root.color
    }
}
