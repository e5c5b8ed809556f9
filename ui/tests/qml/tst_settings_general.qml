import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui
import "placement.js" as Placement

// The General page of the settings at the size the settings window gives its pages: the
// two-choice switch alone (sizes, pointer, keys), the language and theme choices and the
// callbacks they raise, the onboarding restart, the about line and the rows' heights, in both
// languages.
Item {
    id: host
    width: 800
    height: 1000

TestCase {
    id: test
    name: "SettingsGeneral"
    when: windowShown

    readonly property real page_width: 578
    readonly property real page_height: 522

    Component {
        id: page_component
        GeneralSettingsPage {}
    }
    Component {
        id: switch_component
        OptionRow {}
    }
    Component {
        id: switch_row_component
        TwoOptionSwitchRow {}
    }

    function reset_app() {
        App.english_ui = false
        Theme.dark_mode = false
        App.windows_platform = true
        App.settings_visible = true
        App.settings_tab = SettingsTab.General
        App.onboarding_visible = false
        App.onboarding_step = 2
        App.translating = false
        App.start_pending = false
        App.venue_running = false
        App.app_version = "0.1.0"
        App.settings_file_path = "/home/ada/.config/Velsor/settings.toml"
        TestHooks.clear_calls()
    }

    function fresh_page(height) {
        reset_app()
        const page = createTemporaryObject(page_component, host,
                                           { width: page_width, height: height || page_height })
        verify(page)
        waitForRendering(page, 5000)
        return page
    }

    function find(item, name) {
        return TestHooks.find(item, name)
    }

    function calls() {
        return Array.from(TestHooks.calls())
    }

    function press(item, how) {
        if (how === "click") {
            mouseClick(Placement.placed(test, item))
            return
        }
        find(item, "keys").forceActiveFocus(Qt.TabFocusReason)
        keyClick(how === "space" ? Qt.Key_Space : Qt.Key_Return)
    }

    // ---- The two-choice switch -------------------------------------------------------------

    function test_switch_reports_every_activation_data() {
        const cases = []
        for (const how of ["click", "space", "return"]) {
            for (const second of [false, true])
                cases.push({ tag: how + (second ? " second" : " first"), how: how, second: second })
        }
        return cases
    }

    function test_switch_reports_every_activation(data) {
        reset_app()
        const row = createTemporaryObject(switch_component, host,
                                          { first_label: "浅色", second_label: "深色", second_selected: true })
        const chosen = []
        row.option_chosen.connect(second => chosen.push(second))
        const pill = find(row, data.second ? "second_option" : "first_option")
        press(pill, data.how)
        press(pill, data.how)
        // The already selected pill reports too, and the row never moves its own selection.
        compare(chosen, [data.second, data.second])
        compare(row.second_selected, true)
        // Other keys pass on.
        find(pill, "keys").forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_A)
        keyClick(Qt.Key_Left)
        compare(chosen.length, 2)
    }

    function test_switch_sizes_data() {
        return [
            { tag: "empty", first: "", second: "", dark: false },
            { tag: "labels light", first: "简体中文", second: "English", dark: false },
            { tag: "labels dark", first: "Light", second: "Dark", dark: true },
        ]
    }

    function test_switch_sizes(data) {
        reset_app()
        Theme.dark_mode = data.dark
        const row = createTemporaryObject(switch_component, host,
                                          { first_label: data.first, second_label: data.second })
        const first = find(row, "first_option")
        const second = find(row, "second_option")
        const w1 = first.width - 24
        const w2 = second.width - 24
        if (data.first === "")
            compare(w1, 0)
        compare(row.width, w1 + w2 + 56)
        compare(row.height, 36)
        compare(first.x, 3)
        compare(second.x, 3 + w1 + 26)
        compare(first.height, 30)
        // The selected pill is raised, outlined only in the light theme.
        compare(Qt.colorEqual(first.color, Theme.surface_raised), true)
        compare(find(first, "outline").visible, !data.dark)
        compare(find(second, "outline").visible, false)
        // A wider track keeps the pills where they are.
        row.width = 400
        compare(second.x, 3 + w1 + 26)
    }

    // ---- Language and theme -----------------------------------------------------------------

    function test_choices_data() {
        return [
            { tag: "english", row: "language_row", pill: "second_option", how: "click",
              calls: ["interface_language_changed:true"], english: true, dark: false },
            { tag: "chinese again", row: "language_row", pill: "first_option", how: "space",
              calls: [], english: false, dark: false },
            { tag: "dark", row: "theme_row", pill: "second_option", how: "return",
              calls: ["appearance_changed:true"], english: false, dark: true },
            { tag: "light again", row: "theme_row", pill: "first_option", how: "click",
              calls: [], english: false, dark: false },
        ]
    }

    function test_choices(data) {
        const page = fresh_page()
        const row = find(page, data.row)
        press(find(row, data.pill), data.how)
        compare(calls(), data.calls)
        compare(App.english_ui, data.english)
        compare(Theme.dark_mode, data.dark)
        compare(find(row, "option_row").second_selected, data.row === "language_row" ? data.english : data.dark)
    }

    // The window already shows the new language when the application hears of it.
    function test_language_is_set_before_the_callback() {
        const page = fresh_page()
        let calls_at_change = -1
        const record = () => calls_at_change = calls().length
        App.english_ui_changed.connect(record)
        press(find(find(page, "language_row"), "second_option"), "click")
        App.english_ui_changed.disconnect(record)
        compare(calls_at_change, 0)
        compare(calls(), ["interface_language_changed:true"])
        compare(find(find(page, "language_row"), "title").text, "Interface language")
        compare(find(find(page, "language_row"), "description").text,
                "Changes interface text only, not translation languages")
    }

    function test_texts_data() {
        return [
            { tag: "zh", en: false, texts: { language_row: "界面语言", theme_row: "主题",
                                             onboarding_card: "重新运行首次启动引导" },
              labels: ["简体中文", "English", "浅色", "深色"], start: "开始",
              about: "版本 0.1.0 · 设置文件 /home/ada/.config/Velsor/settings.toml" },
            { tag: "en", en: true, texts: { language_row: "Interface language", theme_row: "Theme",
                                            onboarding_card: "Run onboarding again" },
              labels: ["简体中文", "English", "Light", "Dark"], start: "Start",
              about: "Version 0.1.0 · Settings file /home/ada/.config/Velsor/settings.toml" },
        ]
    }

    function test_texts(data) {
        const page = fresh_page()
        App.english_ui = data.en
        for (const name in data.texts)
            compare(find(find(page, name), "title").text, data.texts[name], name)
        const language = find(page, "language_row").option_row
        const theme = find(page, "theme_row").option_row
        compare([language.first_label, language.second_label, theme.first_label, theme.second_label],
                data.labels)
        const start = find(page, "start_button")
        compare(start.text, data.start)
        compare(find(find(page, "about_row"), "description").text, data.about)
        compare(find(find(page, "attribution_row"), "title").text, "IP Geolocation by DB-IP")
        compare(find(find(page, "attribution_row"), "description").text, "https://db-ip.com · CC BY 4.0")
        // An empty version leaves the words around it.
        App.app_version = ""
        compare(find(find(page, "about_row"), "description").text.startsWith(data.en ? "Version  · " : "版本  · "), true)
    }

    // ---- Onboarding restart ------------------------------------------------------------------

    function test_onboarding_restart_data() {
        return [{ tag: "click", how: "click" }, { tag: "space", how: "space" }, { tag: "return", how: "return" }]
    }

    function test_onboarding_restart(data) {
        const page = fresh_page()
        const start = find(page, "start_button")
        // As wide as its caption plus 26, the text block 16 px clear of it.
        const card = find(page, "onboarding_card")
        compare(start.width, card.button_width)
        compare(find(card, "title").width, card.width - start.width - 16)
        compare(start.y, (card.height - 31) / 2)
        press(start, data.how)
        compare(App.settings_visible, false)
        compare(App.onboarding_step, 0)
        compare(App.onboarding_visible, true)
        compare(calls(), [])
    }

    // The row's button says only "Start": a screen reader hears what it starts with it.
    function test_the_start_button_names_what_it_starts() {
        const page = fresh_page()
        compare(find(find(page, "start_button"), "keys").Accessible.name, "开始 · 重新运行首次启动引导")
    }

    // While a translation runs (or is being started) the guide is not run again: it would cover
    // the window and leave the translation running unseen. The button looks unavailable, stays
    // in reach, does nothing, and the row says why in the window's language, also to a screen
    // reader.
    function test_onboarding_held_while_translating_data() {
        const rows = []
        for (const running of ["translating", "start_pending", "venue_running"]) {
            for (const how of ["click", "space", "return"])
                rows.push({ tag: running + ", " + how, running: running, how: how })
        }
        return rows
    }
    function test_onboarding_held_while_translating(data) {
        const page = fresh_page()
        App[data.running] = true
        const card = find(page, "onboarding_card")
        const start = find(page, "start_button")
        verify(start.muted)
        compare(find(card, "description").text, "停止翻译后才能重新运行引导")
        App.english_ui = true
        compare(find(card, "description").text, "Stop the translation to run onboarding again")
        compare(find(start, "keys").Accessible.description, "Stop the translation to run onboarding again")
        press(start, data.how)
        compare(App.onboarding_visible, false)
        compare(App.settings_visible, true)
        App[data.running] = false
        verify(!start.muted)
        compare(find(card, "description").text, "Review permissions, audio components and meeting devices")
        press(start, data.how)
        compare(App.onboarding_visible, true)
        App.onboarding_visible = false
        App.english_ui = false
    }

    // ---- Heights -----------------------------------------------------------------------------

    function test_row_heights() {
        const page = fresh_page()
        const about = find(page, "about_row")
        const attribution = find(page, "attribution_row")
        const d = find(about, "description").height
        compare(about.height, d + 47)
        compare(attribution.height, find(attribution, "description").height + 48)
        compare(find(page, "language_row").height, Math.max(find(find(page, "language_row"), "description").height + 23, 36) + 25)
        // A long path wraps and grows the last row and the column.
        const before = page.content_height
        App.settings_file_path = "/home/ada/" + "very-long-folder-name/".repeat(12) + "settings.toml"
        tryVerify(() => about.height > d + 47)
        tryVerify(() => page.content_height - before === about.height - (d + 47))
        // A switch row without a description is the switch's height plus 25, the switch at 12.
        const row = createTemporaryObject(switch_row_component, host,
                                          { width: 400, title: "主题", first_label: "浅色", second_label: "深色" })
        compare(row.height, 61)
        compare(row.option_row.y, 12)
    }

    function test_overlay_scroll_bar() {
        const page = fresh_page(300)
        const bar = find(page, "overlay_bar")
        verify(bar !== null)
        compare(find(page, "about_row").width, page_width - 15 - 56)
        bar.move_to(-50)
        compare(page.flickable.contentY, 50)
        page.height = 900
        tryVerify(() => find(page, "overlay_bar") === null)
        tryCompare(find(page, "about_row"), "width", page_width - 56)
        // Before the window is ready the toolkit's own bar takes the bar's place.
        page.height = 300
        App.windows_platform = false
        tryVerify(() => find(page, "overlay_bar") === null)
        compare(find(page, "about_row").width, page_width - 56)
    }
}
}
