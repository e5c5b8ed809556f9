import QtQuick
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// Offers a newer version: its title, the running and offered versions, the release message,
// the download address, and Later (Quit Velsor while the update is required) and Download
// update. A required update cannot be dismissed from here. Tab moves between the two buttons,
// and to the message while it is longer than its area.
ModalCard {
    id: dialog
    title: title_text.text
    first_focus: download_button

    readonly property alias later_button: later_button
    readonly property alias download_button: download_button
    readonly property alias message_area: message_area

    function first_action() {
        App.decline_update()
    }

    objectName: "update_dialog"
    card_width: Math.min(width - 48, 560)
    card_height: Math.min(height - 48, 520)

    ColumnLayout {
        id: column
        readonly property real content_width: dialog.card_width - 48
        anchors.fill: parent
        anchors.margins: 24
        spacing: 14

        Text {
            id: title_text
            objectName: "title"
            Layout.fillWidth: true
            text: App.update_latest_version
            font.pixelSize: Theme.text_size_lg
            font.weight: Font.DemiBold
            font.family: App.ui_font_family
            wrapMode: Text.Wrap
            color: Theme.text
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            objectName: "version_line"
            Layout.fillWidth: true
            text: Lang.t("当前 ", "Current ") + App.app_version + "  →  " + App.update_version_text
            font.pixelSize: Theme.text_size_xs
            font.family: App.ui_font_family
            wrapMode: Text.Wrap
            color: Theme.text_muted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        DialogMessageArea {
            id: message_area
            Layout.fillWidth: true
            Layout.fillHeight: true
            text: App.update_title
        }
        Text {
            objectName: "unsupported_notice"
            visible: App.update_required
            Layout.fillWidth: true
            text: Lang.t("当前版本已不再兼容，请升级后继续使用翻译。",
                         "This version is no longer supported. Update Velsor to continue translating.")
            font.pixelSize: Theme.text_size_sm
            font.family: App.ui_font_family
            wrapMode: Text.Wrap
            color: Theme.danger
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Item {
            objectName: "address_row"
            Layout.fillWidth: true
            Layout.preferredHeight: 24
            Text {
                objectName: "address"
                width: parent.width
                y: (parent.height - height) / 2
                text: App.update_download_url
                font.pixelSize: Theme.text_size_xs
                font.family: App.ui_font_family
                elide: Text.ElideRight
                color: Theme.accent
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                // Opens the page as the button does, under the same rule for a second press.
                onClicked: download_button.activate()
            }
        }
        Text {
            objectName: "error_notice"
            visible: App.update_error_text !== ""
            Layout.fillWidth: true
            text: App.update_error_text
            font.pixelSize: Theme.text_size_xs
            font.family: App.ui_font_family
            wrapMode: Text.Wrap
            color: Theme.danger
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 36
            spacing: 12
            Item { Layout.fillWidth: true }
            ActionButton {
                id: later_button
                objectName: "later_button"
                Layout.preferredWidth: 120
                Layout.preferredHeight: 36
                variant: "secondary"
                compact: false
                text: App.update_required ? Lang.t("退出 Velsor", "Quit Velsor") : Lang.t("稍后", "Later")
                onClicked: dialog.first_action()
            }
            ActionButton {
                id: download_button
                objectName: "download_button"
                Layout.preferredWidth: 160
                Layout.preferredHeight: 36
                variant: "primary"
                compact: false
                text: Lang.t("前往下载", "Download update")
                // A required update keeps the dialog open: the page opens in the browser once,
                // however quickly the button is pressed again.
                single_press: true
                onClicked: App.invoke_open_update_download()
            }
        }
    }

}
