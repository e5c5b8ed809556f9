import QtQuick
import Velsor.Native
import Velsor.Ui

// Under the control card while a session runs: the queue and route status of each direction,
// the speak direction first. The venue page shows a fixed note and no listen status.
Row {
    id: line

    readonly property bool venue_page: App.current_page === WindowPage.Venue

    spacing: 12
    height: 18

    component StatusText: Text {
        height: 18
        font.pixelSize: Theme.text_size_xs
        font.family: App.ui_font_family
        color: Theme.text_muted
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignLeft
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    StatusText {
        objectName: "speak_status"
        text: line.venue_page ? Lang.t("直接播报译声", "Direct speech playback")
                              : App.speak_status_text
    }
    Loader {
        active: !line.venue_page
        visible: active
        sourceComponent: StatusText {
            objectName: "listen_status"
            text: App.listen_status_text
        }
    }
}
