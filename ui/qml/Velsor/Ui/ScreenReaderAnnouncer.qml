import QtQuick
import Velsor.Native

// What a screen reader hears without moving its focus: notifications named by the
// announcements, each appearing when an announcement takes it (Announcer decides when, what and
// which). Draws nothing and takes no input.
Item {
    objectName: "screen_reader_announcer"
    width: 1
    height: 1

    Repeater {
        model: Announcer.slots
        delegate: Item {
            required property string text
            required property bool shown
            width: 1
            height: 1
            visible: shown
            Accessible.role: Accessible.Notification
            Accessible.name: text
        }
    }
}
