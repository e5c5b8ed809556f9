import QtQuick
import Velsor.Native

// One device name to pick in a meeting app: a caption, the exact name in the monospace face and,
// where the platform needs it, a Copy button.
Item {
    id: root

    property string label: ""
    property string value: ""
    property bool show_copy: true
    property bool show_divider: true
    // What the screen reader calls the Copy button: each of the box's Copy buttons says which
    // name it copies.
    property string copy_name: ""

    signal copy

    readonly property real label_width: 150

    implicitHeight: 52

    DividerLine {
        objectName: "divider"
        visible: root.show_divider
        y: root.height - 1
        width: root.width
    }

    TextLabel {
        objectName: "label"
        x: 16
        width: root.label_width
        height: root.height - (root.show_divider ? 1 : 0)
        text: root.label
        font_size: 13
        color: Theme.text_muted
        vertical_alignment: "center"
        overflow: "elide"
    }

    TextLabel {
        objectName: "value"
        x: 16 + root.label_width + 12
        width: Math.max(0, (root.show_copy ? copy_button.x - 12 : root.width - 16) - x)
        height: root.height - (root.show_divider ? 1 : 0)
        text: root.value
        font_size: 13
        font_weight: Font.Medium
        font_family: Theme.monospace_family
        vertical_alignment: "center"
        overflow: "elide"
    }

    // Never visible: it measures the Copy caption in the button's font.
    Text {
        id: caption_probe
        visible: false
        text: Lang.t("复制", "Copy")
        font.pixelSize: Theme.text_size_body
        font.weight: Font.Medium
        font.family: App.ui_font_family
    }

    ActionButton {
        id: copy_button
        objectName: "copy_button"
        visible: root.show_copy
        enabled: visible
        x: root.width - width - 16
        y: (root.height - height) / 2
        // The caption plus 50: the icon row's paddings, icon and gap.
        width: caption_probe.implicitWidth + 50
        height: 30
        variant: "ghost"
        icon: "copy"
        text: Lang.t("复制", "Copy")
        accessible_label: root.copy_name
        onClicked: root.copy()
    }
}
