import QtQuick
import Velsor.Native

// One entry of a navigation list: an icon chosen by key, a one-line label, a stronger
// background while `active` and a lighter one under the pointer. Raises `clicked` on a click,
// on Space or Return while it holds the keyboard focus, and on the assistive default action.
Rectangle {
    id: root

    property string icon: ""
    property string label: ""
    property bool active: false
    // A page or tab entry, exposed as a page tab selected while `active`; an entry that opens
    // something else (the settings window) is a button.
    property bool page_tab: true
    readonly property bool focus_visible: keys.focused
    // The element that holds the keyboard while the entry has it.
    readonly property Item keys_item: keys

    signal clicked

    // Gives the entry the keyboard focus (and its ring), as Tab does.
    function take_focus() {
        keys.forceActiveFocus(Qt.TabFocusReason)
    }

    readonly property var shapes: ({
        "contact": "M 5 4 L 19 4 A 2 2 0 0 1 21 6 L 21 15 A 2 2 0 0 1 19 17 L 10 17 L 4 21 L 4 17 "
                   + "A 2 2 0 0 1 3 15 L 3 6 A 2 2 0 0 1 5 4 Z M 7 9 L 17 9 M 7 13 L 14 13",
        "wave": "M 4 10 L 4 14 M 8 7 L 8 17 M 12 4 L 12 20 M 16 8 L 16 16 M 20 10 L 20 14",
        "clock": "M 12 3 A 9 9 0 1 1 12 21 A 9 9 0 1 1 12 3 M 12 7 L 12 12 L 15 14",
        "settings": "M 4 6 L 14 6 M 18 6 L 20 6 M 4 12 L 8 12 M 12 12 L 20 12 M 4 18 L 16 18 "
                    + "M 16 4 A 2 2 0 1 0 16 8 A 2 2 0 1 0 16 4 M 10 10 A 2 2 0 1 0 10 14 "
                    + "A 2 2 0 1 0 10 10 M 18 16 A 2 2 0 1 0 18 20 A 2 2 0 1 0 18 16",
        "globe": "M 12 3 A 9 9 0 1 1 12 21 A 9 9 0 1 1 12 3 M 3 12 L 21 12 M 12 3 A 14 14 0 0 1 12 21 "
                 + "M 12 3 A 14 14 0 0 0 12 21",
        "headphones": "M 3 18 L 3 12 A 9 9 0 0 1 21 12 L 21 18 M 21 19 A 2 2 0 0 1 19 21 L 18 21 "
                      + "L 18 15 L 21 15 Z M 3 19 A 2 2 0 0 0 5 21 L 6 21 L 6 15 L 3 15 Z",
        "monitor": "M 5 4 L 19 4 A 2 2 0 0 1 21 6 L 21 14 A 2 2 0 0 1 19 16 L 5 16 A 2 2 0 0 1 3 14 "
                   + "L 3 6 A 2 2 0 0 1 5 4 Z M 8 20 L 16 20 M 12 16 L 12 20",
        "user": "M 12 3 A 4 4 0 1 0 12 11 A 4 4 0 1 0 12 3 M 4 21 L 4 19 A 8 8 0 0 1 20 19 L 20 21",
        "receipt": "M 5 3 L 19 3 L 19 21 L 16 19 L 13 21 L 10 19 L 7 21 L 5 19 Z M 8 8 L 16 8 "
                   + "M 8 12 L 16 12 M 8 16 L 13 16"
    })
    readonly property string shape: Object.prototype.hasOwnProperty.call(shapes, icon) ? shapes[icon] : ""
    // Any non-empty key keeps the icon's slot, known or not.
    readonly property real label_x: icon === "" ? 10 : 38

    implicitHeight: 36
    radius: 8
    color: active ? Theme.pressed_overlay : pointer.containsMouse ? Theme.hover_overlay : "transparent"

    FittedPath {
        objectName: "icon"
        x: 10
        y: (root.height - 18) / 2
        width: 18
        height: 18
        visible: root.shape !== ""
        path: root.shape
        color: Theme.text
    }

    Loader {
        active: root.focus_visible
        sourceComponent: FocusRing {
            objectName: "focus_ring"
            target: root
            inner: true
        }
    }

    Text {
        objectName: "label"
        x: root.label_x
        width: root.width - root.label_x - 10
        height: root.height
        text: root.label
        font.pixelSize: Theme.text_size_sm
        font.weight: root.active ? Font.Medium : Font.Normal
        font.family: App.ui_font_family
        color: Theme.text
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.clicked()
    }

    ActivationKeys {
        id: keys
        Accessible.role: root.page_tab ? Accessible.PageTab : Accessible.Button
        Accessible.name: root.label
        Accessible.selectable: root.page_tab
        Accessible.selected: root.page_tab && root.active
        Accessible.onPressAction: root.clicked()
        onActivated: root.clicked()
    }
}
