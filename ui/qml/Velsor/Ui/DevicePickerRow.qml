import QtQuick
import Velsor.Native

// One settings row that names a device choice: a title and its description on the left, a
// 260 × 38 box with the chosen device and a chevron on the right, and, when asked, the input
// level bars just left of the box. A click on the box, or Space or Return while it holds the
// keyboard, raises `open_requested`; the host owns the list and its popup.
Item {
    id: row

    property string title: ""
    property string description: ""
    property string value: ""
    property bool show_level: false
    property bool level_active: false
    property real level: 0

    readonly property bool has_focus: keys.focused
    readonly property bool hovered: pointer.containsMouse
    // The value box is 260 wide; in a window made smaller than its usual smallest size (to fit
    // a small screen) the level meter gives its room first, then the box gives way, down to
    // 120, so that the row's text keeps 140 to wrap in rather than a word a line.
    readonly property real box_least_width: 120
    readonly property real text_least_width: 140
    readonly property real meter_room: 39
    readonly property bool level_shown: show_level && width - 16 - meter_room - 260 >= text_least_width
    readonly property real level_room: level_shown ? meter_room : 0
    readonly property real box_width: Math.min(260, Math.max(box_least_width,
                                                             width - 16 - level_room - text_least_width))
    readonly property real text_width: Math.max(width - 16 - box_width - level_room, 0)
    readonly property real row_height: Math.max(description_label.implicitHeight + title_label.height + 2, 38) + 25
    readonly property Item picker_box: box

    function take_focus() {
        keys.forceActiveFocus(Qt.TabFocusReason)
    }

    signal open_requested

    implicitHeight: row_height
    height: row_height

    DividerLine {
        objectName: "divider"
        y: row.row_height - 1
        width: row.width
    }

    TextLabel {
        id: title_label
        objectName: "title"
        y: 12
        width: row.text_width
        height: line_height * line_count
        text: row.title
        font_size: 14
        // A title longer than a narrowed row goes on in a second line rather than being cut.
        wrap: "word-wrap"
        color: Theme.text
    }

    TextLabel {
        id: description_label
        objectName: "description"
        y: title_label.y + title_label.height + 2
        width: row.text_width
        height: implicitHeight
        text: row.description
        font_size: 12
        wrap: "word-wrap"
        color: Theme.text_muted
    }

    Loader {
        active: row.level_shown
        x: row.width - row.box_width - row.meter_room
        y: (row.row_height - 1 - 14) / 2
        sourceComponent: LevelMeter {
            objectName: "level_meter"
            active: row.level_active
            level: row.level
        }
    }

    Rectangle {
        id: box
        objectName: "picker_box"
        x: row.width - row.box_width
        y: (row.row_height - 1 - 38) / 2
        width: row.box_width
        height: 38
        radius: 8
        border.width: 1
        border.color: Theme.border
        color: row.hovered ? Theme.hover_overlay : Theme.surface

        Loader {
            active: row.has_focus
            sourceComponent: FocusRing {
                objectName: "focus_ring"
                target: box
            }
        }

        TextLabel {
            objectName: "value"
            x: 12
            width: row.box_width - 42
            height: 38
            text: row.value
            font_size: 14
            vertical_alignment: "center"
            overflow: "elide"
            color: Theme.text
        }

        ChevronGlyph {
            x: row.box_width - 24
            y: 16
            width: 10
            height: 6
        }

        MouseArea {
            id: pointer
            anchors.fill: parent
            hoverEnabled: true
            onClicked: row.open_requested()
        }

        ActivationKeys {
            id: keys
            Accessible.role: Accessible.ComboBox
            Accessible.name: row.title + ": " + row.value
            Accessible.onPressAction: row.open_requested()
            onActivated: row.open_requested()
        }
    }
}
