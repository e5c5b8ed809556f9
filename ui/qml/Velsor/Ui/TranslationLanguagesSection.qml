import QtQuick
import Velsor.Native
import Velsor.Ui

// The Translation tab's meeting languages: the per-route panel for a service that sets them per
// route, else the two language rows and the direction sentence.
Column {
    // The settings page it sits on: its width, root state and language choices.
    required property Item settings_page

    SectionHeading {
        objectName: "languages_heading"
        width: settings_page.cell_width
        first: true
        text: Lang.t("翻译语言", "Languages")
    }

    Loader {
        objectName: "route_panel_slot"
        active: settings_page.root_state.route_languages_mode
        width: settings_page.cell_width
        height: item ? item.height : 0
        sourceComponent: RouteSettingsPanel {
            objectName: "route_settings_panel"
            width: settings_page.cell_width
            framed: false
            pickers_available: !settings_page.languages_held
            unavailable_reason: settings_page.held_reason
            language_indexes: settings_page.root_state.route_language_indices
            input_languages: settings_page.texts(App.qwen_source_labels)
            output_languages: settings_page.texts(App.qwen_target_labels)
            onLanguage_selected: (slot, index) => App.invoke_qwen_meeting_language_selected(slot, index)
            onLanguage_list_toggled: (slot, open) => settings_page.root_state.route_list_flags
                = settings_page.root_state.with_row(settings_page.root_state.route_list_flags, slot + 4, open, 8)
        }
    }

    Loader {
        objectName: "speak_row_slot"
        active: !settings_page.root_state.route_languages_mode
        width: settings_page.cell_width
        height: item ? item.height : 0
        sourceComponent: RouteRow {
            objectName: "speak_language_row"
            width: settings_page.cell_width
            title: Lang.t("我说", "I speak")
            description: Lang.t("你讲话用的语言", "The language you speak")
            options: settings_page.list_mode ? settings_page.language_names : []
            option_enabled: settings_page.plain(App.meeting_picker_source_usable)
            selected_index: settings_page.list_mode ? App.meeting_picker_source_row
                                           : SettingsRules.fixed_pair_row(0, App.direction_en_to_zh)
            value: settings_page.caption(0, App.meeting_picker_source_row)
            first_choice: settings_page.chinese_choice
            second_choice: settings_page.english_choice
            hint: settings_page.doubao_hint
            expanded: settings_page.root_state.open_dropdown_index === 0
            available: !settings_page.languages_held
            unavailable_reason: settings_page.held_reason
            onToggle_requested: settings_page.toggle_language_row(0)
            onOption_selected: index => settings_page.choose_language(0, index)
        }
    }

    Loader {
        objectName: "listen_row_slot"
        active: !settings_page.root_state.route_languages_mode
        width: settings_page.cell_width
        height: item ? item.height : 0
        sourceComponent: RouteRow {
            objectName: "listen_language_row"
            width: settings_page.cell_width
            title: Lang.t("对方说", "They speak")
            description: Lang.t("会议里其他人讲话用的语言", "The language others speak in the meeting")
            options: settings_page.list_mode ? settings_page.language_names : []
            option_enabled: settings_page.plain(App.meeting_picker_target_usable)
            selected_index: settings_page.list_mode ? App.meeting_picker_target_row
                                           : SettingsRules.fixed_pair_row(1, App.direction_en_to_zh)
            value: settings_page.caption(1, App.meeting_picker_target_row)
            first_choice: settings_page.chinese_choice
            second_choice: settings_page.english_choice
            hint: settings_page.doubao_hint
            expanded: settings_page.root_state.open_dropdown_index === 1
            available: !settings_page.languages_held
            unavailable_reason: settings_page.held_reason
            onToggle_requested: settings_page.toggle_language_row(1)
            onOption_selected: index => settings_page.choose_language(1, index)
        }
    }

    Loader {
        objectName: "summary_slot"
        active: !settings_page.root_state.route_languages_mode
        width: settings_page.cell_width
        height: item ? item.height : 0
        sourceComponent: DirectionSummary {
            width: settings_page.cell_width
            list_mode: settings_page.list_mode
            speak_language: settings_page.root_state.row_label(App.meeting_language_rows, App.meeting_picker_source_row)
            listen_language: settings_page.root_state.row_label(App.meeting_language_rows, App.meeting_picker_target_row)
            direction_en_to_zh: App.direction_en_to_zh
        }
    }
}
