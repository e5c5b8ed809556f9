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
    // A running translation holds the meeting's service and languages: they look unavailable
    // and say why.
    readonly property bool service_held: SettingsRules.service_held_while(App.translating, App.venue_running)
    readonly property bool languages_held: App.translating
    readonly property string held_reason: root_state.session_held_reason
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
            // Picking the other side's language swaps the two: the reader hears the other side.
            const other = side === 0 ? App.meeting_picker_target_code : App.meeting_picker_source_code
            App.invoke_meeting_language_selected(side, index)
            Announcer.meeting_language_picked(side, other)
            return
        }
        const direction = SettingsRules.fixed_pair_choice(side, index, App.direction_en_to_zh)
        if (direction < 0)
            return
        App.select_direction(direction)
    }
    function open_key_dialog() {
        App.open_key_dialog()
    }
    function open_key_guide() {
        App.open_key_guide(App.meeting_service_index)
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

            Loader {
                objectName: "held_notice_slot"
                active: page.service_held || page.languages_held
                width: page.cell_width
                height: item ? item.height : 0
                sourceComponent: Item {
                    objectName: "held_notice"
                    width: page.cell_width
                    height: held_text.implicitHeight + 16
                    AlertNotice {
                        id: held_text
                        objectName: "held_notice_text"
                        y: 4
                        width: parent.width
                        height: implicitHeight
                        text: page.held_reason
                    }
                }
            }

            TranslationLanguagesSection {
                settings_page: page
                width: page.cell_width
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
                    held: page.service_held
                    held_reason: page.held_reason
                    onChosen: page.actions.choose_service(modelData)
                }
            }

            ProviderSettingsSection {
                settings_page: page
                width: page.cell_width
            }

            KeyStorageNote {
                settings_page: page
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
