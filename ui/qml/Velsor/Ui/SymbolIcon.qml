import QtQuick
import Velsor.Native

// One of ten muted line symbols, chosen by `icon` (exact key; anything else draws nothing and
// keeps the box). Every symbol is an outline.
Item {
    id: root

    property string icon: ""
    property color color: Theme.text_muted

    readonly property var shapes: ({
        "wallet": "M 5 4 L 19 4 L 19 7 M 4 7 L 20 7 L 20 20 L 4 20 Z M 20 11 L 15 11 L 15 16 L 20 16 "
                  + "M 16.5 13.5 L 16.51 13.5",
        "return": "M 20 4 L 20 11 A 3 3 0 0 1 17 14 L 4 14 M 9 9 L 4 14 L 9 19",
        "mic": "M 12 3 C 10.34 3 9 4.34 9 6 L 9 12 C 9 13.66 10.34 15 12 15 C 13.66 15 15 13.66 15 12 "
               + "L 15 6 C 15 4.34 13.66 3 12 3 Z M 5 11 A 7 7 0 0 0 19 11 M 12 18 L 12 21",
        "speaker": "M 11 5 L 6 9 L 3 9 L 3 15 L 6 15 L 11 19 Z M 15.5 8.5 A 5 5 0 0 1 15.5 15.5 "
                   + "M 18.5 5.5 A 9 9 0 0 1 18.5 18.5",
        "key": "M 8 11 A 4 4 0 1 0 8 19 A 4 4 0 1 0 8 11 M 10.8 12.2 L 19 4 M 16 7 L 19 10 M 14 9 L 16 11",
        "card": "M 6 6 L 18 6 A 2 2 0 0 1 20 8 L 20 16 A 2 2 0 0 1 18 18 L 6 18 A 2 2 0 0 1 4 16 L 4 8 "
                + "A 2 2 0 0 1 6 6 Z M 8 10 L 8 14 M 12 10 L 12 14 M 16 10 L 16 14",
        "monitor": "M 3 4 L 21 4 L 21 16 L 3 16 Z M 8 20 L 16 20 M 12 16 L 12 20",
        "user": "M 12 3 A 4 4 0 1 0 12 11 A 4 4 0 1 0 12 3 M 4 21 L 4 19 A 8 8 0 0 1 20 19 L 20 21",
        "shield": "M 12 3 L 5 6 L 5 12 C 5 16.5 8 19.5 12 21 C 16 19.5 19 16.5 19 12 L 19 6 Z",
        "alert": "M 12 3 A 9 9 0 1 0 12 21 A 9 9 0 1 0 12 3 M 12 8 L 12 13 M 12 16.5 L 12 16.51"
    })
    readonly property string shape: Object.prototype.hasOwnProperty.call(shapes, icon) ? shapes[icon] : ""

    implicitWidth: 18
    implicitHeight: 18

    FittedPath {
        objectName: "shape"
        anchors.fill: parent
        visible: root.shape !== ""
        path: root.shape
        color: root.color
    }
}
