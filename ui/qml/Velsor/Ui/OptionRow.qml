import QtQuick
import Velsor.Native

// The two-choice segmented selector: a rounded track with two pill segments, one shown selected
// by `second_selected`. It never changes its own choice: a click, or Space or Return on a
// focused segment, raises `option_chosen(second)` (also for the segment already selected) and
// the host feeds the new choice back. A host that handles the keys itself (a form with its
// own Tab order) turns `segment_keys` off: the segments then take no keyboard focus.
Rectangle {
    id: row

    property string first_label: ""
    property string second_label: ""
    property bool second_selected: false
    property bool segment_keys: true

    signal option_chosen(bool second)

    readonly property real label_size: 13
    readonly property real first_width: first_probe.implicitWidth + 24
    readonly property real second_width: second_probe.implicitWidth + 24
    readonly property alias first_segment: first_segment
    readonly property alias second_segment: second_segment

    implicitWidth: first_probe.implicitWidth + second_probe.implicitWidth + 56
    implicitHeight: 36
    radius: 10
    color: Theme.hover_overlay

    // Never drawn: the labels' natural single-line widths.
    Item {
        width: 0
        height: 0
        clip: true
        visible: false
        Text {
            id: first_probe
            text: row.first_label
            font.pixelSize: row.label_size
            font.weight: Font.Medium
            font.family: App.ui_font_family
        }
        Text {
            id: second_probe
            text: row.second_label
            font.pixelSize: row.label_size
            font.weight: Font.Medium
            font.family: App.ui_font_family
        }
    }

    component Segment: Rectangle {
        id: segment
        property string label: ""
        property bool selected: false
        property bool second: false
        readonly property bool focused: keys.focused
        readonly property alias keys_item: keys
        y: 3
        height: 30
        radius: 7
        color: segment.selected ? Theme.surface_raised : "transparent"
        Behavior on color {
            ColorAnimation {
                duration: Theme.motion_fast
            }
        }

        Rectangle {
            objectName: "outline"
            visible: segment.selected && !Theme.dark_mode
            x: -1
            y: -1
            width: segment.width + 2
            height: 32
            radius: 8
            color: "transparent"
            border.width: 1
            border.color: Theme.border
        }
        Loader {
            active: segment.focused
            sourceComponent: FocusRing {
                target: segment
                target_radius: 7
            }
        }
        Text {
            anchors.fill: parent
            text: segment.label
            font.pixelSize: row.label_size
            font.weight: Font.Medium
            font.family: App.ui_font_family
            color: segment.selected ? Theme.text : Theme.text_muted
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        MouseArea {
            anchors.fill: parent
            onClicked: row.option_chosen(segment.second)
        }
        ActivationKeys {
            id: keys
            Accessible.role: Accessible.RadioButton
            Accessible.name: segment.label
            Accessible.checkable: true
            Accessible.checked: segment.selected
            Accessible.onPressAction: row.option_chosen(segment.second)
            activeFocusOnTab: row.segment_keys
            onActivated: row.option_chosen(segment.second)
        }
    }

    Segment {
        id: first_segment
        objectName: "first_option"
        x: 3
        width: row.first_width
        label: row.first_label
        selected: !row.second_selected
    }
    Segment {
        id: second_segment
        objectName: "second_option"
        x: 3 + row.first_width + 2
        width: row.second_width
        label: row.second_label
        selected: row.second_selected
        second: true
    }
}
