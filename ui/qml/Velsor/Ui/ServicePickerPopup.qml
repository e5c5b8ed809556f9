import QtQuick
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// The translation service list: one row per service with its model and key state, the
// current service marked, services not offered yet greyed as "Coming soon", and the entry that
// opens the translation settings. A click outside the card closes it.
Item {
    id: popup

    required property RootState root_state
    required property PickerActions actions

    readonly property RootState s: root_state
    // Services in the order the list shows them; the keys step through the same order.
    readonly property var service_order: [ServiceKind.Qwen, ServiceKind.Doubao, ServiceKind.Gemini,
                                          ServiceKind.OpenAI]
    readonly property int settings_entry: s.service_menu_settings_entry
    readonly property int current_service: s.service_menu_venue ? App.venue_service_index
                                                                : App.meeting_service_index
    readonly property bool anchored: App.current_page !== WindowPage.Venue && s.route_languages_mode
    readonly property real panel_width: Math.max(content.implicitWidth + 14, 300)
    readonly property real panel_x: anchored
        ? Math.max(Math.min(s.service_button_rect.x, width - panel_width - 10), 260) : 264
    readonly property real panel_y: anchored ? s.service_button_rect.y + s.service_button_rect.height + 4
                                             : 48

    function title(service) {
        switch (service) {
        case ServiceKind.Doubao: return Lang.t("豆包同声传译", "Doubao Interpreter")
        case ServiceKind.Gemini: return "Gemini Live"
        case ServiceKind.OpenAI: return "OpenAI Realtime"
        case ServiceKind.Qwen: return Lang.t("千问 Live", "Qwen Live")
        }
        return ""
    }
    function model_name(service) {
        switch (service) {
        case ServiceKind.Doubao:
            return Lang.t("豆包同声传译 2.0", "Doubao Simultaneous Interpretation 2.0")
        case ServiceKind.Gemini: return "Gemini 3.5 Live Translate"
        case ServiceKind.OpenAI: return "OpenAI gpt-realtime-translate"
        case ServiceKind.Qwen: return Lang.t("千问 qwen3.8-livetranslate", "Qwen qwen3.8-livetranslate")
        }
        return ""
    }
    function available(service) {
        return s.row_at(s.service_menu_enabled, service) === true
    }
    function subtitle(service) {
        if (!available(service))
            return Lang.t("即将上架", "Coming soon")
        const state = App.managed_mode ? Lang.t("Velsor 服务", "Velsor service")
                    : s.row_at(App.service_options, service) === true ? Lang.t("密钥已配置", "Key configured")
                    : Lang.t("未配置密钥", "No key")
        return model_name(service) + " · " + state
    }

    MouseArea {
        objectName: "backdrop"
        anchors.fill: parent
        onClicked: popup.s.service_menu_open = false
    }

    PopupCard {
        objectName: "service_card"
        x: popup.panel_x
        y: popup.panel_y
        width: popup.panel_width
        height: content.implicitHeight + 14

        MouseArea {
            anchors.fill: parent
        }

        ColumnLayout {
            id: content
            x: 7
            y: 7
            width: popup.panel_width - 14
            spacing: 0

            Repeater {
                model: popup.service_order
                PickerOption {
                    required property int modelData
                    objectName: "service_" + modelData
                    key_handler: popup.s.popup_key_handlers["service_menu"] || null
                    Layout.fillWidth: true
                    Layout.minimumWidth: natural_width
                    Layout.preferredWidth: natural_width
                    label: popup.title(modelData)
                    subtitle: popup.subtitle(modelData)
                    enabled: popup.available(modelData)
                    selected: enabled && popup.current_service === modelData
                    highlighted: enabled && popup.s.service_menu_highlight === modelData
                    onClicked: popup.actions.choose_service(modelData)
                    onTook_keyboard: popup.s.service_menu_highlight = modelData
                }
            }

            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 13
                DividerLine {
                    x: 4
                    y: 6
                    width: parent.width - 8
                }
            }

            PickerOption {
                objectName: "manage_services"
                key_handler: popup.s.popup_key_handlers["service_menu"] || null
                Layout.fillWidth: true
                Layout.minimumWidth: natural_width
                Layout.preferredWidth: natural_width
                hide_mark: true
                label: Lang.t("管理服务与密钥…", "Manage services and keys…")
                highlighted: popup.s.service_menu_highlight === popup.settings_entry
                onClicked: popup.actions.open_service_settings()
                onTook_keyboard: popup.s.service_menu_highlight = popup.settings_entry
            }
        }
    }
}
