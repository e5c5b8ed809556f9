import QtQuick
import Velsor.Native

// The small square button of the sidebar's bottom row: a 40 × 36 face that shows either a
// short text or, while `icon` names one, a stroked icon. Raises `clicked` on a click, on Space
// or Return while it holds the keyboard focus, and on the assistive default action; a button
// that toggles takes a second press that comes within the double-click interval as part of the
// first (`single_press`).
Rectangle {
    id: root

    property string icon: ""
    property string text: ""
    property string accessible_label: text
    // The button toggles (the interface language, the theme): the first press switches and the
    // button then offers the way back, so a second press made at once by a person unsure the
    // first took would end where they started, with nothing said. The window's press guard
    // decides whether a press is that second one.
    property bool single_press: false
    readonly property bool focus_visible: keys.focused

    readonly property var shapes: ({
        "sun": "M 12 8 A 4 4 0 1 1 12 16 A 4 4 0 1 1 12 8 M 12 4 L 12 2 M 12 20 L 12 22 "
               + "M 4 12 L 2 12 M 20 12 L 22 12 M 6.343 6.343 L 4.929 4.929 "
               + "M 17.657 17.657 L 19.071 19.071 M 6.343 17.657 L 4.929 19.071 "
               + "M 17.657 6.343 L 19.071 4.929",
        "moon": "M 20 14.5 C 16.5 16 12.3 15.2 10 12.4 C 7.9 9.9 7.6 6.5 9.3 3.8 "
                + "C 5.4 4.8 2.9 8.6 3.6 12.6 C 4.3 16.9 8.4 20.2 12.9 19.9 "
                + "C 16.1 19.6 18.8 17.5 20 14.5 Z"
    })
    readonly property string shape: Object.prototype.hasOwnProperty.call(shapes, icon) ? shapes[icon] : ""

    signal clicked

    function activate() {
        if (single_press) {
            if (App.single_press_absorbs(root))
                return
            App.single_press_acts(root)
        }
        clicked()
    }

    width: 40
    height: 36
    implicitWidth: 40
    implicitHeight: 36
    radius: 8
    color: pointer.pressed ? Theme.pressed_overlay : pointer.containsMouse ? Theme.hover_overlay
                                                                           : "transparent"

    Loader {
        active: root.focus_visible
        sourceComponent: FocusRing {
            objectName: "focus_ring"
            target: root
        }
    }

    Text {
        objectName: "label"
        visible: root.icon === ""
        width: 40
        y: (root.height - height) / 2
        text: root.text
        font.pixelSize: Theme.text_size_sm
        font.weight: Font.Medium
        font.family: App.ui_font_family
        color: Theme.text
        horizontalAlignment: Text.AlignHCenter
    }

    FittedPath {
        objectName: "icon"
        visible: root.icon !== ""
        x: 11
        y: 9
        width: 18
        height: 18
        stroke_width: 1.7
        path: root.shape
        color: Theme.text
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.activate()
    }

    ActivationKeys {
        id: keys
        Accessible.role: Accessible.Button
        Accessible.name: root.accessible_label
        Accessible.onPressAction: root.activate()
        onActivated: root.activate()
    }
}
