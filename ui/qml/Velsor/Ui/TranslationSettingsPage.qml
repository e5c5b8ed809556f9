import QtQuick
import QtQuick.Controls
import Velsor.Native
import Velsor.Ui

// The settings window's Translation tab: one scrolling column with the meeting languages (the
// per-route panel for a service that sets them per route, else the two language rows and the
// direction sentence), the translation services, and the settings of the selected service (its
// key card, workspace, key guide and voice), closed by where saved keys are stored.
Item {
    id: page

    required property RootState root_state
    required property PickerActions actions

    readonly property real content_width: Math.max(width, 50) - (scroll_bar.shown ? 15 : 0)
    readonly property real cell_width: Math.max(content_width - 56, 0)
    readonly property real content_height: column.height + 24
    property bool content_overflows: false
    property real offset: 0
    readonly property Flickable view: view

    readonly property int service: App.meeting_service_index
    readonly property bool key_configured: root_state.row_at(App.service_options, service) === true
    readonly property bool list_mode: root_state.meeting_language_list_mode
    readonly property string chinese_choice: Lang.english ? "中文 · Chinese" : "中文"
    readonly property string english_choice: Lang.english ? "English" : "English · 英语"
    readonly property var language_names: {
        const rows = App.meeting_language_rows
        const names = []
        const n = root_state.row_count(rows)
        for (let i = 0; i < n; ++i)
            names.push(root_state.row_label(rows, i))
        return names
    }
    readonly property string doubao_hint: service === ServiceKind.Doubao
        ? Lang.t("需要其他语言请选择其他模型", "Choose another model if you need other languages.") : ""

    function judge_overflow() {
        content_overflows = content_height > height
    }
    onContent_heightChanged: judge_overflow()
    onHeightChanged: judge_overflow()
    Component.onCompleted: judge_overflow()

    // The rows of a window list as a plain list (texts or flags).
    function plain(list) {
        const out = []
        const n = root_state.row_count(list)
        for (let i = 0; i < n; ++i)
            out.push(root_state.row_at(list, i))
        return out
    }
    function texts(list) {
        return plain(list).map(value => value === undefined || value === null ? "" : String(value))
    }

    // What the language row `row` (0 mine, 1 theirs) shows as chosen.
    function caption(row, chosen) {
        return SettingsRules.language_caption(row, list_mode, language_names, chosen, App.direction_en_to_zh,
                                              chinese_choice, english_choice)
    }

    // Opens the row's list, or closes it when it is the open one.
    function toggle_language_row(side) {
        root_state.open_dropdown_index = root_state.open_dropdown_index === side ? -1 : side
    }
    function choose_language(side, index) {
        root_state.open_dropdown_index = -1
        if (list_mode) {
            App.invoke_meeting_language_selected(side, index)
            return
        }
        const direction = SettingsRules.fixed_pair_choice(side, index, App.direction_en_to_zh)
        if (direction < 0)
            return
        App.direction_en_to_zh = direction
        App.invoke_direction_selected(direction)
    }
    function open_key_dialog() {
        App.api_key_dialog_venue = false
        App.api_key_dialog_service = App.meeting_service_index
        App.active_voice_id = App.selected_voice_id
        App.prestart_passed = true
    }
    function open_key_guide() {
        App.provider_console_error = ""
        App.invoke_open_provider_console(App.meeting_service_index)
    }
    function toggle_voice_list() {
        root_state.open_dropdown_index = -1
        root_state.voice_picker_mode = VoiceRules.SettingsMeetingRow
        root_state.voice_picker_open = !root_state.voice_picker_open
    }

    Flickable {
        id: view
        WheelScroll { area: view }
        FocusScroll { area: view }
        objectName: "translation_settings_view"
        anchors.fill: parent
        clip: true
        contentWidth: page.content_width
        contentHeight: Math.max(page.content_height, page.height)
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.StopAtBounds
        onContentYChanged: page.offset = -contentY
        Binding on contentY {
            value: -page.offset
        }
        ScrollBar.vertical: ScrollBar {
            policy: ScrollStyle.overlay_bars ? ScrollBar.AlwaysOff : ScrollBar.AsNeeded
        }

        Column {
            id: column
            objectName: "translation_settings_column"
            x: 28
            width: page.cell_width

            SectionHeading {
                objectName: "languages_heading"
                width: page.cell_width
                first: true
                text: Lang.t("翻译语言", "Languages")
            }

            Loader {
                objectName: "route_panel_slot"
                active: page.root_state.route_languages_mode
                width: page.cell_width
                height: item ? item.height : 0
                sourceComponent: RouteSettingsPanel {
                    objectName: "route_settings_panel"
                    width: page.cell_width
                    framed: false
                    pickers_enabled: !App.translating
                    language_indexes: page.root_state.route_language_indices
                    input_languages: page.texts(App.qwen_source_labels)
                    output_languages: page.texts(App.qwen_target_labels)
                    onLanguage_selected: (slot, index) => App.invoke_qwen_meeting_language_selected(slot, index)
                    onLanguage_list_toggled: (slot, open) => page.root_state.route_list_flags
                        = page.root_state.with_row(page.root_state.route_list_flags, slot + 4, open, 8)
                }
            }

            Loader {
                objectName: "speak_row_slot"
                active: !page.root_state.route_languages_mode
                width: page.cell_width
                height: item ? item.height : 0
                sourceComponent: RouteRow {
                    objectName: "speak_language_row"
                    width: page.cell_width
                    title: Lang.t("我说", "I speak")
                    description: Lang.t("你讲话用的语言", "The language you speak")
                    options: page.list_mode ? page.language_names : []
                    option_enabled: page.plain(App.meeting_picker_source_usable)
                    selected_index: page.list_mode ? App.meeting_picker_source_row
                                                   : SettingsRules.fixed_pair_row(0, App.direction_en_to_zh)
                    value: page.caption(0, App.meeting_picker_source_row)
                    first_choice: page.chinese_choice
                    second_choice: page.english_choice
                    hint: page.doubao_hint
                    expanded: page.root_state.open_dropdown_index === 0
                    enabled: !App.translating
                    onToggle_requested: page.toggle_language_row(0)
                    onOption_selected: index => page.choose_language(0, index)
                }
            }

            Loader {
                objectName: "listen_row_slot"
                active: !page.root_state.route_languages_mode
                width: page.cell_width
                height: item ? item.height : 0
                sourceComponent: RouteRow {
                    objectName: "listen_language_row"
                    width: page.cell_width
                    title: Lang.t("对方说", "They speak")
                    description: Lang.t("会议里其他人讲话用的语言", "The language others speak in the meeting")
                    options: page.list_mode ? page.language_names : []
                    option_enabled: page.plain(App.meeting_picker_target_usable)
                    selected_index: page.list_mode ? App.meeting_picker_target_row
                                                   : SettingsRules.fixed_pair_row(1, App.direction_en_to_zh)
                    value: page.caption(1, App.meeting_picker_target_row)
                    first_choice: page.chinese_choice
                    second_choice: page.english_choice
                    hint: page.doubao_hint
                    expanded: page.root_state.open_dropdown_index === 1
                    enabled: !App.translating
                    onToggle_requested: page.toggle_language_row(1)
                    onOption_selected: index => page.choose_language(1, index)
                }
            }

            Loader {
                objectName: "summary_slot"
                active: !page.root_state.route_languages_mode
                width: page.cell_width
                height: item ? item.height : 0
                sourceComponent: DirectionSummary {
                    width: page.cell_width
                    list_mode: page.list_mode
                    speak_language: page.root_state.row_label(App.meeting_language_rows, App.meeting_picker_source_row)
                    listen_language: page.root_state.row_label(App.meeting_language_rows, App.meeting_picker_target_row)
                    direction_en_to_zh: App.direction_en_to_zh
                }
            }

            SectionHeading {
                objectName: "service_heading"
                width: page.cell_width
                text: Lang.t("翻译服务", "Translation service")
            }

            Item {
                objectName: "billing_note_row"
                width: page.cell_width
                height: Math.max(billing_note.height + 23, 30) + 24
                TextLabel {
                    id: billing_note
                    objectName: "billing_note"
                    y: 35
                    width: page.cell_width
                    text: Lang.t("个人 API 调用费用由对应服务商收取，与 Velsor 服务余额独立。",
                                 "Provider usage is billed separately and does not use your Velsor balance.")
                    font_size: 12
                    wrap: "word-wrap"
                    color: Theme.text_muted
                }
            }

            Repeater {
                objectName: "service_rows"
                model: App.signed_in ? [ServiceKind.Qwen, ServiceKind.Doubao, ServiceKind.Gemini, ServiceKind.OpenAI] : []
                ServiceModelRow {
                    required property int index
                    required property int modelData
                    objectName: "service_row_" + modelData
                    width: page.cell_width
                    service_index: modelData
                    row_index: index
                    available: page.root_state.row_at(page.root_state.service_menu_enabled, modelData) === true
                    selectable: SettingsRules.service_selectable(available, App.translating, App.venue_running,
                                                                 App.signed_in)
                    current: available && App.meeting_service_index === modelData
                    key_configured: page.root_state.row_at(App.service_options, modelData) === true
                    onChosen: page.actions.choose_service(modelData)
                }
            }

            Loader {
                objectName: "service_change_notice_slot"
                active: App.translating
                width: page.cell_width
                height: item ? item.height : 0
                sourceComponent: Text {
                    objectName: "service_change_notice"
                    width: page.cell_width
                    height: 22
                    text: Lang.t("翻译进行中不能切换服务", "Stop translating before changing service")
                    font.pixelSize: 12
                    font.family: App.ui_font_family
                    color: Theme.text_muted
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            SectionHeading {
                objectName: "provider_heading"
                width: page.cell_width
                text: {
                    switch (page.service) {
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
                width: page.cell_width
                title: Lang.t("API 密钥", "API key")
                description: {
                    switch (SettingsRules.key_status(App.api_key_status_kind, page.key_configured)) {
                    case SettingsRules.KeySavedOnDevice: return Lang.t("已保存到本机文件", "Saved on this device")
                    case SettingsRules.KeyForThisRunOnly: return Lang.t("仅本次运行可用 · 保存失败",
                                                                        "Available for this run only · save failed")
                    case SettingsRules.KeyConfigured: return Lang.t("密钥已配置", "Key configured")
                    }
                    return Lang.t("未配置密钥", "no key")
                }
                button_label: page.key_configured ? Lang.t("更换密钥", "Replace key") : Lang.t("设置密钥", "Set key")
                onActivated: page.open_key_dialog()
            }

            Loader {
                objectName: "workspace_slot"
                active: SettingsRules.provider_section(SettingsRules.WorkspaceField, page.service)
                width: page.cell_width
                height: item ? item.height : 0
                sourceComponent: QwenWorkspaceField {
                    id: workspace_row
                    objectName: "workspace_row"
                    width: page.cell_width
                    text: App.selected_voice_id
                    read_only: !App.signed_in
                    error_text: App.voice_choice_kind === WorkspaceOutcome.Invalid
                        ? Lang.t("业务空间 ID 或北京 API URL 无效", "Invalid workspace ID or Beijing API URL")
                        : App.voice_choice_kind === WorkspaceOutcome.NotSaved
                          ? Lang.t("业务空间保存失败，请重新保存", "Workspace not saved. Please try again.") : ""
                    onEdited: value => {
                        App.selected_voice_id = value
                        App.invoke_qwen_workspace_changed(value)
                    }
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
                active: SettingsRules.provider_section(SettingsRules.KeyGuide, page.service)
                width: page.cell_width
                height: item ? item.height : 0
                sourceComponent: ProviderSettingsButtonRow {
                    objectName: "key_guide_row"
                    width: page.cell_width
                    title: Lang.t("API 密钥配置指南", "API key setup guide")
                    description: App.provider_console_error !== ""
                        ? App.provider_console_error
                        : Lang.t("在哪里获取千问、豆包密钥、在哪里填写，以及常见错误的处理",
                                 "Where to get Qwen and Doubao keys, where to enter them, and how to fix common errors")
                    button_label: Lang.t("打开指南", "Open guide")
                    onActivated: page.open_key_guide()
                }
            }

            Loader {
                objectName: "voice_row_slot"
                active: SettingsRules.provider_section(SettingsRules.VoiceRow, page.service)
                width: page.cell_width
                height: item ? item.height : 0
                sourceComponent: ValuePickerRow {
                    id: voice_row
                    readonly property int list: VoiceRules.list_for_picker(VoiceRules.SettingsMeetingRow, page.service)
                    readonly property int current: page.root_state.voice_index(list)
                    objectName: "voice_row"
                    width: page.cell_width
                    title: Lang.t("翻译音色", "Voice")
                    description: SettingsRules.voice_cloned(page.service, App.voice_picker_enabled, App.voice_clone_available)
                        ? Lang.t("按每路输入实时克隆说话人音色，无需预先创建",
                                 "Clone each input speaker in real time; no pre-created voice is needed")
                        : Lang.t("切换后请重新开始翻译；两路译声使用同一音色",
                                 "Restart translation after switching; both directions share one voice")
                    value: current < 0 ? page.root_state.voice_unavailable_text
                                       : page.root_state.row_text(page.root_state.voice_rows(list), current)
                    enabled: !App.translating
                    expanded: page.root_state.voice_picker_open
                              && page.root_state.voice_picker_mode === VoiceRules.SettingsMeetingRow
                    focus_request: App.settings_visible && page.root_state.open_dropdown_index < 0
                                   && page.root_state.voice_picker_mode === VoiceRules.SettingsMeetingRow
                                   && page.root_state.voice_picker_in_settings && !page.root_state.voice_picker_open
                    onOpen_requested: page.toggle_voice_list()
                    onAnchor_changed: (x, y, width, height) => page.root_state.voice_row_rect_0 = Qt.rect(x, y, width, height)
                    onTab_pressed: backward => {
                        page.root_state.voice_picker_in_settings = false
                        if (backward && page.service === ServiceKind.Doubao && App.signed_in)
                            key_card.button.take_focus()
                        else
                            page.step_focus(voice_row.keys_item, backward)
                    }
                    // A Tab that closed the voice list moves on from this row.
                    Connections {
                        target: page.root_state
                        function onVoice_picker_tab_requestsChanged() {
                            if (page.root_state.voice_picker_mode === VoiceRules.SettingsMeetingRow
                                    && page.root_state.voice_picker_tab_requests > 0)
                                page.step_focus(voice_row.keys_item, page.root_state.voice_picker_tab_backward)
                        }
                    }
                }
            }

            Loader {
                objectName: "voice_notice_slot"
                active: App.voice_settings_notice !== ""
                width: page.cell_width
                height: item ? item.height : 0
                sourceComponent: TextLabel {
                    objectName: "voice_notice"
                    width: page.cell_width
                    text: App.voice_settings_notice
                    font_size: 12
                    wrap: "word-wrap"
                    color: Theme.danger
                }
            }

            Item {
                objectName: "storage_note_row"
                width: page.cell_width
                height: Math.max(storage_note.height, 14) + 16
                FittedPath {
                    objectName: "shield_icon"
                    y: 16 + (Math.max(storage_note.height, 14) - 14) / 2
                    width: 14
                    height: 14
                    view_width: 24
                    view_height: 24
                    stroke_width: 1.7
                    color: Theme.text_muted
                    path: "M 12 3 L 5 6 L 5 12 C 5 16.5 8 19.5 12 21 C 16 19.5 19 16.5 19 12 L 19 6 Z"
                }
                TextLabel {
                    id: storage_note
                    objectName: "storage_note"
                    x: 22
                    y: 16
                    width: Math.max(page.cell_width - 22, 0)
                    text: App.key_storage === KeyStorage.Keyring
                        ? Lang.t("在此保存的密钥以 AES-256-GCM 加密，加解密密钥保存在桌面密钥环（Secret Service）中，不会写入 settings.toml。",
                                 "Keys saved here are encrypted with AES-256-GCM under a key kept in your desktop keyring (Secret Service), never written to settings.toml.")
                        : App.key_storage === KeyStorage.NoKeyring
                        ? Lang.t("没有运行桌面密钥环（Secret Service）：在此保存的密钥以 AES-256-GCM 加密，加解密密钥存放在只有你能读取的密钥文件中（~/.local/share/velsor/protect），不会写入 settings.toml。",
                                 "No desktop keyring (Secret Service) runs: keys saved here are encrypted with AES-256-GCM under a key file only you can read (~/.local/share/velsor/protect), never written to settings.toml.")
                        : App.windows_platform
                        ? Lang.t("在此保存的密钥由 Windows DPAPI 加密，不会写入 settings.toml。",
                                 "Keys saved here are encrypted with Windows DPAPI, never written to settings.toml.")
                        : Lang.t("在此保存的密钥写入本机私有文件（权限 0600），不会写入 settings.toml。",
                                 "Keys saved here go to a private local file (mode 0600), never settings.toml.")
                    font_size: 12
                    wrap: "word-wrap"
                    color: Theme.text_muted
                }
            }
        }
    }

    // Moves the keyboard one stop on from `item`, backwards when asked.
    function step_focus(item, backward) {
        const next = item.nextItemInFocusChain(!backward)
        if (next)
            next.forceActiveFocus(backward ? Qt.BacktabFocusReason : Qt.TabFocusReason)
    }

    OverlayScrollBar {
        id: scroll_bar
        objectName: "translation_settings_scroll"
        host_width: Math.max(page.width, 50)
        host_height: page.height
        visible_height: page.height
        content_height: page.content_height
        overflow: page.content_overflows
        // A Binding element: the bar writes its offset when the user moves it, and the list's
        // own moves must still reach it afterwards.
        Binding on offset {
            value: page.offset
        }
        onScrolled: page.offset = offset
    }
}
