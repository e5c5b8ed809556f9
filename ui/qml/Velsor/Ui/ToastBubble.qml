import QtQuick
import Velsor.Native
import Velsor.Ui

// The short message bubble 96 px above the window's bottom edge: it hugs a short text and
// wraps a long one, keeping 32 px from the window's sides. It takes no input and has no timer:
// the window controllers clear the text.
Item {
    id: toast

    required property RootState root_state
    readonly property string text: root_state.toast_display
    readonly property alias bubble: bubble

    objectName: "toast"

    // The text's one-line width, to hug a short message.
    Text {
        id: measure
        visible: false
        text: toast.text
        font.pixelSize: Theme.text_size_body
        font.family: App.ui_font_family
    }

    // A soft shadow 4 px down, drawn as fading rings under the bubble.
    Repeater {
        model: 4
        Rectangle {
            required property int index
            readonly property real spread: (index + 1) * 2
            x: bubble.x - spread
            y: bubble.y + 4 - spread
            width: bubble.width + 2 * spread
            height: bubble.height + 2 * spread
            radius: 10 + spread
            color: Qt.rgba(Theme.shadow.r, Theme.shadow.g, Theme.shadow.b, Theme.shadow.a / 4)
        }
    }

    Rectangle {
        id: bubble
        objectName: "bubble"
        width: Math.min(measure.implicitWidth + 28, toast.width - 64)
        height: label.height + 16
        x: (toast.width - width) / 2
        y: toast.height - height - 96
        radius: 10
        color: Theme.text

        TextLabel {
            id: label
            objectName: "label"
            x: 14
            y: 8
            width: bubble.width - 28
            text: toast.text
            font_size: 13
            line_height: 19.5
            wrap: "word-wrap"
            color: Theme.background
        }
    }
}
