import QtQuick
import Velsor.Native

// A 36 px button that shows a muted caption, an emphasised value and, while it can open, a down
// chevron: the opener of a list that its host owns. Raises `clicked` on a click, on Space or
// Return while focused and on the assistive actions, only while it can open. The compact form,
// for a host short of room, leaves the caption out of the drawing (a screen reader still hears
// it); `caption_room` is what that saves.
//
// A button whose list cannot be opened now (`available` false) is drawn as a disabled one,
// yet stays in the Tab order, opens nothing and tells a screen reader `unavailable_reason`.
Rectangle {
    id: root

    property string label: ""
    property string value: ""
    property bool expanded: false
    property bool left_aligned: false
    property real spacing: 6
    property real horizontal_padding: 10
    property bool compact: false
    property bool available: true
    property string unavailable_reason: ""
    readonly property bool can_open: enabled && available
    readonly property bool focus_visible: keys.focused
    // How far the keyboard's ring stands out of the button: FocusRing's 2 px gap and 3 px line.
    readonly property real ring_outset: 5
    readonly property real caption_room: label_text.implicitWidth + spacing

    readonly property real chevron_width: 14
    // The width with the caption, whichever form is drawn.
    readonly property real full_content_width: caption_room + value_text.implicitWidth
                                               + 2 * horizontal_padding
                                               + (can_open ? spacing + chevron_width : 0)
    readonly property real content_width: full_content_width - (compact ? caption_room : 0)
    // Left edge of the first cell: after the padding, or centred with the row's content.
    readonly property real row_x: left_aligned ? horizontal_padding
                                               : (width - content_width) / 2 + horizontal_padding

    signal clicked

    function activate() {
        if (can_open)
            clicked()
    }

    implicitWidth: content_width
    height: 36
    implicitHeight: 36
    radius: 8
    color: can_open && (expanded || pointer.containsMouse) ? Theme.hover_overlay : "transparent"

    Loader {
        active: root.focus_visible
        sourceComponent: FocusRing {
            objectName: "focus_ring"
            target: root
        }
    }

    Text {
        id: label_text
        objectName: "label"
        visible: !root.compact
        x: root.row_x
        width: root.compact ? 0 : implicitWidth
        height: 36
        text: root.label
        font.pixelSize: Theme.text_size_sm
        font.weight: Font.Normal
        font.family: App.ui_font_family
        color: Theme.text_muted
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        id: value_text
        objectName: "value"
        x: root.compact ? root.row_x : label_text.x + label_text.width + root.spacing
        width: implicitWidth
        height: 36
        text: root.value
        font.pixelSize: Theme.text_size_sm
        font.weight: Font.Medium
        font.family: App.ui_font_family
        color: Theme.text
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Loader {
        active: root.can_open
        x: value_text.x + value_text.width + root.spacing
        sourceComponent: Item {
            objectName: "chevron"
            width: root.chevron_width
            height: 36
            FittedPath {
                y: 11
                width: 14
                height: 14
                color: Theme.text_muted
                path: "M 6 9 L 12 15 L 18 9"
            }
        }
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.activate()
    }

    ActivationKeys {
        id: keys
        Accessible.role: Accessible.ComboBox
        Accessible.name: root.label + " " + root.value
        Accessible.description: !root.enabled ? Lang.t("不可用", "unavailable")
                                : root.available ? "" : root.unavailable_reason
        Accessible.onPressAction: root.activate()
        onActivated: root.activate()
    }
}
