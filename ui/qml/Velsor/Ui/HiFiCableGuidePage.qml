import QtQuick
import Velsor.Native
import Velsor.Ui

// The window's layer for the Hi-Fi Cable guide: a dimming backdrop that takes every pointer
// press (a click beside the card does nothing) and the guide's card centred on it, at most
// 900 × 720 and 24 px inside the window. It feeds the guide from the window and turns the
// guide's signals into window actions; closing hands the keyboard back to the window.
Item {
    id: page

    required property RootState root_state

    readonly property alias guide: guide

    function leave(confirmed) {
        // The key that closed the guide is its answer: pressed again at once, by a person unsure
        // the first press took, it would reach the control beneath that the keyboard goes back
        // to, the button that opened the guide among them, and open it again.
        if (page.Window.window && page.Window.window.prompt_keys)
            page.Window.window.prompt_keys.prompt_closed()
        App.close_audio_setup(confirmed)
        root_state.focus_requested("window")
    }

    Rectangle {
        objectName: "guide_backdrop"
        anchors.fill: parent
        color: Theme.scrim
        MouseArea {
            objectName: "input_blocker"
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
        }
    }

    HiFiCableGuide {
        id: guide
        objectName: "guide_card"
        english: Lang.english
        width: Math.min(page.width - 48, 900)
        height: Math.min(page.height - 48, 720)
        x: (page.width - width) / 2
        y: (page.height - height) / 2
        busy: App.audio_preparing || App.translating || App.venue_running || App.audio_refreshing
        detecting: App.audio_refreshing
        setup_error: App.audio_setup_error
        detection_status: {
            switch (CableGuideRules.detection_line_of(App.audio_refreshing,
                                                      App.catalog_error_text !== "")) {
            case CableGuideRules.Detecting:
                return Lang.t("正在检测已安装设备…", "Detecting installed devices…")
            case CableGuideRules.CatalogError:
                return App.catalog_error_text
            default:
                return App.virtual_devices_detail
            }
        }
        listen_cable_verified: App.meeting_bus_verified
        focus_request: App.audio_setup_focus_request
        // The window keeps the step (it chooses the first one when it opens the guide); the
        // guide's own moves write it back.
        onStepChanged: App.show_audio_setup_route(step)
        onOpen_download_page: App.invoke_open_hifi_cable_download()
        onDetect_installed_devices: App.request_device_refresh()
        onClose_guide: page.leave(false)
        onSkip_guide: page.leave(true)
        onOpen_sound_settings: App.invoke_open_sound_settings()
    }
    Binding {
        target: guide
        property: "step"
        value: App.audio_setup_route
    }
}
