import QtQml
import Velsor.Native

// The state of the language picker: the card under the header's language buttons, or the
// per-route lists under the route buttons, its rows, highlight and scroll, and the swap of
// the page's languages.
DeviceSheetState {
    // ---- Language picker ----------------------------------------------------------------
    property bool language_picker_open: false
    property int language_picker_slot: 0
    property bool language_picker_venue: false
    property bool language_picker_route: false
    property int language_picker_route_kind: 0
    property int language_picker_highlight: 0
    property int language_picker_position: 0
    property real language_picker_scroll: 0
    // The language lists the application builds for the meeting's service: one list for both
    // sides (the usable rows of each side, the rows in force, their places in the card), or
    // the per-route lists.
    property bool route_languages_mode: App.meeting_picker_qwen_lists
    property bool meeting_language_list_mode: App.meeting_picker_single_list
    property int meeting_source_language_index: App.meeting_picker_source_row
    property int meeting_target_language_index: App.meeting_picker_target_row
    property int meeting_source_language_position: App.meeting_picker_source_pick
    property int meeting_target_language_position: App.meeting_picker_target_pick
    property var first_language_rows: App.meeting_picker_source_list
    property var second_language_rows: App.meeting_picker_target_list
    property var meeting_language_row_offsets: App.meeting_picker_chip_positions
    property var route_source_language_rows: App.qwen_source_labels
    property var route_target_language_rows: App.qwen_target_labels
    property var route_language_indices: [App.qwen_speak_source, App.qwen_speak_target,
                                          App.qwen_listen_source, App.qwen_listen_target]
    // Where the two language buttons of the header sit; the card opens under the one that
    // opened it.
    property rect language_button_rect_0: Qt.rect(0, 0, 0, 0)
    property rect language_button_rect_1: Qt.rect(0, 0, 0, 0)
    // Eight flags, each marking a per-route language list as showing.
    property var route_list_flags: [false, false, false, false, false, false, false, false]
    // A per-route language list is in use: the picker opened from the route buttons, or a
    // list that marks itself showing.
    readonly property bool route_language_list_active: {
        if (!route_languages_mode)
            return false
        if (language_picker_open && language_picker_route)
            return true
        for (let i = 0; i < 8; ++i) {
            if (row_at(route_list_flags, i) === true)
                return true
        }
        return false
    }
    // The per-route list opens 18 below the centre its button reported, keeps 12 px from the
    // window's bottom edge and is never taller than 420 (rows of 40 and 14 of padding).
    readonly property real route_language_list_y: {
        const y = row_at(route_button_y, language_picker_route_kind)
        return (y === undefined ? 0 : y) + 18
    }
    readonly property real route_language_list_height: Math.min(
        row_count(route_language_rows) * 40 + 14, window_height - route_language_list_y - 12, 420)

    readonly property var language_picker_rows: language_picker_slot === 0 ? first_language_rows
                                                                           : second_language_rows
    readonly property var route_language_rows: (wrap(language_picker_route_kind, 2) === 0)
        ? route_source_language_rows : route_target_language_rows

    // The languages the page's two language buttons show.
    readonly property string page_source_language_label: {
        if (venue_page)
            return row_text(App.venue_voices, App.venue_voice_index)
        if (meeting_language_list_mode)
            return row_label(App.meeting_language_rows, meeting_source_language_index)
        return App.direction_en_to_zh === 0 ? "中文" : "English"
    }
    readonly property string page_target_language_label: {
        if (venue_page) {
            if (App.venue_language_index < 0)
                return Lang.t("请选择目标语言", "Choose a target language")
            return row_text(App.venue_languages, App.venue_language_index)
        }
        if (meeting_language_list_mode)
            return row_label(App.meeting_language_rows, meeting_target_language_index)
        return App.direction_en_to_zh === 0 ? "English" : "中文"
    }

    function toggle_language_picker(slot) {
        if (App.current_page !== WindowPage.Venue && route_languages_mode)
            return
        if (page_session_active)
            return
        if (App.current_page === WindowPage.Venue && slot === 0 && row_count(App.venue_voices) < 2)
            return
        language_picker_route = false
        language_picker_venue = App.current_page === WindowPage.Venue
        if (language_picker_open && language_picker_slot === slot) {
            language_picker_open = false
            return
        }
        language_picker_slot = slot
        language_picker_open = true
        sync_language_picker()
    }

    function toggle_route_language_picker(kind) {
        if (!route_languages_mode || page_session_active || App.current_page === WindowPage.Venue
                || App.settings_visible || kind < 0 || kind > 3)
            return
        if (language_picker_open && language_picker_route && language_picker_route_kind === kind) {
            language_picker_open = false
            return
        }
        service_menu_open = false
        device_sheet_open = false
        voice_picker_open = false
        language_picker_route = true
        language_picker_venue = false
        language_picker_route_kind = kind
        language_picker_open = true
        sync_language_picker()
    }

    // The venue lists for the open slot: input languages for slot 0, target languages else.
    function venue_slot_list() {
        return language_picker_slot === 0 ? App.venue_voices : App.venue_languages
    }
    function venue_slot_index() {
        return language_picker_slot === 0 ? App.venue_voice_index : App.venue_language_index
    }
    function reveal_venue_language_highlight() {
        const y = language_picker_highlight * 40
        if (y < -language_picker_scroll)
            language_picker_scroll = -y
        else if (y + 40 > 460 - language_picker_scroll)
            language_picker_scroll = Math.min(460 - y - 40, 0)
    }

    function sync_language_picker() {
        if (language_picker_route) {
            const current = row_at(route_language_indices, language_picker_route_kind)
            language_picker_highlight = current === undefined ? 0 : current
            language_picker_scroll = 0
            reveal_route_language_highlight()
        } else if (language_picker_venue) {
            language_picker_highlight = Math.max(venue_slot_index(), 0)
            language_picker_scroll = 0
            reveal_venue_language_highlight()
        } else {
            if (meeting_language_list_mode) {
                language_picker_highlight = language_picker_slot === 0
                    ? meeting_source_language_index : meeting_target_language_index
                language_picker_position = language_picker_slot === 0
                    ? meeting_source_language_position : meeting_target_language_position
            } else {
                language_picker_highlight = language_picker_slot === 0
                    ? App.direction_en_to_zh : 1 - App.direction_en_to_zh
                const rows = language_picker_rows
                const first = row_at(rows, 0)
                language_picker_position = first === language_picker_highlight
                    ? 0 : Math.max(0, Math.min(row_count(rows) - 1, 1))
            }
            language_picker_scroll = 0
            reveal_meeting_language_highlight()
        }
        focus_requested("language_picker")
    }

    function move_language_highlight(delta) {
        if (language_picker_route) {
            const n = row_count(route_language_rows)
            if (n === 0)
                return
            language_picker_highlight = wrap(delta + language_picker_highlight + n, n)
            reveal_route_language_highlight()
        } else if (language_picker_venue) {
            const n = row_count(venue_slot_list())
            if (n === 0)
                return
            language_picker_highlight = wrap(delta + language_picker_highlight + n, n)
            reveal_venue_language_highlight()
        } else {
            const rows = language_picker_rows
            const n = row_count(rows)
            if (n === 0)
                return
            language_picker_position = wrap(delta + language_picker_position + n, n)
            const language = row_at(rows, language_picker_position)
            language_picker_highlight = typeof language === "number" ? language : 0
            if (meeting_language_list_mode)
                reveal_meeting_language_highlight()
            else
                language_picker_scroll = 0
        }
    }

    function reveal_route_language_highlight() {
        const visible = route_language_list_height - 14
        const y = language_picker_highlight * 40
        if (y < -language_picker_scroll)
            language_picker_scroll = -y
        else if (y + 40 > visible - language_picker_scroll)
            language_picker_scroll = Math.min(visible - y - 40, 0)
    }

    function reveal_meeting_language_highlight() {
        if (!meeting_language_list_mode)
            return
        const offset = row_at(meeting_language_row_offsets, language_picker_highlight)
        const y = offset === undefined ? 0 : offset
        if (y < -language_picker_scroll)
            language_picker_scroll = -y
        else if (y + 55 > 520 - language_picker_scroll)
            language_picker_scroll = Math.min(520 - y - 55, 0)
    }

    // A per-route language button reports where it sits; the lists are replaced whole so that
    // bindings on them see the change.
    function report_route_button(kind, centre_x, centre_y, width) {
        if (kind < 0 || kind > 3)
            return
        route_button_y = with_row(route_button_y, kind, centre_y, 4)
        route_button_metric_a = with_row(route_button_metric_a, kind, centre_x, 4)
        route_button_metric_b = with_row(route_button_metric_b, kind, width, 4)
    }

    // The language swap bar's action: on the venue page the application exchanges the venue's
    // languages; on the meeting page with list languages it applies the swapped slot; in the
    // Chinese/English pair the direction flips here and the application saves it. Per-route
    // languages have no single pair to swap.
    function swap_page_languages() {
        if (App.current_page !== WindowPage.Venue && route_languages_mode)
            return
        if (App.current_page === WindowPage.Venue) {
            App.invoke_swap_venue_languages()
        } else if (meeting_language_list_mode) {
            App.invoke_apply_meeting_language_slot()
        } else {
            App.select_direction(App.direction_en_to_zh === 0 ? 1 : 0)
        }
    }
}
