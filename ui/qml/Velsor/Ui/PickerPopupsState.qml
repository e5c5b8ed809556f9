import QtQml
import Velsor.Native

// The state of the window's smaller popups: the service menu, the voice picker, the node
// picker, the monitor dialog and the flags of the other dialogs the root shows.
PageViewState {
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
    // Where the link to the meeting-app setup example stands (window x, y, width, height; all
    // 0 while the example is not offered), one length of the voice options area, and whether
    // the voice manager has been opened.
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

    function select_node(index) {
        if (App.choose_node(index))
            node_picker_open = false
    }
}
