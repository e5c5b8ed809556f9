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

        // The history page: the header and its divider, then the list and record columns, or
        // the empty state while nothing is stored and nothing is searched.
        Loader {
            objectName: "history_page_slot"
            active: App.current_page === WindowPage.History
            width: page_area.width
            height: page_area.height
            sourceComponent: Column {
                readonly property bool nothing_listed: App.history_rows.count === 0
                                                       && App.history_search_text.length === 0
                HistoryHeader {
                    objectName: "history_header"
                    width: page_area.width
                }
                HistoryDivider {
                    objectName: "history_divider"
                    width: page_area.width
                }
                Loader {
                    width: page_area.width
                    height: Math.max(page_area.height - 53, 0)
                    sourceComponent: parent.nothing_listed ? history_empty : history_page
                }
            }
        }
        Component {
            id: history_empty
            HistoryEmptyState {
                objectName: "history_empty_state"
            }
        }
        Component {
            id: history_page
            HistoryPage {
                objectName: "history_page"
                root_state: workspace.root_state
            }
        }
    }
}
