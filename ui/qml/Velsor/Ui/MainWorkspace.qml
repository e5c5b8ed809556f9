import QtQuick
import Velsor.Native
import Velsor.Ui

// The screen with the translation pages: the navigation sidebar on the left, the page that
// `current_page` selects on the right. The meeting and venue pages open with the status header.
Item {
    id: workspace

    required property RootState root_state

    readonly property real sidebar_width: 252
    readonly property alias live_page_slot: live_page_slot
    readonly property alias history_page_slot: history_page_slot
    readonly property bool live_page_shown: App.current_page === WindowPage.Meeting
                                            || App.current_page === WindowPage.Venue
    // The live page shown last, the one the kept live column was made for; -1 until one is
    // shown. Followed by a handler: a binding that switched off when History shows would take
    // History's number first, as both read the page.
    property int live_page: -1
    function follow_live_page() {
        if (live_page_shown)
            live_page = App.current_page
    }
    onLive_page_shownChanged: follow_live_page()
    Connections {
        target: App
        function onCurrent_pageChanged() {
            workspace.follow_live_page()
        }
    }
    Component.onCompleted: follow_live_page()

    // Gives the keyboard to the shown page's main control (the live pages' start button,
    // History's record row or search field, or its empty state's way to the meeting page);
    // answers whether one took it. Used when something that covered the page closes and no
    // control of the page held the keyboard before.
    function take_main_keyboard() {
        const page = shown_page()
        return page !== null && page.take_main_keyboard !== undefined && page.take_main_keyboard()
    }
    // Whether `control` is on the field of a venue device that is back while another one is
    // missing now (see the live page's own rule).
    function on_field_of_device_back(control) {
        const page = shown_page()
        return page !== null && page.on_field_of_device_back !== undefined
               && page.on_field_of_device_back(control)
    }
    function shown_page() {
        if (live_page_shown && live_page_slot.item)
            return live_page_slot.item.itemAt(0)
        if (App.current_page === WindowPage.History && history_page_slot.item)
            return history_page_slot.item.shown_page
        return null
    }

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

        // The live pages' column, made when a live page is first shown and kept while the
        // history page is shown; built anew when the other live page is shown, since what it
        // holds (the transcript's scroll, the body shown) belongs to the page it was made for.
        KeptPage {
            id: live_page_slot
            objectName: "live_page_slot"
            shown: workspace.live_page_shown
            area: page_area
            sourceComponent: Repeater {
                model: [workspace.live_page]
                delegate: LivePageColumn {
                    objectName: "live_page_column"
                    width: page_area.width
                    height: page_area.height
                    root_state: workspace.root_state
                }
            }
        }

        // The history page: the header and its divider, then the list and record columns, or
        // the empty state while nothing is stored and nothing is searched. Made when first
        // shown and kept, with its search and scroll, while another page is shown.
        KeptPage {
            id: history_page_slot
            objectName: "history_page_slot"
            shown: App.current_page === WindowPage.History
            area: page_area
            sourceComponent: Column {
                readonly property bool nothing_listed: App.history_rows.count === 0
                                                       && App.history_search_text.length === 0
                readonly property Item shown_page: history_body.item
                HistoryHeader {
                    objectName: "history_header"
                    width: page_area.width
                }
                DividerLine {
                    objectName: "history_divider"
                    width: page_area.width
                }
                Loader {
                    id: history_body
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
