import QtQuick
import Velsor.Native
import Velsor.Ui

// A provider setting with one action: a title, a wrapped explanation under it and, on the
// right, a bordered button as wide as its label needs; a divider closes the row. The button
// raises `activated` on a click, on Space or Return while it holds the keyboard and on the
// assistive default action.
Item {
    id: row

    property string title: ""
    property string description: ""
    property string button_label: ""
    // The button acts once however quickly it is pressed again (ActionButton's `single_press`).
    property bool single_press: false

    readonly property real button_width: measure.implicitWidth + 26
    readonly property real text_width: Math.max(width - (button_width + 16), 0)
    readonly property ActionButton button: button

    signal activated

    height: Math.max((description !== "" ? description_label.height : 0) + 23, 30) + 25
    implicitHeight: height

    Text {
        id: measure
        visible: false
        text: row.button_label
        font.pixelSize: Theme.text_size_body
        font.weight: Font.Medium
        font.family: App.ui_font_family
    }

    DividerLine {
        objectName: "divider"
        y: row.height - 1
        width: row.width
    }

    TextLabel {
        objectName: "title"
        y: 12
        width: row.text_width
        height: 21
        text: row.title
        font_size: 14
        overflow: "elide"
        color: Theme.text
    }

    TextLabel {
        id: description_label
        objectName: "description"
        y: 35
        width: row.text_width
        visible: row.description !== ""
        text: row.description
        font_size: 12
        wrap: "word-wrap"
        color: Theme.text_muted
    }

    ActionButton {
        id: button
        objectName: "row_button"
        x: row.width - row.button_width
        y: (row.height - 1 - 30) / 2
        width: row.button_width
        height: 30
        variant: "secondary"
        text: row.button_label
        // "Open guide" alone does not say which: a screen reader hears the row's title too.
        acts_on: row.title
        single_press: row.single_press
        onClicked: row.activated()
    }
}
