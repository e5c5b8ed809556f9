import QtQuick
import Velsor.Native
import Velsor.Ui

// A muted paragraph, as high as its wrapped lines, that the keyboard stops at: a note a person
// must read that lies below every control of a scrolling area is brought into view as the
// keyboard reaches it, as a control is, and a screen reader reads it there. It takes no key of
// its own.
Item {
    id: note

    property string text: ""
    property real font_size: 12
    readonly property bool focused: activeFocus

    // Gives the note the keyboard (and its ring), as Tab does.
    function take_focus() {
        forceActiveFocus(Qt.TabFocusReason)
    }

    implicitHeight: label.implicitHeight
    height: implicitHeight
    activeFocusOnTab: true
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    TextLabel {
        id: label
        objectName: "note_text"
        width: note.width
        height: implicitHeight
        text: note.text
        font_size: note.font_size
        color: Theme.text_muted
        wrap: "word-wrap"
        // The note itself reads the text, as the keyboard's stop.
        read_aloud: false
    }

    // Outside the text, as a control's ring is: the host leaves the ring's room around the
    // note inside any area that clips.
    Loader {
        active: note.focused
        sourceComponent: FocusRing {
            objectName: "focus_ring"
            target: note
            target_radius: 4
        }
    }
}
