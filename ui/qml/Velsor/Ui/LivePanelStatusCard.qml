import QtQuick
import Velsor.Native
import Velsor.Ui

// The live panel's status card: what the next session will use. Four rows (microphone or
// capture device, speaker, service with its route and voice pickers, virtual devices or the
// venue's direction), each ending in a ready mark, then the rows that signing in adds (billing
// mode, the missing personal key, the balance), each under a divider.
Rectangle {
    id: card

    required property RootState root_state

    readonly property bool venue: App.current_page === WindowPage.Venue
    readonly property bool ready_window: App.windows_platform
    readonly property bool key_row_visible: root_state.personal_key_missing
    readonly property bool managed_row_visible: root_state.managed_mode_active
    // Four rows, three dividers and the border; each conditional row adds itself and a divider.
    readonly property real base_height: 211
    readonly property real pair_height: 52
    // The route and voice fields share the service row in halves while each fits its half,
    // else side by side at their natural widths while both fit, else one above the other in a
    // row that grows by one field line: no field is cut short.
    readonly property real field_gap: 6
    readonly property real field_line: 36
    readonly property real field_half: (service_row.value_width - field_gap) / 2
    readonly property bool service_fields_halved: route_field.preferred_width <= field_half
                                                  && voice_field.preferred_width <= field_half
    readonly property bool service_fields_stacked: route_field.preferred_width + field_gap
        + voice_field.preferred_width > service_row.value_width
    // The balance row grows by a line when its values wrap.
    readonly property real card_height: base_height + (service_fields_stacked ? field_line : 0)
        + pair_height * ((App.signed_in ? 1 : 0) + (key_row_visible ? 1 : 0) + (managed_row_visible ? 1 : 0))
        + (balance_pair.item ? balance_pair.item.height - pair_height : 0)
    readonly property bool voice_service: VoiceRules.has_voices(root_state.page_service_index)
    readonly property bool voice_picker_enabled: voice_service && !root_state.page_session_active
    // The service still needs a key, or the venue's Qwen voice needs one of its own.
    readonly property bool set_key_shown: App.signed_in && !App.managed_mode
        && (!root_state.page_key_ready
            || (venue && App.venue_service_index === ServiceKind.Qwen && App.voice_choice_kind !== WorkspaceOutcome.Saved))
    // Virtual devices the audio server does not list while it is away (or a moment after it came
    // back) come back with it: nothing to install, and an installation could not reach it.
    readonly property bool devices_awaited: !venue && App.virtual_devices_missing && App.audio_server_away
    readonly property bool install_shown: !venue && App.virtual_devices_missing && !App.audio_server_away
    readonly property bool headphone_advice_shown: ready_window && !venue
    readonly property string service_label: Lang.t("翻译服务", "Service")
    readonly property string last_row_label: card.venue ? Lang.t("口译方向", "Direction")
                                                        : Lang.t("虚拟声卡", "Virtual devices")
    // The four rows' labels share one column, as wide as the widest of them needs.
    readonly property real label_width: label_column.column_width
    readonly property real set_key_width: 80
    readonly property real install_width: 62

    readonly property string virtual_row_text: {
        if (venue)
            return root_state.page_source_language_label + " → " + root_state.page_target_language_label
        if (devices_awaited)
            return Lang.t("正在等待音频设备恢复", "Waiting for the audio devices to come back")
        if (ready_window)
            return App.virtual_devices_missing
                ? Lang.t("内置音频组件尚未安装", "Bundled audio component is not installed")
                : Lang.t("双向 Windows 音频路由已就绪", "Two-way Windows audio routes ready")
        return App.virtual_devices_missing
            ? Lang.t("未安装，会议里无法听到译声", "Not installed; the meeting can't hear translations")
            : "VelsorVirtualMic · VelsorMeetingBus"
    }

    // Gives the keyboard to the voice picker when the voice popup it opened closes: to the
    // control itself, which holds it already when the popup handed it back; the field around it
    // would take it first, a nameless element a screen reader announces before the picker again.
    function focus_voice_picker() {
        if (voice_field.enabled)
            voice_field.take_focus()
    }

    implicitHeight: card_height
    height: card_height
    radius: 12
    color: Theme.surface
    border.width: 1
    border.color: Theme.border

    LabelColumnProbe {
        id: label_column
        labels: [card.root_state.page_input_heading, card.root_state.page_output_heading,
                 card.service_label, card.last_row_label]
        min_width: 112
    }

    Column {
        x: 1
        y: 1
        width: card.width - 2

        PanelStatusRow {
            objectName: "microphone_row"
            label_width: card.label_width
            width: parent.width
            row_height: 52
            icon: "mic"
            label: card.root_state.page_input_heading
            ready: card.root_state.page_input_available
            mark_shown: !card.root_state.page_input_off

            SelectField {
                id: microphone_field
                objectName: "microphone_picker"
                row_label: card.root_state.page_input_heading
                x: -8
                y: 10
                width: Math.min(parent.width + 8, microphone_field.preferred_width)
                label: card.root_state.row_text(card.root_state.page_input_options,
                                                card.root_state.page_input_index)
                detail: card.root_state.page_input_off
                        ? Lang.t("不翻译我说的话", "your speech won't be translated") : ""
                expanded: card.root_state.device_sheet_open && card.root_state.device_sheet_shown
                          && card.root_state.device_sheet_kind === PickerRules.PanelMicrophone
                request_focus: !App.settings_visible && !card.root_state.device_sheet_open
                               && card.root_state.device_sheet_shown
                               && card.root_state.device_sheet_kind === PickerRules.PanelMicrophone
                onClicked: card.root_state.toggle_device_sheet(true, PickerRules.PanelMicrophone)
                onAnchor_changed: (x, y, width, height) => card.root_state.device_row_rect_1
                                  = Qt.rect(x, y, width, height)
            }
        }

        DividerLine { width: parent.width }

        PanelStatusRow {
            objectName: "speaker_row"
            label_width: card.label_width
            width: parent.width
            row_height: 52
            icon: "speaker"
            label: card.root_state.page_output_heading
            ready: card.root_state.page_output_available
            alert_label: card.venue ? card.root_state.page_output_heading + " · "
                                      + Lang.t("不可用", "unavailable") : ""
            extra_width: card.headphone_advice_shown ? headphone_advice.implicitWidth : -1

            SelectField {
                id: speaker_field
                objectName: "speaker_picker"
                row_label: card.root_state.page_output_heading
                x: -8
                y: 10
                width: Math.min(parent.width + 8, speaker_field.preferred_width)
                label: card.root_state.row_text(card.root_state.page_output_options,
                                                card.root_state.page_output_index)
                expanded: card.root_state.device_sheet_open && card.root_state.device_sheet_shown
                          && card.root_state.device_sheet_kind === PickerRules.PanelSpeaker
                request_focus: !App.settings_visible && !card.root_state.device_sheet_open
                               && card.root_state.device_sheet_shown
                               && card.root_state.device_sheet_kind === PickerRules.PanelSpeaker
                onClicked: card.root_state.toggle_device_sheet(false, PickerRules.PanelSpeaker)
                onAnchor_changed: (x, y, width, height) => card.root_state.device_row_rect_2
                                  = Qt.rect(x, y, width, height)
            }

            extra_content: Loader {
                id: headphone_advice
                active: card.headphone_advice_shown
                height: parent.height
                sourceComponent: HeadphoneAdvice {}
            }
        }

        DividerLine { width: parent.width }

        PanelStatusRow {
            label_width: card.label_width
            id: service_row
            objectName: "service_row"
            width: parent.width
            row_height: card.service_fields_stacked ? 51 + card.field_line : 51
            icon: "key"
            label: card.service_label
            ready: LivePanelRules.is_service_ready(App.signed_in, card.root_state.page_key_ready,
                                                   card.root_state.page_service_failed)
            extra_width: card.set_key_shown ? card.set_key_width : -1

            SelectField {
                id: route_field
                objectName: "route_picker"
                y: 9.5
                width: card.service_fields_halved ? card.field_half
                       : card.service_fields_stacked ? Math.min(preferred_width, parent.width)
                       : preferred_width
                available: !App.translating && !App.venue_running && App.managed_mode
                expanded: card.root_state.node_picker_open
                label: App.managed_mode
                       ? Lang.t("线路：", "Route: ") + card.root_state.node_label
                       : Lang.t("个人 API · 直连", "Personal API · direct")
                onClicked: {
                    card.root_state.node_picker_highlight = App.node_index
                    card.root_state.node_picker_open = !card.root_state.node_picker_open
                }
                onAnchor_changed: (x, y, width, height) => card.root_state.node_button_rect
                                  = Qt.rect(x, y, width, height)
            }

            SelectField {
                id: voice_field
                objectName: "voice_picker"
                x: card.service_fields_stacked ? 0 : route_field.width + card.field_gap
                y: card.service_fields_stacked ? 9.5 + card.field_line : 9.5
                width: card.service_fields_halved ? card.field_half
                       : card.service_fields_stacked ? Math.min(preferred_width, parent.width)
                       : parent.width - x
                enabled: card.voice_picker_enabled
                expanded: card.root_state.voice_picker_open && card.root_state.voice_picker_mode >= VoiceRules.MeetingPageRow
                label: Lang.t("音色", "Voice") + " · " + card.root_state.current_voice_label
                onClicked: {
                    if (!card.voice_picker_enabled)
                        return
                    const state = card.root_state
                    state.device_sheet_open = false
                    state.language_picker_open = false
                    state.node_picker_open = false
                    state.voice_picker_mode = card.venue ? 4 : 3
                    state.voice_picker_open = !state.voice_picker_open
                }
                onAnchor_changed: (x, y, width, height) => card.root_state.voice_row_rect_3
                                  = Qt.rect(x, y, width, height)
            }

            extra_content: Loader {
                active: card.set_key_shown
                width: card.set_key_width
                height: parent.height
                sourceComponent: RequirementRow {
                    objectName: "set_key_button"
                    text: Lang.t("设置密钥", "Set key")
                    onActivated: card.root_state.request_top_up()
                }
            }
        }

        DividerLine { width: parent.width }

        PanelStatusRow {
            objectName: "virtual_devices_row"
            label_width: card.label_width
            width: parent.width
            row_height: 51
            icon: "card"
            label: card.last_row_label
            ready: card.venue ? App.venue_service_ready : !App.virtual_devices_missing
            extra_width: card.install_shown ? card.install_width : -1

            Text {
                objectName: "virtual_devices_text"
                width: parent.width
                height: parent.height
                text: card.virtual_row_text
                font.pixelSize: Theme.text_size_sm
                font.family: App.ui_font_family
                color: !card.venue && App.virtual_devices_missing ? Theme.text_muted : Theme.text
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.WordWrap
                maximumLineCount: 1
                elide: Text.ElideRight
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            extra_content: Loader {
                active: card.install_shown
                width: card.install_width
                height: parent.height
                sourceComponent: RequirementRow {
                    objectName: "install_button"
                    text: Lang.t("安装", "Install")
                    onActivated: App.show_install_prompt(true)
                }
            }
        }

        Loader {
            objectName: "billing_mode_pair"
            active: App.signed_in
            width: parent.width
            sourceComponent: Column {
                DividerLine { width: parent.width }
                BillingModeSelector {
                    objectName: "billing_mode_row"
                    width: parent.width
                }
            }
        }

        Loader {
            objectName: "personal_api_pair"
            active: card.key_row_visible
            width: parent.width
            sourceComponent: Column {
                DividerLine { width: parent.width }
                PersonalKeyCard {
                    objectName: "personal_api_row"
                    width: parent.width
                    root_state: card.root_state
                }
            }
        }

        Loader {
            id: balance_pair
            objectName: "balance_pair"
            active: card.managed_row_visible
            width: parent.width
            sourceComponent: Column {
                DividerLine { width: parent.width }
                BalanceCard {
                    objectName: "balance_row"
                    width: parent.width
                    onAnchor_moved: (entry, label_x, label_center_y, value_x, value_right, value_center_y) =>
                        card.root_state.register_balance_anchor(entry, label_x, label_center_y, value_x,
                                                                value_right, value_center_y)
                }
            }
        }
    }
}
