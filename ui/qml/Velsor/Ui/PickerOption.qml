import QtQuick
import Velsor.Native

// One entry of a picker list: a label, an optional second line, a check mark while it is the
// current choice and the inner focus ring while the list's keyboard highlight is on it (or it
// holds the keyboard itself). A click, Space or Return while focused, or the assistive default
// action raises `clicked`, only while enabled.
Rectangle {
    id: root

    property string label: ""
    property string subtitle: ""
    property bool selected: false
    property bool muted: false
    property bool highlighted: false
    property bool show_key_icon: false
    // Take the width the host gives and cut the texts to fit, instead of the natural width.
    property bool fill_width: false
    // No column for the check mark (an entry that is never a choice).
    property bool hide_mark: false
    // The key handler of the popup the option belongs to. While the handler, or another of its
    // options, holds the keyboard, the highlighted option takes the keyboard in its place, so
    // the focus (and a screen reader) moves through the options as the arrow keys move the
    // highlight; every key still reaches the handler first.
    property Item key_handler: null

    readonly property bool has_subtitle: subtitle.length > 0
    readonly property bool focused: keys.focused
    // The element that holds the keyboard while the option has it.
    readonly property Item keys_item: keys
    readonly property real label_x: show_key_icon ? 38 : 10
    readonly property real icon_y: has_subtitle ? 18.5 : 11
    readonly property real mark_room: hide_mark ? 10 : 38
    readonly property real natural_width: (show_key_icon ? 28 : 0) + 10 + mark_room
                                          + Math.max(label_text.implicitWidth,
                                                     subtitle_text.implicitWidth)

    signal clicked
    // The keyboard came to this option by Tab while the highlight was elsewhere: the host moves
    // the highlight here, so that the keys the option passes on act on the option a screen
    // reader named.
    signal took_keyboard

    function activate() {
        if (!enabled)
            return
        // A choice usually closes its list: a second press of the entry right after, the second
        // click of a double-click among them, is part of the first, and reaches nothing that lay
        // beneath the list (the window's press guard, as for a button's `single_press`).
        if (App.single_press_absorbs(root))
            return
        App.single_press_acts(root)
        clicked()
    }

    function follow_highlight() {
        if (!highlighted || !key_handler || !key_handler.enabled || !visible || keys.activeFocus)
            return
        const holder = Window.activeFocusItem
        if (holder && (holder === key_handler || holder.forward_to === key_handler))
            keys.forceActiveFocus(Qt.OtherFocusReason)
    }
    onHighlightedChanged: follow_highlight()
    // Once the new option stands in the scene.
    Component.onCompleted: Qt.callLater(follow_highlight)
    Connections {
        target: root.key_handler
        // Once the handler's own focus change is over: an option that took the keyboard in the
        // middle of it had it again only after the handler, so the focus went option, handler,
        // option, and a screen reader, reading the option after the last move, said nothing.
        function onActiveFocusChanged() {
            Qt.callLater(root.follow_highlight)
        }
    }

    implicitWidth: fill_width ? 0 : natural_width
    implicitHeight: has_subtitle ? 55 : 40
    height: implicitHeight
    radius: 8
    color: !enabled ? "transparent" : pointer.pressed ? Theme.pressed_overlay
                                    : pointer.containsMouse ? Theme.hover_overlay : "transparent"

    FocusRing {
        objectName: "focus_ring"
        visible: (root.focused || root.highlighted) && FocusVisibility.rings_shown
        inner: true
        target_radius: 8
    }

    FittedPath {
        objectName: "key_icon"
        visible: root.show_key_icon
        x: 10
        y: root.icon_y
        width: 18
        height: 18
        color: root.enabled ? Theme.text : Theme.text_muted
        path: "M 12 15 A 4 4 0 1 1 4 15 A 4 4 0 1 1 12 15 M 10.8 12.2 L 19 4 M 16 7 L 19 10 M 14 9 L 16 11"
    }

    Text {
        id: label_text
        objectName: "label"
        x: root.label_x
        y: root.has_subtitle ? 8 : 9.5
        width: Math.max(root.width - root.label_x - root.mark_room, 0)
        height: 21
        text: root.label
        font.pixelSize: Theme.text_size_sm
        font.weight: root.selected ? Font.Medium : Font.Normal
        font.family: App.ui_font_family
        color: root.enabled && !root.muted ? Theme.text : Theme.text_muted
        verticalAlignment: Text.AlignVCenter
        // Right-to-left names too start at the row's left edge, like every other entry.
        horizontalAlignment: Text.AlignLeft
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        id: subtitle_text
        objectName: "subtitle"
        visible: root.has_subtitle
        x: 10
        y: 29
        width: Math.max(root.width - 10 - root.mark_room, 0)
        height: 18
        text: root.subtitle
        font.pixelSize: Theme.text_size_xs
        font.family: App.ui_font_family
        color: Theme.text_muted
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignLeft
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    FittedPath {
        objectName: "check_mark"
        visible: root.selected && !root.hide_mark
        x: root.width - 28
        y: root.icon_y
        width: 18
        height: 18
        color: Theme.accent
        path: "M 5 12 L 10 17 L 19 7"
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.activate()
    }

    ActivationKeys {
        id: keys
        Accessible.role: Accessible.ListItem
        Accessible.selectable: true
        Accessible.selected: root.selected
        Accessible.name: root.label + (root.has_subtitle ? " · " + root.subtitle : "")
                         + (root.selected ? " · " + Lang.t("已选择", "Selected") : "")
        Accessible.onPressAction: root.activate()
        enabled: root.enabled
        forward_to: root.key_handler
        onActivated: root.activate()
        onFocusedChanged: if (focused && !root.highlighted) root.took_keyboard()
    }
}
