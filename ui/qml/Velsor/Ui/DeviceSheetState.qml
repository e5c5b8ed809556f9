import QtQml
import Velsor.Native

// The state of the device picker: the dialog beside the device row that opened it, or the
// settings form, its rows, choice and place.
PickerPopupsState {
    // ---- Device sheet -------------------------------------------------------------------
    property bool device_sheet_open: false
    property int device_sheet_kind: 0
    property bool device_sheet_input: true
    property bool device_sheet_output_row: false
    property bool device_sheet_armed: false
    property bool device_sheet_venue: false
    // true: the single-role dialog of one device row; false: the full sheet of the settings.
    property bool device_sheet_shown: false
    property int device_sheet_selection: 0
    property real device_sheet_scroll: 0
    // The additional venue output whose field opened the picker (0 for output 2), and where
    // that field sits in the window.
    property int device_sheet_venue_output: -1
    property rect device_sheet_venue_output_rect: Qt.rect(0, 0, 0, 0)
    readonly property bool device_sheet_venue_output_field: device_sheet_kind === PickerRules.OutputSpeakerField
                                                      || device_sheet_kind === PickerRules.OutputLanguageField
    readonly property var device_sheet_venue_output_record: device_sheet_venue_output_field
        ? row_at(App.venue_service_rows, device_sheet_venue_output) : undefined
    readonly property int device_sheet_current: device_sheet_kind >= PickerRules.IncomingAudio ? device_sheet_selected
        : device_sheet_input ? (device_sheet_venue ? App.venue_capture_index : App.microphone_index)
        : (device_sheet_venue ? App.venue_speaker_index : App.output_index)

    readonly property var device_sheet_rows: {
        if (device_sheet_venue_output_field) {
            if (device_sheet_kind === PickerRules.OutputLanguageField)
                return rows_of(App.venue_languages)
            const record = device_sheet_venue_output_record
            return record && record.speaker_options ? rows_of(record.speaker_options) : []
        }
        if (device_sheet_shown && device_sheet_kind === PickerRules.MeetingSpeaker)
            return App.meeting_bus_verified ? [Lang.t("Hi-Fi Cable", "Hi-Fi Cable"), headphone_route_text]
                                            : [headphone_route_text]
        if (device_sheet_venue)
            return rows_of(device_sheet_input ? App.venue_capture_devices : App.venue_speaker_devices)
        if (device_sheet_input)
            return rows_of(App.microphone_options)
        return rows_of(device_sheet_output_row ? App.output_options : App.source_options)
    }
    // The sheet lists the other side's audio sources, the applications among them: the program
    // follows which applications play while it does.
    readonly property bool source_picker_open: device_sheet_open && !device_sheet_venue
                                               && !device_sheet_input && !device_sheet_output_row
                                               && !(device_sheet_shown
                                                    && device_sheet_kind === PickerRules.MeetingSpeaker)
    // The window's list the open sheet shows, when it is a list of devices or sources whose rows
    // come and go (not the meeting speaker's two routes or a venue output's own choices).
    readonly property var device_sheet_model: {
        if (!device_sheet_open || device_sheet_venue_output_field)
            return null
        if (device_sheet_shown && device_sheet_kind === PickerRules.MeetingSpeaker)
            return null
        if (device_sheet_venue)
            return device_sheet_input ? App.venue_capture_devices : App.venue_speaker_devices
        if (device_sheet_input)
            return App.microphone_options
        return device_sheet_output_row ? App.output_options : App.source_options
    }
    // The keyboard's row stays on its entry while devices are plugged in and pulled out, and
    // applications start and quit, under the open list: the list says which rows came and went.
    // An entry that leaves from under the keyboard (its device pulled out, or every device gone
    // while the audio server restarts) takes the keyboard back when it comes again, unless the
    // person has moved the keyboard since: Return then still chooses what it was on, never the
    // row that stood in for it (Off, after a restart).
    property string device_sheet_left_key: ""
    // Where the follower put the keyboard's row when its entry left; a row elsewhere is one the
    // person moved to.
    property int device_sheet_left_row: -1
    function forget_left_entry() {
        device_sheet_left_key = ""
        device_sheet_left_row = -1
    }
    onDevice_sheet_modelChanged: forget_left_entry()
    onDevice_sheet_openChanged: forget_left_entry()
    readonly property Connections sheet_rows_follower: Connections {
        target: device_sheet_model
        function onRowsInserted(parent, first, last) {
            let row = PickerRules.highlight_after_insertion(device_sheet_selection, first, last)
            if (device_sheet_left_key !== "" && device_sheet_left_row === device_sheet_selection) {
                const back = device_sheet_model.row_of_key(device_sheet_left_key)
                if (back >= first && back <= last) {
                    row = back
                    forget_left_entry()
                } else {
                    device_sheet_left_row = row
                }
            } else {
                forget_left_entry()
            }
            device_sheet_selection = row
        }
        function onRowsAboutToBeRemoved(parent, first, last) {
            const moved = device_sheet_left_key !== "" && device_sheet_left_row !== device_sheet_selection
            if (moved)
                forget_left_entry()
            if (device_sheet_selection >= first && device_sheet_selection <= last) {
                const key = device_sheet_model.key_at(device_sheet_selection)
                if (key !== "")
                    device_sheet_left_key = key
            }
        }
        function onRowsRemoved(parent, first, last) {
            device_sheet_selection = PickerRules.highlight_after_removal(device_sheet_selection,
                first, last, device_sheet_model.count)
            if (device_sheet_left_key !== "")
                device_sheet_left_row = device_sheet_selection
        }
    }
    // An additional output's speaker picker keeps the keyboard's row on its speaker in the same
    // way, by the record's keys of its rows (each speaker's saved value): the output's record is
    // edited in place when speakers are plugged in or pulled out, or the audio server restarts,
    // and its rows are rebuilt under the open picker. A speaker that leaves takes the keyboard
    // back when it comes again, unless the person has moved the keyboard since.
    readonly property var device_sheet_output_keys: {
        const record = device_sheet_kind === PickerRules.OutputSpeakerField
            ? device_sheet_venue_output_record : undefined
        return record && record.speaker_keys ? Array.from(record.speaker_keys) : []
    }
    // The keys the keyboard's row was last read against, the key of that row, and where the
    // keyboard stood in for it while its speaker was gone (-1: it is not).
    property string device_sheet_output_keys_seen: ""
    property string device_sheet_output_key: ""
    property int device_sheet_output_left_row: -1
    property bool following_output_keys: false
    function remember_output_key() {
        const keys = device_sheet_output_keys
        if (following_output_keys || keys.join("\n") !== device_sheet_output_keys_seen)
            return
        if (device_sheet_output_left_row === device_sheet_selection)
            return
        device_sheet_output_left_row = -1
        const key = keys[device_sheet_selection]
        device_sheet_output_key = key === undefined ? "" : key
    }
    function forget_output_key() {
        device_sheet_output_key = ""
        device_sheet_output_left_row = -1
    }
    onDevice_sheet_selectionChanged: remember_output_key()
    onDevice_sheet_output_keysChanged: {
        const keys = device_sheet_output_keys
        following_output_keys = true
        device_sheet_output_keys_seen = keys.join("\n")
        const row = device_sheet_output_key === "" ? -1 : keys.indexOf(device_sheet_output_key)
        if (row >= 0) {
            device_sheet_selection = row
            device_sheet_output_left_row = -1
        } else if (device_sheet_output_key !== "") {
            device_sheet_selection = Math.max(Math.min(device_sheet_selection, keys.length - 1), 0)
            device_sheet_output_left_row = device_sheet_selection
        }
        following_output_keys = false
    }
    // Where each device row that opens the sheet sits (a PickerRules.DeviceRow from
    // PanelMicrophone to MeetingSpeaker), reported by the rows.
    property rect device_row_rect_1: Qt.rect(0, 0, 0, 0)
    property rect device_row_rect_2: Qt.rect(0, 0, 0, 0)
    property rect device_row_rect_3: Qt.rect(0, 0, 0, 0)
    property rect device_row_rect_4: Qt.rect(0, 0, 0, 0)
    property rect device_row_rect_5: Qt.rect(0, 0, 0, 0)
    property rect device_row_rect_6: Qt.rect(0, 0, 0, 0)
    property real device_sheet_default_y: 250
    readonly property real device_sheet_default_x: 520
    readonly property bool device_sheet_from_row: device_sheet_kind >= PickerRules.PanelMicrophone
                                                  && device_sheet_kind <= PickerRules.OutputLanguageField
    readonly property rect device_sheet_row_rect: [
        Qt.rect(0, 0, 0, 0), device_row_rect_1, device_row_rect_2, device_row_rect_3,
        device_row_rect_4, device_row_rect_5, device_row_rect_6, device_sheet_venue_output_rect,
        device_sheet_venue_output_rect
    ][device_sheet_from_row ? device_sheet_kind : 0]
    // The live panel's rows open the sheet 6 below them, the control bar's rows overlap it
    // from above, the meeting set-up's rows end it 6 above them.
    readonly property real device_sheet_x: device_sheet_from_row ? device_sheet_row_rect.x
                                                                 : device_sheet_default_x
    readonly property real device_sheet_y: {
        const r = device_sheet_row_rect
        if (!device_sheet_from_row)
            return device_sheet_default_y
        if (device_sheet_kind <= PickerRules.PanelSpeaker)
            return r.y + r.height + 6
        if (device_sheet_kind <= PickerRules.BarSpeaker)
            return r.y + r.height - 50
        return r.y - 6
    }
    readonly property int device_sheet_selected: {
        if (device_sheet_venue_output_field) {
            const record = device_sheet_venue_output_record
            const index = !record ? -1 : device_sheet_kind === PickerRules.OutputLanguageField
                ? record.language_index : record.speaker_index
            return index === undefined ? -1 : index
        }
        if (device_sheet_shown && device_sheet_kind === PickerRules.MeetingSpeaker)
            return App.meeting_bus_verified ? (App.source_is_meeting_bus ? 0 : 1) : 0
        if (device_sheet_venue)
            return device_sheet_input ? App.venue_capture_index : App.venue_speaker_index
        if (device_sheet_input)
            return App.microphone_index
        return device_sheet_output_row ? App.output_index : App.source_index
    }

    // Opens the picker of an additional venue output's speaker or target language (`kind`
    // OutputSpeakerField or OutputLanguageField) beside its field, or closes it when the same
    // field is clicked again. Nothing opens while the venue runs.
    function toggle_venue_output_picker(row, kind, field_rect) {
        if (App.venue_running)
            return
        if (device_sheet_open && device_sheet_kind === kind && device_sheet_venue_output === row) {
            device_sheet_open = false
            return
        }
        forget_output_key()
        device_sheet_venue = true
        device_sheet_input = false
        device_sheet_venue_output = row
        device_sheet_venue_output_rect = field_rect
        device_sheet_armed = true
        device_sheet_kind = kind
        device_sheet_shown = true
        if (kind === PickerRules.OutputSpeakerField)
            App.invoke_refresh_venue_devices()
        device_sheet_open = true
        device_sheet_selection = Math.max(device_sheet_current, 0)
        remember_output_key()
        device_sheet_scroll = 0
        focus_requested("device_sheet")
    }

    // Opens the device sheet for one device row, or closes it when the same row is clicked again.
    function toggle_device_sheet(input, kind) {
        if (App.current_page === WindowPage.Venue && App.venue_running)
            return
        if (kind >= PickerRules.IncomingAudio && (App.translating || App.venue_running || App.audio_preparing))
            return
        device_sheet_venue = App.current_page === WindowPage.Venue
        if (device_sheet_open && device_sheet_armed && device_sheet_kind === kind) {
            device_sheet_open = false
            return
        }
        device_sheet_input = input
        device_sheet_output_row = kind < PickerRules.IncomingAudio ? !input : false
        device_sheet_armed = true
        device_sheet_kind = kind
        device_sheet_shown = true
        if (device_sheet_venue)
            App.invoke_refresh_venue_devices()
        else
            App.invoke_refresh_audio_devices()
        device_sheet_open = true
        device_sheet_selection = device_sheet_current
        device_sheet_scroll = 0
        focus_requested("device_sheet")
    }
}
