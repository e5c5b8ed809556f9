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

        // Created with the first stored session and dropped when the list empties; while
        // absent it takes no room.
        Loader {
            Layout.fillWidth: true
            Layout.preferredHeight: 38
            active: App.history_all_rows.count > 0
            visible: active
            sourceComponent: RecentSessionsHeader {}
        }

        Repeater {
            model: App.history_all_rows
            delegate: RecentSessionRow {
                required property var model
                Layout.fillWidth: true
                Layout.preferredHeight: 34
                record_id: model.id === undefined ? "" : String(model.id)
                title: model.title === undefined ? "" : String(model.title)
            }
        }

        Item {
            objectName: "sidebar_spacer"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 0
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
