import QtQuick
import Velsor.Native

// One line naming a device the user picks elsewhere (in the meeting application, say): the
// title on the left, the device's name in monospace right-aligned before an optional "Copy"
// button, and an optional divider under the 54 px line. A name too long for the room wraps onto
// more lines and the row grows: the user must be able to read the whole name to pick it. The
// row copies nothing itself: the button raises `copy_clicked` and the host hands the name on.
Item {
    id: row

    property string title: ""
    property string device_name: ""
    property bool show_copy: true
    property bool show_divider: true
    // What the screen reader calls the Copy button: the page has a Copy beside each name, and
    // each says which name it copies.
    property string copy_name: ""

    readonly property real content_height: Math.max(54, name_label.height + 33)
    readonly property real button_width: caption_probe.implicitWidth + 50
    readonly property real copy_room: show_copy ? button_width + 16 : 0
    // The name's room: its one-line width, at most what the title and the button leave. The
    // one-line width is measured on a copy that never wraps: the shown label's own width is
    // this one, and a wrapped label measured against the width it is given goes round.
    readonly property real name_width: Math.max(0, Math.min(name_probe.implicitWidth,
                                                            width - title_label.implicitWidth - 16 - copy_room))
    readonly property Item copy_button: copy_loader.item

    signal copy_clicked

    implicitHeight: content_height + (show_divider ? 1 : 0)
    height: implicitHeight

    DividerLine {
        objectName: "divider"
        visible: row.show_divider
        y: row.content_height
        width: row.width
    }

    TextLabel {
        id: title_label
        objectName: "title"
        y: (row.content_height - 21) / 2
        width: implicitWidth
        height: 21
        text: row.title
        font_size: 14
        color: Theme.text
    }

    TextLabel {
        id: name_label
        objectName: "device_name"
        x: row.width - row.copy_room - width
        y: (row.content_height - height) / 2
        width: row.name_width
        height: Math.max(21, implicitHeight)
        text: row.device_name
        font_size: 14
        font_family: Theme.monospace_family
        horizontal_alignment: "right"
        wrap: "word-wrap"
        color: Theme.text
    }

    // Measures the name on one line only; the label draws it.
    TextLabel {
        id: name_probe
        visible: false
        read_aloud: false
        text: row.device_name
        font_size: 14
        font_family: Theme.monospace_family
    }

    // Measures the caption only; the button draws its own.
    Text {
        id: caption_probe
        visible: false
        text: Lang.t("复制", "Copy")
        font.pixelSize: Theme.text_size_body
        font.weight: Font.Medium
        font.family: App.ui_font_family
    }

    Loader {
        id: copy_loader
        active: row.show_copy
        x: row.width - row.button_width
        y: (row.content_height - 30) / 2
        sourceComponent: ActionButton {
            objectName: "copy_button"
            width: row.button_width
            height: 30
            variant: "ghost"
            icon: "copy"
            text: Lang.t("复制", "Copy")
            accessible_label: row.copy_name
            onClicked: row.copy_clicked()
        }
    }
}
