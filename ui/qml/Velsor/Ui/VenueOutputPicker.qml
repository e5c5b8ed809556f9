import QtQuick
import QtQuick.Controls.Basic
import Velsor.Native

// A drop-down of a venue output row (its target language or its playback speaker), in the
// window's theme. It shows entry `current` of `options` (nothing for −1) and reports the entry
// the user picks through `chosen`; it never changes `current` itself.
ComboBox {
    id: picker

    property var options: []
    property int current: -1
    property string accessible_label: ""

    // Fixed bounds of the drop-down, whatever the longest entry.
    readonly property real least_width: 96
    readonly property real line_height: 34

    signal chosen(int choice)

    model: options
    currentIndex: current
    implicitWidth: least_width
    height: Math.max(line_height, implicitContentHeight)
    font.pixelSize: 13
    font.family: App.ui_font_family
    // The field goes on showing the record, not the pick: the record changes only when the
    // window writes it back.
    onActivated: {
        const choice = currentIndex
        currentIndex = current
        chosen(choice)
    }
    onCurrentChanged: currentIndex = current
    onOptionsChanged: currentIndex = current

    palette.button: Theme.surface
    palette.buttonText: Theme.text
    palette.text: Theme.text
    palette.windowText: Theme.text
    palette.window: Theme.surface_raised
    palette.base: Theme.surface_raised
    palette.light: Theme.surface_hover
    palette.midlight: Theme.surface_hover
    palette.mid: Theme.border
    palette.dark: Theme.text
    palette.highlight: Theme.accent
    palette.highlightedText: Theme.on_accent

    // The list's rows in the window's colours. A row takes its shades from the popup, which
    // takes them from the window rather than from the picker: with the toolkit's own row the
    // highlighted entry was drawn in the picker's text colour on the window's light shade, which
    // left the list looking empty in either theme.
    delegate: ItemDelegate {
        required property int index
        required property var modelData
        width: ListView.view ? ListView.view.width : picker.width
        text: modelData
        font: picker.font
        highlighted: picker.highlightedIndex === index
        hoverEnabled: picker.hoverEnabled
        contentItem: Text {
            text: parent.text
            font: parent.font
            color: Theme.text
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            color: parent.down ? Theme.pressed_overlay
                               : (parent.highlighted ? Theme.surface_hover : "transparent")
        }
    }

    background: Rectangle {
        implicitWidth: picker.least_width
        implicitHeight: picker.line_height
        radius: Theme.radius_small
        color: picker.hovered && picker.enabled ? Theme.surface_hover : Theme.surface
        border.width: picker.visualFocus ? 2 : 1
        border.color: picker.visualFocus ? Theme.accent : Theme.border
        opacity: picker.enabled ? 1 : 0.45
    }

    Accessible.name: accessible_label
}
