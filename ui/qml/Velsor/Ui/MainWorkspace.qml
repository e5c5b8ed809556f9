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

        Loader {
            objectName: "status_header_section"
            width: page_area.width
            active: App.current_page === 0 || App.current_page === 2
            sourceComponent: StatusHeaderRow {
                objectName: "status_header"
                width: page_area.width
                root_state: workspace.root_state
            }
        }
    }
}
