import QtQuick
import Velsor.Native
import Velsor.Ui

// The band under the status header that reports the running meeting session's connection
// health in the words the application wrote: amber while a direction is degraded, green
// otherwise. It grows with the wrapped text: 8 above, 8 below.
Rectangle {
    id: strip

    readonly property real side_margin: 32
    readonly property real vertical_margin: 8
    readonly property real text_height: Math.max(message.implicitHeight, message.contentHeight)

    implicitHeight: text_height + 2 * vertical_margin
    height: implicitHeight
    color: Theme.background

    Text {
        id: message
        objectName: "health_text"
        x: strip.side_margin
        y: strip.vertical_margin
        width: Math.max(strip.width - 2 * strip.side_margin, 0)
        height: strip.text_height
        text: App.connection_health_text
        font.pixelSize: Theme.text_size_sm
        font.family: App.ui_font_family
        color: App.connection_degraded ? Theme.warning : Theme.success
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignTop
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
