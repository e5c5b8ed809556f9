import QtQuick
import Velsor.Native

// What became of the key last saved from the venue page: kept on the device, kept for this run
// only, or not kept at all, in the window's language, the two failures in the window's error
// colour. The window's announcer reads each save's outcome; the host keeps the line only while
// there is something to say.
Text {
    objectName: "venue_key_save_line"
    text: App.venue_key_save_text
    font.pixelSize: Theme.text_size_xs
    font.family: App.ui_font_family
    color: App.venue_key_save_failure ? Theme.danger : Theme.text_muted
    wrapMode: Text.WordWrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
