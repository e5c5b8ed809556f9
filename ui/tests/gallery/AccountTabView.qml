import QtQuick
import Velsor.Native
import Velsor.Ui

// The account page alone, as the settings frame hosts it for tabs 3 and 4, on the settings
// surface; the window's properties (set by the screenshot tool) choose what it shows.
Rectangle {
    id: view

    color: Theme.surface

    RootState {
        id: state
    }

    AccountPage {
        width: view.width
        height: view.height
        root_state: state
    }
}
