import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui

// The status card's billing rows (billing mode, personal key, balance) on the real window:
// which rows stand in which state and in what order, their texts in both languages, what their
// buttons do by click and keys and when they rest; the service row's ready mark; notices that
// carry failure codes; the voice settings notice and the set-up example link.
LivePanelTestCase {
    name: "LiveBilling"

    readonly property var billing_rows: ["billing_mode_row", "personal_api_row", "balance_row"]

    // The billing rows that exist, in the card's order.
    function rows_shown(panel) {
        return billing_rows.filter(name => find(panel, name) !== null)
    }

    function test_rows_by_state_data() {
        return [
            { tag: "signed out", set: { signed_in: false, managed_mode: false }, rows: [] },
            { tag: "managed service", set: { signed_in: true, managed_mode: true },
              rows: ["billing_mode_row", "balance_row"] },
            { tag: "own keys, key set", set: { signed_in: true, managed_mode: false,
                                               service_options: [true, false, false, false] },
              rows: ["billing_mode_row"] },
            { tag: "own keys, no key", set: { signed_in: true, managed_mode: false },
              rows: ["billing_mode_row", "personal_api_row"] },
            // The list is shorter than the chosen service: no key known.
            { tag: "own keys, short list", set: { signed_in: true, managed_mode: false,
                                                  meeting_service_index: 3,
                                                  service_options: [true] },
              rows: ["billing_mode_row", "personal_api_row"] },
            // The venue page follows the venue's service, not the meeting's.
            { tag: "venue page, venue key set", set: { signed_in: true, managed_mode: false,
                                                       current_page: 2, venue_service_index: 3,
                                                       service_options: [false, false, false, true] },
              rows: ["billing_mode_row"] },
            { tag: "venue page, venue key missing", set: { signed_in: true, managed_mode: false,
                                                           current_page: 2, venue_service_index: 1,
                                                           service_options: [true, false, false, true] },
              rows: ["billing_mode_row", "personal_api_row"] },
        ]
    }
    function test_rows_by_state(data) {
        const panel = fresh()
        for (const name in data.set) {
            if (name === "service_options")
                App.set_service_options(data.set[name])
            else
                App[name] = data.set[name]
        }
        tryCompare(find(panel, "status_card"), "height",
                   find(panel, "status_card").base_height
                   + (find(panel, "status_card").service_fields_stacked ? 36 : 0)
                   + 52 * data.rows.length)
        compare(rows_shown(panel), data.rows)
        // Each row lies 1 under its divider, 51 high, as wide as the card's rows (694).
        for (const name of data.rows) {
            const row = find(panel, name)
            compare([row.width, row.height], [694, 51], name)
            compare(row.parent.y, 0, name)
            compare(row.y, 1, name)
        }
    }

    // Switching the mode swaps the balance row for the key row in the same place.
    function test_mode_switch_keeps_the_selector_in_place() {
        const panel = fresh()
        App.signed_in = true
        const selector = part(panel, "billing_mode_row")
        const balance = part(panel, "balance_row")
        const selector_y = selector.mapToItem(null, 0, 0).y
        const balance_y = balance.mapToItem(null, 0, 0).y
        App.managed_mode = false
        const key = part(panel, "personal_api_row")
        compare(find(panel, "balance_row"), null)
        compare(find(panel, "billing_mode_row").mapToItem(null, 0, 0).y, selector_y)
        compare(key.mapToItem(null, 0, 0).y, balance_y)
    }

    function test_selector_options_data() {
        return [
            { tag: "managed, Velsor service clicked", managed: true, option: "managed_option",
              how: "click", call: "service_mode_changed:true" },
            // The selected option still asks; the window decides.
            { tag: "managed, own API by Space", managed: true, option: "personal_option",
              how: "space", call: "service_mode_changed:false" },
            { tag: "own keys, Velsor service by Return", managed: false, option: "managed_option",
              how: "return", call: "service_mode_changed:true" },
            { tag: "own keys, own API assistive", managed: false, option: "personal_option",
              how: "press", call: "service_mode_changed:false" },
            { tag: "translating, click", managed: true, option: "personal_option", how: "click",
              inert: { translating: true } },
            { tag: "venue running, assistive", managed: false, option: "managed_option",
              how: "press", inert: { venue_running: true } },
        ]
    }
    function test_selector_options(data) {
        const panel = fresh()
        App.signed_in = true
        App.managed_mode = data.managed
        const row = part(panel, "billing_mode_row")
        const managed = find(row, "managed_option")
        const personal = find(row, "personal_option")
        compare([managed.variant, personal.variant],
                data.managed ? ["primary", "ghost"] : ["ghost", "primary"])
        // A screen reader hears the two as radio buttons, the mode in force checked.
        for (const option of [managed, personal]) {
            compare(option.keys_item.Accessible.role, Accessible.RadioButton)
            verify(option.keys_item.Accessible.checkable)
        }
        compare([managed.keys_item.Accessible.checked, personal.keys_item.Accessible.checked],
                [data.managed, !data.managed])
        compare([managed.x, personal.x, managed.width, managed.height], [170, 326, 144, 30])
        compare(managed.y, 10.5)
        const option = find(row, data.option)
        if (data.inert && data.how !== "click") {
            // A key reaching a still-focused option is taken without effect.
            option.take_focus()
        }
        for (const name in data.inert || {})
            App[name] = data.inert[name]
        compare(option.enabled, !data.inert)
        compare(option.opacity, data.inert ? 0.45 : 1)
        activate_option(option, data.how, !!data.inert)
        compare(calls(), data.call ? [data.call] : [])
        // The row shows the mode only once the window changes it.
        compare(managed.variant, data.managed ? "primary" : "ghost")
    }
    function activate_option(option, how, inert) {
        if (inert && how === "click") {
            mouseClick(option)
            return
        }
        if (inert) {
            option.activate()
            return
        }
        activate(option, how)
    }

    function test_row_texts_data() {
        return [
            { tag: "zh", lang: "", texts: {
                  billing_title: "计费方式", personal_key_title: "个人 API",
                  personal_key_message: "尚未配置所选模型的 API Key" },
              buttons: { managed_option: "Velsor 服务", personal_option: "个人 API",
                         configure_key_button: "配置 API Key" } },
            { tag: "en", lang: "en", texts: {
                  billing_title: "Billing", personal_key_title: "Your own API",
                  personal_key_message: "No API key for the selected model" },
              buttons: { managed_option: "Velsor service", personal_option: "Your own API",
                         configure_key_button: "Configure API key" } },
        ]
    }
    function test_row_texts(data) {
        const panel = fresh()
        verify(TestHooks.select_language(data.lang))
        App.signed_in = true
        App.managed_mode = false
        part(panel, "personal_api_row")
        for (const name in data.texts)
            compare(find(panel, name).text, data.texts[name], name)
        for (const name in data.buttons)
            compare(find(panel, name).text, data.buttons[name], name)
        // The key button is its label plus 28, flush with the row's right padding; the message
        // takes the rest and is not cut at this width.
        const button = find(panel, "configure_key_button")
        const message = find(panel, "personal_key_message")
        compare(button.width, find(button, "caption").implicitWidth + 28)
        compare(button.x + button.width, 694 - 16)
        compare(message.x, 170)
        compare(message.truncated, false)
    }

    function test_narrow_key_row_cuts_only_the_message() {
        const panel = fresh(420)
        verify(TestHooks.select_language("en"))
        App.signed_in = true
        App.managed_mode = false
        const row = part(panel, "personal_api_row")
        const button = find(row, "configure_key_button")
        compare(find(row, "personal_key_title").width, 112)
        compare(button.width, find(button, "caption").implicitWidth + 28)
        verify(find(row, "personal_key_message").truncated)
    }

    function test_key_button_data() {
        return [
            { tag: "meeting page, click", how: "click", page: 0, venue: false },
            { tag: "venue page, Space", how: "space", page: 2, venue: true },
            { tag: "meeting page, Return", how: "return", page: 0, venue: false },
            { tag: "assistive press", how: "press", page: 0, venue: false },
            { tag: "sign-in pending", how: "click", page: 0,
              inert: { google_sign_in_pending: true } },
            { tag: "translating", how: "press", page: 0, inert: { translating: true } },
            { tag: "venue running", how: "click", page: 2, inert: { venue_running: true } },
        ]
    }
    function test_key_button(data) {
        const panel = fresh(0, 0, () => {
            App.signed_in = true
            App.managed_mode = false
            App.current_page = data.page
        })
        const button = find(part(panel, "personal_api_row"), "configure_key_button")
        for (const name in data.inert || {})
            App[name] = data.inert[name]
        compare(button.opacity, data.inert ? 0.45 : 1)
        if (data.inert)
            data.how === "click" ? mouseClick(button) : button.activate()
        else
            activate(button, data.how)
        compare([App.settings_visible, App.settings_tab, App.prestart_passed],
                data.inert ? [false, 3, false] : [true, SettingsTab.Translation, true])
        if (!data.inert)
            compare(App.api_key_dialog_venue, data.venue)
    }

    function test_balance_values_data() {
        return [
            { tag: "nothing loaded, zh", lang: "", set: {},
              values: ["余额待查询", "待定", "待选音频"],
              labels: ["余额", "模型单价", "预计时长"] },
            { tag: "nothing loaded, en", lang: "en", set: {},
              values: ["Balance not loaded", "Pending", "Select audio"],
              labels: ["Balance", "Model rate", "Estimated time"] },
            { tag: "priced, a direction, en", lang: "en",
              set: { balance_text: "¥12.50", model_price_text: "¥0.12", speak_available: true,
                     speak_minutes_estimate: "104" },
              values: ["¥12.50", "¥0.12 / min", "104 min"] },
            { tag: "priced, a direction, zh", lang: "",
              set: { balance_text: "¥12.50", model_price_text: "¥0.12", listen_available: true,
                     speak_minutes_estimate: "104" },
              values: ["¥12.50", "¥0.12 / 分钟", "104 分钟"] },
            { tag: "no estimate yet", lang: "en",
              set: { listen_available: true }, values: ["Balance not loaded", "Pending", "Pending"] },
            { tag: "meeting page without audio ignores the estimate", lang: "en",
              set: { speak_minutes_estimate: "104" },
              values: ["Balance not loaded", "Pending", "Select audio"] },
            { tag: "venue page shows the venue's estimate", lang: "en",
              set: { current_page: 2, speak_minutes_estimate: "104", venue_minutes_estimate: "33" },
              values: ["Balance not loaded", "Pending", "33 min"] },
        ]
    }
    function test_balance_values(data) {
        const panel = fresh()
        verify(TestHooks.select_language(data.lang))
        App.signed_in = true
        for (const name in data.set)
            App[name] = data.set[name]
        const row = part(panel, "balance_row")
        compare(["balance_value", "rate_value", "estimate_value"].map(n => find(row, n).text),
                data.values)
        // The window keeps where each label and value pair stands.
        const s = root.root_state
        const pairs = [["balance_title", "balance_value"], ["rate_label", "rate_value"],
                       ["estimate_label", "estimate_value"]]
        for (let k = 0; k < 3; ++k) {
            const label = find(row, pairs[k][0])
            const value = find(row, pairs[k][1])
            const l = label.mapToItem(null, 0, 0)
            const v = value.mapToItem(null, 0, 0)
            const wanted = [l.x, l.y + label.height / 2, v.x, v.x + value.width, v.y + value.height / 2]
            tryVerify(() => JSON.stringify([s.balance_anchor_label_x[k], s.balance_anchor_label_center_y[k],
                                            s.balance_anchor_value_x[k], s.balance_anchor_value_right[k],
                                            s.balance_anchor_value_center_y[k]]) === JSON.stringify(wanted),
                      5000, JSON.stringify(wanted))
        }
        if (data.labels)
            compare(["balance_title", "rate_label", "estimate_label"].map(n => find(row, n).text),
                    data.labels)
    }

    // Values wider than the row wrap: the balance on a first line, the rate and estimate on a
    // second, the row and the card one line taller; in a window narrower than its usual smallest
    // size the rate and the estimate take a line each. Nothing is hidden or laid past the row,
    // where at 640 px the estimate ran past the card and out of the window.
    function test_balance_values_wrap_when_too_wide_data() {
        const rows = [
            { tag: "fits", width: 760, balance: "¥12.50", lines: 1 },
            { tag: "980 px window, nothing loaded", width: 700, balance: "Balance not loaded",
              lines: 2 },
            { tag: "long balance", width: 760, balance: "¥1,234,567,890,123.123456", lines: 2 },
        ]
        for (const language of ["en", ""]) {
            rows.push({ tag: "640 px window, " + (language || "zh"), width: 388, balance: "¥12.50",
                        language: language, lines: 3 })
            rows.push({ tag: "700 px window, " + (language || "zh"), width: 448, balance: "¥12.50",
                        language: language, lines: 3 })
        }
        return rows
    }
    function test_balance_values_wrap_when_too_wide(data) {
        const panel = fresh(data.width)
        verify(TestHooks.select_language(data.language === undefined ? "en" : data.language))
        App.signed_in = true
        App.balance_text = data.balance
        App.listen_available = true
        const row = part(panel, "balance_row")
        const card = find(panel, "status_card")
        compare(row.lines, data.lines)
        compare(row.height, data.lines > 1 ? 24 * data.lines + 24 : 51)
        compare(card.height, 211 + (card.service_fields_stacked ? 36 : 0) + 52 + 1 + row.height)
        const line_of = name => Math.floor(find(row, name).mapToItem(row, 0, 0).y / 24)
        const lines_of = [line_of("balance_value"), line_of("rate_label"), line_of("estimate_label")]
        compare(lines_of, data.lines === 1 ? [0, 0, 0] : data.lines === 2 ? [0, 1, 1] : [0, 1, 2])
        for (const name of ["balance_value", "rate_label", "rate_value", "estimate_label",
                            "estimate_value"]) {
            const item = find(row, name)
            const right = item.mapToItem(row, 0, 0).x + item.width
            verify(right <= row.width - 16 + 0.5, name + " ends at " + right)
            verify(item.width > 0, name + " is drawn")
        }
        // Side by side on one line, the rate stands before the estimate without touching it.
        if (data.lines < 3) {
            const rate = find(row, "rate_value")
            verify(rate.mapToItem(row, 0, 0).x + rate.width
                   < find(row, "estimate_label").mapToItem(row, 0, 0).x)
        }
    }

    // The service row is ready only while signed in, with a service that can start, and no
    // failed session.
    function test_service_ready_mark_data() {
        return [
            { tag: "signed out", set: {}, ready: false },
            { tag: "managed service", set: { signed_in: true }, ready: true },
            { tag: "managed service, session failed",
              set: { signed_in: true, session_state: SessionState.Failed }, ready: false },
            { tag: "own keys with a key", set: { signed_in: true, managed_mode: false,
                                                 personal_key_ready: true }, ready: true },
            { tag: "own keys without", set: { signed_in: true, managed_mode: false }, ready: false },
            { tag: "venue failed", set: { signed_in: true, current_page: 2,
                                          venue_state: VenueState.Failed }, ready: false },
        ]
    }
    function test_service_ready_mark(data) {
        const panel = fresh()
        for (const name in data.set)
            App[name] = data.set[name]
        compare(find(find(panel, "service_row"), "ready_mark").ok, data.ready)
    }

    // The application writes its notice in the interface language: the error state shows it as
    // it is, never a text of its own choosing.
    function test_failure_notice_texts_data() {
        return [
            { tag: "zh", lang: "", notice: "网络不佳或连接暂时异常，请重试" },
            { tag: "en", lang: "en",
              notice: "Network conditions are poor or the connection was interrupted. Please try again." },
        ]
    }
    function test_failure_notice_texts(data) {
        const panel = fresh()
        verify(TestHooks.select_language(data.lang))
        App.signed_in = true
        App.status_notice = data.notice
        App.session_state = SessionState.Failed
        const error = part(panel, "service_error_state")
        compare(error.message, data.notice)
    }

    function test_voice_notice_data() {
        return [
            { tag: "meeting page, zh", lang: "", page: 0, notice: "翻译中不能更改音色，请先停止翻译",
              shown: "翻译中不能更改音色，请先停止翻译" },
            { tag: "unknown message, en", lang: "en", page: 0, notice: "音色服务暂不可用 #7",
              shown: "音色服务暂不可用 #7" },
            { tag: "venue page", lang: "", page: 2, notice: "音色设置保存失败，请重试", shown: null },
            { tag: "empty", lang: "", page: 0, notice: "", shown: null },
        ]
    }
    function test_voice_notice(data) {
        const panel = fresh()
        verify(TestHooks.select_language(data.lang))
        App.current_page = data.page
        App.voice_settings_notice = data.notice
        const line = find(panel, "voice_notice_line")
        if (data.shown === null) {
            compare(line, null)
            return
        }
        verify(line)
        compare(line.text, data.shown)
        compare(line.color, Theme.danger)
        compare(line.width, 696)
        App.current_page = 2
        tryVerify(() => find(panel, "voice_notice_line") === null)
    }

    function test_setup_example_link_data() {
        return [
            { tag: "ready, zh, click", lang: "", ready: true, how: "click", text: "配置参考",
              width: 98 },
            { tag: "ready, en, Space", lang: "en", ready: true, how: "space",
              text: "Configuration reference", width: 156 },
            { tag: "not ready, en, Return", lang: "en", ready: false, how: "return",
              text: "View setup example", width: 156 },
            { tag: "not ready, zh, assistive", lang: "", ready: false, how: "press",
              text: "查看配置示例", width: 98 },
        ]
    }
    function test_setup_example_link(data) {
        const panel = fresh()
        verify(TestHooks.select_language(data.lang))
        App.windows_platform = data.ready
        // Before the window is ready the link stands only while the splash shows.
        App.splash_visible = !data.ready
        const link = part(panel, "setup_example_link")
        compare([link.text, link.width, link.height, link.variant],
                [data.text, data.width, 24, "link"])
        // The window keeps where the link stands.
        const where = link.mapToItem(null, 0, 0)
        tryVerify(() => JSON.stringify(root.root_state.meeting_example_offsets)
                  === JSON.stringify([where.x, where.y, data.width, 24]))
        activate(link, data.how)
        verify(root.root_state.meeting_setup_example_open)
        // A second press leaves it open.
        link.activate()
        verify(root.root_state.meeting_setup_example_open)
        App.current_page = 2
        tryVerify(() => find(panel, "setup_example_link") === null)
    }
}
