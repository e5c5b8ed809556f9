import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui

// Every one-pixel line of the window's pages, at the window's smallest size and at its usual
// one, in both languages: each stands on a whole device pixel row (or column, for an upright
// one) and is a whole number of device pixels thick. The suite runs this file on a screen at
// its own size and again scaled 125 % and 150 %, where a line placed at a whole pixel of the
// window stands between two of the screen's. A line across two pixel rows is wiped out by
// repaints of what lies beneath under the software renderer.
TestCase {
    id: test
    name: "DividerLines"
    when: windowShown

    Component {
        id: root_component
        AppWindowRoot {
            visible: true
        }
    }

    function init() {
        failOnWarning(/Binding loop detected/)
    }

    function find(item, name) {
        return TestHooks.find(item, name)
    }

    function session(i) {
        return { date_label: i < 2 ? "今天" : "昨天", id: "s" + i, meta: "14:0" + i + " · 3 分钟 · Qwen Live",
                 title: "Session " + i, starts_day: i === 0 || i === 2 }
    }

    function reset_app(english) {
        Theme.dark_mode = false
        App.english_ui = english
        TestHooks.select_language(english ? "en" : "zh")
        App.signed_in = true
        App.account_title = "Alice"
        App.windows_platform = true
        App.translating = false
        App.current_page = WindowPage.Meeting
        App.settings_visible = false
        App.settings_tab = SettingsTab.Translation
        App.onboarding_visible = false
        App.onboarding_step = 0
        App.voice_manager_busy = false
        App.voice_provider_qwen = true
        App.set_history_rows([0, 1, 2, 3].map(session))
        App.set_history_all_rows([0, 1, 2, 3].map(session))
        App.history_search_text = ""
        App.history_selected_id = "s1"
        App.history_record_title = "Session 1"
        App.history_record_meta = "14:01 · 3 分钟 · Qwen Live"
    }

    // The drawn lines of every divider the window shows.
    function drawn_lines(item, found) {
        if (!item.visible)
            return found
        if (item.line !== undefined && item.vertical !== undefined && item.device_ratio !== undefined)
            found.push(item)
        for (let i = 0; i < item.children.length; ++i)
            drawn_lines(item.children[i], found)
        return found
    }

    function whole(at) {
        return Math.abs(at - Math.round(at)) < 0.001
    }

    function shows_whole_lines(root, where) {
        waitForRendering(root.contentItem, 5000)
        const ratio = Screen.devicePixelRatio
        const dividers = drawn_lines(root.contentItem, [])
        verify(dividers.length > 0, where + ": some line is drawn")
        for (const divider of dividers) {
            compare(divider.device_ratio, Math.max(ratio, 1), where)
            const line = divider.line
            const name = where + ": " + (divider.objectName || divider.parent.objectName || "a line")
                         + " in " + (divider.parent.parent ? divider.parent.parent.objectName : "")
            // The anchor reports after layout: wait until it has.
            tryVerify(() => {
                const at = line.mapToItem(null, 0, 0)
                return whole((divider.vertical ? at.x : at.y) * ratio)
            }, 2000, name + " stands at " + JSON.stringify(line.mapToItem(null, 0, 0))
              + " on a screen at " + ratio)
            const thickness = divider.vertical ? line.width : line.height
            verify(whole(thickness * ratio) && thickness * ratio >= 1,
                   name + " is " + thickness * ratio + " device pixels thick")
        }
    }

    function test_lines_stand_on_whole_device_pixels_data() {
        const sizes = [{ tag: "smallest", w: 980, h: 760 }, { tag: "usual", w: 1280, h: 880 }]
        const views = [
            { tag: "meeting", set: () => { App.current_page = WindowPage.Meeting } },
            { tag: "history", set: () => { App.current_page = WindowPage.History } },
            { tag: "venue", set: () => { App.current_page = WindowPage.Venue } },
            { tag: "voices", set: () => { App.voice_manager_busy = true } },
            { tag: "onboarding", set: () => { App.onboarding_visible = true } },
            { tag: "translation settings", set: () => {
                App.settings_visible = true
                App.settings_tab = SettingsTab.Translation } },
            { tag: "audio devices", set: () => {
                App.settings_visible = true
                App.settings_tab = SettingsTab.AudioDevices } },
            { tag: "general", set: () => {
                App.settings_visible = true
                App.settings_tab = SettingsTab.General } },
            { tag: "account", set: () => {
                App.settings_visible = true
                App.settings_tab = SettingsTab.Account } },
        ]
        const rows = []
        for (const lang of ["zh", "en"])
            for (const size of sizes)
                for (const view of views)
                    rows.push({ tag: view.tag + " " + size.tag + " " + lang, english: lang === "en",
                                w: size.w, h: size.h, set: view.set })
        return rows
    }
    function test_lines_stand_on_whole_device_pixels(data) {
        reset_app(data.english)
        data.set()
        const root = createTemporaryObject(root_component, test, { width: data.w, height: data.h })
        verify(root)
        root.requestActivate()
        tryVerify(() => root.active, 5000)
        shows_whole_lines(root, data.tag)
    }
}
