import QtQuick
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// The workspace's left column: the product mark, the three page entries, the stored sessions,
// the virtual-device status, and the settings entry with the interface language and
// appearance switches. It owns no data: it reads and writes window properties only.
Rectangle {
    id: sidebar

    readonly property real column_width: 232
    readonly property real top_padding: 44
    readonly property real bottom_padding: 10

    implicitWidth: 252
    color: Theme.sidebar

    ColumnLayout {
        objectName: "sidebar_column"
        x: 10
        y: sidebar.top_padding
        width: sidebar.column_width
        height: Math.max(0, sidebar.height - sidebar.top_padding - sidebar.bottom_padding)
        spacing: 2

        ProductMark {
            Layout.fillWidth: true
        }

        NavIcon {
            objectName: "nav:meeting"
            Layout.fillWidth: true
            Layout.preferredHeight: 36
            icon: "wave"
            label: Lang.t("会议翻译", "Meeting translation")
            active: App.current_page === WindowPage.Meeting
            onClicked: App.show_page(WindowPage.Meeting)
        }
        NavIcon {
            objectName: "nav:venue"
            Layout.fillWidth: true
            Layout.preferredHeight: 36
            icon: "wave"
            label: Lang.t("会场口译", "Venue interpretation")
            active: App.current_page === WindowPage.Venue
            onClicked: App.show_page(WindowPage.Venue)
        }
        NavIcon {
            objectName: "nav:history"
            Layout.fillWidth: true
            Layout.preferredHeight: 36
            icon: "clock"
            label: Lang.t("历史记录", "History")
            active: App.current_page === WindowPage.History
            onClicked: App.show_page(WindowPage.History)
        }

        // The stored sessions fill the room the column has left, from its top. Where the window
        // is too low for all of them (a small screen, or a large scaling), the rows that do not
        // fit whole are left out from the last one, and the heading with them when no row
        // fits, rather than pushing the settings entry below the window; the history page lists
        // them all.
        Item {
            id: recent_block
            objectName: "recent_sessions"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 0
            Layout.preferredHeight: 0

            readonly property real heading_height: 38
            readonly property real row_height: 34
            readonly property real row_spacing: 2
            // How many rows fit whole under the heading: each row takes its spacing above it.
            readonly property int rows_fitting: Math.max(0, Math.floor(
                (height - heading_height) / (row_spacing + row_height)))

            Column {
                width: recent_block.width
                spacing: recent_block.row_spacing

                // Created with the first stored session and dropped when the list empties;
                // while absent it takes no room.
                Loader {
                    width: parent.width
                    height: recent_block.heading_height
                    active: App.history_all_rows.count > 0
                    visible: active && recent_block.rows_fitting > 0
                    sourceComponent: RecentSessionsHeader {}
                }

                Repeater {
                    model: App.history_all_rows
                    delegate: RecentSessionRow {
                        required property var model
                        required property int index
                        width: parent.width
                        height: recent_block.row_height
                        visible: index < recent_block.rows_fitting
                        record_id: model.id === undefined ? "" : String(model.id)
                        title: model.title === undefined ? "" : String(model.title)
                    }
                }
            }
        }

        Rectangle {
            objectName: "sidebar_divider"
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.border
        }

        DeviceStatusRow {
            objectName: "device_status"
            Layout.fillWidth: true
            Layout.preferredHeight: 36
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 36
            spacing: 2

            NavIcon {
                objectName: "nav:settings"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Layout.preferredHeight: 36
                icon: "settings"
                label: Lang.t("设置", "Settings")
                page_tab: false
                onClicked: App.open_settings(SettingsTab.Translation)
            }
            SidebarIconButton {
                objectName: "language_button"
                Layout.preferredWidth: 40
                Layout.preferredHeight: 36
                text: Lang.t("EN", "中")
                // Named by what it does: the glyph alone names a language, not the action.
                accessible_label: Lang.t("切换到英文", "Switch to Chinese")
                single_press: true
                onClicked: App.choose_interface_language(!Lang.english)
            }
            SidebarIconButton {
                objectName: "appearance_button"
                Layout.preferredWidth: 40
                Layout.preferredHeight: 36
                icon: Theme.dark_mode ? "sun" : "moon"
                accessible_label: Lang.t("外观", "Appearance")
                single_press: true
                onClicked: {
                    Theme.dark_mode = !Theme.dark_mode
                    App.invoke_appearance_changed(Theme.dark_mode)
                }
            }
        }
    }
}
