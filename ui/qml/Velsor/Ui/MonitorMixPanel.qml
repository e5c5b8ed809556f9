import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// The translated-voice monitor card: the switch, the mix volume with its slider, two fixed
// notes and the notes of the moment (speakers unavailable, a settings message). It shows what
// the window holds and reports what the user does; the switch and the slider always come back
// to the window's values, so a refused change springs back. It reports where the centres of
// its switch and slider sit in the window, for whatever must point at them.
Rectangle {
    id: panel

    property bool monitor_enabled: false
    property int monitor_volume: 15
    property string monitor_notice: ""
    property bool output_available: false
    readonly property string title: Lang.t("译声耳返", "Translated voice monitor")

    signal enabled_toggled(bool enabled)
    signal volume_changed(int volume)
    signal volume_committed(int volume)
    signal close_requested
    // The window position of a control's centre, when first known and whenever it moves:
    // slot 0 the switch, slot 1 the slider.
    signal control_moved(int slot, real x, real y)

    readonly property alias toggle: toggle
    readonly property alias slider: slider

    // Halves away from zero, as the window's volume is a whole percent.
    function whole(value) {
        return value < 0 ? -Math.round(-value) : Math.round(value)
    }

    implicitHeight: content.implicitHeight + 32
    height: implicitHeight
    radius: 12
    color: Theme.surface
    border.width: 1
    border.color: Theme.border

    // Escape anywhere inside the card closes it; the scope itself is no Tab stop.
    FocusScope {
        id: scope
        objectName: "monitor_scope"
        anchors.fill: parent

        Keys.onPressed: event => {
            if (KeyText.text(event) === KeyText.escape_text) {
                event.accepted = true
                panel.close_requested()
            }
        }

        // Presses on the card stay on the card.
        MouseArea {
            anchors.fill: parent
        }

        ColumnLayout {
            id: content
            x: 16
            y: 16
            width: panel.width - 32
            spacing: 10

            RowLayout {
                Layout.fillWidth: true
                spacing: 0
                TextLabel {
                    objectName: "title"
                    Layout.fillWidth: true
                    Layout.preferredHeight: implicitHeight
                    font_size: 14
                    font_weight: Font.DemiBold
                    text: panel.title
                }
                ToggleSwitch {
                    id: toggle
                    objectName: "monitor_switch"
                    Layout.alignment: Qt.AlignRight | Qt.AlignTop
                    checked: panel.monitor_enabled
                    accessible_label: panel.title
                    onToggled: value => {
                        panel.enabled_toggled(value)
                        checked = Qt.binding(() => panel.monitor_enabled)
                    }
                }
            }

            TextLabel {
                objectName: "description"
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
                font_size: 12
                color: Theme.text_muted
                wrap: "word-wrap"
                text: Lang.t("把“我说”的翻译后声音播放到我的扬声器。",
                             "Hear the translated audio from “I speak” on my speakers.")
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 0
                TextLabel {
                    Layout.fillWidth: true
                    Layout.preferredHeight: implicitHeight
                    font_size: 12
                    text: Lang.t("耳返混入音量", "Monitor mix volume")
                }
                TextLabel {
                    objectName: "volume_text"
                    Layout.preferredWidth: implicitWidth
                    Layout.preferredHeight: implicitHeight
                    font_size: 12
                    text: panel.monitor_volume + "%"
                }
            }

            Slider {
                id: slider
                objectName: "volume_slider"
                Layout.fillWidth: true
                Layout.minimumHeight: 20
                from: 0
                to: 100
                stepSize: 1
                value: panel.monitor_volume
                enabled: panel.monitor_enabled
                Accessible.name: Lang.t("耳返混入音量", "Monitor mix volume")
                onMoved: panel.volume_changed(panel.whole(value))
                onPressedChanged: {
                    if (pressed)
                        return
                    panel.volume_committed(panel.whole(value))
                    // The window's value wins, also when the application did not take it.
                    value = panel.monitor_volume
                }
                // The keyboard's ring, as on every control.
                Loader {
                    active: slider.activeFocus
                    sourceComponent: FocusRing {
                        objectName: "focus_ring"
                        target: slider
                    }
                }
                // The window's value wins after every move.
                Connections {
                    target: panel
                    function onMonitor_volumeChanged() {
                        slider.value = panel.monitor_volume
                    }
                }
            }

            TextLabel {
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
                font_size: 12
                color: Theme.text_muted
                wrap: "word-wrap"
                text: Lang.t("只调节耳返译声，不改变会议声音、发给对方的译声或扬声器总音量。",
                             "Adjusts only the monitor translation, not meeting audio, sent translation, or system speaker volume.")
            }
            TextLabel {
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
                font_size: 12
                color: Theme.text_muted
                wrap: "word-wrap"
                text: Lang.t("建议佩戴耳机，避免外放被麦克风再次拾取。",
                             "Use headphones to avoid speaker audio being picked up by your microphone.")
            }
            TextLabel {
                objectName: "speakers_unavailable"
                visible: !panel.output_available
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
                font_size: 12
                color: Theme.danger
                wrap: "word-wrap"
                text: Lang.t("扬声器尚未就绪，连接后会自动恢复耳返。",
                             "Speakers are unavailable. Monitoring resumes when they reconnect.")
            }
            TextLabel {
                objectName: "monitor_notice"
                visible: panel.monitor_notice.length > 0
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
                font_size: 12
                color: Theme.danger
                wrap: "word-wrap"
                text: panel.monitor_notice
            }
        }
    }

    WindowAnchor {
        target: toggle
        onMoved: (window_x, window_y, width) => panel.control_moved(0, window_x + toggle.width / 2,
                                                                    window_y + toggle.height / 2)
    }
    WindowAnchor {
        target: slider
        onMoved: (window_x, window_y, width) => panel.control_moved(1, window_x + width / 2,
                                                                    window_y + slider.height / 2)
    }

    // The card takes the keyboard when it opens: its switch, the first control.
    function take_focus() {
        toggle.take_focus()
    }
}
