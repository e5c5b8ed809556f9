import QtQuick
import Velsor.Native

// What a screen reader hears without moving its focus: a notification named by the
// announcement, which reappears with each one (Announcer decides when and what). Draws nothing
// and takes no input.
Item {
    objectName: "screen_reader_announcer"
    width: 1
    height: 1
    visible: Announcer.shown
    Accessible.role: Accessible.Notification
    Accessible.name: Announcer.text
}
