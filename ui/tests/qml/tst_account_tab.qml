import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui
import "placement.js" as Placement

// The account and API usage pages on the real window: which sections stand for each state and
// in what order, their geometry, both languages' texts, the keys, every request the pages make
// of the window, the usage records, the recharge link fallback and the tab's own scroll bar.
TestCase {
    id: test
    name: "AccountTab"
    when: windowShown
    width: 640
    height: 720

    RootState {
        id: window_state
    }

    Component {
        id: page_component
        AccountPage {
            width: 640
            height: 720
            root_state: window_state
        }
    }

    function reset_app() {
        TestHooks.select_language("")
        Theme.dark_mode = false
        App.windows_platform = true
        App.settings_tab = SettingsTab.Account
        App.settings_visible = false
        App.signed_in = false
        App.account_title = "Ada"
        App.account_id = "usr_1"
        App.sign_in_methods_text = "Google · ada@example.com · usr_1"
        App.google_linked = false
        App.phone_linked = false
        App.google_sign_in_pending = false
        App.google_link_pending = false
        App.sms_busy = false
        App.top_up_pending = false
        App.signing_out = false
        App.managed_mode = true
        App.translating = false
        App.venue_running = false
        App.available_balance_text = "可用余额 ¥12.346"
        App.balance_detail_text = "余额 ¥15.000 · 已预留 ¥2.654 · 待冲抵 ¥0.000"
        App.balance_insufficient = false
        App.pending_auth_link = ""
        App.account_notice = ""
        App.sign_in_dialog_mode = 1
        App.sign_in_dialog_visible = false
        App.set_recent_sessions([])
        TestHooks.clear_calls()
    }

    function fresh() {
        reset_app()
        // A new page is a new moment: the last case's click of a button now gone is over.
        TestHooks.end_single_press_guard()
        const page = createTemporaryObject(page_component, test.parent)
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

    // The sections standing now, top to bottom.
    // The column's section slots in order, also those its section groups hold.
    function slots_of(column) {
        const slots = []
        for (const child of Array.from(column.children)) {
            if (child.item === undefined)
                slots.push(...slots_of(child))
            else
                slots.push(child)
        }
        return slots
    }
    function sections(page) {
        const names = []
        for (const slot of slots_of(find(page, "account_sections"))) {
            if (slot.item)
                names.push(slot.item.objectName)
        }
        return names
    }

    function usage_row(i) {
        return { tokens: (1200 + i) + " Token", detail: "qwen3 · 1.50 分钟 · 服务商已确认\n输入: 1200 · 输出: 800",
                 time: "2026-12-18 14:0" + (i % 10) + ":05 · 我说", title: "千问 · 1.50 分钟 · 服务商已确认",
                 key: "2026121814000" + i + "/0" }
    }

    // Waits for the columns to place their sections and rows.
    function settle(page) {
        const column = find(page, "account_sections")
        tryVerify(() => !isPolishScheduled(column), 5000)
        const list = find(page, "usage_record_list")
        if (list)
            tryVerify(() => !isPolishScheduled(list), 5000)
    }

    // Waits for the column to place its sections, then scrolls `item` into view.
    function bring_into_view(page, item) {
        const column = find(page, "account_sections")
        settle(page)
        const flick = page.flickable
        const y = item.mapToItem(column, 0, 0).y
        flick.contentY = Math.max(Math.min(y - 100, flick.contentHeight - flick.height), 0)
        waitForRendering(page, 5000)
    }

    function activate(button, how) {
        if (how === "click") {
            mouseClick(button)
            return
        }
        find(button, "keys").forceActiveFocus(Qt.TabFocusReason)
        keyClick(how === "space" ? Qt.Key_Space : Qt.Key_Return)
    }

    // ---- Which sections stand --------------------------------------------------------------

    function test_sections_data() {
        const account = ["account_card", "sign_in_methods_heading", "google_link_row", "phone_link_row",
                         "balance_heading", "balance_row", "service_mode_heading", "service_mode_row",
                         "api_usage_row", "account_info_heading", "account_info_row", "sign_out_row"]
        const personal = account.slice(0, 9).concat(["services_keys_row"]).concat(account.slice(9))
        const usage = ["token_usage_heading", "token_usage_intro", "token_usage_gap", "usage_record_list",
                       "usage_records_note", "managed_usage_heading", "managed_usage_row"]
        const usage_empty = usage.slice(0, 3).concat(["usage_empty_state"]).concat(usage.slice(3))
        return [
            { tag: "signed out", signed_in: false, tab: 3, managed: true, rows: 0, link: "", notice: "",
              sections: ["account_card", "sign_in_row"] },
            { tag: "signed in, managed", signed_in: true, tab: 3, managed: true, rows: 0, link: "", notice: "",
              sections: account },
            { tag: "signed in, personal keys", signed_in: true, tab: 3, managed: false, rows: 0, link: "", notice: "",
              sections: personal },
            { tag: "usage page, no records", signed_in: true, tab: 4, managed: true, rows: 0, link: "", notice: "",
              sections: usage_empty },
            { tag: "usage page, records", signed_in: true, tab: 4, managed: true, rows: 2, link: "", notice: "",
              sections: usage },
            { tag: "signed out, usage page", signed_in: false, tab: 4, managed: true, rows: 1, link: "", notice: "",
              sections: ["sign_in_row"].concat(usage) },
            { tag: "link and notice", signed_in: false, tab: 3, managed: true, rows: 0, link: "https://x/pay", notice: "n",
              sections: ["account_card", "sign_in_row", "recharge_link_section", "account_notice_line"] },
        ]
    }
    function test_sections(data) {
        const page = fresh()
        const rows = []
        for (let i = 0; i < data.rows; ++i)
            rows.push(usage_row(i))
        App.set_recent_sessions(rows)
        App.managed_mode = data.managed
        App.signed_in = data.signed_in
        App.settings_tab = data.tab
        App.pending_auth_link = data.link
        App.account_notice = data.notice
        tryCompare(page, "usage_view", data.tab === 4)
        settle(page)
        compare(sections(page), data.sections)
        // Stacked without gaps, 28 px in from the left, 56 px narrower than the tab.
        const column = find(page, "account_sections")
        let y = 0
        for (const slot of slots_of(column)) {
            // An empty record list takes no room (the column leaves it unplaced).
            if (!slot.item || slot.height === 0)
                continue
            const at = slot.mapToItem(column, 0, 0)
            compare(at.x, 28, slot.item.objectName)
            compare(slot.width, page.content_width - 56, slot.item.objectName)
            compare(at.y, y, slot.item.objectName)
            y += slot.height
        }
        compare(column.implicitHeight, y + 24)
    }

    // ---- Geometry --------------------------------------------------------------------------

    // The usage view opens with the compact heading (31.5 high, its line 4 px from its top),
    // then the paragraph at its own height and the 16 px gap before the records.
    function test_usage_view_heading_geometry() {
        const page = fresh()
        App.signed_in = true
        App.set_recent_sessions([usage_row(0)])
        App.settings_tab = SettingsTab.ApiUsage
        tryCompare(page, "usage_view", true)
        settle(page)
        const heading = find(page, "token_usage_heading")
        compare(heading.height, 31.5)
        compare(find(heading, "heading_text").y, 4)
        compare(find(heading, "heading_text").height, 19.5)
        const intro = find(page, "token_usage_intro")
        compare(intro.mapToItem(page, 0, 0).y - heading.mapToItem(page, 0, 0).y, 31.5)
        compare(intro.height, intro.implicitHeight)
        compare(find(page, "token_usage_gap").height, 16)
        compare(find(page, "usage_record_list").mapToItem(page, 0, 0).y,
                intro.mapToItem(page, 0, 0).y + intro.height + 16)
    }

    function test_card_and_rows_geometry() {
        const page = fresh()
        const card = find(page, "account_card")
        const one_line = find(card, "description").height
        compare(card.height, Math.max(one_line + 56, 80))
        compare(find(card, "icon_disc").y, (card.height - 44) / 2)
        const row = find(page, "sign_in_row")
        const button = find(row, "action_button")
        compare(button.width, 84)
        compare(button.x, row.width - 84)
        compare(row.height, Math.max(23 + find(row, "description").height, 30) + 24)
        compare(button.y, (row.height - 30) / 2)
        compare(find(row, "title").width, row.width - 100)

        App.signed_in = true
        const google = find(page, "google_link_row")
        verify(google)
        compare(find(google, "action_button").width, 96)
        compare(find(google, "title").width, google.width - 112)
        compare(find(google, "divider").y, google.height - 1)
        compare(find(google, "action_button").y, (google.height - 1 - 30) / 2)
        App.google_linked = true
        compare(find(google, "action_button").width, 76)
        compare(find(google, "title").width, google.width - 92)
        compare(find(page, "sign_in_methods_heading").height, 47.5)
        compare(find(find(page, "sign_in_methods_heading"), "heading_text").y, 20)
        compare(find(find(page, "service_mode_row"), "action_button").width, 126)
        compare(find(find(page, "account_info_row"), "action_button").width, 76)
        compare(find(page, "phone_link_row").height,
                Math.max(23 + find(find(page, "phone_link_row"), "description").height, 30) + 24)
        compare(find(find(page, "sign_out_row"), "divider").visible, false)
    }

    function test_balance_note_narrows_the_texts() {
        const page = fresh()
        App.signed_in = true
        const row = find(page, "balance_row")
        compare(find(row, "title").width, row.width - 112)
        verify(!find(row, "insufficient_note"))
        App.balance_insufficient = true
        const note = find(row, "insufficient_note")
        verify(note)
        compare(note.parent.x, row.width - 234)
        compare(note.parent.width, 126)
        compare(note.color, Theme.danger)
        compare(find(row, "title").width, row.width - 250)
        compare(find(row, "description").width, row.width - 250)
        // An empty breakdown hides the description: 55 high, the button at 12.
        App.balance_detail_text = ""
        compare(row.height, 55)
        compare(find(row, "action_button").y, 12)
    }

    // ---- Texts in both languages -------------------------------------------------------------

    function test_texts_data() {
        return [
            { tag: "zh", lang: "zh", card: "尚未登录", sign_in: "登录", heading: "登录方式", link: "绑定",
              top_up: "充值", mode: "使用个人 API", note: "余额不足", usage: "自带 API · Token 用量",
              managed: "打开用量网页", copy: "复制链接" },
            { tag: "en", lang: "en", card: "Not signed in", sign_in: "Sign in", heading: "Sign-in methods", link: "Link",
              top_up: "Top up", mode: "Use own API", note: "Insufficient balance", usage: "Personal API · Token usage",
              managed: "Open usage page", copy: "Copy link" },
        ]
    }
    function test_texts(data) {
        const page = fresh()
        TestHooks.select_language(data.lang)
        compare(find(find(page, "account_card"), "title").text, data.card)
        compare(find(page, "sign_in_row").action_label, data.sign_in)
        App.signed_in = true
        App.balance_insufficient = true
        compare(find(find(page, "account_card"), "title").text, "Ada")
        compare(find(page, "sign_in_methods_heading").text, data.heading)
        compare(find(page, "google_link_row").action_label, data.link)
        compare(find(page, "balance_row").action_label, data.top_up)
        compare(find(page, "insufficient_note").text, data.note)
        compare(find(page, "service_mode_row").action_label, data.mode)
        App.settings_tab = SettingsTab.ApiUsage
        App.pending_auth_link = "https://x/pay"
        compare(find(page, "token_usage_heading").text, data.usage)
        compare(find(page, "managed_usage_row").action_label, data.managed)
        compare(find(page, "copy_link_button").text, data.copy)
    }

    function test_service_mode_texts_data() {
        return [
            { tag: "managed", managed: true, running: false, title: "Velsor 按量服务",
              note: "无需本机密钥，按所选模型每分钟计费，双向和多输出不加倍", enabled: true },
            { tag: "personal", managed: false, running: false, title: "个人 API 模式",
              note: "使用自己的服务商密钥，不扣除 Velsor 余额", enabled: true },
            { tag: "running", managed: false, running: true, title: "个人 API 模式",
              note: "翻译进行中，请停止后再切换服务方式", enabled: true, available: false },
        ]
    }
    function test_service_mode_texts(data) {
        const page = fresh()
        App.signed_in = true
        App.managed_mode = data.managed
        App.venue_running = data.running
        const row = find(page, "service_mode_row")
        compare(row.title, data.title)
        compare(row.description, data.note)
        compare(find(row, "action_button").enabled, data.enabled)
        compare(find(row, "action_button").available, data.available !== false)
    }

    // While a meeting or the venue runs, the service mode is held: the button looks
    // unavailable yet stays in the Tab order, where the keyboard reaches it and a screen reader
    // hears why, in the window's language; a click, Space or Return there changes nothing. Once
    // the meeting stops it switches again.
    function test_service_mode_held_while_running_data() {
        const rows = []
        for (const running of ["translating", "venue_running"]) {
            for (const how of ["click", "space", "return"])
                rows.push({ tag: running + ", " + how, running: running, how: how })
        }
        return rows
    }
    function test_service_mode_held_while_running(data) {
        const page = fresh()
        App.signed_in = true
        App[data.running] = true
        const link = find(find(page, "api_usage_row"), "action_button")
        const top_up = find(find(page, "balance_row"), "action_button")
        const button = find(find(page, "service_mode_row"), "action_button")
        bring_into_view(page, button)
        verify(button.muted)
        compare(find(button, "keys").Accessible.description, "翻译进行中，请停止后再切换服务方式")
        App.english_ui = true
        compare(find(button, "keys").Accessible.description, "Stop translation before changing the service mode.")
        App.english_ui = false
        find(top_up, "keys").forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Tab)
        verify(button.focused, "the held button is passed over by Tab")
        keyClick(Qt.Key_Tab)
        verify(link.focused)
        TestHooks.clear_calls()
        activate(button, data.how)
        compare(calls(), [])
        App[data.running] = false
        verify(!button.muted)
        activate(button, data.how)
        compare(calls(), ["service_mode_changed:false"])
    }

    // ---- Every request, by click, Space and Return -------------------------------------------

    function test_requests_data() {
        const rows = []
        const hows = ["click", "space", "return"]
        const cases = [
            { what: "sign in", signed_in: false, tab: 3, row: "sign_in_row", calls: ["refresh_sign_in_options"],
              dialog: true },
            { what: "link Google", signed_in: true, tab: 3, row: "google_link_row", calls: ["link_google"] },
            { what: "link phone", signed_in: true, tab: 3, row: "phone_link_row", calls: ["link_phone"] },
            { what: "top up", signed_in: true, tab: 3, row: "balance_row", calls: ["refresh_account", "open_top_up"] },
            { what: "service mode", signed_in: true, tab: 3, row: "service_mode_row", calls: ["service_mode_changed:false"] },
            { what: "view usage", signed_in: true, tab: 3, row: "api_usage_row", calls: ["refresh_account"], to_tab: 4 },
            { what: "configure keys", signed_in: true, tab: 3, managed: false, row: "services_keys_row", calls: [], to_tab: 0 },
            { what: "copy id", signed_in: true, tab: 3, row: "account_info_row", calls: ["copy_text:usr_1"] },
            { what: "sign out", signed_in: true, tab: 3, row: "sign_out_row", calls: ["sign_out"] },
            { what: "usage page", signed_in: false, tab: 4, row: "managed_usage_row", calls: ["open_usage_page"] },
            { what: "view usage signed out", signed_in: false, tab: 4, row: "sign_in_row", calls: ["refresh_sign_in_options"],
              dialog: true },
            { what: "copy link", signed_in: false, tab: 3, button: "copy_link_button", calls: ["copy_text:https://x/pay"] },
            { what: "open again", signed_in: false, tab: 3, button: "open_again_button", calls: ["reopen_browser_link"] },
        ]
        for (const c of cases) {
            for (const how of hows)
                rows.push(Object.assign({ tag: c.what + " by " + how, how: how }, c))
        }
        return rows
    }
    function test_requests(data) {
        const page = fresh()
        App.signed_in = data.signed_in
        App.managed_mode = data.managed === undefined ? true : data.managed
        App.settings_tab = data.tab
        App.pending_auth_link = "https://x/pay"
        const button = data.row ? find(find(page, data.row), "action_button") : find(page, data.button)
        verify(button, data.row)
        bring_into_view(page, button)
        TestHooks.clear_calls()
        activate(button, data.how)
        compare(calls(), data.calls)
        if (data.to_tab !== undefined) {
            compare(App.settings_tab, data.to_tab)
            compare(App.settings_visible, data.to_tab === 4)
        }
        if (data.dialog) {
            compare(App.sign_in_dialog_mode, 0)
            compare(App.sign_in_dialog_visible, true)
        }
    }

    // The buttons that open a page in the browser, pressed twice in quick succession by one
    // unsure the first press took (Space twice, Return twice, a double click), open it once:
    // two presses would leave two browser tabs, or ask the service for two recharge links.
    function test_browser_buttons_pressed_twice_data() {
        const rows = []
        const cases = [
            { what: "top up", signed_in: true, tab: 3, row: "balance_row", calls: ["refresh_account", "open_top_up"] },
            { what: "link Google", signed_in: true, tab: 3, row: "google_link_row", calls: ["link_google"] },
            { what: "usage page", signed_in: false, tab: 4, row: "managed_usage_row", calls: ["open_usage_page"] },
            { what: "open again", signed_in: false, tab: 3, button: "open_again_button", calls: ["reopen_browser_link"] },
        ]
        for (const c of cases) {
            for (const how of ["space", "return", "double click"])
                rows.push(Object.assign({ tag: c.what + " by " + how, how: how }, c))
        }
        return rows
    }
    function test_browser_buttons_pressed_twice(data) {
        const interval = Qt.styleHints.mouseDoubleClickInterval
        // Room for a busy machine's steps between the two presses.
        TestHooks.set_double_click_interval(Math.max(interval, 2000))
        try {
            const page = fresh()
            App.signed_in = data.signed_in
            App.settings_tab = data.tab
            App.pending_auth_link = "https://x/pay"
            const button = data.row ? find(find(page, data.row), "action_button") : find(page, data.button)
            verify(button, data.row)
            bring_into_view(page, button)
            TestHooks.clear_calls()
            if (data.how === "double click") {
                mouseDoubleClickSequence(button)
            } else {
                find(button, "keys").forceActiveFocus(Qt.TabFocusReason)
                const key = data.how === "space" ? Qt.Key_Space : Qt.Key_Return
                keyClick(key)
                keyClick(key)
            }
            compare(calls(), data.calls)
        } finally {
            TestHooks.set_double_click_interval(interval)
        }
    }

    // The service-mode button pressed twice quickly (by one unsure the first press took) ends
    // on the mode pressed for, though the first press changed its label under the person; a
    // second press after the double-click interval is meant and switches back. The window
    // takes each asked mode at once, as the running program does.
    function test_service_mode_pressed_twice_data() {
        const rows = []
        for (const english of [false, true]) {
            const suffix = english ? ", English" : ""
            for (const how of ["space", "return", "click"]) {
                rows.push({ tag: how + " twice quickly" + suffix, english: english,
                            presses: [how, how], modes: [false] })
            }
            rows.push({ tag: "a double click" + suffix, english: english, presses: ["double click"],
                        modes: [false] })
        }
        rows.push({ tag: "space, then space after the interval", english: false,
                    presses: ["space", "pause", "space"], modes: [false, true] })
        rows.push({ tag: "click, then click after the interval", english: true,
                    presses: ["click", "pause", "click"], modes: [false, true] })
        return rows
    }
    function test_service_mode_pressed_twice(data) {
        const interval = Qt.styleHints.mouseDoubleClickInterval
        const pauses = data.presses.indexOf("pause") >= 0
        // Room for a busy machine's steps between two presses; the pause outlasts it.
        const room = pauses ? 300 : 2000
        TestHooks.set_double_click_interval(room)
        try {
            const page = fresh()
            App.signed_in = true
            App.managed_mode = true
            App.english_ui = data.english
            const button = find(find(page, "service_mode_row"), "action_button")
            bring_into_view(page, button)
            const labels = data.english ? ["Use own API", "Use Velsor"] : ["使用个人 API", "改用 Velsor"]
            compare(button.text, labels[0])
            TestHooks.clear_calls()
            let asked = 0
            for (const press of data.presses) {
                if (press === "pause") {
                    wait(room + 200)
                    continue
                }
                if (press === "click")
                    mouseClick(Placement.placed(test, button))
                else if (press === "double click")
                    mouseDoubleClickSequence(button)
                else
                    activate(button, press)
                // The window stores each mode asked for, and the label follows.
                const now = calls()
                for (; asked < now.length; ++asked)
                    App.managed_mode = now[asked] === "service_mode_changed:true"
            }
            compare(calls(), data.modes.map(m => "service_mode_changed:" + m))
            compare(App.managed_mode, data.modes[data.modes.length - 1])
            compare(button.text, labels[data.modes.length % 2])
            // The keyboard stays on the button that switched, to switch again after a moment.
            if (data.presses[0] === "space" || data.presses[0] === "return")
                verify(button.focused)
        } finally {
            TestHooks.set_double_click_interval(interval)
        }
    }

    function test_view_usage_signed_out_refreshes_nothing() {
        const page = fresh()
        page.view_usage()
        compare(App.settings_tab, SettingsTab.ApiUsage)
        compare(App.settings_visible, true)
        compare(calls(), [])
    }

    // While a sign-in step runs, the buttons that wait on it ignore clicks and keys alike; the
    // keys are still taken.
    function test_busy_buttons_data() {
        return [
            { tag: "sign in", signed_in: false, row: "sign_in_row" },
            { tag: "top up", signed_in: true, row: "balance_row" },
            { tag: "sign out", signed_in: true, row: "sign_out_row" },
            { tag: "service mode", signed_in: true, row: "service_mode_row" },
            { tag: "link phone", signed_in: true, row: "phone_link_row" },
            { tag: "open again", signed_in: true, button: "open_again_button" },
        ]
    }
    function test_busy_buttons(data) {
        const page = fresh()
        App.signed_in = data.signed_in
        App.pending_auth_link = "https://x/pay"
        const button = data.row ? find(find(page, data.row), "action_button") : find(page, data.button)
        bring_into_view(page, button)
        find(button, "keys").forceActiveFocus(Qt.TabFocusReason)
        App.sms_busy = true
        compare(button.enabled, false)
        compare(button.opacity, 0.45)
        mouseClick(button)
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_Return)
        compare(calls(), [])
        App.sms_busy = false
        mouseClick(button)
        verify(calls().length > 0)
    }

    // While the recharge page or the sign-out the person asked for waits for the service, its
    // button shows it waits and takes no press, yet keeps the keyboard that pressed it and tells
    // a screen reader why; once the answer is in it acts again.
    function test_buttons_waiting_for_their_answer_data() {
        return [
            { tag: "top up zh", lang: "zh", row: "balance_row", flag: "top_up_pending",
              calls: ["refresh_account", "open_top_up"], heard: "正在请求服务，请稍候…" },
            { tag: "sign out en", lang: "en", row: "sign_out_row", flag: "signing_out",
              calls: ["sign_out"], heard: "Contacting the service…" },
        ]
    }
    function test_buttons_waiting_for_their_answer(data) {
        const page = fresh()
        TestHooks.select_language(data.lang)
        App.signed_in = true
        const button = find(find(page, data.row), "action_button")
        bring_into_view(page, button)
        find(button, "keys").forceActiveFocus(Qt.TabFocusReason)
        App[data.flag] = true
        verify(!button.available)
        verify(button.muted)
        mouseClick(button)
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_Return)
        compare(calls(), [])
        verify(button.focused)
        compare(find(button, "keys").Accessible.description, data.heard)
        App[data.flag] = false
        TestHooks.end_single_press_guard()
        mouseClick(button)
        compare(calls(), data.calls)
    }

    // Tab walks the buttons top to bottom and passes over the ones that wait (a linked sign-in
    // method); a held one stays in reach.
    function test_tab_order() {
        const page = fresh()
        App.signed_in = true
        App.google_linked = true
        const google = find(find(page, "google_link_row"), "action_button")
        const phone = find(find(page, "phone_link_row"), "action_button")
        const top_up = find(find(page, "balance_row"), "action_button")
        const mode = find(find(page, "service_mode_row"), "action_button")
        settle(page)
        find(phone, "keys").forceActiveFocus(Qt.TabFocusReason)
        verify(phone.focused)
        verify(find(phone, "focus_ring"))
        keyClick(Qt.Key_Tab)
        verify(top_up.focused)
        keyClick(Qt.Key_Backtab)
        verify(phone.focused)
        keyClick(Qt.Key_Backtab)
        verify(!google.focused)
        // Held while the meeting runs, the mode's button stays in reach, heard with why.
        App.translating = true
        find(top_up, "keys").forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Tab)
        verify(mode.focused)
        keyClick(Qt.Key_Tab)
        verify(find(find(page, "api_usage_row"), "action_button").focused)
        // Other keys pass on: a letter raises nothing.
        keyClick(Qt.Key_A)
        compare(calls(), [])
    }

    function test_linked_rows_are_inert() {
        const page = fresh()
        App.signed_in = true
        App.phone_linked = true
        const button = find(find(page, "phone_link_row"), "action_button")
        bring_into_view(page, button)
        compare(button.enabled, false)
        compare(button.variant, "ghost")
        compare(find(page, "phone_link_row").description, "已绑定，可使用手机号登录此账号")
        mouseClick(button)
        compare(calls(), [])
    }

    // ---- Usage records ---------------------------------------------------------------------

    function test_usage_records_stack_and_unfold() {
        const page = fresh()
        App.settings_tab = SettingsTab.ApiUsage
        compare(find(page, "usage_empty_state").height, 108)
        compare(find(page, "usage_record_list").height, 0)
        App.set_recent_sessions([usage_row(0), usage_row(1), usage_row(2)])
        tryVerify(() => find(page, "usage_row:2") !== null, 5000)
        settle(page)
        verify(!find(page, "usage_empty_state"))
        const first = find(page, "usage_row:0")
        const second = find(page, "usage_row:1")
        compare(first.height, 88)
        compare(find(first, "tokens_text").text, "1200 Token")
        compare(find(first, "time_text").text, "2026-12-18 14:00:05 · 我说")
        compare(find(first, "summary_text").text, "千问 · 1.50 分钟 · 服务商已确认")
        compare(second.y, 98)
        const toggle = find(first, "details_toggle")
        bring_into_view(page, toggle)
        compare(toggle.text, "Token 明细")
        compare(toggle.width, 104)
        compare(find(first, "details_clip").height, 0)
        mouseClick(toggle)
        verify(first.expanded)
        compare(toggle.text, "收起明细")
        const details = find(first, "details_text")
        compare(first.height, details.implicitHeight + 102)
        tryCompare(second, "y", first.height + 10)
        find(toggle, "keys").forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Return)
        verify(!first.expanded)
        keyClick(Qt.Key_Space)
        verify(first.expanded)
        TestHooks.select_language("en")
        compare(toggle.text, "Hide details")
        compare(calls(), [])
    }

    // The account ID's copy button says what it copies to a screen reader.
    function test_the_copy_button_names_what_it_copies() {
        const page = fresh()
        App.signed_in = true
        tryVerify(() => find(page, "account_info_row") !== null, 5000)
        const button = find(find(page, "account_info_row"), "action_button")
        verify(button)
        compare(find(button, "keys").Accessible.name, "复制 · 账号 ID")
    }

    // Each record's details button is named to a screen reader with the record it opens, so
    // that the reader, going down a list of them, tells them apart.
    function test_each_details_button_names_its_record() {
        const page = fresh()
        App.settings_tab = SettingsTab.ApiUsage
        App.set_recent_sessions([usage_row(0), usage_row(1)])
        tryVerify(() => find(page, "usage_row:1") !== null, 5000)
        settle(page)
        const names = [0, 1].map(i => find(find(find(page, "usage_row:" + i), "details_toggle"),
                                           "keys").Accessible.name)
        compare(names, ["Token 明细 · 2026-12-18 14:00:05 · 我说",
                        "Token 明细 · 2026-12-18 14:01:05 · 我说"])
        const toggle = find(find(page, "usage_row:0"), "details_toggle")
        bring_into_view(page, toggle)
        mouseClick(toggle)
        compare(find(toggle, "keys").Accessible.name,
                "收起明细 · 2026-12-18 14:00:05 · 我说")
    }

    // A record keeps its unfolding over a rebuilt history: the same rows, the rows in the other
    // language, a new session above it; the new session's record starts folded.
    function test_a_record_stays_unfolded_over_a_rebuilt_history() {
        const page = fresh()
        App.settings_tab = SettingsTab.ApiUsage
        App.set_recent_sessions([usage_row(0), usage_row(1)])
        tryVerify(() => find(page, "usage_row:1") !== null, 5000)
        settle(page)
        const toggle = find(find(page, "usage_row:0"), "details_toggle")
        bring_into_view(page, toggle)
        mouseClick(toggle)
        verify(find(page, "usage_row:0").expanded)
        App.set_recent_sessions([usage_row(0), usage_row(1)])
        verify(find(page, "usage_row:0").expanded)

        // The interface switches to English: the application writes the rows anew.
        const english = [usage_row(0), usage_row(1)]
        for (const row of english)
            row.time = row.time.replace("我说", "Speak")
        TestHooks.select_language("en")
        App.set_recent_sessions(english)
        tryCompare(find(page, "usage_row:0"), "time_text", "2026-12-18 14:00:05 · Speak")
        verify(find(page, "usage_row:0").expanded)
        compare(find(find(page, "usage_row:0"), "details_toggle").text, "Hide details")
        verify(!find(page, "usage_row:1").expanded)

        // A new session's record comes first, folded; the record unfolded before stays so.
        App.set_recent_sessions([usage_row(2)].concat(english))
        tryVerify(() => find(page, "usage_row:2") !== null, 5000)
        verify(!find(page, "usage_row:0").expanded)
        verify(find(page, "usage_row:1").expanded)
        compare(find(page, "usage_row:1").time_text, "2026-12-18 14:00:05 · Speak")
    }

    // The window keeps the page's height and where each of its two views is scrolled to.
    function test_the_window_keeps_the_height_and_the_scroll() {
        const page = fresh()
        App.settings_tab = SettingsTab.ApiUsage
        const rows = []
        for (let i = 0; i < 20; ++i)
            rows.push(usage_row(i))
        App.set_recent_sessions(rows)
        tryVerify(() => find(page, "usage_row:19") !== null, 5000)
        settle(page)
        const sections = find(page, "account_sections")
        tryVerify(() => sections.implicitHeight > page.height, 5000)
        tryVerify(() => window_state.account_content_height === sections.implicitHeight)
        page.flickable.contentY = page.flickable.originY + 120
        compare(window_state.usage_scroll_y, 120)
        App.settings_tab = SettingsTab.Account
        page.flickable.contentY = page.flickable.originY + 40
        compare(window_state.account_scroll_y, 40)
        compare(window_state.usage_scroll_y, 120)
    }

    // The two views share the page: each comes back where it was left, and one not shown yet
    // opens at its top, whatever the other was scrolled to.
    function test_each_view_comes_back_where_it_was_left() {
        const page = fresh()
        page.height = 320
        App.signed_in = true
        const rows = []
        for (let i = 0; i < 20; ++i)
            rows.push(usage_row(i))
        App.set_recent_sessions(rows)
        settle(page)
        const offset = () => page.flickable.contentY - page.flickable.originY
        const bottom = () => page.flickable.contentHeight - page.flickable.height
        tryVerify(() => bottom() > 200, 5000, "the account view scrolls")
        page.flickable.contentY = page.flickable.originY + bottom()
        const account_left_at = offset()

        App.settings_tab = SettingsTab.ApiUsage
        settle(page)
        tryVerify(() => bottom() > 200, 5000, "the usage view scrolls")
        compare(offset(), 0, "API usage opens at its top")
        page.flickable.contentY = page.flickable.originY + 150

        App.settings_tab = SettingsTab.Account
        settle(page)
        tryCompare(page.flickable, "contentY", page.flickable.originY + account_left_at)
        App.settings_tab = SettingsTab.ApiUsage
        settle(page)
        tryCompare(page.flickable, "contentY", page.flickable.originY + 150)
    }

    function test_hundred_records() {
        const page = fresh()
        App.settings_tab = SettingsTab.ApiUsage
        const rows = []
        for (let i = 0; i < 100; ++i)
            rows.push(usage_row(i))
        App.set_recent_sessions(rows)
        tryVerify(() => find(page, "usage_row:99") !== null, 5000)
        tryCompare(find(page, "usage_record_list"), "height", 100 * 88 + 99 * 10)
        verify(find(page, "account_scroll_bar"))
    }

    // ---- Recharge link, notice, scroll bar ---------------------------------------------------

    function test_recharge_link_section() {
        const page = fresh()
        App.pending_auth_link = "https://api.velsor.app/account/recharge?intent=rci_1"
        const section = find(page, "recharge_link_section")
        verify(section)
        const message = find(section, "recharge_message")
        compare(section.height, message.height + 96)
        const field = find(section, "recharge_link_field")
        compare(field.text, "https://api.velsor.app/account/recharge?intent=rci_1")
        compare(field.read_only, true)
        compare(field.height, 38)
        compare(find(section, "open_again_button").x, 104)
        App.pending_auth_link = ""
        verify(!find(page, "recharge_link_section"))
    }

    function test_notice_line_follows_the_language() {
        const page = fresh()
        verify(TestHooks.show_reason("account_notice", "已退出登录"))
        const line = find(page, "account_notice_line")
        compare(line.text, "已退出登录")
        TestHooks.select_language("en")
        compare(line.text, "Signed out")
        App.account_notice = ""
        verify(!find(page, "account_notice_line"))
    }

    // Where the notice line stands in the scroll area's view: true while all of it is drawn.
    function notice_in_view(page) {
        const line = find(page, "account_notice_line")
        if (!line)
            return false
        const top = line.mapToItem(page.flickable, 0, 0).y
        return top >= 0 && top + line.height <= page.flickable.height
    }

    // A sign-out the service did not confirm, pressed with the Sign out row at the foot of the
    // view: its notice, the last cell, comes into view, the row still in it.
    function test_a_notice_that_comes_is_scrolled_into_view() {
        const page = fresh()
        App.signed_in = true
        settle(page)
        const flick = page.flickable
        const row = find(page, "sign_out_row")
        const foot = row.mapToItem(find(page, "account_sections"), 0, row.height).y
        verify(foot > flick.height)
        flick.contentY = flick.originY + foot - flick.height
        waitForRendering(page, 5000)
        const before = flick.contentY
        verify(TestHooks.show_reason("account_notice", "服务端撤销尚未确认，请联网后重试退出登录"))
        tryVerify(() => notice_in_view(page), 5000)
        verify(flick.contentY > before)
        const row_top = row.mapToItem(flick, 0, 0).y
        verify(row_top >= 0 && row_top + row.height <= flick.height)
    }

    // Where `item` stands in the scroll area's view: true while all of it is drawn.
    function in_view(page, item) {
        const shown = item.width > 0 ? item : item.parent
        const top = shown.mapToItem(page.flickable, 0, 0).y
        return shown.visible && top >= 0 && top + shown.height <= page.flickable.height
    }

    // Top up pressed by keyboard on a desk whose browser does not open: the link to copy and Open
    // again come at the foot of the page with the notice that says why, and the keyboard goes to
    // the link's Copy link, in view beside them, where the tab's scroll to the notice had carried
    // the focused Top up out of sight. The page as the default window shows it (522 px) and in a
    // window 560 px high, as a 1366 x 768 screen scaled to 125 % leaves it, with the managed service
    // and with the person's own keys (whose page is longer).
    function test_a_failed_top_up_leaves_the_keyboard_in_view_data() {
        const rows = []
        for (const lang of ["zh", "en"]) {
            for (const height of [522, 432]) {
                for (const managed of [true, false]) {
                    rows.push({ tag: lang + ", " + height + (managed ? ", managed" : ", own keys"),
                                lang: lang, height: height, managed: managed })
                }
            }
        }
        return rows
    }
    function test_a_failed_top_up_leaves_the_keyboard_in_view(data) {
        const page = fresh()
        page.height = data.height
        TestHooks.select_language(data.lang)
        App.signed_in = true
        App.managed_mode = data.managed
        settle(page)
        const top_up = find(find(page, "balance_row"), "action_button")
        find(top_up, "keys").forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Return)
        compare(calls(), ["refresh_account", "open_top_up"])
        App.top_up_pending = true
        App.top_up_pending = false
        App.pending_auth_link = "https://x/pay?intent=rci_1"
        verify(TestHooks.show_reason("account_notice", "无法打开系统浏览器"))
        settle(page)
        const line = find(page, "account_notice_line")
        verify(line)
        const copy = find(page, "copy_link_button")
        tryVerify(() => copy.focused, 5000)
        tryVerify(() => in_view(page, line), 5000)
        verify(in_view(page, page.Window.activeFocusItem), "the keyboard's place stands in view")
    }

    // Top up pressed by keyboard with the account service out of reach: the notice that says so
    // comes at the foot of the tab, and the tab shows it with Top up still in view, where it
    // scrolled to the notice and carried the focused Top up out of sight (with the person's own
    // keys, whose page is longer) or to its edge. The tab as the window's smallest size shows it
    // (522 px), with the managed service and with the person's own keys.
    function test_an_unreachable_service_after_top_up_leaves_the_keyboard_in_view_data() {
        const rows = []
        for (const lang of ["zh", "en"]) {
            for (const managed of [true, false])
                rows.push({ tag: lang + (managed ? ", managed" : ", own keys"), lang: lang, managed: managed })
        }
        return rows
    }
    function test_an_unreachable_service_after_top_up_leaves_the_keyboard_in_view(data) {
        const page = fresh()
        page.height = 522
        TestHooks.select_language(data.lang)
        App.signed_in = true
        App.managed_mode = data.managed
        settle(page)
        const top_up = find(find(page, "balance_row"), "action_button")
        find(top_up, "keys").forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Return)
        compare(calls(), ["refresh_account", "open_top_up"])
        App.top_up_pending = true
        App.top_up_pending = false
        // The row of "Velsor 服务端不可达", the service out of reach.
        verify(TestHooks.show_notice("account_notice", 567))
        settle(page)
        const line = find(page, "account_notice_line")
        verify(line)
        tryVerify(() => in_view(page, line), 5000)
        compare(page.Window.activeFocusItem, find(top_up, "keys"))
        verify(in_view(page, top_up), "Top up stands at " + top_up.mapToItem(page.flickable, 0, 0).y)
    }

    // A notice standing when the tab opens leaves the tab at its top, where its sections begin.
    function test_a_notice_the_tab_opens_with_leaves_it_at_its_top() {
        reset_app()
        App.signed_in = true
        verify(TestHooks.show_reason("account_notice", "登录成功"))
        const page = createTemporaryObject(page_component, test.parent)
        waitForRendering(page, 5000)
        settle(page)
        verify(find(page, "account_notice_line"))
        compare(page.flickable.contentY, page.flickable.originY)
        verify(!notice_in_view(page))
    }

    // Opening the tab syncs the account, which says so at once: the tab still opens at its top,
    // the syncing notice below the fold. A reason the window shows as it opens the tab for it (a
    // sign-out the service did not confirm, once Settings was closed) is scrolled into view.
    function test_the_notice_the_tab_opens_for_data() {
        return [ { tag: "the opening's own sync", revealed: false },
                 { tag: "a reason shown as the tab opens", revealed: true } ]
    }
    function test_the_notice_the_tab_opens_for(data) {
        reset_app()
        App.signed_in = true
        App.settings_tab = SettingsTab.General
        TestHooks.set_refresh_says_syncing(!data.revealed)
        try {
            // One turn: the tab's making, then its notice.
            const page = createTemporaryObject(page_component, test.parent)
            if (data.revealed) {
                App.settings_tab = SettingsTab.Account
                verify(TestHooks.show_reason("account_notice", "服务端撤销尚未确认，请联网后重试退出登录"))
            } else {
                App.select_settings_tab(SettingsTab.Account)
                verify(calls().includes("refresh_account"))
            }
            verify(!App.account_sync_starting)
            waitForRendering(page, 5000)
            settle(page)
            verify(find(page, "account_notice_line"))
            verify(page.flickable.contentHeight > page.flickable.height)
            if (data.revealed) {
                tryVerify(() => notice_in_view(page), 5000)
            } else {
                compare(page.flickable.contentY, page.flickable.originY)
                verify(!notice_in_view(page))
            }
        } finally {
            TestHooks.set_refresh_says_syncing(false)
        }
    }

    function test_own_scroll_bar() {
        const page = fresh()
        App.signed_in = true
        settle(page)
        tryVerify(() => find(page, "account_scroll_bar") !== null, 5000)
        compare(page.content_width, 625)
        const bar = find(page, "account_scroll_bar")
        compare(bar.parent.x, 640 - 15)
        compare(bar.maximum, page.flickable.contentHeight - 720)
        verify(bar.maximum > 0)
        bar.move_to(-bar.maximum)
        compare(page.flickable.contentY, bar.maximum)
        verify(!find(page, "account_toolkit_bar").visible)
        App.windows_platform = false
        verify(!find(page, "account_scroll_bar"))
        compare(page.content_width, 640)
        // Before the window is ready the toolkit's bar stands in for it.
        verify(find(page, "account_toolkit_bar").visible)
        App.windows_platform = true
        verify(find(page, "account_scroll_bar"))
        App.signed_in = false
        settle(page)
        verify(!find(page, "account_scroll_bar"))
    }
}
