import QtQuick
import Velsor.Native
import Velsor.Ui

// The Translation tab's settings of the selected service: its heading, the key card, the Qwen
// workspace, the key guide, the voice row and the voice notice.
Column {
    // The settings page it sits on: its width, root state and actions.
    required property Item settings_page

    SectionHeading {
        objectName: "provider_heading"
        width: settings_page.cell_width
        text: {
            switch (settings_page.service) {
            case ServiceKind.Doubao: return Lang.t("豆包同声传译 设置", "Doubao Interpreter settings")
            case ServiceKind.Gemini: return Lang.t("Gemini Live 设置", "Gemini Live settings")
            case ServiceKind.OpenAI: return Lang.t("OpenAI Realtime 设置", "OpenAI Realtime settings")
            case ServiceKind.Qwen: return Lang.t("千问 Live 设置", "Qwen Live settings")
            }
            return ""
        }
    }

    ProviderSettingsButtonRow {
        id: key_card
        objectName: "key_card"
        width: settings_page.cell_width
        title: Lang.t("API 密钥", "API key")
        description: {
            switch (SettingsRules.key_status(App.api_key_status_kind, settings_page.key_configured)) {
            case SettingsRules.KeySavedOnDevice: return Lang.t("已保存到本机文件", "Saved on this device")
            case SettingsRules.KeyForThisRunOnly: return Lang.t("仅本次运行可用 · 保存失败",
                                                                "Available for this run only · save failed")
            case SettingsRules.KeyConfigured: return Lang.t("密钥已配置", "Key configured")
            }
            return Lang.t("未配置密钥", "no key")
        }
        button_label: settings_page.key_configured ? Lang.t("更换密钥", "Replace key") : Lang.t("设置密钥", "Set key")
        onActivated: settings_page.open_key_dialog()
    }

    Loader {
        objectName: "workspace_slot"
        active: SettingsRules.provider_section(SettingsRules.WorkspaceField, settings_page.service)
        width: settings_page.cell_width
        height: item ? item.height : 0
        sourceComponent: QwenWorkspaceField {
            id: workspace_row
            objectName: "workspace_row"
            width: settings_page.cell_width
            text: App.selected_voice_id
            read_only: !App.signed_in
            error_text: App.voice_choice_kind === WorkspaceOutcome.Invalid
                ? Lang.t("业务空间 ID 或北京 API URL 无效", "Invalid workspace ID or Beijing API URL")
                : App.voice_choice_kind === WorkspaceOutcome.NotSaved
                  ? Lang.t("业务空间保存失败，请重新保存", "Workspace not saved. Please try again.") : ""
            onEdited: value => App.edit_settings_workspace(value)
            // A Shift+Tab that no control took, counted by the window, lands here.
            Connections {
                target: App
                function onTab_key_count_changed() {
                    if (App.tab_key_count > 0 && App.tab_key_shift)
                        workspace_row.focus_field()
                }
            }
        }
    }

    Loader {
        objectName: "key_guide_slot"
        active: SettingsRules.provider_section(SettingsRules.KeyGuide, settings_page.service)
        width: settings_page.cell_width
        height: item ? item.height : 0
        sourceComponent: ProviderSettingsButtonRow {
            objectName: "key_guide_row"
            width: settings_page.cell_width
            title: Lang.t("API 密钥配置指南", "API key setup guide")
            description: App.provider_console_error !== ""
                ? App.provider_console_error
                : Lang.t("在哪里获取千问、豆包密钥、在哪里填写，以及常见错误的处理",
                         "Where to get Qwen and Doubao keys, where to enter them, and how to fix common errors")
            button_label: Lang.t("打开指南", "Open guide")
            // The guide opens in the browser once, however quickly it is pressed again.
            single_press: true
            onActivated: settings_page.open_key_guide()
        }
    }

    Loader {
        objectName: "voice_row_slot"
        active: SettingsRules.provider_section(SettingsRules.VoiceRow, settings_page.service)
        width: settings_page.cell_width
        height: item ? item.height : 0
        sourceComponent: ValuePickerRow {
            id: voice_row
            readonly property int list: VoiceRules.list_for_picker(VoiceRules.SettingsMeetingRow, settings_page.service)
            readonly property int current: settings_page.root_state.voice_index(list)
            objectName: "voice_row"
            width: settings_page.cell_width
            title: Lang.t("翻译音色", "Voice")
            description: SettingsRules.voice_cloned(settings_page.service, App.voice_picker_enabled, App.voice_clone_available)
                ? Lang.t("按每路输入实时克隆说话人音色，无需预先创建",
                         "Clone each input speaker in real time; no pre-created voice is needed")
                : Lang.t("切换后请重新开始翻译；两路译声使用同一音色",
                         "Restart translation after switching; both directions share one voice")
            value: current < 0 ? settings_page.root_state.voice_unavailable_text
                               : settings_page.root_state.row_text(settings_page.root_state.voice_rows(list), current)
            // A running meeting holds its voice: the row looks unavailable and says why.
            available: !App.translating
            unavailable_reason: Lang.t("停止翻译后才能更改音色", "Stop the translation to change the voice")
            expanded: settings_page.root_state.voice_picker_open
                      && settings_page.root_state.voice_picker_mode === VoiceRules.SettingsMeetingRow
            focus_request: App.settings_visible && settings_page.root_state.open_dropdown_index < 0
                           && settings_page.root_state.voice_picker_mode === VoiceRules.SettingsMeetingRow
                           && settings_page.root_state.voice_picker_in_settings && !settings_page.root_state.voice_picker_open
            onOpen_requested: settings_page.toggle_voice_list()
            onAnchor_changed: (x, y, width, height) => settings_page.root_state.voice_row_rect_0 = Qt.rect(x, y, width, height)
            // Shift+Tab goes to the control before the row, the key guide's button for Doubao
            // as for Qwen, so that Shift+Tab meets every control Tab meets.
            onTab_pressed: backward => {
                settings_page.root_state.voice_picker_in_settings = false
                settings_page.step_focus(voice_row.keys_item, backward)
            }
            // A Tab that closed the voice list moves on from this row.
            Connections {
                target: settings_page.root_state
                function onVoice_picker_tab_requestsChanged() {
                    if (settings_page.root_state.voice_picker_mode === VoiceRules.SettingsMeetingRow
                            && settings_page.root_state.voice_picker_tab_requests > 0)
                        settings_page.step_focus(voice_row.keys_item, settings_page.root_state.voice_picker_tab_backward)
                }
            }
        }
    }

    Loader {
        objectName: "voice_notice_slot"
        active: App.voice_settings_notice !== ""
        width: settings_page.cell_width
        height: item ? item.height : 0
        sourceComponent: TextLabel {
            objectName: "voice_notice"
            width: settings_page.cell_width
            text: App.voice_settings_notice
            font_size: 12
            wrap: "word-wrap"
            color: Theme.danger
        }
    }
}
