import QtQuick
import Velsor.Native
import Velsor.Ui

// The translation tab alone, as the settings window hosts it (576 px is the page width of a
// full-size settings panel), on the settings surface with a root state of its own; the
// window's properties (set by the screenshot tool) choose what it shows.
Rectangle {
    id: view

    // Which meeting language list is open (−1 none, 0 mine, 1 theirs).
    property int open_row: -1

    color: Theme.surface

    RootState {
        id: root_state
        window_width: view.width
        window_height: view.height
        open_dropdown_index: view.open_row
    }

    PickerActions {
        id: actions
        root_state: root_state
    }

    TranslationSettingsPage {
        width: view.width
        height: view.height
        root_state: root_state
        actions: actions
    }
}
