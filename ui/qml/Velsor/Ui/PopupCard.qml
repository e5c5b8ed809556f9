import QtQuick
import Velsor.Native

// The floating card of a picker or popover: the surface with its border and corner radius
// over a soft drop shadow 2 px down (fading rings of about 8 px). Its content is the host's.
Rectangle {
    id: card

    property real shadow_spread: 8

    radius: 12
    color: Theme.surface
    border.width: 1
    border.color: Theme.border

    Item {
        objectName: "shadow"
        z: -1
        Repeater {
            model: 4
            Rectangle {
                required property int index
                readonly property real spread: (index + 1) * card.shadow_spread / 4
                x: -spread
                y: 2 - spread
                width: card.width + 2 * spread
                height: card.height + 2 * spread
                radius: card.radius + spread
                color: Qt.rgba(Theme.shadow.r, Theme.shadow.g, Theme.shadow.b, Theme.shadow.a / 4)
            }
        }
    }
}
