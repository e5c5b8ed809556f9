import QtQml
import Velsor.Native

// The window root's own state: the popup flags and their functions, and the bindings that
// the pages read in place of the raw window properties. Everything the application sets lives
// in App; this object only derives from it and drives the popups.
QtObject {
    id: root

    // Size of the window, set by the window root.
    property real window_width: 0
    property real window_height: 0
    readonly property real window_preferred_width: 1280
    readonly property real window_preferred_height: 880

    // Asks the popup named (the device sheet, the language picker) to take the keyboard focus.
    signal focus_requested(string popup)
    // Asks the settings window to give the keyboard to its close button; its pages hand the
    // keyboard back to the frame this way.
    signal settings_close_button_requested

    // The audio devices page's meeting-app section hands the keyboard on: to the settings
    // window's close button, or back into the page, which watches `audio_tab_focus_request`.
    function hand_off_audio_focus(to_frame) {
        if (to_frame)
            settings_close_button_requested()
        else
            App.audio_tab_focus_request += 1
    }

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
    readonly property int device_sheet_current: device_sheet_kind >= PickerRules.IncomingAudio ? device_sheet_selected
        : device_sheet_input ? (device_sheet_venue ? App.venue_capture_index : App.microphone_index)
        : (device_sheet_venue ? App.venue_speaker_index : App.output_index)

    readonly property var device_sheet_rows: {
        if (device_sheet_shown && device_sheet_kind === PickerRules.MeetingSpeaker)
            return App.meeting_bus_verified ? [Lang.t("Hi-Fi Cable", "Hi-Fi Cable"), headphone_route_text]
                                            : [headphone_route_text]
        if (device_sheet_venue)
            return rows_of(device_sheet_input ? App.venue_capture_devices : App.venue_speaker_devices)
        if (device_sheet_input)
            return rows_of(App.microphone_options)
        return rows_of(device_sheet_output_row ? App.output_options : App.source_options)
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
                                                  && device_sheet_kind <= PickerRules.MeetingSpeaker
    readonly property rect device_sheet_row_rect: [
        Qt.rect(0, 0, 0, 0), device_row_rect_1, device_row_rect_2, device_row_rect_3,
        device_row_rect_4, device_row_rect_5, device_row_rect_6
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
        if (device_sheet_shown && device_sheet_kind === PickerRules.MeetingSpeaker)
            return App.meeting_bus_verified ? (App.source_is_meeting_bus ? 0 : 1) : 0
        if (device_sheet_venue)
            return device_sheet_input ? App.venue_capture_index : App.venue_speaker_index
        if (device_sheet_input)
            return App.microphone_index
        return device_sheet_output_row ? App.output_index : App.source_index
    }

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

    // ---- Service menu, voice picker, node picker, other dialogs ------------------------
    property bool service_menu_open: false
    // The menu was opened for the venue page's service (else the meeting page's).
    property bool service_menu_venue: false
    // The highlighted entry: a ServiceKind, the inert entry or the translation settings entry.
    property int service_menu_highlight: 0
    readonly property int service_menu_inert_entry: 4
    readonly property int service_menu_settings_entry: 5
    // The entries in the menu's order, the settings entry last.
    readonly property var service_menu_key_cycle: [ServiceKind.Qwen, ServiceKind.Doubao, ServiceKind.Gemini,
                                                   ServiceKind.OpenAI, service_menu_settings_entry]
    property var service_menu_enabled: [true, false, false, true]
    readonly property bool managed_mode_active: App.signed_in && App.managed_mode
    // Signed in with personal keys, and the page's service has none configured.
    readonly property bool personal_key_missing: App.signed_in && !App.managed_mode
                                                 && row_at(App.service_options, page_service_index) !== true
    property bool voice_picker_open: false
    // The row that opened the picker (a VoiceRules.PickerOpener).
    property int voice_picker_mode: 0
    property int voice_picker_highlight: 0
    property real voice_picker_scroll: 0
    // The list the voice picker shows (VoiceRules decides), its rows and the current choice.
    readonly property int voice_picker_list: VoiceRules.list_for_picker(voice_picker_mode,
                                                                        App.meeting_service_index)
    readonly property bool voice_picker_doubao: voice_picker_list === VoiceRules.DoubaoOptions
    readonly property var voice_picker_rows: voice_rows(voice_picker_list)
    readonly property int voice_picker_current: voice_index(voice_picker_list)
    // Where each voice row that opens the picker sits (the three settings rows, then one for
    // the meeting page's and the venue's rows).
    property rect voice_row_rect_0: Qt.rect(0, 0, 0, 0)
    property rect voice_row_rect_1: Qt.rect(0, 0, 0, 0)
    property rect voice_row_rect_2: Qt.rect(0, 0, 0, 0)
    property rect voice_row_rect_3: Qt.rect(0, 0, 0, 0)
    readonly property rect voice_picker_anchor: voice_picker_mode >= VoiceRules.MeetingPageRow ? voice_row_rect_3
        : voice_picker_mode === VoiceRules.SettingsMeetingRow ? voice_row_rect_0
        : voice_picker_mode === VoiceRules.SettingsQwenRow ? voice_row_rect_1 : voice_row_rect_2
    readonly property real voice_picker_anchor_height: voice_picker_anchor.height
    readonly property real voice_picker_anchor_width: voice_picker_anchor.width
    readonly property real voice_picker_anchor_x: voice_picker_anchor.x
    readonly property real voice_picker_anchor_y: voice_picker_anchor.y
    // The voice in use on the page shown.
    readonly property string voice_unavailable_text: Lang.t("已保存的音色不可用，请重新选择",
                                                            "The saved voice is unavailable; choose another voice")
    readonly property int page_voice_list: VoiceRules.list_for_page(venue_page, App.meeting_service_index)
    readonly property string current_voice_label: {
        if (page_voice_list === VoiceRules.ServiceDefault)
            return Lang.t("服务默认音色", "Service default voice")
        const index = voice_index(page_voice_list)
        return index < 0 ? voice_unavailable_text : row_text(voice_rows(page_voice_list), index)
    }
    // The picker was opened from the settings window (it then sits there).
    property bool voice_picker_in_settings: false
    // A Tab that leaves the picker: the opener watches the counter and moves the focus on,
    // backwards when Shift was held.
    property bool voice_picker_tab_backward: false
    property int voice_picker_tab_requests: 0
    // Counts closings outside the settings window in a mode above 2 (the opener refocuses).
    property int voice_picker_dismissals: 0
    // The open drop-down list of the settings window, −1 for none.
    property int open_dropdown_index: -1
    // The key typed into the API key dialog, and the dialog's validation message.
    // The settings window shows the community tab.
    readonly property bool community_tab_shown: App.settings_visible && App.settings_tab === SettingsTab.Community
    // Four offsets of the meeting-app setup example, one length of the voice options area, and
    // whether the voice manager has been opened.
    property var meeting_example_offsets: [0, 0, 0, 0]
    property real voice_options_offset: 0
    property bool voice_manager_opened: false
    property bool node_picker_open: false
    // The node picker's highlighted row: 0 automatic, 1 Shanghai, 2 Singapore.
    property int node_picker_highlight: 0
    // Where the live panel's node button sits; the node picker places itself from it.
    property rect node_button_rect: Qt.rect(0, 0, 0, 0)
    // NodeLabels chooses the label; the texts live here.
    readonly property string node_auto_label: node_label_text(
        NodeLabels.automatic_label(App.route_index, App.signed_in, App.route_probe_ok))
    readonly property string node_label: node_label_text(
        NodeLabels.chosen_label(App.node_index, App.route_index, App.signed_in, App.route_probe_ok))
    function node_label_text(label) {
        switch (label) {
        case NodeLabels.AutoShanghai: return Lang.t("自动-上海", "Auto-Shanghai")
        case NodeLabels.AutoSingapore: return Lang.t("自动-新加坡", "Auto-Singapore")
        case NodeLabels.AutoSignIn: return Lang.t("自动（登录后探测）", "Auto \u00b7 sign in to check")
        case NodeLabels.AutoChecking: return Lang.t("自动（探测中…）", "Auto \u00b7 checking\u2026")
        case NodeLabels.AutoUnavailable:
            return Lang.t("自动（暂无测量结果）", "Auto \u00b7 measurement unavailable")
        case NodeLabels.FixedShanghai: return Lang.t("上海", "Shanghai")
        }
        return Lang.t("新加坡", "Singapore")
    }
    property bool monitor_dialog_open: false
    // Where the monitor card's switch (row 0) and slider (row 1) have their centres in the
    // window, as the card last reported them; kept after the card closes.
    property var monitor_control_x: [0, 0]
    property var monitor_control_y: [0, 0]
    function report_monitor_control(slot, x, y) {
        if (slot < 0 || slot > 1)
            return
        monitor_control_x = with_row(monitor_control_x, slot, x, 2)
        monitor_control_y = with_row(monitor_control_y, slot, y, 2)
    }
    property bool delete_confirm_open: false
    property bool meeting_setup_example_open: false

    // ---- Page view: the meeting page's value, or the venue page's on page 2 ------------
    readonly property bool venue_page: App.current_page === WindowPage.Venue
    readonly property bool page_session_active: venue_page ? App.venue_running
                                                           : (App.translating || App.start_pending)
    readonly property bool page_audio_ready: PageRules.is_audio_ready(
        App.current_page, App.venue_capture_found, App.venue_outputs_valid, App.listen_route_ready,
        App.windows_platform, App.source_is_meeting_bus, App.meeting_bus_missing, App.output_available)
    readonly property bool page_session_live: venue_page
        ? (App.venue_running && App.venue_state !== VenueState.Connecting) : App.session_started
    readonly property bool page_connecting: venue_page ? App.venue_state === VenueState.Connecting
        : (App.session_state === SessionState.Connecting || App.start_pending)
    readonly property bool page_failed: venue_page ? App.venue_state === VenueState.Failed
        : (App.session_state === SessionState.Failed || App.session_state === SessionState.ConfigError)
    readonly property string page_elapsed_text: venue_page ? App.venue_elapsed_text
                                                           : App.session_elapsed_text
    // The application writes its notices in the interface language.
    readonly property string page_notice_text: venue_page ? App.venue_record_text : App.status_notice
    readonly property string page_input_heading: venue_page ? Lang.t("采集设备", "Capture device")
                                                            : Lang.t("我的麦克风", "My microphone")
    readonly property int page_input_index: venue_page ? App.venue_capture_index : App.microphone_index
    readonly property string page_input_label: venue_page ? App.venue_capture_label : App.virtual_mic_name
    readonly property real page_input_level: venue_page ? App.venue_input_level : App.microphone_level
    readonly property bool page_input_off: venue_page ? false : App.microphone_index === 0
    readonly property var page_input_options: venue_page ? App.venue_capture_devices : App.microphone_options
    readonly property bool page_input_available: venue_page ? App.venue_capture_found : App.speak_available
    readonly property string page_output_heading: venue_page
        ? (App.venue_multi_output ? Lang.t("输出 1 扬声器", "Output 1 speaker")
                                  : Lang.t("播报扬声器", "Playback speaker"))
        : Lang.t("我的扬声器", "My speakers")
    readonly property int page_output_index: venue_page ? App.venue_speaker_index : App.output_index
    readonly property string page_output_label: venue_page ? App.venue_speaker_label : App.meeting_bus_name
    readonly property var page_output_options: venue_page ? App.venue_speaker_devices : App.output_options
    readonly property bool page_output_available: venue_page ? App.venue_outputs_valid : App.output_available
    readonly property int page_service_index: venue_page ? App.venue_service_index : App.meeting_service_index
    readonly property string page_service_name: {
        switch (page_service_index) {
        case ServiceKind.Doubao: return Lang.t("豆包同声传译", "Doubao Interpreter")
        case ServiceKind.Gemini: return "Gemini Live"
        case ServiceKind.OpenAI: return "OpenAI Realtime"
        case ServiceKind.Qwen: return Lang.t("千问 Live", "Qwen Live")
        }
        return ""
    }
    readonly property bool page_key_ready: PageRules.is_access_ready(
        App.managed_mode, App.current_page, App.venue_service_ready, App.personal_key_ready)
    readonly property string page_source_heading: venue_page ? Lang.t("输入", "Input") : Lang.t("我说", "I speak")
    readonly property string page_source_language_label: {
        if (venue_page)
            return row_text(App.venue_voices, App.venue_voice_index)
        if (meeting_language_list_mode)
            return row_label(App.meeting_language_rows, meeting_source_language_index)
        return App.direction_en_to_zh === 0 ? "中文" : "English"
    }
    readonly property string page_target_heading: venue_page ? Lang.t("输出", "Output") : Lang.t("对方说", "They speak")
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
    readonly property var page_caption_rows: venue_page
        ? ((App.venue_running && App.venue_session_visible) ? App.venue_caption_rows : null)
        : ((App.translating || page_failed) ? App.caption_rows : null)
    readonly property int page_caption_count: page_caption_rows ? page_caption_rows.count : 0
    readonly property string page_voice_notice: venue_page ? "" : App.voice_settings_notice

    // ---- Defaults and layout bindings ---------------------------------------------------
    readonly property string headphone_route_text: Lang.t("你的耳机 · 在 Velsor 中采集会议应用",
                                                          "Your headphones · capture meeting app in Velsor")
    readonly property bool headphone_route_active: PageRules.shows_headphone_route(
        App.windows_platform, App.current_page, App.meeting_bus_verified, App.source_is_meeting_bus)
    // ---- Header measurements and anchors -------------------------------------------------
    // The service name laid out on one line in the header's font, measured by the window root.
    property real service_name_min_width: 0
    property real service_name_preferred_width: 0
    property real service_name_min_height: 0
    property real service_name_preferred_height: 0
    // Room beside the name: the chevron's while the service can be changed, less while a
    // session runs or starts.
    readonly property real service_button_idle_room: 42
    readonly property real service_button_session_room: 20
    readonly property real service_button_width: service_name_preferred_width
        + (page_session_active ? service_button_session_room : service_button_idle_room)
    readonly property string service_button_label: page_service_name
    // Widths of the root's own copies of the two language menu buttons.
    property real source_menu_button_width: 0
    property real target_menu_button_width: 0
    // Where the header's service button sits in the window; the service picker opens there.
    property rect service_button_rect: Qt.rect(0, 0, 0, 0)
    // Per route kind, what each per-route language button last reported of its place: the
    // window y of its centre, the x of its centre, its width.
    property var route_button_y: [0, 0, 0, 0]
    property var route_button_metric_a: [0, 0, 0, 0]
    property var route_button_metric_b: [0, 0, 0, 0]

    // ---- Title, display texts, page flags -----------------------------------------------
    readonly property bool sign_in_screen_visible: PageRules.shows_sign_in_screen(App.sign_in_required,
                                                                                  App.signed_in)
    // Whether the sign-in page's demo plays; kept here so a page made again starts as it was left.
    property bool welcome_demo_playing: true
    readonly property string window_title: {
        switch (PageRules.title_of(App.sign_in_required, App.signed_in, App.current_page)) {
        case PageRules.SignInTitle: return Lang.t("Velsor · 登录", "Velsor · Sign in")
        case PageRules.VenueTitle: return Lang.t("Velsor · 会场口译", "Velsor · Venue interpretation")
        }
        return Lang.t("Velsor · 会议翻译", "Velsor · Meeting translation")
    }
    readonly property string toast_display: App.toast_text.length > 0
        ? App.toast_text : (App.current_page === WindowPage.History ? App.history_notice : "")
    readonly property bool start_shortcut_page: PageRules.shows_start_shortcut(App.current_page)
    readonly property bool meeting_example_available: PageRules.shows_meeting_example(
        App.splash_visible, App.windows_platform, App.current_page)

    readonly property bool meeting_bus_notice_visible: PageRules.shows_meeting_bus_notice(
        App.windows_platform, App.meeting_bus_missing, App.current_page, App.translating)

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

    // ---- Functions -----------------------------------------------------------------------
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

    function open_account_or_sign_in() {
        App.open_account_entry()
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

    function reveal_voice_picker_highlight() {
        const visible = Math.min(window_height - 40, 420) - 14
        const y = voice_picker_highlight * 40
        if (y < -voice_picker_scroll)
            voice_picker_scroll = -y
        else if (y + 40 > visible - voice_picker_scroll)
            voice_picker_scroll = Math.min(visible - y - 40, 0)
    }

    // The keys visit the entries in the menu's order, round: the settings entry is always
    // accepted, a service only while enabled. Any other highlight steps on from the settings
    // entry.
    function step_service_highlight(forward) {
        const cycle = service_menu_key_cycle
        const n = cycle.length
        let at = cycle.indexOf(service_menu_highlight)
        if (at < 0)
            at = cycle.indexOf(service_menu_settings_entry)
        for (let i = 0; i < n; ++i) {
            at = wrap(at + (forward ? 1 : -1), n)
            if (cycle[at] === service_menu_settings_entry
                    || row_at(service_menu_enabled, cycle[at]) === true)
                break
        }
        service_menu_highlight = cycle[at]
    }

    // The header's service button: opens the service menu for the page shown, or closes it.
    function toggle_service_menu() {
        service_menu_venue = App.current_page === WindowPage.Venue
        service_menu_open = !service_menu_open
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
            App.direction_en_to_zh = App.direction_en_to_zh === 0 ? 1 : 0
            App.invoke_direction_selected(App.direction_en_to_zh)
        }
    }

    function select_node(index) {
        if (index < 0 || index > 2 || App.translating || App.venue_running || !App.managed_mode)
            return
        App.node_index = index
        node_picker_open = false
        App.invoke_node_selected(index)
    }


    // ---- Live translation panel ---------------------------------------------------------
    // What the configuration guide highlights at its second step: the live panel's audio-device
    // card (window x and y, the panel's content width, the card's height). Only the live panel
    // writes it; it keeps the last rectangle after the panel is gone.
    property rect guide_step2_target: Qt.rect(0, 0, 0, 0)
    // What the configuration guide points at first: the live panel's status card with the
    // devices. Written by the panel; kept after the panel is gone.
    property rect guide_step1_target: Qt.rect(0, 0, 0, 0)
    // Window rectangles of the set-up guide's targets, five slots, all 0 until a target
    // reports; slot 4 is the "Install Hi-Fi" button. A slot keeps its last rectangle after
    // its target is gone.
    property var target_rect_x: [0, 0, 0, 0, 0]
    property var target_rect_y: [0, 0, 0, 0, 0]
    property var target_rect_width: [0, 0, 0, 0, 0]
    property var target_rect_height: [0, 0, 0, 0, 0]

    function register_step_anchor(slot, x, y, width, height) {
        if (slot < 0 || slot >= target_rect_x.length)
            return
        const put = (list, value) => {
            const copy = list.slice()
            copy[slot] = value
            return copy
        }
        target_rect_x = put(target_rect_x, x)
        target_rect_y = put(target_rect_y, y)
        target_rect_width = put(target_rect_width, width)
        target_rect_height = put(target_rect_height, height)
    }

    // ---- Live page: the control bar's anchor and the start action ------------------------
    // Where the control bar's monitor pill sits; the monitor popup is placed from it.
    property rect monitor_button_rect: Qt.rect(0, 0, 0, 0)

    // The start/stop action of the live pages' button and the transcript's retry: the window
    // decides whether the press cancels a pending start, stops a running session, leads to
    // what is missing before a start, or starts.
    function start_body() {
        take_start_reply(App.press_start_stop(StartPress.Button))
    }

    // What a start/stop press left to the root: its popups to close. True when the press was
    // taken.
    function take_start_reply(reply) {
        if (reply === StartReply.ClosePopups) {
            device_sheet_open = false
            service_menu_open = false
            language_picker_open = false
            voice_picker_open = false
            monitor_dialog_open = false
        }
        return reply !== StartReply.Passed
    }

    // Leads to what a start lacks: the sign-in dialog while signed out, else the API key
    // dialog for the current page's service.
    function request_top_up() {
        App.request_top_up()
    }
}
