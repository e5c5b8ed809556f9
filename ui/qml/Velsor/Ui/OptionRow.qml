import QtQuick
import Velsor.Native

// The two-choice switch: a rounded track holding two pills side by side, the selected one
// raised. The row never moves its own selection: a click, or Space or Return on a focused
// pill, raises `option_chosen` (false for the first pill, true for the second), also for the
// pill already selected, and the host decides and binds `second_selected` back.
Item {
    id: row

    property string first_label: ""
    property string second_label: ""
    property bool second_selected: false

    readonly property real first_width: first_probe.implicitWidth + 24
    readonly property real second_width: second_probe.implicitWidth + 24
    readonly property real natural_width: first_width + second_width + 8

    signal option_chosen(bool second)

    implicitWidth: natural_width
    implicitHeight: 36
    width: implicitWidth
    height: implicitHeight

    Rectangle {
        objectName: "track"
        anchors.fill: parent
        radius: 10
        color: Theme.hover_overlay
    }

    Text {
        id: first_probe
        visible: false
        text: row.first_label
        font.pixelSize: 13
        font.weight: Font.Medium
        font.family: App.ui_font_family
    }
    Text {
        id: second_probe
        visible: false
        text: row.second_label
        font.pixelSize: 13
        font.weight: Font.Medium
        font.family: App.ui_font_family
    }

    Repeater {
        model: 2
        delegate: Rectangle {
            id: pill

            required property int index
            readonly property bool second: index === 1
            readonly property bool selected: second === row.second_selected
            readonly property string label: second ? row.second_label : row.first_label

            objectName: second ? "second_option" : "first_option"
            x: second ? 3 + row.first_width + 2 : 3
            y: 3
            width: second ? row.second_width : row.first_width
            height: 30
            radius: 7
            color: selected ? Theme.surface_selected : "transparent"
            Behavior on color {
                ColorAnimation {
                    duration: Theme.motion_fast
                }
            }

            Accessible.role: Accessible.RadioButton
            Accessible.name: label
            Accessible.checkable: true
            Accessible.checked: selected
            Accessible.onPressAction: row.option_chosen(pill.second)

            Rectangle {
                objectName: "outline"
                visible: pill.selected && !Theme.dark_mode
                x: -1
                y: -1
                width: pill.width + 2
                height: 32
                radius: 8
                color: "transparent"
                border.width: 1
                border.color: Theme.border
            }

            Loader {
                active: keys.focused
                sourceComponent: FocusRing {
                    objectName: "focus_ring"
                    target: pill
                    target_radius: 7
                }
            }

            Text {
                objectName: "label"
                anchors.fill: parent
                text: pill.label
                font.pixelSize: 13
                font.weight: Font.Medium
                font.family: App.ui_font_family
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                color: pill.selected ? Theme.text : Theme.text_muted
            }

            MouseArea {
                anchors.fill: parent
                onClicked: row.option_chosen(pill.second)
            }

            ActivationKeys {
                id: keys
                height: 30
                onActivated: row.option_chosen(pill.second)
            }
        }
    }
}
