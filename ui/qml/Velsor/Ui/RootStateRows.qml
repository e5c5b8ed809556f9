import QtQml
import Velsor.Native

// The helpers of the window root's state: rows of the window's lists (models or plain
// arrays), whole-list copies that bindings see change, and the voice lists by their kind. The
// root's state builds on it, one part per popup.
QtObject {
    // Asks the popup named (the device sheet, the language picker) to take the keyboard focus.
    signal focus_requested(string popup)
    // The start button under the keyboard became one that cannot be used (a stop that left no
    // start possible): the page may give the keyboard to the field of the device now missing.
    signal start_lost_keyboard
    // The popups' key handlers by popup name ("device_sheet", "voice_picker", "service_menu",
    // "node_picker", "language_picker"), which the window root publishes: a popup's highlighted
    // option holds the keyboard in its handler's place and passes each key on to it.
    property var popup_key_handlers: ({})

    // ---- Helpers -------------------------------------------------------------------------
    // The rows of a window list (a model object) or of a plain array.
    function rows_of(list) {
        if (!list)
            return []
        if (Array.isArray(list))
            return list
        const rows = []
        void list.revision
        for (let i = 0; i < list.count; ++i)
            rows.push(list.get(i))
        return rows
    }
    function row_count(list) {
        if (!list)
            return 0
        return Array.isArray(list) ? list.length : list.count
    }
    function row_at(list, index) {
        if (!list || index < 0 || index >= row_count(list))
            return undefined
        if (Array.isArray(list))
            return list[index]
        // Read so that a binding over a row follows changes that keep the row count.
        void list.revision
        return list.get(index)
    }
    // A copy of `list`, at least `size` long (padded with 0), with row `index` set to `value`:
    // the lists are replaced whole so that bindings on them see the change.
    function with_row(list, index, value, size) {
        const copy = Array.from(list)
        while (copy.length < size)
            copy.push(0)
        copy[index] = value
        return copy
    }
    function row_text(list, index) {
        const row = row_at(list, index)
        return row === undefined || row === null ? "" : String(row)
    }
    // The label text of a language row (a plain text, or a record with a label).
    function row_label(list, index) {
        const row = row_at(list, index)
        if (row === undefined || row === null)
            return ""
        if (typeof row === "object")
            return row.label !== undefined ? String(row.label)
                 : row.native_name !== undefined ? String(row.native_name) : ""
        return String(row)
    }
    // The window list of a VoiceRules.VoiceList, and the current choice in it.
    function voice_rows(list) {
        switch (list) {
        case VoiceRules.VenueTargets: return App.venue_targets
        case VoiceRules.DoubaoOptions: return App.voice_option_details
        case VoiceRules.QwenModes: return App.voice_modes
        }
        return null
    }
    function voice_index(list) {
        switch (list) {
        case VoiceRules.VenueTargets: return App.venue_target_index
        case VoiceRules.DoubaoOptions: return App.voice_option_index
        case VoiceRules.QwenModes: return App.voice_mode_index
        }
        return -1
    }
    function wrap(value, n) {
        return ((value % n) + n) % n
    }
}
