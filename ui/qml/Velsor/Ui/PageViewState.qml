import QtQml
import Velsor.Native

// What the live pages read in place of the raw window properties: the meeting page's values,
// or the venue page's on the venue page, the header's measurements, the window title and the
// page flags.
RootStateRows {
    // Size of the window, set by the window root.
    property real window_width: 0
    property real window_height: 0
    readonly property real window_preferred_width: 1280
    readonly property real window_preferred_height: 880

    // ---- Page view: the meeting page's value, or the venue page's on page 2 ------------
    readonly property bool venue_page: App.current_page === WindowPage.Venue
    readonly property bool page_session_active: venue_page ? App.venue_running
                                                           : (App.translating || App.start_pending)
    readonly property bool page_audio_ready: PageRules.is_audio_ready(
        App.current_page, App.venue_capture_found, App.venue_outputs_valid, App.listen_route_ready,
        App.windows_platform, App.source_is_meeting_bus, App.meeting_bus_missing, App.output_available)
    // The audio server is away, or came back a moment ago with its devices still on their way
    // back: no choice of the person's is missing, the start waits for the devices.
    readonly property bool page_audio_server_away: App.audio_server_away
    readonly property bool page_session_live: venue_page
        ? (App.venue_running && App.venue_state !== VenueState.Connecting) : App.session_started
    readonly property bool page_connecting: venue_page ? App.venue_state === VenueState.Connecting
        : (App.session_state === SessionState.Connecting || App.start_pending)
    // The meeting runs and waits for its audio devices, or for its provider after a lost
    // connection (the venue: one of its outputs does): it is neither starting nor translating
    // everything.
    readonly property bool page_awaiting_devices: !venue_page && App.translating
        && App.session_state === SessionState.AwaitingDevices
    readonly property bool page_reconnecting: venue_page ? App.venue_running && App.venue_reconnecting
                                                         : App.translating && App.session_reconnecting
    readonly property bool page_failed: venue_page ? App.venue_state === VenueState.Failed
        : (App.session_state === SessionState.Failed || App.session_state === SessionState.ConfigError)
    // The audio device the page's failure came from (DeviceFailure), none for a failure of the
    // network or the service; only the venue's run fails on a device.
    readonly property int page_device_failure: venue_page && page_failed ? App.venue_device_failure
                                                                         : DeviceFailure.None
    // The device the venue failed on is there again (the capture device, or every output's
    // speaker): the failure is past, and nothing says the device is unavailable any more.
    readonly property bool page_failed_device_back: {
        switch (page_device_failure) {
        case DeviceFailure.Capture: return App.venue_capture_found
        case DeviceFailure.Speaker: return App.venue_outputs_valid
        // The server back lists the capture device and every output's speaker again.
        case DeviceFailure.AudioServer: return App.venue_capture_found && App.venue_outputs_valid
        }
        return false
    }
    // The page's failure still holds: what the header's state says.
    readonly property bool page_failure_holds: page_failed && !page_failed_device_back
    // A failure the service's error card tells: the venue's audio devices failing is not one.
    readonly property bool page_service_failed: page_failed && page_device_failure === DeviceFailure.None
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
    // Output 1's own speaker: another output's lost speaker is marked on that output's row.
    readonly property bool page_output_available: venue_page ? App.venue_speaker_found : App.output_available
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
    // What ended the page's run, for its service error card's title.
    readonly property int page_failure_kind: venue_page ? App.venue_failure_kind : App.session_failure_kind
    readonly property bool page_key_ready: PageRules.is_access_ready(
        App.managed_mode, App.current_page, App.venue_service_ready, App.personal_key_ready)
    readonly property string page_source_heading: venue_page ? Lang.t("输入", "Input") : Lang.t("我说", "I speak")
    readonly property string page_target_heading: venue_page ? Lang.t("输出", "Output") : Lang.t("对方说", "They speak")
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
    // What a control that a running session holds (the service, the languages, in the header and
    // in the settings) tells a screen reader.
    readonly property string session_held_reason: Lang.t("停止翻译后才能更改服务或语言",
                                                         "Stop the translation to change the service or the languages")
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
}
