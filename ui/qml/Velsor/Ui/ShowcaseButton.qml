import QtQuick
import Velsor.Ui

// The welcome showcase's pill button: a rounded face (the selected colour, or a tint under the
// pointer), a centred row of an optional icon slot and an optional label slot (a slot exists
// only while its value is not empty), and a focus ring 7 px outside. A click moves the keyboard
// focus to the button and raises `clicked`; so do Space and Return while it has the focus.
Item {
    id: root

    property string icon: ""
    property string label: ""
    property color foreground: "#161b22"
    property real font_size: 14
    property bool strong: false
    property bool selected: false
    property string accessible_label: label

    readonly property bool hovered: pointer.containsMouse
    readonly property bool focused: keys.focused
    readonly property real slot_spacing: 8
    readonly property real icon_slot_width: 20

    signal clicked

    function activate() {
        clicked()
    }

    implicitHeight: 44

    Rectangle {
        id: face
        objectName: "face"
        anchors.fill: parent
        radius: 8
        color: root.selected ? "#edf3ff" : root.hovered ? "#e7eef9" : "transparent"

        Accessible.role: Accessible.Button
        Accessible.name: root.accessible_label
        Accessible.onPressAction: root.activate()

        Row {
            objectName: "content_row"
            anchors.centerIn: parent
            height: parent.height
            spacing: root.slot_spacing

            Loader {
                objectName: "icon_slot"
                active: root.icon !== ""
                visible: active
                width: active ? root.icon_slot_width : 0
                height: parent.height
                sourceComponent: Item {
                    LineIcon {
                        objectName: "icon"
                        y: (parent.height - 20) / 2
                        width: 20
                        height: 20
                        icon: root.icon
                        color: root.foreground
                    }
                }
            }
            Loader {
                objectName: "label_slot"
                active: root.label !== ""
                visible: active
                height: parent.height
                sourceComponent: BrandText {
                    objectName: "label"
                    height: root.height
                    text: root.label
                    color: root.foreground
                    font_size: root.font_size
                    strong: root.strong
                    vertical_alignment: "center"
                }
            }
        }

        Loader {
            active: root.focused
            sourceComponent: FocusRing {
                objectName: "focus_ring"
                target: face
                x: -7
                y: -7
                width: face.width + 14
                height: face.height + 14
                radius: 12
                border.color: "#2f6feb"
            }
        }

        MouseArea {
            id: pointer
            anchors.fill: parent
            hoverEnabled: true
            onClicked: {
                keys.forceActiveFocus(Qt.MouseFocusReason)
                root.activate()
            }
        }

        ActivationKeys {
            id: keys
            height: parent.height
            onActivated: root.activate()
        }
    }
}
