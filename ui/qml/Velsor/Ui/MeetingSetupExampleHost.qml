import QtQuick
import Velsor.Native
import Velsor.Ui

// The window's layer for the meeting set-up example: the dimmed backdrop, whose click closes
// the example, and the example's card centred on it, at most 840 × 720 and 24 px inside the
// window. It tells the example its variant and picture: the Windows example on a ready window,
// in the interface language.
Rectangle {
    id: host

    required property RootState root_state

    readonly property alias example: example

    function close() {
        root_state.meeting_setup_example_open = false
    }

    objectName: "meeting_setup_example_host"
    color: Theme.scrim

    MouseArea {
        objectName: "dismiss_area"
        anchors.fill: parent
        hoverEnabled: true
        onWheel: wheel => wheel.accepted = true
        onClicked: host.close()
    }

    MeetingSetupExample {
        id: example
        objectName: "meeting_setup_example"
        width: Math.max(Math.min(host.width - 48, 840), 0)
        height: Math.max(Math.min(host.height - 48, 720), 0)
        x: (host.width - width) / 2
        y: (host.height - height) / 2
        windows_example: App.windows_platform
        screenshot: SetupExampleRules.screenshot(App.windows_platform, Lang.english)
        onClose_requested: host.close()
    }
}
