import QtQuick
import Velsor.Native
import Velsor.Ui

// The day label above the first session of each day in the history list.
Item {
    property string day: ""

    implicitHeight: 34

    TextLabel {
        objectName: "day_label"
        x: 10
        y: 12
        width: parent.width - 20
        height: 18
        text: parent.day
        font_size: 12
        color: Theme.text_muted
        overflow: "elide"
    }
}
