import QtQuick
import Velsor.Native
import Velsor.Ui

// The voice creation layer alone over the window's background, at the window's size; the
// window's properties (set by the screenshot tool) fill the form, and `scrolled_to_end` shows
// the end of its column (the Doubao sections).
Rectangle {
    id: view

    property bool scrolled_to_end: false

    color: Theme.background

    VoiceCreationHost {
        id: host
        anchors.fill: parent
    }

    Binding {
        target: host.form.body_view
        property: "contentY"
        value: host.form.body_view.contentHeight - host.form.body_view.height
        when: view.scrolled_to_end
    }
}
