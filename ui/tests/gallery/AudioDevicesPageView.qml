import QtQuick
import Velsor.Native
import Velsor.Ui

// The audio devices page alone, at the size the settings window gives its pages, on the
// settings surface over the window's own root state; the window's properties (set by the
// screenshot tool) choose what it shows.
Rectangle {
    id: view

    color: Theme.surface

    RootState {
        id: state
        window_width: 1280
        window_height: 880
    }

    AudioDevicesPage {
        width: view.width
        height: view.height
        root_state: state
    }
}
