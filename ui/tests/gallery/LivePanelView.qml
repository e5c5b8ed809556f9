import QtQuick
import Velsor.Native
import Velsor.Ui

// The live translation panel alone, on the page background, over the window's own root state;
// the window's properties (set by the screenshot tool) choose what it shows.
Rectangle {
    id: view

    color: Theme.background

    RootState {
        id: state
        window_width: 1280
        window_height: 880
    }

    LiveTranslationPanel {
        width: view.width
        height: view.height
        root_state: state
    }
}
