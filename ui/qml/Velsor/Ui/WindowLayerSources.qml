import QtQuick
import Velsor.Native
import Velsor.Ui

// What each layer of the window is made of, by layer name: a component built here with the
// root's state and actions, or the file of a layer that reads the window alone.
QtObject {
    id: layers

    required property RootState root_state
    required property WindowKeys window_keys
    required property PickerActions picker_actions

    readonly property Component guided_tour: Component {
        GuidedTour {
            root_state: layers.root_state
        }
    }
    readonly property Component main_workspace: Component {
        MainWorkspace {
            root_state: layers.root_state
        }
    }
    readonly property Component hifi_cable_guide: Component {
        HiFiCableGuidePage {
            root_state: layers.root_state
        }
    }
    readonly property Component sign_in_screen: Component {
        SignInScreen {
            root_state: layers.root_state
        }
    }
    readonly property Component delete_record: Component {
        DeleteRecordDialog {
            root_state: layers.root_state
        }
    }
    readonly property Component toast: Component {
        ToastBubble {
            root_state: layers.root_state
        }
    }
    readonly property Component node_picker: Component {
        NodePicker {
            root_state: layers.root_state
            window_keys: layers.window_keys
        }
    }
    readonly property Component service_picker: Component {
        ServicePickerPopup {
            root_state: layers.root_state
            actions: layers.picker_actions
        }
    }
    readonly property Component language_picker: Component {
        LanguagePickerPopup {
            root_state: layers.root_state
            actions: layers.picker_actions
        }
    }
    readonly property Component monitor_dialog: Component {
        MonitorDialog {
            root_state: layers.root_state
        }
    }
    readonly property Component device_dialog: Component {
        DeviceSelectDialog {
            root_state: layers.root_state
            onChosen: index => layers.picker_actions.choose_device_option(index)
        }
    }
    readonly property Component device_sheet: Component {
        DeviceSelectSheet {
            root_state: layers.root_state
            onChosen: index => layers.picker_actions.choose_device_option(index)
        }
    }
    readonly property Component voice_picker: Component {
        VoicePickerPopup {
            root_state: layers.root_state
            actions: layers.picker_actions
        }
    }
    readonly property Component settings: Component {
        SettingsWindow {
            root_state: layers.root_state
            actions: layers.picker_actions
        }
    }
    readonly property Component voice_lock: Component {
        VoiceLockConfirmDialog {
            root_state: layers.root_state
        }
    }
    readonly property Component meeting_setup_example: Component {
        MeetingSetupExampleHost {
            root_state: layers.root_state
        }
    }
    readonly property Component onboarding: Component {
        OnboardingWelcome {
            root_state: layers.root_state
        }
    }

    // The component of each layer that exists, by layer name (an URL or a Component).
    readonly property var by_name: ({
        "main_workspace": main_workspace,
        "guided_tour": guided_tour,
        "hifi_cable_guide": hifi_cable_guide,
        "sign_in_screen": sign_in_screen,
        "api_key_dialog": "ApiKeyDialog.qml",
        "virtual_device_install_dialog": "VirtualDeviceInstallDialog.qml",
        "install_progress_notice": "InstallProgressNotice.qml",
        "delete_record_dialog": delete_record,
        "toast_message": toast,
        "session_failure_dialog": "SessionFailureDialog.qml",
        "update_dialog": "UpdateDialog.qml",
        "node_picker": node_picker,
        "service_picker": service_picker,
        "language_picker_popup": language_picker,
        "monitor_dialog": monitor_dialog,
        "device_select_dialog": device_dialog,
        "device_select_sheet": device_sheet,
        "voice_picker_popup": voice_picker,
        "voice_lock_confirm_dialog": voice_lock,
        "voice_recording_flow": "VoiceRecordingHost.qml",
        "meeting_setup_example": meeting_setup_example,
        "voice_creation_form": "VoiceCreationHost.qml",
        "voice_library_panel": "VoiceLibraryHost.qml",
        "settings_shell": settings,
        "onboarding_flow": onboarding
    })
}
