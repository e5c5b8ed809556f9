import QtQuick
import Velsor.Native
import Velsor.Ui

// The last voice-settings problem in red (a failed save, a change refused while translating),
// in the interface language; it wraps and grows downwards.
TextLabel {
    objectName: "voice_notice_line"
    height: implicitHeight
    font_size: 12
    wrap: "word-wrap"
    color: Theme.danger
}
