import QtQuick
import Velsor.Native

// The settings window's General page (settings tab 2): the interface language and the theme,
// running the onboarding again, and what the program is. The choices take effect at once and
// are handed to the application, which stores them.
SettingsPageScroller {
    id: page

    // The geolocation data's source, named beside its licence.
    readonly property string geolocation_source: "https://db-ip.com"
    readonly property string about_line: (Lang.t("版本 ", "Version ")) + App.app_version
        + (Lang.t(" · 设置文件 ", " · Settings file ")) + App.settings_file_path

    function choose_theme(dark) {
        if (!SettingsPageRules.changes(dark, Theme.dark_mode))
            return
        Theme.dark_mode = dark
        App.invoke_appearance_changed(dark)
    }

    objectName: "general_settings_page"

    SectionHeading {
        width: page.row_width
        first: true
        text: Lang.t("外观", "Appearance")
    }
    TwoOptionSwitchRow {
        objectName: "language_row"
        width: page.row_width
        title: Lang.t("界面语言", "Interface language")
        description: Lang.t("只改变界面文字，不影响翻译语言", "Changes interface text only, not translation languages")
        first_label: "简体中文"
        second_label: "English"
        second_selected: Lang.english
        onOption_chosen: second => App.choose_interface_language(second)
    }
    TwoOptionSwitchRow {
        objectName: "theme_row"
        width: page.row_width
        title: Lang.t("主题", "Theme")
        description: Lang.t("字幕区在深色下更适合长时间会议", "Dark mode is easier on the eyes in long meetings")
        first_label: Lang.t("浅色", "Light")
        second_label: Lang.t("深色", "Dark")
        second_selected: Theme.dark_mode
        onOption_chosen: second => page.choose_theme(second)
    }
    SectionHeading {
        width: page.row_width
        text: Lang.t("引导", "Onboarding")
    }
    OnboardingRestartCard {
        objectName: "onboarding_card"
        width: page.row_width
    }
    GeneralInfoRow {
        objectName: "attribution_row"
        width: page.row_width
        title: "IP Geolocation by DB-IP"
        description: page.geolocation_source + " · CC BY 4.0"
    }
    SectionHeading {
        width: page.row_width
        text: Lang.t("关于", "About")
    }
    GeneralInfoRow {
        objectName: "about_row"
        width: page.row_width
        title: "Velsor"
        description: page.about_line
        show_divider: false
    }
}
