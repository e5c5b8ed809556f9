import QtQuick
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// The column of the meeting and venue pages, top to bottom: the status header, the connection
// health strip and the headphone tip (meeting page, while translating), the live page body
// taking the height that is left, and the control bar. It draws nothing itself.
Item {
    id: column

    required property RootState root_state

    readonly property bool meeting_translating: App.current_page !== WindowPage.Venue && App.translating
    readonly property bool health_shown: meeting_translating && App.connection_health_text !== ""

    // A start by the shortcut from a control that a running session holds (the service, the
    // languages, Swap languages) goes on from the start button, now Cancel or Stop: the press
    // was for the start, and the control under it can do nothing more until the session ends.
    // The idle page in the body goes as a session starts, and a keyboard on one of its controls
    // (set-up tips, the devices, the billing choice) goes on from the start button at once: left
    // to the window, it landed on the control it had held before, the header's account button
    // when Tab had passed it last.
    Connections {
        target: column.root_state
        function onPage_session_activeChanged() {
            if (!column.root_state.page_session_active)
                return
            if (column.keyboard_in_body() && column.take_main_keyboard())
                return
            Qt.callLater(column.keyboard_to_start)
        }
        function onStart_lost_keyboard() {
            column.take_missing_device_keyboard()
        }
    }
    function keyboard_in_body() {
        const window = column.Window.window
        return !!window && window.inside !== undefined && !!window.activeFocusItem
               && window.inside(window.activeFocusItem, body_section)
    }
    function keyboard_to_start() {
        const window = column.Window.window
        if (!window || window.holds_control === undefined)
            return
        const holder = window.activeFocusItem
        const header = status_header_section.item
        if (window.holds_control() && !(header && header.holds_held_control(holder)))
            return
        if (holder && window.inside(holder, column) && control_bar_section.item)
            control_bar_section.item.take_keyboard()
    }

    // The page's main control, where the keyboard goes when something that covered the page
    // closes and no control of the page held it before (it was opened by a click), or the one
    // that held it went: the start button, when Tab can reach it. While the start waits for a
    // venue's device that went (the disabled "Choose audio"), it is the field where another
    // device is chosen, which the venue's failure notice asks for. Answers whether one took
    // the keyboard.
    function take_main_keyboard() {
        const bar = control_bar_section.item
        if (bar && bar.can_take_keyboard()) {
            bar.take_keyboard()
            return true
        }
        return take_missing_device_keyboard()
    }
    // Gives the keyboard to the field of the venue's device that is missing, when the page
    // shows it; answers whether it did.
    function take_missing_device_keyboard() {
        const field = missing_device_field()
        if (!field)
            return false
        field.take_focus()
        return true
    }
    // Whether `control` is on the field of a venue device that is there again while another
    // device's field is missing now. The fields are greyed while the venue runs, so a keyboard
    // on one as a run ends was put there by the window for a device missing at that moment (the
    // lists can pass through such a state as a speaker is pulled out): the person, asked by the
    // notice to choose the device that went, goes on from that device's field instead.
    function on_field_of_device_back(control) {
        const window = column.Window.window
        const body = body_section.item
        const missing = missing_device_field()
        if (!control || !missing || !window || window.inside(control, missing))
            return false
        const fields = [window.find_named(window.find_named(body, "microphone_row"), "microphone_picker"),
                        window.find_named(window.find_named(body, "speaker_row"), "speaker_picker")]
        for (let r = 0; ; ++r) {
            const row = window.find_named(body, "venue_output_row_" + r)
            if (!row)
                break
            fields.push(window.find_named(row, "speaker_picker"))
        }
        return fields.some(field => field && window.inside(control, field))
    }
    // The field of the venue's device that is missing while the venue is stopped: the capture
    // device's, or the speaker's of the first output whose speaker is gone (output 1's in the
    // status card, the others' in their own rows). Null when the panel does not show it.
    function missing_device_field() {
        const window = column.Window.window
        const body = body_section.item
        if (App.current_page !== WindowPage.Venue || column.root_state.page_session_active || !window
                || window.find_named === undefined || !body)
            return null
        let field = null
        if (!App.venue_capture_found) {
            field = window.find_named(window.find_named(body, "microphone_row"), "microphone_picker")
        } else if (!App.venue_speaker_found) {
            field = window.find_named(window.find_named(body, "speaker_row"), "speaker_picker")
        } else {
            for (let r = 0; !field; ++r) {
                const row = window.find_named(body, "venue_output_row_" + r)
                if (!row)
                    break
                if (!row.speaker_found)
                    field = window.find_named(row, "speaker_picker")
            }
        }
        return field && field.visible && field.enabled && field.available ? field : null
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Loader {
            id: status_header_section
            objectName: "status_header_section"
            Layout.fillWidth: true
            Layout.preferredHeight: item ? item.height : 0
            Layout.minimumHeight: Layout.preferredHeight
            Layout.maximumHeight: Layout.preferredHeight
            sourceComponent: StatusHeaderRow {
                objectName: "status_header"
                width: column.width
                root_state: column.root_state
            }
        }
        Loader {
            objectName: "health_strip_section"
            active: column.health_shown
            visible: active
            Layout.fillWidth: true
            Layout.preferredHeight: item ? item.implicitHeight : 0
            Layout.minimumHeight: Layout.preferredHeight
            Layout.maximumHeight: Layout.preferredHeight
            sourceComponent: ConnectionHealthStrip {
                objectName: "connection_health_strip"
                width: column.width
            }
        }
        Loader {
            objectName: "headphone_tip_section"
            active: column.meeting_translating
            visible: active
            Layout.fillWidth: true
            Layout.preferredHeight: item ? item.implicitHeight : 0
            Layout.minimumHeight: Layout.preferredHeight
            Layout.maximumHeight: Layout.preferredHeight
            sourceComponent: HeadphoneTip {
                objectName: "headphone_tip"
                width: column.width
            }
        }
        Loader {
            id: body_section
            objectName: "live_page_body_section"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 0
            Layout.preferredHeight: 0
            sourceComponent: LivePageBody {
                objectName: "live_page_body"
                root_state: column.root_state
                onRetry_requested: {
                    if (control_bar_section.item)
                        control_bar_section.item.take_keyboard()
                }
            }
        }
        Loader {
            id: control_bar_section
            objectName: "control_bar_section"
            Layout.fillWidth: true
            Layout.preferredHeight: item ? item.height : 0
            Layout.minimumHeight: Layout.preferredHeight
            Layout.maximumHeight: Layout.preferredHeight
            sourceComponent: MainControlBar {
                objectName: "main_control_bar"
                root_state: column.root_state
            }
        }
    }
}
