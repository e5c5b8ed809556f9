import QtQuick
import Velsor.Native
import Velsor.Ui

// The window's text entry: a bordered box with a placeholder, an optional magnifier at the
// left, an optional clear button at the right, an optional red message under the box, a focus
// ring, and password, read-only and multi-line modes. The host links `text` both ways to its
// own property and handles `edited`, `accepted` and `tab_pressed`.
Item {
    id: root

    property string text: ""
    property string placeholder: ""
    property string accessible_label: ""
    property string error_text: ""
    property bool clearable: false
    property bool multiline: false
    property bool password: false
    property bool read_only: false
    property bool show_search_icon: false
    property bool handle_tab: false
    readonly property bool has_focus: input.activeFocus
    readonly property Item input: multiline ? multi_input : single_input

    signal accepted(string text)
    signal edited(string text)
    signal tab_pressed(bool shift)

    readonly property bool has_error: error_text !== ""
    readonly property real error_room: 20
    readonly property real box_height: height - (has_error ? error_room : 0)
    readonly property real text_x: show_search_icon ? 34 : 12
    readonly property real text_y: multiline ? 8 : 0
    // The clear button's room is kept whenever clearing is allowed, shown or not.
    readonly property real text_width: width - text_x - (clearable ? 40 : 12)
    readonly property real text_height: box_height - (multiline ? 16 : 0)
    readonly property int vertical_alignment: multiline ? Text.AlignTop : Text.AlignVCenter

    // Puts the caret into the field.
    function focus_input() {
        input.forceActiveFocus(Qt.OtherFocusReason)
    }

    // The user changed the text in the input (not the host).
    function user_edit(new_text) {
        if (new_text === text)
            return
        text = new_text
        edited(new_text)
    }

    implicitHeight: (multiline ? 96 : 38) + (has_error ? error_room : 0)

    Loader {
        active: root.has_focus
        sourceComponent: Rectangle {
            objectName: "focus_ring"
            x: -3
            y: -3
            width: root.width + 6
            height: root.box_height + 6
            radius: 12
            color: "transparent"
            border.width: 3
            border.color: Theme.focus_ring
        }
    }

    Rectangle {
        id: field_box
        objectName: "field_box"
        width: root.width
        height: root.box_height
        radius: 8
        border.width: 1
        color: Theme.surface
        border.color: root.has_error ? Theme.danger : root.has_focus ? Theme.accent : Theme.border

        Text {
            objectName: "placeholder_label"
            x: root.text_x
            y: root.text_y
            width: root.text_width
            height: root.text_height
            text: root.text === "" ? root.placeholder : ""
            font.pixelSize: Theme.text_size_sm
            font.family: App.ui_font_family
            color: Theme.text_muted
            verticalAlignment: root.vertical_alignment
            clip: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        TextInput {
            id: single_input
            objectName: "input"
            visible: !root.multiline
            enabled: !root.multiline
            x: root.text_x
            y: root.text_y
            width: root.text_width
            height: root.text_height
            text: root.text
            font.pixelSize: Theme.text_size_sm
            font.family: App.ui_font_family
            color: Theme.text
            selectionColor: palette.highlight
            selectedTextColor: palette.highlightedText
            verticalAlignment: root.vertical_alignment
            echoMode: root.password ? TextInput.Password : TextInput.Normal
            readOnly: root.read_only
            clip: true
            activeFocusOnTab: true
            onTextEdited: root.user_edit(text)
            onAccepted: root.accepted(root.text)
            Keys.onPressed: event => root.line_key(event)
            Accessible.role: Accessible.EditableText
            Accessible.name: root.accessible_label
            Accessible.readOnly: root.read_only
        }

        TextEdit {
            id: multi_input
            objectName: "input"
            visible: root.multiline
            enabled: root.multiline
            x: root.text_x
            y: root.text_y
            width: root.text_width
            height: root.text_height
            text: root.text
            font.pixelSize: Theme.text_size_sm
            font.family: App.ui_font_family
            color: Theme.text
            selectionColor: palette.highlight
            selectedTextColor: palette.highlightedText
            wrapMode: TextEdit.Wrap
            readOnly: root.read_only
            clip: true
            activeFocusOnTab: true
            onTextChanged: root.user_edit(text)
            Keys.onPressed: event => root.tab_key(event)
            Accessible.role: Accessible.EditableText
            Accessible.name: root.accessible_label
            Accessible.readOnly: root.read_only
        }

        Loader {
            active: root.show_search_icon
            x: 12
            y: (root.box_height - 16) / 2
            sourceComponent: ActionIcon {
                objectName: "search_icon"
                width: 16
                height: 16
                icon: "search"
                color: Theme.text_muted
            }
        }

        Loader {
            active: root.clearable && root.text !== ""
            x: root.width - 34
            y: 4
            sourceComponent: TextFieldClearButton {
                field: root
            }
        }
    }

    Loader {
        active: root.has_error
        y: root.box_height + 5
        x: item ? (root.width - item.width) / 2 : 0
        sourceComponent: Text {
            objectName: "error_line"
            height: 15
            width: implicitWidth
            text: root.error_text
            font.pixelSize: Theme.text_size_xs
            font.family: App.ui_font_family
            color: Theme.danger
            verticalAlignment: Text.AlignVCenter
        }
    }

    // A Return held down submits once: its repeats are taken and raise no `accepted` (a
    // refused submit would be sent again at each). Other keys go to `tab_key`.
    function line_key(event) {
        if (KeyText.repeats_return(event))
            event.accepted = true
        else
            tab_key(event)
    }

    // Tab, while the field handles it, raises `tab_pressed` instead of moving the focus.
    function tab_key(event) {
        if (handle_tab && KeyText.is_tab(event)) {
            event.accepted = true
            tab_pressed(KeyText.shift(event))
        } else {
            event.accepted = false
        }
    }
}
