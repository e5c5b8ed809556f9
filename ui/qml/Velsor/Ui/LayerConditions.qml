import QtQml
import Velsor.Native

// When each of the window's 25 layers is shown, in layer order (a later layer covers the
// earlier ones). The one place that decides visibility: no layer decides its own.
QtObject {
    id: conditions

    required property RootState state

    readonly property var order: [
        "main_workspace", "node_picker", "guided_tour", "service_picker",
        "language_picker_popup", "monitor_dialog", "settings_shell", "onboarding_flow",
        "device_select_dialog", "device_select_sheet", "voice_picker_popup",
        "voice_lock_confirm_dialog", "voice_library_panel", "voice_recording_flow",
        "voice_creation_form", "api_key_dialog", "meeting_setup_example",
        "virtual_device_install_dialog", "install_progress_notice", "delete_record_dialog",
        "toast_message", "session_failure_dialog", "sign_in_screen", "hifi_cable_guide",
        "update_dialog"
    ]

    // The voice pages stay hidden while the voice flow works with Doubao, unless the voice
    // options are being rebuilt.
    readonly property bool voice_pages_allowed: App.voice_provider_qwen || App.voice_options_busy

    readonly property bool main_workspace: !App.onboarding_visible && !state.sign_in_screen_visible
    readonly property bool node_picker: state.node_picker_open
    // The guide also waits, hidden, while a failure dialog or an update offer is open: it would
    // lie open under the dialog the person has to answer first.
    readonly property bool guided_tour: App.configuration_guide_visible && App.signed_in
        && App.current_page === WindowPage.Meeting && !state.page_session_active && state.page_caption_count === 0
        && !App.onboarding_visible && !App.settings_visible && !App.audio_setup_open
        && !App.installing_virtual_devices && !state.device_sheet_open && !state.voice_picker_open
        && !state.node_picker_open && !state.monitor_dialog_open
        && !App.session_failure_visible && !App.update_dialog_visible
    readonly property bool service_picker: state.service_menu_open
    readonly property bool language_picker_popup: state.language_picker_open
    readonly property bool monitor_dialog: state.monitor_dialog_open && App.current_page !== WindowPage.Venue
    readonly property bool settings_shell: App.settings_visible
    readonly property bool onboarding_flow: App.onboarding_visible && !state.sign_in_screen_visible
    readonly property bool device_select_dialog: state.device_sheet_open && state.device_sheet_shown
    readonly property bool device_select_sheet: state.device_sheet_open && !state.device_sheet_shown
    readonly property bool voice_picker_popup: state.voice_picker_open
    readonly property bool voice_lock_confirm_dialog: App.voice_confirm_visible && App.voice_options_busy
    readonly property bool voice_library_panel: App.voice_manager_busy && voice_pages_allowed
    readonly property bool voice_recording_flow: App.reference_page_open && voice_pages_allowed
    readonly property bool voice_creation_form: App.voice_creation_running && voice_pages_allowed
    readonly property bool api_key_dialog: App.prestart_passed && App.signed_in
    readonly property bool meeting_setup_example: state.meeting_example_available
                                                  && state.meeting_setup_example_open
    readonly property bool virtual_device_install_dialog: App.installing_virtual_devices
    readonly property bool install_progress_notice: App.install_requested
    readonly property bool delete_record_dialog: state.delete_confirm_open
    readonly property bool toast_message: state.toast_display.length > 0
    readonly property bool session_failure_dialog: App.session_failure_visible
    readonly property bool sign_in_screen: state.sign_in_screen_visible || App.sign_in_dialog_visible
    readonly property bool hifi_cable_guide: App.windows_platform && App.audio_setup_open
    readonly property bool update_dialog: App.update_dialog_visible

    // The names of the layers shown now, in layer order.
    function shown() {
        return order.filter(name => conditions[name])
    }
}
