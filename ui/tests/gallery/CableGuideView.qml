import QtQuick
import Velsor.Native
import Velsor.Ui

// The Hi-Fi Cable guide's layer alone over the window's background, at the window's size; the
// window's properties (set by the screenshot tool) choose its step and notices.
Rectangle {
    id: view

    color: Theme.background

    RootState {
        id: state
        window_width: view.width
        window_height: view.height
    }

    HiFiCableGuidePage {
        anchors.fill: parent
        root_state: state
    }
}
