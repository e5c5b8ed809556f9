import QtQuick
import Velsor.Native

// Never shown: the labels of a card's label column drawn as the rows draw them, for the
// column's width. The column is at least `min_width`, and as wide as its widest label in the
// window's face, so that no label is cut short in a face wider than the one the card was made
// for, and the rows' values stay in one column.
Item {
    id: probe

    property var labels: []
    property real min_width: 0
    property real font_size: 13

    readonly property real column_width: {
        let widest = min_width
        for (let i = 0; i < texts.count; ++i) {
            const text = texts.itemAt(i)
            if (text)
                widest = Math.max(widest, Math.ceil(text.implicitWidth))
        }
        return widest
    }

    visible: false

    Repeater {
        id: texts
        model: probe.labels
        Text {
            required property string modelData
            text: modelData
            font.pixelSize: probe.font_size
            font.family: App.ui_font_family
        }
    }
}
