import QtQuick
import Velsor.Native
import Velsor.Ui

// What each layer of the window is made of, by layer name: a file with the properties it is made
// with (and the handler of its choice), or the file of a layer that reads the window alone.
QtObject {
    id: layers

    required property RootState root_state
    required property WindowKeys window_keys
    required property PickerActions picker_actions

    // The layers made with the root's state (and its keys or actions): each is its file and the
    // properties it is made with, so that its file and every type it uses are loaded when the
    // layer is first shown rather than before the window's first frame.
    readonly property var with_state: ({
        root_state: layers.root_state
    })
    readonly property var with_actions: ({
        root_state: layers.root_state,
        actions: layers.picker_actions
    })
    readonly property var with_keys: ({
        root_state: layers.root_state,
        window_keys: layers.window_keys
    })

    // The device choosers answer a choice by a signal of their own, `chosen(index)`: their
    // records name its handler, which the layer connects to the chooser it makes.
    readonly property var choose_device: index => layers.picker_actions.choose_device_option(index)

    // What each layer that exists is made of, by layer name.
    readonly property var by_name: ({
        "main_workspace": { file: "MainWorkspace.qml", properties: with_state },
        "guided_tour": { file: "GuidedTour.qml", properties: with_state },
        "hifi_cable_guide": { file: "HiFiCableGuidePage.qml", properties: with_state },
        "sign_in_screen": { file: "SignInScreen.qml", properties: with_state },
        "api_key_dialog": "ApiKeyDialog.qml",
        "virtual_device_install_dialog": "VirtualDeviceInstallDialog.qml",
        "install_progress_notice": "InstallProgressNotice.qml",
        "delete_record_dialog": { file: "DeleteRecordDialog.qml", properties: with_state },
        "toast_message": { file: "ToastBubble.qml", properties: with_state },
        "session_failure_dialog": "SessionFailureDialog.qml",
        "update_dialog": "UpdateDialog.qml",
        "node_picker": { file: "NodePicker.qml", properties: with_keys },
        "service_picker": { file: "ServicePickerPopup.qml", properties: with_actions },
        "language_picker_popup": { file: "LanguagePickerPopup.qml", properties: with_actions },
        "monitor_dialog": { file: "MonitorDialog.qml", properties: with_state },
        "device_select_dialog": {
            file: "DeviceSelectDialog.qml", properties: with_state, chosen: choose_device
        },
        "device_select_sheet": {
            file: "DeviceSelectSheet.qml", properties: with_state, chosen: choose_device
        },
        "voice_picker_popup": { file: "VoicePickerPopup.qml", properties: with_actions },
        "voice_lock_confirm_dialog": { file: "VoiceLockConfirmDialog.qml", properties: with_state },
        "voice_recording_flow": "VoiceRecordingHost.qml",
        "meeting_setup_example": { file: "MeetingSetupExampleHost.qml", properties: with_state },
        "voice_creation_form": "VoiceCreationHost.qml",
        "voice_library_panel": "VoiceLibraryHost.qml",
        "settings_shell": { file: "SettingsWindow.qml", properties: with_actions },
        "onboarding_flow": { file: "OnboardingWelcome.qml", properties: with_state }
    })
}
