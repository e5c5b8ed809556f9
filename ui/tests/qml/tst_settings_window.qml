import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui

// The settings window on the real window state: the panel's size and place, each tab's title,
// header, refresh button and page, what the tab entries, the close button and the backdrop do,
// the refresh buttons' labels and states, and the keyboard kept inside the window.
TestCase {
    id: test
    name: "SettingsWindow"
    when: windowShown
    width: 1280
    height: 800

    Component {
        id: shell_component
        Item {
            id: host
            property alias shell: shell
            width: 1280
            height: 800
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

    function fresh(w, h) {
        TestHooks.select_language("")
        Theme.dark_mode = false
        App.windows_platform = true
        App.signed_in = true
        App.settings_visible = true
        App.settings_tab = 0
        App.google_sign_in_pending = false
        App.google_link_pending = false
        App.sms_busy = false
        App.translating = false
        TestHooks.clear_calls()
        const host = createTemporaryObject(shell_component, test.parent, { width: w || 1280, height: h || 800 })
        verify(host)
        waitForRendering(host, 5000)
        return host.shell
    }

    function find(item, name) {
        return TestHooks.find(item, name)
    }

    // Chinese is the window's own language (no name); English is "en".
    function select(lang) {
        TestHooks.select_language(lang === "en" ? "en" : "")
    }

    function calls() {
        return Array.from(TestHooks.calls())
    }

    // Whether a label shows less than its whole text: elided, or laid out past its box.
    function cut(label) {
        const shown = find(label, "text")
        return shown.truncated || shown.contentWidth > label.width + 0.5
               || label.line_height * shown.lineCount > label.height + 0.5
    }

    // The picker rows of the settings pages: a title and its explanation beside a value box.
    function picker_rows(item, found) {
        const named = name => {
            for (let i = 0; i < item.children.length; ++i) {
                if (item.children[i].objectName === name)
                    return item.children[i]
            }
            return null
        }
        if (item.visible && named("picker_box") && named("title"))
            found.push({ row: item, box: named("picker_box"), title: named("title"),
                         description: named("description") })
        for (let i = 0; i < item.children.length; ++i)
            picker_rows(item.children[i], found)
        return found
    }

    // In a window made smaller than its usual smallest size (to fit a small screen), a picker
    // row's value box gives way so that its title and explanation keep room to be read, rather
    // than a title cut short and an explanation a word a line; from the usual smallest size up
    // the box keeps its 260 px.
    function test_picker_rows_keep_room_for_their_text_data() {
        const rows = []
        for (const language of ["", "en"]) {
            for (const tab of [0, 1]) {
                for (const size of [[1280, 800], [980, 760], [800, 500], [700, 480], [640, 440]]) {
                    rows.push({ tag: (language || "zh") + ", tab " + tab + ", " + size[0],
                                language: language, tab: tab, width: size[0], height: size[1] })
                }
            }
        }
        return rows
    }
    function test_picker_rows_keep_room_for_their_text(data) {
        const host = fresh(data.width, data.height)
        verify(TestHooks.select_language(data.language))
        App.settings_tab = data.tab
        waitForRendering(host, 5000)
        const rows = picker_rows(host, [])
        verify(rows.length > 0, "the page has picker rows")
        // What a row's explanation keeps at least, where the row has that room beside a box of
        // 120.
        const least_text = 140
        for (const found of rows) {
            const name = found.title.text
            if (data.width >= 980)
                compare(found.box.width, 260, name)
            verify(!cut(found.title), "\"" + name + "\" is cut at " + found.title.width + " px")
            if (!found.description)
                continue
            const text_end = found.description.x + found.description.width
            verify(text_end <= found.box.x, name + ": the box lies over its explanation")
            const beside = found.box.x - found.description.x - 16
            verify(found.description.width >= least_text
                   || found.description.width >= beside + found.box.width - 120,
                   name + ": " + found.description.width + " px for its explanation")
        }
    }

    // The speaker volume row gives way in the same windows: its slider and value narrow, down to
    // 140, so that the title is read whole and its note keeps 140 beside them, where the title
    // was cut to "扬…" at 640 px; from the usual smallest size up they keep their 240. A title
    // longer than its room (English at 700 px) goes on in a second line.
    function test_speaker_volume_keeps_room_for_its_text_data() {
        const rows = []
        for (const language of ["", "en"]) {
            for (const size of [[1280, 800], [980, 760], [800, 500], [700, 480], [640, 440]]) {
                rows.push({ tag: (language || "zh") + ", " + size[0], language: language,
                            width: size[0], height: size[1] })
            }
        }
        return rows
    }
    function test_speaker_volume_keeps_room_for_its_text(data) {
        const host = fresh(data.width, data.height)
        verify(TestHooks.select_language(data.language))
        App.settings_tab = 1
        waitForRendering(host, 5000)
        const slider = find(host, "volume_slider")
        verify(slider, "the page shows the speaker volume")
        const controls = slider.parent
        const row = controls.parent
        const title = find(row, "title")
        const note = find(row, "note")
        if (data.width >= 980)
            compare(controls.width, 240)
        verify(!cut(title), "\"" + title.text + "\" is cut at " + title.width + " px")
        verify(note.x + note.width <= controls.x, "the slider lies over its note")
        // The note keeps 140 wherever the row has that room beside the narrowest controls.
        verify(note.width >= 140 || (controls.width === 140 && note.width >= row.width - 16 - 140),
               note.width + " px for its note")
        verify(slider.width > 0 && controls.x + controls.width <= row.width, "the slider is drawn whole")
    }

    function test_panel_geometry_data() {
        return [
            { tag: "1280 x 800", w: 1280, h: 800, pw: 780, ph: 580, px: 250, py: 110 },
            { tag: "1000 x 800", w: 1000, h: 800, pw: 780, ph: 580, px: 110, py: 110 },
            { tag: "860 x 650", w: 860, h: 650, pw: 780, ph: 580, px: 40, py: 35 },
            { tag: "700 x 500", w: 700, h: 500, pw: 620, ph: 430, px: 40, py: 35 },
        ]
    }
    function test_panel_geometry(data) {
        const shell = fresh(data.w, data.h)
        const panel = find(shell, "settings_panel")
        compare(panel.width, data.pw)
        compare(panel.height, data.ph)
        compare(panel.x, data.px)
        compare(panel.y, data.py)
        compare(find(shell, "settings_sidebar").width, 200)
        compare(find(shell, "settings_content").width, data.pw - 202)
        const close = find(shell, "close_button")
        compare(close.mapToItem(panel, 0, 0), Qt.point(13, 17))
        // The entries stack under the close row, with a 12 px gap before Account.
        const entries = [0, 1, 2, 3, 4, 5].map(i => find(shell, "tab_entry_" + i).mapToItem(panel, 0, 0).y - 1)
        compare(entries, [66, 104, 142, 194, 232, 270])
    }

    function test_tabs_data() {
        return [
            { tag: "translation zh", tab: 0, lang: "zh", title: "翻译服务", header: 56, action: "", page: "translation_settings_view" },
            { tag: "audio en", tab: 1, lang: "en", title: "Audio devices", header: 62, action: "device_refresh_button", page: "audio_devices_page" },
            { tag: "general en", tab: 2, lang: "en", title: "General", header: 56, action: "", page: "general_settings_page" },
            { tag: "account zh", tab: 3, lang: "zh", title: "账号", header: 56, action: "account_refresh_button", page: "account_page" },
            { tag: "api usage en", tab: 4, lang: "en", title: "API usage", header: 56, action: "account_refresh_button", page: "account_page" },
            { tag: "contact zh", tab: 5, lang: "zh", title: "联系我们", header: 56, action: "", page: "community_page" },
            { tag: "contact en", tab: 5, lang: "en", title: "Contact us", header: 56, action: "", page: "community_page" },
            { tag: "below range", tab: -1, lang: "en", title: "", header: 56, action: "", page: "" },
            { tag: "above range", tab: 6, lang: "zh", title: "", header: 56, action: "", page: "" },
        ]
    }
    function test_tabs(data) {
        const shell = fresh()
        select(data.lang)
        App.settings_tab = data.tab
        compare(find(shell, "settings_title").text, data.title)
        compare(find(shell, "settings_header").height, data.header)
        compare(find(shell, "settings_title").height, data.header - 32)
        const slot = find(shell, "header_action_slot")
        compare(slot.item ? slot.item.objectName : "", data.action)
        const page = find(shell, "settings_page")
        if (data.page === "")
            compare(page.item, null)
        else
            verify(find(page.item, data.page), data.page)
        for (let i = 0; i < 6; ++i)
            compare(find(shell, "tab_entry_" + i).active, i === data.tab, "entry " + i)
    }

    function test_entry_texts_data() {
        return [
            { tag: "zh", lang: "zh", labels: ["翻译服务", "音频设备", "通用", "账号", "API 用量", "联系我们"], close: "关闭设置" },
            { tag: "en", lang: "en", labels: ["Translation", "Audio devices", "General", "Account", "API usage", "Contact us"], close: "Close settings" },
        ]
    }
    function test_entry_texts(data) {
        const shell = fresh()
        select(data.lang)
        compare([0, 1, 2, 3, 4, 5].map(i => find(shell, "tab_entry_" + i).label), data.labels)
        compare(find(shell, "close_button").accessible_label, data.close)
    }

    function test_entry_clicks_data() {
        const rows = []
        for (const signed_in of [true, false]) {
            for (let tab = 0; tab < 6; ++tab) {
                rows.push({ tag: "entry " + tab + (signed_in ? " signed in" : " signed out"), tab: tab, signed_in: signed_in,
                            calls: signed_in && (tab === 3 || tab === 4) ? ["refresh_account"] : [],
                            // Account, API usage and Contact us open the window again.
                            visible_after: tab >= 3 })
            }
        }
        return rows
    }
    function test_entry_clicks(data) {
        const shell = fresh()
        App.signed_in = data.signed_in
        const entry = find(shell, "tab_entry_" + data.tab)
        // An outside writer hid the window meanwhile: only the reopening entries show it again.
        App.settings_visible = false
        mouseClick(entry)
        compare(App.settings_tab, data.tab)
        compare(App.settings_visible, data.visible_after)
        compare(calls(), data.calls)
        // Clicking the open entry repeats its steps.
        mouseClick(entry)
        compare(calls().length, data.calls.length * 2)
    }

    function test_closing_data() {
        return [
            { tag: "backdrop", how: "backdrop", closes: true },
            { tag: "panel", how: "panel", closes: false },
            { tag: "sidebar filler", how: "filler", closes: false },
            { tag: "title row", how: "title", closes: false },
            { tag: "close click", how: "close", closes: true },
            { tag: "close space", how: Qt.Key_Space, closes: true },
            { tag: "close return", how: Qt.Key_Return, closes: true },
            { tag: "close other key", how: Qt.Key_A, closes: false },
        ]
    }
    function test_closing(data) {
        const shell = fresh()
        const panel = find(shell, "settings_panel")
        const close = find(shell, "close_button")
        if (data.how === "backdrop")
            mouseClick(shell, 20, 20)
        else if (data.how === "panel")
            mouseClick(panel, panel.width - 10, panel.height - 10)
        else if (data.how === "filler")
            mouseClick(panel, 100, panel.height - 20)
        else if (data.how === "title")
            mouseClick(find(shell, "settings_title"))
        else if (data.how === "close")
            mouseClick(close)
        else {
            close.take_focus()
            keyClick(data.how)
        }
        compare(App.settings_visible, !data.closes)
    }

    // A double click on a control that goes with its first click (View usage leaves the Account
    // tab for the usage tab) keeps the window open on the tab the click went to: the second click
    // came to the backdrop and closed the window. A double click on the backdrop still closes it.
    function test_a_double_click_on_a_control_that_goes_keeps_the_window_data() {
        return [
            { tag: "View usage, zh", lang: "", on: "api_usage_row", open: true, tab: SettingsTab.ApiUsage },
            { tag: "View usage, en", lang: "en", on: "api_usage_row", open: true, tab: SettingsTab.ApiUsage },
            { tag: "the backdrop, zh", lang: "", on: "", open: false, tab: SettingsTab.Account },
            { tag: "the backdrop, en", lang: "en", on: "", open: false, tab: SettingsTab.Account },
        ]
    }
    function test_a_double_click_on_a_control_that_goes_keeps_the_window(data) {
        const interval = Qt.styleHints.mouseDoubleClickInterval
        // Room for a busy machine's steps between the two clicks.
        TestHooks.set_double_click_interval(Math.max(interval, 2000))
        try {
            const shell = fresh()
            select(data.lang)
            App.managed_mode = true
            App.settings_tab = SettingsTab.Account
            tryVerify(() => find(shell, "api_usage_row") !== null, 5000)
            waitForRendering(shell, 5000)
            if (data.on === "") {
                mouseDoubleClickSequence(shell, 20, 20)
            } else {
                const button = find(find(shell, data.on), "action_button")
                const scroll = find(shell, "account_scroll")
                const y = button.mapToItem(scroll.contentItem, 0, 0).y
                scroll.contentY = Math.max(Math.min(y - 100, scroll.contentHeight - scroll.height), 0)
                waitForRendering(shell, 5000)
                mouseDoubleClickSequence(button)
            }
            compare(App.settings_visible, data.open)
            compare(App.settings_tab, data.tab)
        } finally {
            TestHooks.set_double_click_interval(interval)
            select("")
        }
    }

    // Every tab's page, made when its tab is first selected and shown again later, settles
    // without a binding going round: a loop leaves a page's state to the order Qt happens to
    // evaluate it in.
    function test_every_tab_shows_its_page_without_a_binding_loop() {
        failOnWarning(/Binding loop detected/)
        const shell = fresh()
        const holder = find(shell, "settings_page")
        for (const round of [1, 2]) {
            for (let tab = 0; tab < shell.tab_titles.length; ++tab) {
                App.settings_tab = tab
                verify(holder.item !== null, "round " + round + ", tab " + tab)
                compare(holder.kept.filter(page => page.shown).length, 1)
            }
        }
    }

    function test_account_page_kept_between_account_tabs() {
        const shell = fresh()
        App.settings_tab = 3
        const page = find(shell, "settings_page").item
        const button = find(shell, "header_action_slot").item
        verify(page && button)
        App.settings_tab = 4
        compare(find(shell, "settings_page").item, page)
        compare(find(shell, "header_action_slot").item, button)
        App.settings_tab = 0
        verify(find(shell, "settings_page").item !== page)
        App.settings_tab = 2
        const general = find(shell, "settings_page").item
        verify(general !== null && general !== page)
    }

    // Each tab's page is made when the tab is first selected and kept, scrolled as it was left,
    // while another tab is shown; a page not shown is out of the window (not drawn, not in the
    // scene graph, not in the tree a screen reader or a lookup walks).
    function test_pages_made_when_first_selected_and_kept() {
        const shell = fresh(1280, 520)
        const holder = find(shell, "settings_page")
        const made = () => holder.kept.filter(page => page.item !== null).length
        compare(made(), 1, "only the translation page at opening")
        App.settings_tab = 2
        tryVerify(() => holder.item !== null && find(holder.item, "general_settings_page") !== null)
        compare(made(), 2)
        const general = holder.item
        const scroll = find(general, "page_scroll")
        waitForRendering(shell)
        verify(scroll.contentHeight > scroll.height + 100, "the General page scrolls")
        scroll.contentY = 100
        const slot = holder.kept.find(page => page.item === general)

        App.settings_tab = 0
        compare(slot.visible, false)
        compare(slot.parent, null)
        compare(slot.Window.window, null)
        compare(find(shell, "general_settings_page"), null)
        verify(find(holder.item, "translation_settings_view") !== null)

        App.settings_tab = 2
        compare(holder.item, general, "the General page made once")
        compare(slot.Window.window, shell.Window.window)
        compare(scroll.contentY, 100, "its scroll kept")
        compare(made(), 2)
    }

    function test_account_refresh_data() {
        return [
            { tag: "ready zh", lang: "zh", signed_in: true, text: "刷新", enabled: true, width: 100, heard: "刷新 · 账号" },
            { tag: "ready en", lang: "en", signed_in: true, text: "Refresh", enabled: true, width: 148, heard: "Refresh · Account" },
            { tag: "signed out", lang: "en", signed_in: false, text: "Refresh", enabled: false, width: 148 },
            { tag: "google sign-in zh", lang: "zh", signed_in: true, google: true, text: "刷新中…", enabled: false, width: 100 },
            { tag: "google sign-in en", lang: "en", signed_in: true, google: true, text: "Refreshing…", enabled: false, width: 148 },
            // The person's own refresh on its way: the button says so and takes no press, yet
            // keeps the keyboard that pressed it.
            { tag: "refreshing zh", lang: "zh", signed_in: true, refreshing: true, text: "刷新中…", enabled: true, acts: false, width: 100 },
            { tag: "refreshing en", lang: "en", signed_in: true, refreshing: true, text: "Refreshing…", enabled: true, acts: false, width: 148 },
            { tag: "linking", lang: "en", signed_in: true, link: true, text: "Refresh", enabled: false, width: 148 },
            { tag: "sms", lang: "zh", signed_in: true, sms: true, text: "刷新", enabled: false, width: 100 },
        ]
    }
    function test_account_refresh(data) {
        const shell = fresh()
        select(data.lang)
        App.signed_in = data.signed_in
        App.google_sign_in_pending = !!data.google
        App.google_link_pending = !!data.link
        App.sms_busy = !!data.sms
        App.account_refreshing = !!data.refreshing
        App.settings_tab = 3
        const button = find(shell, "account_refresh_button")
        compare(button.text, data.text)
        compare(button.enabled, data.enabled)
        // A screen reader hears what is refreshed.
        if (data.heard)
            compare(find(button, "keys").Accessible.name, data.heard)
        // Its language's width, or more where its icon and label need it: never cut short.
        compare(button.width, Math.max(data.width, Math.ceil(button.icon_row_width)))
        verify(button.icon_row_width > 0)
        compare(button.height, 30)
        TestHooks.clear_calls()
        mouseClick(button)
        button.take_focus()
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Space)
        const acts = data.acts === undefined ? data.enabled : data.acts
        compare(calls(), acts ? ["refresh_account", "refresh_account", "refresh_account"] : [])
        if (data.refreshing)
            verify(button.focused)
        App.account_refreshing = false
    }

    // Refresh pressed by keyboard far down a long usage page: the sync says at once that it runs,
    // in the notice line at the page's foot, and the page stays where the person reads it.
    function test_refresh_leaves_the_page_where_it_stands() {
        const shell = fresh(1280, 600)
        App.account_notice = ""
        App.settings_tab = SettingsTab.ApiUsage
        const rows = []
        for (let i = 0; i < 20; ++i) {
            rows.push({ tokens: (1200 + i) + " Token", detail: "qwen3 · 1.50 分钟 · 服务商已确认",
                        time: "2026-12-18 14:0" + (i % 10) + ":05 · 我说",
                        title: "千问 · 1.50 分钟 · 服务商已确认", key: "2026121814000" + i + "/0" })
        }
        App.set_recent_sessions(rows)
        const page = find(shell, "account_page")
        tryVerify(() => find(page, "usage_row:19") !== null, 5000)
        const column = find(page, "account_sections")
        tryVerify(() => !isPolishScheduled(column), 5000)
        const flick = page.flickable
        verify(flick.contentHeight > 2 * flick.height)
        flick.contentY = flick.originY + flick.height / 2
        waitForRendering(page, 5000)
        const before = flick.contentY
        TestHooks.set_refresh_says_syncing(true)
        try {
            find(shell, "account_refresh_button").take_focus()
            keyClick(Qt.Key_Return)
            compare(calls(), ["refresh_account"])
            verify(!App.account_sync_starting)
            tryVerify(() => find(page, "account_notice_line") !== null, 5000)
            tryVerify(() => !isPolishScheduled(column), 5000)
            waitForRendering(page, 5000)
            compare(flick.contentY, before)
        } finally {
            TestHooks.set_refresh_says_syncing(false)
            App.account_notice = ""
            App.set_recent_sessions([])
        }
    }

    function test_device_refresh_data() {
        return [
            { tag: "zh", lang: "zh", text: "刷新设备", width: 124 },
            { tag: "en", lang: "en", text: "Refresh devices", width: 144 },
        ]
    }
    function test_device_refresh(data) {
        const shell = fresh()
        select(data.lang)
        App.settings_tab = 1
        const button = find(shell, "device_refresh_button")
        compare(button.text, data.text)
        compare(button.width, Math.max(data.width, Math.ceil(button.icon_row_width)))
        verify(button.icon_row_width > 0)
        // The button stays usable while an enumeration runs.
        App.audio_refreshing = true
        compare(button.enabled, true)
        mouseClick(button)
        button.take_focus()
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_A)
        App.audio_refreshing = false
        compare(calls(), ["refresh_audio_devices", "refresh_audio_devices"])
    }

    // Opened, the window gives the keyboard to the close button, its first control; Shift+Tab
    // there reaches the page's last control and Tab after it the close button again, each
    // press on a control (no press leaves the keyboard on nothing).
    // Where the panel does not clip itself (every build but the Windows one), nothing of it
    // stands past its rounded corners: 2 px in from each corner of its box, outside the rounding,
    // the backdrop shows, not the panel's colour (the page area's square corner stood there).
    function test_nothing_stands_past_the_rounded_corners_data() {
        const rows = []
        for (const dark of [false, true]) {
            for (const tab of [0, 2, 4]) {
                for (const corner of [[0, 0], [1, 0], [0, 1], [1, 1]])
                    rows.push({ tag: (dark ? "dark" : "light") + " tab " + tab + " corner " + corner, dark: dark,
                                tab: tab, right: corner[0] === 1, bottom: corner[1] === 1 })
            }
        }
        return rows
    }
    function test_nothing_stands_past_the_rounded_corners(data) {
        const shell = fresh()
        App.windows_platform = false
        Theme.dark_mode = data.dark
        App.settings_tab = data.tab
        waitForRendering(shell, 5000)
        const panel = find(shell, "settings_panel")
        verify(!panel.clip)
        const image = grabImage(shell)
        const x = data.right ? panel.x + panel.width - 3 : panel.x + 2
        const y = data.bottom ? panel.y + panel.height - 3 : panel.y + 2
        verify(!Qt.colorEqual(image.pixel(x, y), Theme.surface), "the panel's colour past its corner")
        // Inside the rounding, the panel's own colour (the sidebar's on the left).
        const inner_x = data.right ? panel.x + panel.width - 24 : panel.x + 24
        const inner_y = data.bottom ? panel.y + panel.height - 24 : panel.y + 24
        verify(Qt.colorEqual(image.pixel(inner_x, inner_y), data.right ? Theme.surface : Theme.sidebar))
    }

    function test_keyboard_stays_inside() {
        const shell = fresh()
        App.settings_tab = 2
        const close_keys = find(find(shell, "close_button"), "keys")
        tryVerify(() => close_keys.activeFocus)
        keyClick(Qt.Key_Backtab)
        const page = find(shell, "settings_page").item
        const on_page = () => {
            let focused = shell.Window.window.activeFocusItem
            while (focused && focused !== page)
                focused = focused.parent
            return focused === page
        }
        tryVerify(on_page)
        verify(shell.Window.window.activeFocusItem.activeFocusOnTab)
        keyClick(Qt.Key_Tab)
        tryVerify(() => close_keys.activeFocus)
    }
}
