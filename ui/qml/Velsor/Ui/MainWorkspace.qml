import QtQuick
import Velsor.Native
import Velsor.Ui

// The screen with the translation pages: the navigation sidebar on the left, the page that
// `current_page` selects on the right. The meeting and venue pages open with the status header.
Item {
    id: workspace

    required property RootState root_state

    readonly property real sidebar_width: 252

    NavigationSidebar {
        id: sidebar
        objectName: "navigation_sidebar"
        width: workspace.sidebar_width
        height: workspace.height
    }

    Item {
        id: page_area
        objectName: "page_area"
        x: workspace.sidebar_width
        width: Math.max(0, workspace.width - workspace.sidebar_width)
        height: workspace.height

        // The live pages' column, built anew on every change of page between them.
        Repeater {
            model: App.current_page === WindowPage.Meeting || App.current_page === WindowPage.Venue
                   ? [App.current_page] : []
            delegate: LivePageColumn {
                objectName: "live_page_column"
                width: page_area.width
                height: page_area.height
                root_state: workspace.root_state
            }
        }
    }
}
