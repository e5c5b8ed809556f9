import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui

// Every settings page at the window's smallest size, in both languages: a wheel notch moves the
// page by the window's wheel step, and a Tab walk through the page keeps each control that takes
// the keyboard inside the part of the page that is shown.
TestCase {
    id: test
    name: "SettingsScrolling"
    when: windowShown
    width: 980
    height: 760

    // The pages that scroll, by the object name of their scrolling area.
    readonly property var page_areas: ["translation_settings_view", "page_scroll",
        "account_scroll", "community_scroll"]
    readonly property int most_tabs: 80

    Component {
        id: shell_component
        Item {
            id: host
            property alias shell: shell
            width: 980
            height: 760
            RootState {
                id: root_state
                window_width: host.width
                window_height: host.height
            }
            PickerActions {
                id: actions
                root_state: root_state
            }
            SettingsWindow {
                id: shell
                anchors.fill: parent
                root_state: root_state
                actions: actions
            }
        }
    }

    function find(item, name) {
        return TestHooks.find(item, name)
    }

    function open_tab(tab, lang) {
        TestHooks.select_language(lang === "en" ? "en" : "")
        App.windows_platform = true
        App.signed_in = true
        App.translating = false
        App.settings_tab = tab
        App.settings_visible = true
        const host = createTemporaryObject(shell_component, test.parent)
        verify(host)
        waitForRendering(host, 5000)
        return host.shell
    }

    function page_area(shell) {
        const page = find(shell, "settings_page_area")
        for (const name of page_areas) {
            const area = find(page, name)
            if (area)
                return area
        }
        return null
    }

    function inside(item, ancestor) {
        for (let it = item; it; it = it.parent) {
            if (it === ancestor)
                return true
        }
        return false
    }

    function init_data() {
        const rows = []
        for (const lang of ["zh", "en"]) {
            for (const tab of [SettingsTab.Translation, SettingsTab.AudioDevices,
                               SettingsTab.General, SettingsTab.Account, SettingsTab.ApiUsage,
                               SettingsTab.Community])
                rows.push({ tag: lang + " tab " + tab, tab: tab, lang: lang })
        }
        return rows
    }

    function test_wheel_moves_a_page_by_the_wheel_step_data() {
        return init_data()
    }

    function test_wheel_moves_a_page_by_the_wheel_step(data) {
        const shell = open_tab(data.tab, data.lang)
        const area = page_area(shell)
        verify(area, "the page's scrolling area")
        const top = area.originY
        const room = Math.max(area.contentHeight - area.height, 0)
        compare(area.contentY, top)
        // At the page's left edge, beside every control, so nothing nested takes the wheel.
        mouseWheel(area, 6, area.height / 2, 0, -120)
        fuzzyCompare(area.contentY - top, Math.min(ScrollStyle.wheel_step, room), 0.5)
        mouseWheel(area, 6, area.height / 2, 0, -120)
        fuzzyCompare(area.contentY - top, Math.min(2 * ScrollStyle.wheel_step, room), 0.5)
        // Never past either end.
        for (let i = 0; i < 40; ++i)
            mouseWheel(area, 6, area.height / 2, 0, -120)
        fuzzyCompare(area.contentY - top, room, 0.5)
        for (let i = 0; i < 40; ++i)
            mouseWheel(area, 6, area.height / 2, 0, 120)
        fuzzyCompare(area.contentY, top, 0.5)
    }

    function test_a_tab_walk_keeps_the_focused_control_in_view_data() {
        return init_data()
    }

    function test_a_tab_walk_keeps_the_focused_control_in_view(data) {
        const shell = open_tab(data.tab, data.lang)
        const area = page_area(shell)
        verify(area, "the page's scrolling area")
        let reached = 0
        for (let i = 0; i < most_tabs; ++i) {
            keyClick(Qt.Key_Tab)
            const focused = test.Window.activeFocusItem
            if (!focused || !inside(focused, area.contentItem))
                continue
            ++reached
            // A control's key handler may be a sliver inside it: the control must show.
            const shown = focused.width > 0 || !focused.parent ? focused : focused.parent
            const place = shown.mapToItem(area, 0, 0, shown.width, shown.height)
            verify(place.y >= -0.5 && place.y + place.height <= area.height + 0.5,
                   "Tab " + (i + 1) + " on " + shown + " at " + place.y + ".." +
                   (place.y + place.height) + " of " + area.height)
        }
        verify(reached > 0, "the walk reached the page")
    }
}
