import QtQuick
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// The personal API key dialog: the key of one service in a masked field (and, for Qwen, the
// workspace under it), a storage note, and Setup guide, Cancel and Save. Save and Return run
// the window's submit, which checks, saves and closes; a backdrop click acts as Cancel.
Rectangle {
    id: dialog

    readonly property int service: App.api_key_dialog_service
    readonly property bool edits_workspace: service === 3
    readonly property bool save_enabled: DialogRules.can_submit_key(App.signed_in, App.api_key_input,
                                                                     service)
    readonly property alias key_field: key_field
    readonly property alias save_button: save_button
    readonly property alias cancel_button: cancel_button
    readonly property alias card: card

    function cancel() {
        App.close_key_dialog()
    }

    objectName: "api_key_dialog"
    color: Theme.scrim

    MouseArea {
        objectName: "backdrop"
        anchors.fill: parent
        onClicked: dialog.cancel()
    }

    Rectangle {
        id: card
        objectName: "api_key_card"
        x: (dialog.width - width) / 2
        y: (dialog.height - height) / 2
        width: 450
        // Grows only when a wrapped note or an error line needs more room than the fixed height.
        height: Math.max(dialog.edits_workspace ? 300 : 250, column.implicitHeight + 48)
        radius: 16
        color: Theme.surface
        Accessible.role: Accessible.Dialog
        Accessible.name: title_text.text

        // Clicks on the card's empty parts stay on the card.
        MouseArea {
            anchors.fill: parent
        }

        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.leftMargin: 24
            anchors.rightMargin: 24
            anchors.topMargin: 24
            anchors.bottomMargin: 24
            spacing: 12

            Text {
                id: title_text
                objectName: "title"
                Layout.fillWidth: true
                text: Lang.t("设置 API 密钥", "Set API key")
                font.pixelSize: Theme.text_size_lg
                font.weight: Font.DemiBold
                font.family: App.ui_font_family
                color: Theme.text
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "service_line"
                Layout.fillWidth: true
                text: {
                    switch (dialog.service) {
                    case 0: return Lang.t("豆包同声传译", "Doubao Interpreter")
                    case 1: return "Gemini Live"
                    case 2: return "OpenAI Realtime"
                    case 3: return Lang.t("千问 Live", "Qwen Live")
                    default: return ""
                    }
                }
                font.pixelSize: Theme.text_size_xs
                font.family: App.ui_font_family
                color: Theme.text_muted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            TextField {
                id: key_field
                objectName: "key_field"
                Layout.fillWidth: true
                Layout.preferredHeight: 38 + (has_error ? error_room : 0)
                password: true
                placeholder: Lang.t("粘贴 API Key", "Paste API key")
                accessible_label: placeholder
                error_text: App.api_key_dialog_error
                // Follows the window's value also after the user typed (two-way).
                Binding on text {
                    value: App.api_key_input
                }
                onEdited: text => {
                    App.api_key_input = text
                    App.key_dialog_edited()
                }
                onAccepted: App.submit_api_key()
            }
            TextField {
                objectName: "workspace_field"
                visible: dialog.edits_workspace
                Layout.fillWidth: true
                Layout.preferredHeight: 38
                placeholder: Lang.t("空间 ID 或 API URL", "Workspace ID or API URL")
                accessible_label: placeholder
                // Follows the window's value also after the user typed (two-way).
                Binding on text {
                    value: App.active_voice_id
                }
                onEdited: text => App.edit_key_dialog_workspace(text)
            }
            Text {
                objectName: "storage_note"
                Layout.fillWidth: true
                text: App.key_storage === KeyStorage.Keyring
                      ? Lang.t("在此保存的密钥以 AES-256-GCM 加密，由桌面密钥环中当前用户的密钥保护",
                               "Keys saved here are encrypted with AES-256-GCM under this user's key in the desktop keyring")
                      : App.key_storage === KeyStorage.NoKeyring
                      ? Lang.t("没有运行桌面密钥环（Secret Service）：在此保存的密钥以 AES-256-GCM 加密，由当前用户的密钥文件保护",
                               "No desktop keyring (Secret Service) runs: keys saved here are encrypted with AES-256-GCM under this user's key file")
                      : App.windows_platform
                      ? Lang.t("在此保存的密钥由 Windows DPAPI 加密并绑定当前用户",
                               "Keys saved here are encrypted with Windows DPAPI and bound to this user")
                      : Lang.t("在此保存的密钥仅写入本机私有文件（权限 0600）",
                               "Keys saved here go only to a private local file (mode 0600)")
                font.pixelSize: Theme.text_size_xs
                font.family: App.ui_font_family
                wrapMode: Text.Wrap
                color: Theme.text_muted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.preferredHeight: 36
                spacing: 10
                ActionButton {
                    objectName: "guide_button"
                    Layout.preferredWidth: 96
                    Layout.preferredHeight: 36
                    variant: "ghost"
                    compact: false
                    text: Lang.t("配置指南", "Setup guide")
                    // The guide opens in the browser once, however quickly it is pressed again.
                    single_press: true
                    onClicked: App.open_key_guide(dialog.service)
                }
                Item { Layout.fillWidth: true }
                ActionButton {
                    id: cancel_button
                    objectName: "cancel_button"
                    Layout.preferredWidth: 80
                    Layout.preferredHeight: 36
                    variant: "secondary"
                    compact: false
                    text: Lang.t("取消", "Cancel")
                    onClicked: dialog.cancel()
                }
                ActionButton {
                    id: save_button
                    objectName: "save_button"
                    single_press: true
                    Layout.preferredWidth: 80
                    Layout.preferredHeight: 36
                    variant: "primary"
                    compact: false
                    enabled: dialog.save_enabled
                    text: Lang.t("保存", "Save")
                    onClicked: App.submit_api_key()
                }
            }
        }

    }

    // Tab and Shift+Tab go round the card's controls, never to the window behind it, and the
    // control that opened the dialog takes the keyboard back when it closes.
    ModalTabCycle {
        scope: card
        restores: true
    }

    // The user can paste at once: the field takes the keyboard, also from a settings window that
    // opens with the dialog (it takes the keyboard when it is made, which may come after).
    Component.onCompleted: {
        key_field.input.forceActiveFocus()
        Qt.callLater(() => key_field.input.forceActiveFocus())
    }
}
