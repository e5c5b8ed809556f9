import QtQuick
import Velsor.Native
import Velsor.Ui

// The general page alone, at the size the settings window gives its pages, on the settings
// surface; the window's properties (set by the screenshot tool) choose what it shows.
Rectangle {
    id: view

    color: Theme.surface

    GeneralSettingsPage {
        width: view.width
        height: view.height
    }
}
