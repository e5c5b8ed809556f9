import QtQuick
import Velsor.Native
import Velsor.Ui

// The translated-voice monitor as a small card above the control bar's monitor button. A click
// outside the card, on the button itself, or Escape closes it; the card's changes go to the
// application, which keeps, saves or restores them.
Item {
    id: dialog

    required property RootState root_state

    readonly property rect anchor: root_state.monitor_button_rect
    readonly property real card_width: Math.min(width - 32, 320)
    readonly property real card_x: Math.max(Math.min(width - card_width - 16,
                                                     anchor.x + anchor.width - card_width), 16)
    readonly property real card_y: Math.max(anchor.y - panel.height - 12, 16)
    readonly property alias panel: panel

    function close() {
        root_state.monitor_dialog_open = false
    }

    MouseArea {
        objectName: "backdrop"
        anchors.fill: parent
        onClicked: dialog.close()
    }

    // The button that opened the card closes it instead of toggling it twice.
    MouseArea {
        objectName: "opener_spot"
        x: dialog.anchor.x
        y: dialog.anchor.y
        width: dialog.anchor.width
        height: dialog.anchor.height
        onClicked: dialog.close()
    }

    PopupCard {
        id: card
        objectName: "monitor_card"
        x: dialog.card_x
        y: dialog.card_y
        width: dialog.card_width
        height: panel.height
        color: "transparent"
        Accessible.role: Accessible.Dialog
        Accessible.name: panel.title
        border.width: 0

        MonitorMixPanel {
            id: panel
            objectName: "monitor_panel"
            width: dialog.card_width
            monitor_enabled: App.monitor_enabled
            monitor_volume: App.monitor_volume
            monitor_notice: App.monitor_notice
            output_available: App.output_available
            onEnabled_toggled: enabled => App.invoke_monitor_enabled_changed(enabled)
            onVolume_changed: volume => App.invoke_monitor_volume_dragged(volume)
            onVolume_committed: volume => App.invoke_monitor_volume_changed(volume)
            onClose_requested: dialog.close()
            onControl_moved: (slot, x, y) => dialog.root_state.report_monitor_control(slot, x, y)
        }
    }

    // Tab and Shift+Tab go round the card's controls while it is open.
    ModalTabCycle {
        scope: card
    }

    Component.onCompleted: {
        root_state.focus_requested("monitor_dialog")
        panel.take_focus()
    }
}
