import QtQuick
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// The device picker of the settings window: a sheet centred over the dimmed window with the
// kind's title and subtitle, a Refresh button, the device list and Done. A press outside the
// sheet's controls closes it; a chosen row goes through `chosen`.
Item {
    id: sheet

    required property RootState root_state
    signal chosen(int index)

    readonly property RootState s: root_state
    readonly property string title: s.device_sheet_input
        ? Lang.t("选择我的麦克风", "Select my microphone")
        : s.device_sheet_output_row ? Lang.t("译声播放设备", "Translated audio output")
                                    : Lang.t("选择对方音频", "Select other-side audio")
    readonly property string subtitle: s.device_sheet_output_row
        ? Lang.t("请选择用于播放对方译声的真实输出设备",
                 "Choose a physical output device for the other side\u2019s translated voice")
        : Lang.t("选择当前可用的音频设备", "Choose an available audio device")
    readonly property real panel_height: Math.min(height - 80, 430)
    readonly property alias panel: panel

    Rectangle {
        objectName: "scrim"
        anchors.fill: parent
        color: Theme.scrim
    }

    MouseArea {
        objectName: "backdrop"
        anchors.fill: parent
        onClicked: sheet.s.device_sheet_open = false
    }

    // The sheet is modal: Tab and Shift+Tab go round Refresh, the rows and Done, never to the
    // settings window or the window beneath the dimmed backdrop.
    ModalTabCycle {
        scope: panel
    }

    Rectangle {
        id: panel
        objectName: "device_panel"
        width: 480
        height: sheet.panel_height
        x: (sheet.width - width) / 2
        y: (sheet.height - height) / 2
        radius: 16
        color: Theme.surface

        ColumnLayout {
            x: 24
            y: 24
            width: 432
            height: Math.max(panel.height - 48, 0)
            spacing: 10

            RowLayout {
                Layout.preferredWidth: 432
                spacing: 8
                Text {
                    objectName: "title"
                    Layout.fillWidth: true
                    text: sheet.title
                    font.pixelSize: Theme.text_size_lg
                    font.weight: Font.DemiBold
                    font.family: App.ui_font_family
                    color: Theme.text
                    elide: Text.ElideRight
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                ActionButton {
                    objectName: "refresh_button"
                    Layout.preferredWidth: 60
                    Layout.minimumWidth: 60
                    Layout.maximumWidth: 60
                    implicitHeight: 30
                    variant: "secondary"
                    text: Lang.t("刷新", "Refresh")
                    // What is refreshed, for a screen reader: the list of the sheet's devices.
                    acts_on: sheet.title
                    onClicked: App.invoke_refresh_audio_devices()
                }
            }

            Text {
                objectName: "subtitle"
                Layout.preferredWidth: 432
                text: sheet.subtitle
                font.pixelSize: Theme.text_size_xs
                font.family: App.ui_font_family
                color: Theme.text_muted
                wrapMode: Text.Wrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            PickerListPanel {
                objectName: "device_list"
                key_handler: sheet.s.popup_key_handlers["device_sheet"] || null
                Layout.preferredWidth: 432
                Layout.fillHeight: true
                Layout.minimumHeight: 50
                options: sheet.s.device_sheet_rows
                selected_index: sheet.s.device_sheet_selected
                highlighted_index: sheet.s.device_sheet_selection
                first_option_muted: !sheet.s.device_sheet_output_row
                viewport_y: sheet.s.device_sheet_scroll
                onViewport_yChanged: sheet.s.device_sheet_scroll = viewport_y
                onOption_clicked: index => sheet.chosen(index)
                onOption_focused: index => sheet.s.device_sheet_selection = index
            }

            ActionButton {
                objectName: "done_button"
                Layout.preferredWidth: 74
                Layout.minimumWidth: 74
                Layout.maximumWidth: 74
                implicitHeight: 36
                compact: false
                variant: "secondary"
                text: Lang.t("完成", "Done")
                onClicked: sheet.s.device_sheet_open = false
            }
        }
    }
}
