import QtQuick
import Velsor.Native
import Velsor.Ui

// One archived session in the history list: its day label when it opens a day, then a card
// with the title and the meta line. Clicking the card, or Return or Space while the row has the
// keyboard, asks the application to show the session.
Item {
    id: row

    required property int index
    // The session record: {date_label, id, meta, title, starts_day}.
    required property var value
    property real row_width: 283

    readonly property var session: value !== undefined && value !== null ? value : ({})
    readonly property string session_id: session.id !== undefined ? String(session.id) : ""
    readonly property string title: session.title !== undefined ? String(session.title) : ""
    readonly property string meta: session.meta !== undefined ? String(session.meta) : ""
    readonly property bool starts_day: session.starts_day === true
    readonly property bool selected: session_id === App.history_selected_id
    readonly property bool focused: keys.focused
    readonly property real card_y: starts_day ? 34 : 0

    function activate() {
        App.invoke_select_record(row.session_id)
    }

    // Tab and Shift+Tab go to the next and the previous row by their order in the list, the
    // row scrolled into view (and made, when it lay out of reach): the list makes its rows as
    // they come into view and a row made again would otherwise come last in the window's Tab
    // order. Past either end the keyboard leaves the list for the control after it (or before
    // it), as the window's Tab order has them.
    function step_keyboard(event, forward) {
        const list = row.ListView.view
        if (!list) {
            event.accepted = false
            return
        }
        const reason = forward ? Qt.TabFocusReason : Qt.BacktabFocusReason
        const next = row.index + (forward ? 1 : -1)
        const target = next >= 0 && next < list.count ? row.made_row(list, next) : null
        event.accepted = target !== null ? (target.take_keyboard(reason), true)
                                         : row.leave_list(list, forward, reason)
    }
    // Up and Down go to the row above or below the same way; at the first and the last row the
    // keyboard stays where it is.
    function step_row(event, step) {
        const list = row.ListView.view
        const next = row.index + step
        const target = list && next >= 0 && next < list.count ? row.made_row(list, next) : null
        if (target !== null)
            target.take_keyboard(Qt.OtherFocusReason)
        event.accepted = list !== null
    }
    function made_row(list, index) {
        list.positionViewAtIndex(index, ListView.Contain)
        return list.itemAtIndex(index)
    }
    function inside(item, outer) {
        for (let up = item; up; up = up.parent) {
            if (up === outer)
                return true
        }
        return false
    }
    function leave_list(list, forward, reason) {
        for (let item = keys.nextItemInFocusChain(forward); item && item !== keys;
             item = item.nextItemInFocusChain(forward)) {
            if (!row.inside(item, list)) {
                item.forceActiveFocus(reason)
                return true
            }
        }
        return false
    }
    function take_keyboard(reason) {
        keys.forceActiveFocus(reason)
    }

    objectName: "history_row:" + session_id
    width: row_width
    height: starts_day ? 95 : 61

    Loader {
        active: row.starts_day
        width: row.width
        sourceComponent: HistoryDayHeader {
            objectName: "day_header"
            width: row.width
            day: row.session.date_label !== undefined ? String(row.session.date_label) : ""
        }
    }

    Rectangle {
        id: card
        objectName: "session_card"
        y: row.card_y
        width: row.width
        height: 61
        radius: 8
        color: row.selected ? Theme.pressed_overlay
                            : pointer.containsMouse || row.focused ? Theme.hover_overlay : "transparent"
        border.width: row.focused && FocusVisibility.rings_shown ? 2 : 0
        border.color: Theme.accent_faded

        TextLabel {
            objectName: "session_title"
            x: 10
            y: 10
            width: parent.width - 20
            height: 21
            text: row.title
            font_size: 14
            font_weight: Font.Medium
            line_height: 21
            color: Theme.text
            overflow: "elide"
        }
        TextLabel {
            objectName: "session_meta"
            x: 10
            y: 33
            width: parent.width - 20
            height: 18
            text: row.meta
            font_size: 12
            color: Theme.text_muted
            overflow: "elide"
        }

        MouseArea {
            id: pointer
            anchors.fill: parent
            hoverEnabled: true
            onClicked: row.activate()
        }
    }

    ActivationKeys {
        id: keys
        Accessible.role: Accessible.Button
        Accessible.name: row.title + ", " + row.meta
        Accessible.onPressAction: row.activate()
        onActivated: row.activate()
        Keys.onTabPressed: event => row.step_keyboard(event, !KeyText.shift(event))
        Keys.onBacktabPressed: event => row.step_keyboard(event, false)
        Keys.onUpPressed: event => row.step_row(event, -1)
        Keys.onDownPressed: event => row.step_row(event, 1)
    }
}
