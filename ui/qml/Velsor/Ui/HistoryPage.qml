import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// The history page's body: a 300 px column with the search field, the no-match block and the
// list of archived sessions, and beside it the record column. The application filters: every
// edit of the search asks it to search again, and the list shows what it puts in
// `history_rows`.
Item {
    id: page

    required property RootState root_state

    readonly property int row_count: App.history_rows.count
    // The list's content is taller than the list.
    property bool list_overflows: false
    readonly property bool own_bar_shown: ScrollStyle.overlay_bars && list_overflows
    readonly property real list_row_width: own_bar_shown ? 268 : 283

    function refresh_overflow() {
        list_overflows = list.contentHeight > list.height
    }

    function focus_search() {
        search_field.focus_input()
    }

    // A record deleted from its prompt goes while the keyboard is in the prompt (or on the
    // record's Delete, which goes with the record). The keyboard goes back to the search field
    // when the person came to the record from there; else it goes on from where the record stood
    // in the list, to the row that took its place, else the row above, else the search field
    // (with nothing stored at all the empty state replaces the page, and the window lands the
    // keyboard there). The window's own landing takes the last control it remembers, which
    // after a walk through a long list is a row far from the deleted one, or the sidebar's
    // first entry.
    // The record the pane shows, kept once it is deselected; its row while it is deleted; and
    // whether the search field held the keyboard after the list's rows last did.
    property string shown_record: ""
    // The page is made again each time the list comes back from empty, and the record selected
    // before may still be selected: no change of the selection tells the new page which it is.
    Component.onCompleted: shown_record = App.history_selected_id
    property int deleted_row: -1
    property bool keyboard_from_search: false
    function row_of(id) {
        const rows = App.history_rows
        for (let i = 0; i < rows.count; ++i) {
            if (String(rows.get(i).id) === id)
                return i
        }
        return -1
    }
    function keyboard_after_deletion() {
        const row = deleted_row
        deleted_row = -1
        const count = App.history_rows.count
        if (row < 0 || (row < count && String(App.history_rows.get(row).id) === shown_record))
            return
        if (count === 0 && App.history_search_text.length === 0)
            return
        if (count === 0 || keyboard_from_search) {
            focus_search()
            return
        }
        const next = Math.min(row, count - 1)
        list.positionViewAtIndex(next, ListView.Contain)
        const target = list.itemAtIndex(next)
        if (target)
            target.take_keyboard(Qt.OtherFocusReason)
    }
    // The page's main control, where the keyboard goes when something that covered the page
    // closes and no control of the page held it before (it was opened by a click): the row of
    // the record shown, else the search field. Answers whether it took the keyboard.
    function take_main_keyboard() {
        const row = row_of(App.history_selected_id)
        if (row >= 0) {
            list.positionViewAtIndex(row, ListView.Contain)
            const target = list.itemAtIndex(row)
            if (target) {
                target.take_keyboard(Qt.OtherFocusReason)
                return true
            }
        }
        focus_search()
        return true
    }
    function holds(item, outer) {
        for (let at = item; at; at = at.parent) {
            if (at === outer)
                return true
        }
        return false
    }
    Connections {
        target: page.Window.window
        function onActiveFocusItemChanged() {
            const holder = page.Window.activeFocusItem
            if (page.holds(holder, search_field))
                page.keyboard_from_search = true
            else if (page.holds(holder, list))
                page.keyboard_from_search = false
        }
    }
    Connections {
        target: App
        function onHistory_selected_id_changed() {
            if (App.history_selected_id.length > 0)
                page.shown_record = App.history_selected_id
            else if (page.root_state.delete_confirm_open)
                page.deleted_row = page.row_of(page.shown_record)
        }
    }
    Connections {
        target: App.history_rows
        function onRevision_changed() {
            page.keyboard_after_deletion()
        }
    }

    implicitWidth: 300

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            objectName: "history_list_column"
            Layout.preferredWidth: 300
            Layout.minimumWidth: 300
            Layout.maximumWidth: 300
            Layout.fillHeight: true
            color: Theme.background

            DividerLine {
                objectName: "history_list_divider"
                x: 299
                height: parent.height
                vertical: true
            }

            ColumnLayout {
                width: 299
                height: parent.height
                spacing: 0

                Item {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 63
                    TextField {
                        id: search_field
                        objectName: "history_search_field"
                        x: 12
                        y: 12
                        width: 275
                        height: 39
                        placeholder: Lang.t("搜索标题或字幕内容", "Search titles or captions")
                        accessible_label: Lang.t("搜索历史记录", "Search history")
                        show_search_icon: true
                        clearable: true
                        // An empty search over an empty list replaces the page, and the
                        // keyboard with it, so the page never passes through one: an emptied
                        // search (the clear button over a search that found nothing) asks for
                        // the list before the window's search text changes, as the no-match
                        // block's link does; a search typed is stored before its list comes,
                        // which may be empty from its first letter on.
                        onEdited: new_text => {
                            const app = App
                            if (new_text.length === 0) {
                                app.invoke_history_search_changed(new_text)
                                app.history_search_text = new_text
                            } else {
                                app.history_search_text = new_text
                                app.invoke_history_search_changed(new_text)
                            }
                        }
                    }
                    // The window's search text wins whenever the application changes it.
                    Binding {
                        target: search_field
                        property: "text"
                        value: App.history_search_text
                    }
                }

                Loader {
                    objectName: "no_match_slot"
                    active: page.row_count === 0
                    visible: active
                    Layout.fillWidth: true
                    Layout.preferredHeight: item ? item.height : 0
                    sourceComponent: HistoryNoMatchState {
                        objectName: "history_no_match"
                        width: 299
                        onSearch_cleared: Qt.callLater(page.focus_search)
                    }
                }

                Item {
                    id: list_area
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumHeight: 0

                    ListView {
                        id: list
                        WheelScroll { area: list }
                        // A row that Tab reaches below or above the view is scrolled into it,
                        // and the rows past it are made for Tab to go on to.
                        FocusScroll { area: list }
                        objectName: "history_list"
                        x: 8
                        width: 283
                        height: list_area.height
                        clip: true
                        model: App.history_rows
                        boundsBehavior: Flickable.StopAtBounds
                        flickableDirection: Flickable.VerticalFlick
                        // The rows take the keyboard by Tab. No row is current: the list would
                        // hand the keyboard to its current row whenever rows came in above, as
                        // a meeting that runs while the page is open makes them.
                        keyNavigationEnabled: false
                        currentIndex: -1
                        Accessible.role: Accessible.List
                        onContentHeightChanged: page.refresh_overflow()
                        onHeightChanged: page.refresh_overflow()
                        Component.onCompleted: page.refresh_overflow()

                        ScrollBar.vertical: ScrollBar {
                            objectName: "history_toolkit_bar"
                            policy: ScrollStyle.overlay_bars ? ScrollBar.AlwaysOff : ScrollBar.AsNeeded
                        }

                        delegate: HistoryRow {
                            row_width: page.list_row_width
                        }
                    }

                    Loader {
                        objectName: "history_bar_slot"
                        active: page.own_bar_shown
                        x: list.x + 268
                        y: (list_area.height - list.height) * 0.5
                        sourceComponent: ThemedScrollBar {
                            objectName: "history_list_scroll_bar"
                            height: list.height
                            corner_radius: 0
                            page_size: list.height
                            maximum: Math.max(list.contentHeight - list.height, 0)
                            onScrolled: list.contentY = list.originY - value
                            Binding on value {
                                value: -(list.contentY - list.originY)
                            }
                        }
                    }
                }
            }
        }

        Rectangle {
            objectName: "history_record_column"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 0
            color: Theme.background

            Loader {
                objectName: "record_empty_slot"
                anchors.fill: parent
                active: App.history_selected_id.length === 0
                sourceComponent: RecordEmptyHint {}
            }
            Loader {
                objectName: "record_pane_slot"
                anchors.fill: parent
                active: App.history_selected_id.length > 0
                sourceComponent: RecordPane {
                    root_state: page.root_state
                }
            }
        }
    }
}
