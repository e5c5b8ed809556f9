import QtQuick
import Velsor.Native
import Velsor.Ui

// The record deletion prompt alone, on the page background, over the window's own root state;
// the record title comes from the window's properties (set by the screenshot tool).
Rectangle {
    id: view

    color: Theme.background

    RootState {
        id: state
        window_width: 1280
        window_height: 880
        delete_confirm_open: true
    }

    DeleteRecordDialog {
        width: view.width
        height: view.height
        root_state: state
    }
}
