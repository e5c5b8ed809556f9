import QtQuick
import Velsor.Native
import Velsor.Ui

// The additional venue outputs, one card each (outputs 2, 3, ...), 8 apart, and the button
// that asks for one more. The list adds and removes nothing itself: the window's rows do.
Column {
    id: list

    required property RootState root_state
    property bool locked: false
    property var output_rows: null
    property var language_options: []

    signal add_output
    signal remove_output(int index)

    readonly property real add_min_width: 80
    // When a row's Remove last acted (WindowClock). The rows below move up as one goes, so a
    // quick second press lands on the next row's Remove, which has not acted yet: it belongs to
    // the first press, as a second press of one button does, and must not take a second output.
    property double removed_at: 0

    // The Remove that acted while it held the keyboard, and its row, until the window's rows
    // come back: the window rebuilds every row, and the keyboard would fall with that button.
    property ActionButton keyboard_holder: null
    property int keyboard_row: -1

    function remove_row(row) {
        if (WindowClock.just_now(removed_at))
            return
        removed_at = WindowClock.now()
        const card = row_cards.itemAt(row)
        keyboard_holder = card && card.remove_button.focused ? card.remove_button : null
        keyboard_row = keyboard_holder ? row : -1
        remove_output(row)
    }
    // The keyboard goes on from where the removed row stood: the Remove of the row that took
    // its place, else of the row above, else Add. A Remove still holding it (the window kept
    // the rows) keeps it.
    function land_keyboard() {
        const holder = keyboard_holder
        const row = keyboard_row
        keyboard_holder = null
        keyboard_row = -1
        if (row < 0 || (holder && list.Window.activeFocusItem === holder.keys_item))
            return
        if (row_cards.count === 0)
            add_button.take_focus()
        else
            row_cards.itemAt(Math.min(row, row_cards.count - 1)).remove_button.take_focus()
    }

    Connections {
        target: list.output_rows
        function onRevision_changed() {
            list.land_keyboard()
        }
    }

    spacing: 8

    Repeater {
        id: row_cards
        model: list.output_rows
        delegate: VenueOutputRow {
            required property int index
            required property var value
            objectName: "venue_output_row_" + index
            root_state: list.root_state
            width: list.width
            row_index: index
            data_row: value
            locked: list.locked
            language_options: list.language_options
            onRemove_output: row => list.remove_row(row)
        }
    }

    ActionButton {
        id: add_button
        objectName: "add_output_button"
        // A second press right after the first (a person unsure it took) would add a second
        // output nobody asked for.
        single_press: true
        width: Math.max(list.width, list.add_min_width)
        height: 36
        compact: false
        variant: "ghost"
        text: Lang.t("添加语言与扬声器", "Add language and speaker")
        enabled: !list.locked
        onClicked: list.add_output()
    }
}
