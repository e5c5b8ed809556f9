import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui
import "placement.js" as Placement

// The sign-in layer on the real window root: which face shows, the backdrop and its pointer
// shield, the focus trap, the dialog card's rows in each mode with their labels, enabled rules
// and callbacks, the message line, the two-way fields, and the full page's card and requests.
TestCase {
    id: test
    name: "SignIn"
    when: windowShown

    Component {
        id: root_component
        AppWindowRoot {
            width: 1280
            height: 880
            visible: true
        }
    }

    function reset_app() {
        // The click that closed the last case's dialog holds no click of this one.
        TestHooks.end_single_press_guard()
        Theme.dark_mode = false
        App.english_ui = false
        App.sign_in_required = false
        App.signed_in = true
        App.sign_in_dialog_visible = false
        App.sign_in_dialog_mode = 0
        App.audio_setup_open = false
        App.google_sign_in_available = true
        App.sms_sign_in_available = true
        App.google_sign_in_pending = false
        App.google_link_pending = false
        App.sms_busy = false
        App.sms_resend_seconds = 0
        App.restoring_session = false
        App.account_notice = ""
        App.keyring_retry_on_sign_in = false
        App.sign_in_dialog_message = ""
        App.sign_in_message_alert = false
        App.sign_in_message_failure = false
        App.sign_in_number_refused = false
        App.sign_in_code_unsent = false
        App.account_notice_failure = false
        App.phone_country_code = "+86"
        App.phone_number = ""
        App.sms_code = ""
        TestHooks.clear_calls()
    }

    // A window showing the sign-in dialog card (`page` false) or the full sign-in page.
    function fresh(page, mode) {
        reset_app()
        const root = createTemporaryObject(root_component, test)
        verify(root)
        root.requestActivate()
        tryVerify(() => root.active, 5000)
        if (page) {
            App.sign_in_required = true
            App.signed_in = false
        } else {
            App.sign_in_dialog_mode = mode === undefined ? 0 : mode
            App.sign_in_dialog_visible = true
        }
        tryVerify(() => find(root, page ? "sign_in_page" : "sign_in_dialog") !== null, 5000)
        waitForRendering(root.contentItem, 5000)
        if (page)
            wait_for_page_parts(root)
        TestHooks.clear_calls()
        return root
    }

    // The page's demo column and its card are made asynchronously, after the page itself, and
    // placed at the frame after that: a test reads them once both have happened.
    function wait_for_page_parts(root) {
        tryVerify(() => find(root, "sign_in_page").parts_made && TestHooks.laid_out(root.contentItem),
                  5000)
    }

    function find(item, name) {
        return TestHooks.find(item, name)
    }

    function shown(root, name) {
        const item = find(root, name)
        return item !== null && item.visible
    }

    function calls() {
        return Array.from(TestHooks.calls())
    }

    function inside(item, name) {
        for (let i = item; i; i = i.parent) {
            if (i.objectName === name)
                return true
        }
        return false
    }

    function same_colour(a, b) {
        return Qt.colorEqual(a, b)
    }

    // ---- The layer ------------------------------------------------------------------------

    function test_face_and_backdrop_data() {
        return [
            { tag: "required, light", page: true, dark: false, colour: "#fafafa" },
            { tag: "required, dark", page: true, dark: true, colour: "#1f1f1f" },
            { tag: "dialog, light", page: false, dark: false, colour: "#61111111" },
            { tag: "dialog, dark", page: false, dark: true, colour: "#99000000" },
        ]
    }
    function test_face_and_backdrop(data) {
        const root = fresh(data.page)
        Theme.dark_mode = data.dark
        const screen = find(root, "sign_in_screen")
        verify(same_colour(screen.color, data.colour), String(screen.color))
        compare(find(root, "sign_in_page") !== null, data.page)
        compare(find(root, "sign_in_dialog") !== null, !data.page)
    }

    function test_faces_follow_the_sign_in_state() {
        const root = fresh(true)
        // The dialog flag changes nothing while the page is required.
        App.sign_in_dialog_visible = true
        verify(find(root, "sign_in_page") !== null)
        App.sign_in_dialog_visible = false
        verify(find(root, "sign_in_page") !== null)
        // Signing in with the dialog asked for swaps the page for the card.
        App.sign_in_dialog_visible = true
        App.signed_in = true
        tryVerify(() => find(root, "sign_in_dialog") !== null)
        compare(find(root, "sign_in_page"), null)
        App.sign_in_dialog_visible = false
        tryVerify(() => find(root, "sign_in_screen") === null)
        // Signing out brings the page back.
        App.signed_in = false
        tryVerify(() => find(root, "sign_in_page") !== null)
    }

    function test_backdrop_clicks_reach_nothing() {
        const root = fresh(false)
        const screen = find(root, "sign_in_screen")
        // Over the sidebar's first page entry, outside the card.
        mouseClick(screen, 100, 140)
        mouseClick(screen, 1200, 850)
        compare(calls(), [])
        compare(App.current_page, 0)
        compare(App.sign_in_dialog_visible, true)
    }

    function test_initial_focus_data() {
        return [
            { tag: "into the layer", audio_setup: false },
            { tag: "kept by the audio set-up", audio_setup: true },
        ]
    }
    function test_initial_focus(data) {
        reset_app()
        const root = createTemporaryObject(root_component, test)
        root.requestActivate()
        tryVerify(() => root.active, 5000)
        App.audio_setup_open = data.audio_setup
        App.sign_in_dialog_visible = true
        tryVerify(() => find(root, "sign_in_dialog") !== null)
        const anchor = find(root, "start_anchor")
        compare(anchor.activeFocus, !data.audio_setup)
    }

    function test_tab_cycles_inside_the_face_data() {
        return [
            { tag: "dialog, forward", page: false, key: Qt.Key_Tab, controls: 7 },
            { tag: "dialog, backward", page: false, key: Qt.Key_Backtab, controls: 7 },
            { tag: "page, forward", page: true, key: Qt.Key_Tab, controls: 10 },
            { tag: "page, backward", page: true, key: Qt.Key_Backtab, controls: 10 },
        ]
    }
    function test_tab_cycles_inside_the_face(data) {
        const root = fresh(data.page)
        const face = data.page ? "sign_in_page" : "sign_in_dialog"
        const seen = []
        for (let i = 0; i < 24; ++i) {
            keyClick(data.key)
            const item = root.activeFocusItem
            verify(item !== null)
            verify(inside(item, "sign_in_screen"), "focus left the layer: " + item.objectName)
            if (inside(item, face) && seen.indexOf(item) < 0)
                seen.push(item)
        }
        // Every control of the face is reached and the cycle closes: on the page the language
        // switch, the demo's two tabs and pause button, Google, the three boxes, send and sign in.
        compare(seen.length, data.controls)
    }

    // ---- The dialog card ------------------------------------------------------------------

    function test_rows_and_titles_by_mode_data() {
        return [
            { tag: "sign in", mode: 0, google: true, phone: true, title: "欢迎使用 Velsor",
              english: "Welcome to Velsor", divider: "Or sign in with a phone number" },
            { tag: "link Google", mode: 1, google: true, phone: false, title: "绑定 Google 账号",
              english: "Link Google account", divider: "" },
            { tag: "link phone", mode: 2, google: false, phone: true, title: "绑定手机号",
              english: "Link phone number", divider: "Phone number to link" },
            { tag: "unknown mode", mode: 3, google: true, phone: true, title: "绑定手机号",
              english: "Link phone number", divider: "Or sign in with a phone number" },
            { tag: "negative mode", mode: -1, google: true, phone: true, title: "绑定手机号",
              english: "Link phone number", divider: "Or sign in with a phone number" },
        ]
    }
    function test_rows_and_titles_by_mode(data) {
        const root = fresh(false, data.mode)
        for (const name of ["google_button", "google_note"])
            compare(shown(root, name), data.google, name)
        for (const name of ["phone_divider", "phone_number_row", "send_code_button", "sms_code_field",
                            "confirm_button", "sign_in_message_line"])
            compare(shown(root, name), data.phone, name)
        verify(shown(root, "cancel_button"))
        compare(find(root, "title").text, data.title)
        App.english_ui = true
        compare(find(root, "title").text, data.english)
        compare(find(root, "cancel_button").text, "Cancel")
        if (data.phone)
            compare(find(root, "phone_divider_label").text, data.divider)
        // The cancel button ends 28 px above the card's lower edge whatever the mode.
        const card = find(root, "sign_in_card_frame")
        const cancel = find(root, "cancel_button")
        compare(cancel.mapToItem(card, 0, 0).y + cancel.height, card.height - 28)
        // 80 wide at the right end of the 394 px content row.
        compare(cancel.width, 80)
        compare(cancel.mapToItem(card, 0, 0).x + cancel.width, card.width - 28)
        compare(card.width, 450)
        compare(card.height, 620)
        compare(card.x, (root.width - 450) / 2)
    }

    function test_buttons_reach_their_callbacks_data() {
        return [
            { tag: "Google, sign in", mode: 0, button: "google_button", call: "sign_in_with_google" },
            { tag: "Google, link", mode: 1, button: "google_button", call: "link_google" },
            { tag: "Google, other mode", mode: 3, button: "google_button", call: "sign_in_with_google" },
            { tag: "send, sign in", mode: 0, button: "send_code_button", call: "send_sms_code" },
            { tag: "send, link", mode: 2, button: "send_code_button", call: "send_link_sms_code" },
            { tag: "confirm, sign in", mode: 0, button: "confirm_button", call: "verify_sms_code" },
            { tag: "confirm, link", mode: 2, button: "confirm_button", call: "verify_link_sms_code" },
            { tag: "cancel, sign in", mode: 0, button: "cancel_button", call: "cancel_google_sign_in" },
            { tag: "cancel, link Google", mode: 1, button: "cancel_button", call: "cancel_link" },
            { tag: "cancel, link phone", mode: 2, button: "cancel_button", call: "cancel_link" },
        ]
    }
    function test_buttons_reach_their_callbacks(data) {
        const root = fresh(false, data.mode)
        mouseClick(find(root, data.button))
        compare(calls(), [data.call])
        if (data.button === "cancel_button") {
            compare(App.sign_in_dialog_visible, false)
            compare(App.sign_in_dialog_mode, 0)
        }
    }

    // A hand-over of the keyboard to Google recorded ahead of the window's clock was never one
    // it measured: a press of Google signs in.
    function test_a_hand_over_before_the_clock_went_back_is_past_data() {
        return [
            { tag: "an hour back", ahead: 3600 * 1000, calls: ["sign_in_with_google"] },
            { tag: "just now", ahead: -10, calls: [] },
        ]
    }
    function test_a_hand_over_before_the_clock_went_back_is_past(data) {
        const root = fresh(true)
        const card = find(root, "sign_in_card")
        const google = find(root, "page_google_button")
        card.handed_to = google
        card.handed_at = WindowClock.now() + data.ahead
        mouseClick(google)
        compare(calls(), data.calls)
    }

    function test_keys_activate_a_focused_button_only_while_enabled_data() {
        return [
            { tag: "Space", key: Qt.Key_Space, enabled: true, calls: ["sign_in_with_google"] },
            { tag: "Return", key: Qt.Key_Return, enabled: true, calls: ["sign_in_with_google"] },
            { tag: "letter", key: Qt.Key_A, enabled: true, calls: [] },
            { tag: "Space, disabled", key: Qt.Key_Space, enabled: false, calls: [] },
        ]
    }
    function test_keys_activate_a_focused_button_only_while_enabled(data) {
        const root = fresh(false, 0)
        keyClick(Qt.Key_Tab)
        verify(inside(root.activeFocusItem, "google_button"))
        App.google_sign_in_available = data.enabled
        keyClick(data.key)
        compare(calls(), data.calls)
    }

    function test_google_button_label_and_enabled_data() {
        return [
            { tag: "idle", mode: 0, set: {}, zh: "使用 Google 账号继续", en: "Continue with Google", enabled: true },
            { tag: "browser waits", mode: 0, set: { google_sign_in_pending: true },
              zh: "正在等待浏览器授权…", en: "Waiting for browser authorization…", enabled: false },
            { tag: "link idle", mode: 1, set: {}, zh: "使用 Google 账号绑定", en: "Link with Google", enabled: true },
            { tag: "link waits", mode: 1, set: { google_link_pending: true },
              zh: "正在等待浏览器授权…", en: "Waiting for browser authorization…", enabled: false },
            { tag: "sign-in wait does not relabel the link", mode: 1, set: { google_sign_in_pending: true },
              zh: "使用 Google 账号绑定", en: "Link with Google", enabled: false },
            { tag: "SMS running", mode: 0, set: { sms_busy: true },
              zh: "使用 Google 账号继续", en: "Continue with Google", enabled: false },
            { tag: "not offered", mode: 0, set: { google_sign_in_available: false },
              zh: "使用 Google 账号继续", en: "Continue with Google", enabled: false },
        ]
    }
    function test_google_button_label_and_enabled(data) {
        const root = fresh(false, data.mode)
        for (const key in data.set)
            App[key] = data.set[key]
        const button = find(root, "google_button")
        compare(button.text, data.zh)
        compare(button.enabled && button.available, data.enabled)
        App.english_ui = true
        compare(button.text, data.en)
    }

    function test_sms_buttons_labels_and_enabled_data() {
        return [
            { tag: "ready", mode: 0, set: {}, send: "获取验证码", send_en: "Send code", send_on: true,
              confirm: "登录", confirm_en: "Sign in", confirm_on: true },
            { tag: "negative countdown", mode: 0, set: { sms_resend_seconds: -3 }, send: "获取验证码",
              send_en: "Send code", send_on: true, confirm: "登录", confirm_en: "Sign in", confirm_on: true },
            { tag: "countdown", mode: 0, set: { sms_resend_seconds: 59 }, send: "重新获取 (59s)",
              send_en: "Resend (59s)", send_on: false, confirm: "登录", confirm_en: "Sign in", confirm_on: true },
            { tag: "busy", mode: 0, set: { sms_busy: true }, send: "获取验证码", send_en: "Send code",
              send_on: false, confirm: "正在验证…", confirm_en: "Verifying…", confirm_on: false },
            { tag: "link busy", mode: 2, set: { sms_busy: true }, send: "获取验证码", send_en: "Send code",
              send_on: false, confirm: "正在绑定…", confirm_en: "Linking…", confirm_on: false },
            { tag: "link ready", mode: 2, set: {}, send: "获取验证码", send_en: "Send code", send_on: true,
              confirm: "确认绑定", confirm_en: "Confirm link", confirm_on: true },
            { tag: "SMS not offered", mode: 2, set: { sms_sign_in_available: false }, send: "获取验证码",
              send_en: "Send code", send_on: false, confirm: "确认绑定", confirm_en: "Confirm link",
              confirm_on: false },
            { tag: "browser waits", mode: 0, set: { google_sign_in_pending: true }, send: "获取验证码",
              send_en: "Send code", send_on: false, confirm: "登录", confirm_en: "Sign in", confirm_on: false },
            { tag: "link waits", mode: 0, set: { google_link_pending: true }, send: "获取验证码",
              send_en: "Send code", send_on: false, confirm: "登录", confirm_en: "Sign in", confirm_on: false },
        ]
    }
    function test_sms_buttons_labels_and_enabled(data) {
        const root = fresh(false, data.mode)
        for (const key in data.set)
            App[key] = data.set[key]
        const send = find(root, "send_code_button")
        const confirm = find(root, "confirm_button")
        compare(send.text, data.send)
        compare(send.enabled, data.send_on)
        compare(confirm.text, data.confirm)
        compare(confirm.enabled, data.confirm_on)
        App.english_ui = true
        compare(send.text, data.send_en)
        compare(confirm.text, data.confirm_en)
        // A disabled button takes no click.
        mouseClick(Placement.placed(test, send))
        mouseClick(Placement.placed(test, confirm))
        compare(calls().length, (data.send_on ? 1 : 0) + (data.confirm_on ? 1 : 0))
    }

    // A button pressed by keyboard that then waits (the browser, a code check) leaves the
    // keyboard on a control the person can use next, never on the dialog's face.
    function test_keyboard_waits_on_a_control_data() {
        return [
            { tag: "Google", mode: 0, button: "google_button", wait: { google_sign_in_pending: true },
              call: "sign_in_with_google", holder: "google_button" },
            { tag: "link Google", mode: 1, button: "google_button", wait: { google_link_pending: true },
              call: "link_google", holder: "google_button" },
            { tag: "Sign in", mode: 0, button: "confirm_button", wait: { sms_busy: true },
              call: "verify_sms_code", holder: "sms_code_field" },
            { tag: "Confirm link", mode: 2, button: "confirm_button", wait: { sms_busy: true },
              call: "verify_link_sms_code", holder: "sms_code_field" },
        ]
    }
    function test_keyboard_waits_on_a_control(data) {
        const root = fresh(false, data.mode)
        const button = find(root, data.button)
        button.take_focus()
        keyClick(Qt.Key_Space)
        compare(calls(), [data.call])
        for (const key in data.wait)
            App[key] = data.wait[key]
        verify(inside(root.activeFocusItem, data.holder), root.activeFocusItem.objectName)
        // Pressed again while it waits, it starts nothing more.
        wait(Qt.styleHints.mouseDoubleClickInterval + 50)
        keyClick(Qt.Key_Space)
        compare(calls(), [data.call])
    }

    function test_google_note_data() {
        return [
            { tag: "sign in", mode: 0, notice: "",
              en: "Sign-in opens in your system browser; Velsor never sees your Google password" },
            { tag: "link", mode: 1, notice: "",
              en: "Linking never signs you out; cancelling or failing leaves the account unchanged" },
            { tag: "other mode", mode: 5, notice: "",
              en: "Sign-in opens in your system browser; Velsor never sees your Google password" },
            { tag: "a notice replaces it", mode: 1, notice: "绑定已取消", en: "Linking cancelled" },
        ]
    }
    function test_google_note(data) {
        const root = fresh(false, data.mode)
        verify(TestHooks.show_reason("account_notice", data.notice))
        App.english_ui = true
        compare(find(root, "google_note").text, data.en)
    }

    function test_message_line_data() {
        const taken = "此手机号码已属于另外一个账号。请使用未注册的手机号码绑定。"
        return [
            // The application marks a taken number; the words alone decide nothing.
            { tag: "number taken", mode: 2, message: taken, alert: true, sms: true, danger: true,
              zh: taken, en: "This phone number belongs to another account. Please link an unregistered phone number." },
            { tag: "taken words without the mark", mode: 2, message: taken, alert: false, sms: true,
              danger: false, zh: taken,
              en: "This phone number belongs to another account. Please link an unregistered phone number." },
            { tag: "handler message", mode: 0, message: "请输入有效的手机号", sms: true, danger: false,
              zh: "请输入有效的手机号", en: "Enter a valid phone number." },
            { tag: "SMS unavailable", mode: 2, message: "", sms: false, danger: false,
              zh: "短信登录暂不可用", en: "SMS sign-in is unavailable" },
            { tag: "link hint", mode: 2, message: "", sms: true, danger: false,
              zh: "将向该手机号发送绑定验证码", en: "A linking code will be sent to this phone number" },
            { tag: "carrier hint", mode: 0, message: "", sms: true, danger: false,
              zh: "验证码短信可能产生运营商费用", en: "The SMS code may incur carrier charges" },
        ]
    }
    function test_message_line(data) {
        const root = fresh(false, data.mode)
        App.sms_sign_in_available = data.sms
        App.sign_in_message_alert = data.alert === true
        if (data.message !== "")
            verify(TestHooks.show_reason("sign_in_dialog_message", data.message))
        else
            App.sign_in_dialog_message = ""
        const line = find(root, "sign_in_message_line")
        compare(line.text, data.zh)
        verify(same_colour(line.color, data.danger ? Theme.danger : Theme.text_muted))
        App.english_ui = true
        compare(line.text, data.en)
        Theme.dark_mode = true
        verify(same_colour(line.color, data.danger ? "#f06363" : "#a1a1a1"))
    }

    function test_fields_edit_the_window_values() {
        const root = fresh(false, 0)
        const number = find(root, "phone_number_field")
        compare(find(root, "country_code_field").text, "+86")
        mouseClick(number.input)
        keyClick(Qt.Key_1)
        keyClick(Qt.Key_3)
        compare(App.phone_number, "13")
        App.phone_number = "139"
        compare(number.input.text, "139")
        // Read-only while a request runs: typing changes nothing, the text stays.
        App.sms_busy = true
        keyClick(Qt.Key_5)
        compare(App.phone_number, "139")
        App.sms_busy = false
        const code = find(root, "sms_code_field")
        mouseClick(Placement.placed(test, code.input))
        keyClick(Qt.Key_4)
        compare(App.sms_code, "4")
        // The texts live in the window: the link mode's rows show them again.
        App.sign_in_dialog_mode = 1
        App.sign_in_dialog_mode = 2
        compare(find(root, "phone_number_field").input.text, "139")
        compare(find(root, "sms_code_field").input.text, "4")
        // Return in the code field submits nothing.
        mouseClick(Placement.placed(test, find(root, "sms_code_field").input))
        keyClick(Qt.Key_Return)
        compare(calls(), [])
    }

    function test_escape_cancels_by_mode_data() {
        return [
            { tag: "sign in", mode: 0, call: "cancel_google_sign_in" },
            { tag: "link", mode: 2, call: "cancel_link" },
        ]
    }
    function test_escape_cancels_by_mode(data) {
        const root = fresh(false, data.mode)
        keyClick(Qt.Key_Escape)
        compare(calls(), [data.call])
        compare(App.sign_in_dialog_visible, false)
        tryVerify(() => find(root, "sign_in_screen") === null)
    }

    // The dialog in the windows of small or scaled screens (1280 x 720 at 100 % and at 150 %,
    // 1920 x 1080 at 200 %), in each of its modes: the card stands wholly inside the window,
    // each control the keyboard reaches is scrolled wholly into the card's view as it takes the
    // keyboard, and Cancel, scrolled to by the wheel, takes a click. At the usual height the
    // card keeps its 620 px and does not scroll.
    function test_dialog_in_a_low_window_data() {
        const cases = []
        for (const mode of [{ name: "sign in", mode: 0, cancel: "cancel_google_sign_in" },
                            { name: "link Google", mode: 1, cancel: "cancel_link" },
                            { name: "link phone", mode: 2, cancel: "cancel_link" }]) {
            for (const height of [880, 658, 478, 440]) {
                cases.push({ tag: mode.name + ", " + height, mode: mode.mode, height: height,
                             cancel: mode.cancel })
            }
        }
        return cases
    }
    function test_dialog_in_a_low_window(data) {
        const root = fresh(false, data.mode)
        root.minimumHeight = 0
        root.height = data.height
        tryCompare(root.contentItem, "height", data.height)
        waitForRendering(root.contentItem, 5000)
        const card = find(root, "sign_in_card_frame")
        const top = card.mapToItem(root.contentItem, 0, 0).y
        verify(top >= 0 && top + card.height <= data.height + 0.5,
               "the card at " + top + ", " + card.height + " px high")
        const area = find(root, "rows_area")
        if (data.height === 880) {
            compare(card.height, 620)
            verify(!area.interactive)
        }
        const reached = []
        for (let i = 0; i < 10; ++i) {
            keyClick(Qt.Key_Tab)
            const item = root.activeFocusItem
            if (!inside(item, "sign_in_dialog") || reached.indexOf(item) >= 0)
                continue
            reached.push(item)
            // A control's key handler may be a sliver inside what it shows.
            const shown = item.width > 0 ? item : item.parent
            const place = shown.mapToItem(area, 0, 0, shown.width, shown.height)
            verify(place.y >= -0.5 && place.y + place.height <= area.height + 0.5,
                   shown.objectName + " in view at " + place.y + " of " + area.height)
        }
        // Google and Cancel at least (linking Google has no more).
        verify(reached.length >= 2, "the keyboard reached " + reached.length + " controls")
        area.contentY = area.originY
        mouseWheel(card, card.width / 2, card.height / 2, 0, -120 * 20)
        const cancel = find(root, "cancel_button")
        const place = cancel.mapToItem(area, 0, 0, cancel.width, cancel.height)
        verify(place.y >= -0.5 && place.y + place.height <= area.height + 0.5,
               "Cancel in view at " + place.y + " of " + area.height)
        TestHooks.clear_calls()
        mouseClick(cancel)
        compare(calls(), [data.cancel])
    }

    // ---- The full page --------------------------------------------------------------------

    function test_page_requests_clear_the_other_message_data() {
        return [
            { tag: "Google", button: "page_google_button", call: "sign_in_with_google",
              notice: "请先获取验证码", message: "" },
            { tag: "send code", button: "page_send_button", call: "send_sms_code",
              notice: "", message: "请先获取验证码" },
            { tag: "sign in", button: "page_sign_in_button", call: "verify_sms_code",
              notice: "", message: "请先获取验证码" },
        ]
    }
    function test_page_requests_clear_the_other_message(data) {
        const root = fresh(true)
        App.account_notice = "请先获取验证码"
        App.sign_in_dialog_message = "请先获取验证码"
        mouseClick(Placement.placed(test, find(root, data.button)))
        compare(calls(), [data.call])
        compare(App.account_notice, data.notice)
        compare(App.sign_in_dialog_message, data.message)
    }

    // Each of the card's buttons has its own face at rest and under the pointer.
    function test_page_button_faces_data() {
        return [
            { tag: "Google", button: "page_google_button", fill: "#ffffff", hover: "#f8fafc",
              border: "#7a8799" },
            { tag: "send code", button: "page_send_button", fill: "#f8fafc", hover: "#edf3ff",
              border: "#dce3ec" },
            { tag: "sign in", button: "page_sign_in_button", fill: "#2f6feb", hover: "#245bc4",
              border: "#2f6feb" },
        ]
    }
    function test_page_button_faces(data) {
        const root = fresh(true)
        const button = find(root, data.button)
        const face = find(button, "face")
        mouseMove(root, 1, 1)
        tryVerify(() => !button.hovered)
        verify(Qt.colorEqual(face.color, data.fill), face.color)
        compare(face.border.width, 1)
        verify(Qt.colorEqual(face.border.color, data.border), face.border.color)
        mouseMove(button, button.width / 2, button.height / 2)
        tryVerify(() => button.hovered)
        verify(Qt.colorEqual(face.color, data.hover), face.color)
    }

    function test_page_busy_states_data() {
        return [
            { tag: "idle", set: {}, google: true, send: true, sign_in: true, cancel: 0 },
            { tag: "browser waits", set: { google_sign_in_pending: true }, google: false, send: false,
              sign_in: false, cancel: 44 },
            { tag: "SMS running", set: { sms_busy: true }, google: false, send: false, sign_in: false, cancel: 44 },
            { tag: "account check", set: { restoring_session: true }, google: false, send: false,
              sign_in: false, cancel: 0 },
            { tag: "countdown", set: { sms_resend_seconds: 1 }, google: true, send: false, sign_in: true, cancel: 0 },
            { tag: "no SMS", set: { sms_sign_in_available: false }, google: true, send: false, sign_in: false,
              cancel: 0 },
        ]
    }
    function test_page_busy_states(data) {
        const root = fresh(true)
        for (const key in data.set)
            App[key] = data.set[key]
        compare(find(root, "page_google_button").enabled, data.google)
        compare(find(root, "page_send_button").enabled, data.send)
        compare(find(root, "page_sign_in_button").enabled, data.sign_in)
        compare(find(root, "page_cancel_button").height, data.cancel)
        // The boxes follow the sign-in button's rule; a disabled button is faded.
        compare(find(root, "page_phone_number").takes_input, data.sign_in)
        compare(find(root, "page_sms_code").takes_input, data.sign_in)
        compare(find(find(root, "page_sign_in_button"), "face").opacity, data.sign_in ? 1 : 0.55)
        compare(find(root, "page_google_button").label, "使用 Google 账号继续")
        // A box that takes nothing looks it, and without SMS sign-in the note says so.
        const face = find(find(root, "page_phone_number"), "box")
        compare(Qt.colorEqual(face.color, "#ffffff"), data.sign_in)
        compare(find(root, "carrier_note").text,
                data.set.sms_sign_in_available === false ? "短信登录暂不可用"
                                                         : "验证码短信可能产生运营商费用")
    }

    function test_page_send_button_counts_down_data() {
        return [
            { tag: "zh ready", english: false, seconds: 0, text: "获取验证码", width: 96 },
            { tag: "en ready", english: true, seconds: 0, text: "Send code", width: 94 },
            { tag: "zh countdown", english: false, seconds: 1, text: "1秒后重发", width: 120 },
            { tag: "en countdown", english: true, seconds: 42, text: "42s to resend", width: 120 },
        ]
    }
    function test_page_send_button_counts_down(data) {
        const root = fresh(true)
        App.english_ui = data.english
        App.sms_resend_seconds = data.seconds
        const send = find(root, "page_send_button")
        compare(send.label, data.text)
        compare(send.width, data.width)
        // The code box takes the rest of the row.
        compare(find(root, "page_sms_code").width + 8 + data.width, find(root, "sign_in_card").width)
    }

    function test_page_status_line() {
        const root = fresh(true)
        const status = find(root, "page_status")
        compare(status.visible, false)
        App.account_notice = "登录已取消"
        compare(status.text, "登录已取消")
        App.sign_in_dialog_message = "请输入有效的手机号"
        compare(status.text, "请输入有效的手机号")
    }

    // A failure (the server out of reach) is drawn in the error colour, progress and
    // confirmations in the page's dark accent; the message line's mark decides while it shows,
    // else the account notice's.
    function test_page_status_colour_data() {
        return [
            { tag: "server out of reach", notice: "Velsor 服务端不可达", notice_failure: true,
              colour: "#c12825" },
            { tag: "waiting for the browser", notice: "正在等待系统浏览器授权…",
              notice_failure: false, colour: "#234e9e" },
            { tag: "message failure over a quiet notice", notice: "正在等待系统浏览器授权…",
              message: "请输入有效的手机号", message_failure: true, colour: "#c12825" },
            { tag: "quiet message over a failed notice", notice: "Velsor 服务端不可达",
              notice_failure: true, message: "正在发送验证码…", message_failure: false,
              colour: "#234e9e" },
        ]
    }
    function test_page_status_colour(data) {
        const root = fresh(true)
        App.account_notice_failure = data.notice_failure === true
        App.account_notice = data.notice
        App.sign_in_message_failure = data.message_failure === true
        App.sign_in_dialog_message = data.message || ""
        const status = find(root, "page_status")
        compare(status.text, data.message || data.notice)
        verify(same_colour(status.color, data.colour), String(status.color))
    }

    // The card stays where it is when a status line appears (one line or several, at each
    // breakpoint): it grows downward, inside the column.
    function test_page_card_stays_when_a_status_appears_data() {
        return [
            { tag: "1280 x 880, one line", w: 1280, h: 880, text: "Unable to reach the Velsor server" },
            { tag: "1000 x 760, one line", w: 1000, h: 760, text: "Velsor 服务端不可达" },
            { tag: "1024 x 700, one line", w: 1024, h: 700, text: "Unable to reach the Velsor server" },
            { tag: "1280 x 880, three lines", w: 1280, h: 880,
              text: "Unable to reach the Velsor server. Check the network connection of this computer and try signing in again in a moment." },
        ]
    }
    function test_page_card_stays_when_a_status_appears(data) {
        const root = fresh(true)
        root.width = data.w
        root.height = data.h
        const page = find(root, "sign_in_page")
        tryCompare(page, "width", data.w)
        const card = find(root, "sign_in_card")
        waitForRendering(card)
        const before = card.mapToItem(page, 0, 0).y
        const heading = find(root, "card_heading").mapToItem(page, 0, 0).y
        App.account_notice_failure = true
        App.account_notice = data.text
        waitForRendering(card)
        verify(find(root, "page_status").height > 0)
        compare(card.mapToItem(page, 0, 0).y, before)
        compare(find(root, "card_heading").mapToItem(page, 0, 0).y, heading)
        const column = find(root, "sign_in_column")
        const slot = find(root, "sign_in_form_slot")
        verify(slot.y + card.implicitHeight * slot.scale <= column.height + 0.5)
    }

    // The status line says the keyring that keeps the sign-in is locked: "Try again" under it
    // asks the program to ask the keyring again. The card is placed by its height without both,
    // and shrinks to keep them inside the column. Without the offer there is no such button.
    function test_page_keyring_retry() {
        const root = fresh(true)
        App.english_ui = true
        const card = find(root, "sign_in_card")
        App.account_notice_failure = true
        App.account_notice = "The desktop keyring that holds the saved keys is still locked"
        waitForRendering(card)
        compare(find(root, "page_keyring_retry"), null)
        const steady = card.steady_height
        App.keyring_retry_on_sign_in = true
        waitForRendering(card)
        const retry = find(root, "page_keyring_retry")
        verify(retry !== null && retry.visible)
        compare(retry.label, "Try again")
        compare(find(retry, "keys").Accessible.name,
                "Try again · The desktop keyring that holds the saved keys is still locked")
        const status = find(root, "page_status")
        verify(retry.mapToItem(card, 0, 0).y >= status.mapToItem(card, 0, 0).y + status.height)
        compare(card.steady_height, steady)
        const column = find(root, "sign_in_column")
        const slot = find(root, "sign_in_form_slot")
        verify(slot.y + card.implicitHeight * slot.scale <= column.height + 0.5)
        mouseClick(retry)
        compare(calls(), ["retry_keyring"])
        App.keyring_retry_on_sign_in = false
        tryCompare(find(root, "page_keyring_retry_slot"), "height", 0)
    }

    function test_page_cancel_and_code_return() {
        const root = fresh(true)
        App.google_sign_in_pending = true
        mouseClick(Placement.placed(test, find(root, "page_cancel_button")))
        compare(calls(), ["cancel_google_sign_in"])
        App.google_sign_in_pending = false
        TestHooks.clear_calls()
        mouseClick(Placement.placed(test, find(root, "page_sms_code").input))
        keyClick(Qt.Key_Return)
        compare(calls(), ["verify_sms_code"])
        App.sms_sign_in_available = false
        TestHooks.clear_calls()
        keyClick(Qt.Key_Return)
        compare(calls(), [])
    }

    // Return held down in the code box checks the code once: a refusal that comes back while the
    // key is still down would otherwise be met by the repeats checking the same code again. A
    // Return pressed again after the release checks it again.
    function test_page_code_box_return_held_down_checks_once() {
        const root = fresh(true)
        App.sms_code = "123456"
        const code = find(root, "page_sms_code")
        mouseClick(Placement.placed(test, code.input))
        TestHooks.clear_calls()
        TestHooks.hold_key(code.input, Qt.Key_Return, 6)
        compare(calls(), ["verify_sms_code"])
        verify(code.input.activeFocus)
        TestHooks.hold_key(code.input, Qt.Key_Return, 0)
        compare(calls(), ["verify_sms_code", "verify_sms_code"])
    }

    // Return in the code box, Sign in or Send code from the keyboard: while the code is sent or
    // checked the keyboard stays in the read-only code box, which says what it waits on, and a
    // failure is answered there with the typed code kept.
    function test_page_keyboard_waits_in_the_code_box_data() {
        return [
            { tag: "Return in the code box", start: "page_sms_code", key: Qt.Key_Return },
            { tag: "Sign in", start: "page_sign_in_button", key: Qt.Key_Space },
            { tag: "Send code", start: "page_send_button", key: Qt.Key_Space },
        ]
    }
    function test_page_keyboard_waits_in_the_code_box(data) {
        const root = fresh(true)
        App.english_ui = true
        App.sms_code = "12345"
        const code = find(root, "page_sms_code")
        const start = find(root, data.start)
        ;(start.input || find(start, "keys")).forceActiveFocus(Qt.TabFocusReason)
        keyClick(data.key)
        App.sms_busy = true
        App.sign_in_dialog_message = "Checking the code…"
        verify(code.input.activeFocus, String(root.activeFocusItem))
        compare(code.input.readOnly, true)
        compare(code.input.Accessible.description, "Checking the code…")
        keyClick(Qt.Key_6)
        compare(App.sms_code, "12345")
        App.sign_in_message_failure = true
        App.sign_in_dialog_message = "The code is wrong"
        App.sms_busy = false
        verify(code.input.activeFocus, String(root.activeFocusItem))
        compare(code.input.text, "12345")
        compare(code.input.Accessible.description, "The code is wrong")
        keyClick(Qt.Key_6)
        compare(App.sms_code, "123456")
    }

    // Send code from the keyboard with a number the application refuses (it marks the refusal
    // before the press returns; the recorded callback here leaves the mark as set): the
    // keyboard goes back to the number, where the person corrects it, not on to the code box.
    // A press the application does not refuse for the number goes on to the code box.
    function test_page_send_code_with_a_refused_number_goes_back_to_it_data() {
        return [
            { tag: "number refused", refused: true, landing: "page_phone_number", typed: "phone_number" },
            { tag: "code asked for", refused: false, landing: "page_sms_code", typed: "sms_code" },
        ]
    }
    function test_page_send_code_with_a_refused_number_goes_back_to_it(data) {
        const root = fresh(true)
        App.english_ui = true
        App.phone_number = "123"
        App.sign_in_number_refused = data.refused
        focus_on(root, "page_send_button")
        const heard = keyboard_holders(root)
        keyClick(Qt.Key_Space)
        heard.stop()
        compare(calls(), ["send_sms_code"])
        verify(find(root, data.landing).input.activeFocus, String(root.activeFocusItem))
        // One landing, heard once.
        compare(heard.length, 1)
        keyClick(Qt.Key_4)
        compare(App[data.typed], data.refused ? "1234" : "4")
    }

    // The same in the dialog, signing in and linking a phone.
    function test_dialog_send_code_with_a_refused_number_goes_back_to_it_data() {
        const cases = []
        for (const link of [false, true]) {
            for (const refused of [true, false]) {
                cases.push({ tag: (link ? "link, " : "sign in, ") + (refused ? "number refused" : "code asked for"),
                             mode: link ? 2 : 0, call: link ? "send_link_sms_code" : "send_sms_code",
                             refused: refused,
                             landing: refused ? "phone_number_field" : "sms_code_field",
                             typed: refused ? "phone_number" : "sms_code" })
            }
        }
        return cases
    }
    function test_dialog_send_code_with_a_refused_number_goes_back_to_it(data) {
        const root = fresh(false, data.mode)
        App.english_ui = true
        App.phone_number = "123"
        App.sign_in_number_refused = data.refused
        find(root, "send_code_button").take_focus()
        const heard = keyboard_holders(root)
        keyClick(Qt.Key_Space)
        heard.stop()
        compare(calls(), [data.call])
        verify(find(root, data.landing).input.activeFocus, String(root.activeFocusItem))
        compare(heard.length, 1)
        keyClick(Qt.Key_4)
        compare(App[data.typed], data.refused ? "1234" : "4")
    }

    // Send code pressed from the keyboard with a request that sends no code. Refused before
    // anything went (the application marks it before the press returns; the recorded callback
    // leaves the mark as set), the press keeps the keyboard. Failed later, after the press handed
    // the keyboard to the code box, the keyboard comes back to Send code, to press again, or to
    // the number when the service refuses it; a person who left the code box meanwhile keeps
    // the keyboard where they went. On the page and in both dialogs, in both languages.
    function test_send_code_that_sends_nothing_gives_the_keyboard_back_data() {
        const faces = [
            { face: "page", page: true, mode: 0, call: "send_sms_code", send: "page_send_button",
              number: "page_phone_number", code: "page_sms_code" },
            { face: "dialog", page: false, mode: 0, call: "send_sms_code", send: "send_code_button",
              number: "phone_number_field", code: "sms_code_field" },
            { face: "link dialog", page: false, mode: 2, call: "send_link_sms_code",
              send: "send_code_button", number: "phone_number_field", code: "sms_code_field" },
        ]
        const ends = [
            { end: "refused at once", at_once: true, landing: "send" },
            { end: "failed later", landing: "send" },
            { end: "number refused later", number_refused: true, landing: "number" },
            { end: "failed after the person left the box", leaves: true, landing: "number" },
        ]
        const cases = []
        for (const english of [false, true]) {
            for (const face of faces) {
                for (const end of ends) {
                    cases.push(Object.assign({ tag: (english ? "English, " : "Chinese, ") + face.face
                                                    + ", " + end.end, english: english }, face, end))
                }
            }
        }
        return cases
    }
    function test_send_code_that_sends_nothing_gives_the_keyboard_back(data) {
        const root = fresh(data.page, data.mode)
        App.english_ui = data.english
        App.phone_number = "13800138000"
        const send = find(root, data.send)
        if (data.page)
            focus_on(root, data.send)
        else
            send.take_focus()
        App.sign_in_code_unsent = data.at_once === true
        keyClick(Qt.Key_Space)
        compare(calls(), [data.call])
        if (!data.at_once) {
            verify(find(root, data.code).input.activeFocus, String(root.activeFocusItem))
            if (data.leaves)
                find(root, data.number).input.forceActiveFocus(Qt.TabFocusReason)
            // What the application does as the request ends: not busy, then the failure.
            App.sms_busy = true
            App.sign_in_dialog_message = data.english ? "Sending code…" : "正在发送验证码…"
            App.sms_busy = false
            App.sign_in_message_failure = true
            App.sign_in_number_refused = data.number_refused === true
            App.sign_in_dialog_message = data.english ? "No connection" : "网络连接失败"
            App.sign_in_code_unsent = true
        }
        if (data.landing === "send") {
            verify(send.focused, String(root.activeFocusItem))
            compare(String(root.activeFocusItem.Accessible.name), data.english ? "Send code" : "获取验证码")
            keyClick(Qt.Key_Space)
            compare(calls(), [data.call, data.call])
        } else {
            verify(find(root, data.number).input.activeFocus, String(root.activeFocusItem))
            keyClick(Qt.Key_4)
            compare(App.phone_number, "138001380004")
        }
    }

    // Every element that holds the keyboard from now on, as a screen reader would hear it.
    function keyboard_holders(root) {
        const heard = []
        const note = () => {
            const holder = root.activeFocusItem
            heard.push({ name: holder ? String(holder.Accessible.name) : "",
                         shown: holder !== null && holder.visible,
                         object: holder ? holder.objectName : "" })
        }
        root.activeFocusItemChanged.connect(note)
        heard.stop = () => root.activeFocusItemChanged.disconnect(note)
        return heard
    }
    function focus_on(root, name) {
        const control = find(root, name)
        ;(control.input || find(control, "keys")).forceActiveFocus(Qt.TabFocusReason)
        return control
    }

    // While the browser sign-in waits the Google button that started it keeps the keyboard,
    // says what it waits on and ignores a second press; Tab reaches Cancel from there.
    function test_page_google_button_keeps_the_keyboard_while_the_browser_waits() {
        const root = fresh(true)
        App.english_ui = true
        const google = focus_on(root, "page_google_button")
        const heard = keyboard_holders(root)
        keyClick(Qt.Key_Space)
        App.google_sign_in_pending = true
        App.account_notice = "Waiting for the browser"
        wait(0)
        const keys = find(google, "keys")
        verify(keys.activeFocus, String(root.activeFocusItem))
        compare(keys.Accessible.description, "Waiting for the browser")
        compare(find(google, "face").opacity, 0.55)
        keyClick(Qt.Key_Space)
        compare(calls(), ["sign_in_with_google"])
        keyClick(Qt.Key_Tab)
        verify(inside(root.activeFocusItem, "page_cancel_button"), String(root.activeFocusItem))
        // Once the keyboard has moved on the button is out of the Tab order until the wait ends.
        compare(google.enabled, false)
        heard.stop()
        compare(heard.filter(h => h.name === "" || !h.shown), [])
    }

    // A control the keyboard is on never drops it on a nameless element, nor leaves it on one
    // nobody sees, when it stops being usable or goes: the cancel button hands it to the control
    // of the wait it ended, the start-up check's note holds it while the card is hidden and gives
    // it back, Try again hands it on, and a box or button that stops being usable keeps it.
    function test_page_keyboard_never_falls_data() {
        return [
            { tag: "cancel of the browser's wait", wait: { google_sign_in_pending: true },
              on: "page_cancel_button", key: Qt.Key_Space, after: { google_sign_in_pending: false },
              lands: "page_google_button", calls: ["cancel_google_sign_in"] },
            { tag: "the browser's wait ends under Cancel", wait: { google_sign_in_pending: true },
              on: "page_cancel_button", after: { google_sign_in_pending: false },
              lands: "page_google_button", calls: [] },
            { tag: "cancel of a code check", wait: { sms_busy: true }, on: "page_cancel_button",
              key: Qt.Key_Space, after: { sms_busy: false }, lands: "page_sms_code",
              calls: ["cancel_google_sign_in"] },
            { tag: "the start-up check hides the card", wait: {}, on: "page_sms_code",
              during: { restoring_session: true }, note: "Restoring your session…",
              after: { restoring_session: false }, lands: "page_sms_code", calls: [] },
            { tag: "Try again opens the keyring", wait: { keyring_retry_on_sign_in: true },
              on: "page_keyring_retry", key: Qt.Key_Space,
              during: { restoring_session: true, keyring_retry_on_sign_in: false },
              note: "Restoring your session…", after: { restoring_session: false },
              lands: "page_google_button", calls: ["retry_keyring"] },
            { tag: "text-message sign-in goes under the number", wait: {}, on: "page_phone_number",
              after: { sms_sign_in_available: false }, lands: "page_phone_number", calls: [],
              reason: "SMS sign-in is unavailable" },
            { tag: "text-message sign-in goes under Sign in", wait: {}, on: "page_sign_in_button",
              after: { sms_sign_in_available: false }, lands: "page_sign_in_button", calls: [],
              reason: "SMS sign-in is unavailable" },
        ]
    }
    function test_page_keyboard_never_falls(data) {
        const root = fresh(true)
        App.english_ui = true
        for (const key in data.wait)
            App[key] = data.wait[key]
        tryVerify(() => find(root, data.on) !== null && find(root, data.on).visible)
        focus_on(root, data.on)
        TestHooks.clear_calls()
        const heard = keyboard_holders(root)
        if (data.key !== undefined)
            keyClick(data.key)
        if (data.during) {
            for (const key in data.during)
                App[key] = data.during[key]
            tryVerify(() => root.activeFocusItem && root.activeFocusItem.objectName === "restoring_note",
                      1000, String(root.activeFocusItem))
            compare(root.activeFocusItem.Accessible.name, data.note)
        }
        for (const key in data.after)
            App[key] = data.after[key]
        const landing = find(root, data.lands)
        tryVerify(() => inside(root.activeFocusItem, data.lands), 1000, String(root.activeFocusItem))
        if (data.reason)
            compare((landing.input || find(landing, "keys")).Accessible.description, data.reason)
        compare(calls(), data.calls)
        heard.stop()
        compare(heard.filter(h => h.name === "" || !h.shown), [])
    }

    // Space twice on Cancel: the second press lands on the Google button that the first one's
    // end handed the keyboard to, and does not start another browser sign-in; a press after the
    // double-click interval does.
    function test_page_second_press_of_cancel_starts_nothing() {
        const root = fresh(true)
        App.google_sign_in_pending = true
        tryVerify(() => find(root, "page_cancel_button").visible)
        focus_on(root, "page_cancel_button")
        keyClick(Qt.Key_Space)
        App.google_sign_in_pending = false
        tryVerify(() => inside(root.activeFocusItem, "page_google_button"))
        keyClick(Qt.Key_Space)
        compare(calls(), ["cancel_google_sign_in"])
        wait(Qt.styleHints.mouseDoubleClickInterval + 50)
        keyClick(Qt.Key_Space)
        compare(calls(), ["cancel_google_sign_in", "sign_in_with_google"])
    }

    // The wall clock set between the two presses of Space twice on Cancel (a time sync) moves
    // nothing: the second starts no sign-in, and one after the interval does, however the wall
    // clock stands.
    function test_the_wall_clock_never_decides_a_second_press_of_cancel_data() {
        return [
            { tag: "an hour forward at once", move: 3600 * 1000, pause: false,
              calls: ["cancel_google_sign_in"] },
            { tag: "an hour back at once", move: -3600 * 1000, pause: false,
              calls: ["cancel_google_sign_in"] },
            { tag: "standing still, after the interval", move: 0, pause: true,
              calls: ["cancel_google_sign_in", "sign_in_with_google"] },
        ]
    }
    function test_the_wall_clock_never_decides_a_second_press_of_cancel(data) {
        const root = fresh(true)
        App.google_sign_in_pending = true
        tryVerify(() => find(root, "page_cancel_button").visible)
        focus_on(root, "page_cancel_button")
        const interval = Qt.styleHints.mouseDoubleClickInterval
        // Room for a busy machine's steps between two presses at once; the pause outlasts it.
        TestHooks.set_double_click_interval(data.pause ? 300 : 2000)
        TestHooks.pin_wall_clock()
        try {
            keyClick(Qt.Key_Space)
            App.google_sign_in_pending = false
            tryVerify(() => inside(root.activeFocusItem, "page_google_button"))
            TestHooks.move_wall_clock(data.move)
            if (data.pause)
                wait(500)
            mouseClick(Placement.placed(test, find(root, "page_google_button")))
        } finally {
            TestHooks.restore_wall_clock()
            TestHooks.set_double_click_interval(interval)
        }
        compare(calls(), data.calls)
    }

    function test_page_language_switch() {
        const root = fresh(true)
        const button = find(root, "language_switch")
        compare(button.label, "English")
        compare(button.width, 103)
        const right = button.x + button.width
        mouseClick(button)
        compare(App.english_ui, true)
        compare(button.label, "简体中文")
        compare(button.width, 108)
        compare(button.x + button.width, right)
        compare(find(root, "headline_first").text, "Different languages.")
        compare(find(root, "card_heading").text, "Welcome to Velsor")
        find(button, "keys").forceActiveFocus(Qt.TabFocusReason)
        // A press within the double-click interval would be part of the click; one after it
        // switches back.
        wait(Qt.styleHints.mouseDoubleClickInterval + 50)
        keyClick(Qt.Key_Space)
        compare(App.english_ui, false)
        compare(calls(), ["interface_language_changed:true", "interface_language_changed:false"])
    }

    // The language is switched on the way to typing: the keyboard stays in the box that held it
    // when the switch is clicked, and on the switch when it is pressed from the keyboard, so
    // that what is typed next lands where the person left off.
    function test_page_language_switch_keeps_the_keyboard_data() {
        return [
            { tag: "number, pointer", box: "page_phone_number", value: "phone_number", pointer: true },
            { tag: "code, pointer", box: "page_sms_code", value: "sms_code", pointer: true },
            { tag: "code, keyboard", box: "page_sms_code", value: "sms_code", pointer: false },
        ]
    }
    function test_page_language_switch_keeps_the_keyboard(data) {
        const root = fresh(true)
        const box = find(root, data.box)
        const button = find(root, "language_switch")
        mouseClick(box.input)
        keyClick(Qt.Key_1)
        if (data.pointer) {
            mouseClick(button)
        } else {
            for (let i = 0; i < 12 && !inside(root.activeFocusItem, "language_switch"); ++i)
                keyClick(Qt.Key_Backtab)
            verify(inside(root.activeFocusItem, "language_switch"))
            keyClick(Qt.Key_Space)
        }
        compare(App.english_ui, true)
        waitForRendering(root.contentItem, 5000)
        if (data.pointer) {
            verify(box.input.activeFocus)
            keyClick(Qt.Key_2)
            compare(App[data.value], "12")
            return
        }
        verify(inside(root.activeFocusItem, "language_switch"))
        for (let i = 0; i < 12 && !box.input.activeFocus; ++i)
            keyClick(Qt.Key_Tab)
        verify(box.input.activeFocus)
        compare(App[data.value], "1")
    }

    // The page is the welcome showcase with the sign-in card in its sign-in column: the card is
    // placed, sized and scaled by the showcase's column at each breakpoint.
    function test_page_geometry_data() {
        return [
            { tag: "narrow", w: 1000, h: 880, logo: 32, header: 76, headline: 32, padding: 32 },
            { tag: "wide, short", w: 1280, h: 880, logo: 48, header: 76, headline: 38, padding: 48 },
            { tag: "wide, tall", w: 1280, h: 960, logo: 48, header: 108, headline: 0.037 * 1280,
              padding: 48 },
            { tag: "widest, tall", w: 1600, h: 1000, logo: 48, header: 108, headline: 48, padding: 64 },
            { tag: "lowest", w: 1024, h: 760, logo: 48, header: 76, headline: 0.037 * 1024,
              padding: 48, busy: true },
        ]
    }
    function test_page_geometry(data) {
        const root = fresh(true)
        root.width = data.w
        root.height = data.h
        if (data.busy) {
            App.sms_busy = true
            App.sign_in_dialog_message = "请输入有效的手机号"
        }
        const page = find(root, "sign_in_page")
        tryCompare(page, "width", data.w)
        tryCompare(page, "height", data.h)
        compare(find(root, "logo").x, data.logo)
        compare(page.header_height, data.header)
        compare(page.headline_size, data.headline)
        compare(page.side_padding, data.padding)
        const column = find(root, "sign_in_column")
        const card = find(root, "sign_in_card")
        const slot = find(root, "sign_in_form_slot")
        compare(card.width, Math.min(column.width - data.padding - 1, 400))
        fuzzyCompare(slot.x, data.padding + 1 + (column.width - data.padding - 1 - card.width) / 2, 0.01)
        // Shrunk, never grown, to fit under the header, and centred in the column's height by
        // its height without the status line, kept inside the column.
        // Scaled with the room of a one-line status line kept.
        const fit_height = Math.max(card.implicitHeight, card.steady_height + card.status_reserve)
        const scale = Math.min(page.available_height / fit_height, 1)
        fuzzyCompare(slot.scale, scale, 0.0001)
        const top = card.mapToItem(page, 0, 0).y
        const centred = (page.available_height - card.steady_height * scale) / 2
        fuzzyCompare(top - (page.header_height + 8),
                     Math.max(0, Math.min(centred, page.available_height - fit_height * scale)),
                     0.5)
        verify(top + card.implicitHeight * scale <= page.header_height + 8 + page.available_height + 0.5)
        if (data.busy)
            verify(scale < 1, String(scale))
    }

    // The card's rows stand where the card's layout puts them (in the card's own units): the
    // fixed head, then rows that follow the browser note's and the carrier note's heights.
    function test_page_card_rows_data() {
        return [
            { tag: "zh", english: false },
            { tag: "en", english: true },
        ]
    }
    function test_page_card_rows(data) {
        const root = fresh(true)
        App.english_ui = data.english
        const card = find(root, "sign_in_card")
        waitForRendering(card)
        const y = name => find(root, name).mapToItem(card, 0, 0).y
        const note = find(root, "browser_note").height
        const rows = [
            ["card_eyebrow", 0], ["card_heading", 30], ["card_subheading", 82.8],
            ["page_google_button", 128.4], ["browser_note", 196.4],
            ["phone_divider", note + 212.4], ["phone_row", note + 247.6],
            ["page_phone_number", note + 278], ["code_row", note + 342],
            ["page_send_button", note + 372.4], ["page_sign_in_button", note + 436.4],
            ["carrier_note", note + 498.4],
        ]
        for (const [name, at] of rows)
            fuzzyCompare(y(name), at, 0.01, name)
        const carrier = find(root, "carrier_note")
        const footer_quiet = y("card_footer")
        fuzzyCompare(footer_quiet, y("carrier_note") + carrier.height + 24, 0.01)
        // A status line and the cancel row each add their height and their gap above the footer.
        App.sign_in_dialog_message = "请输入有效的手机号"
        App.sms_busy = true
        waitForRendering(card)
        const status = find(root, "page_status")
        fuzzyCompare(y("page_status"), y("carrier_note") + carrier.height + 12, 0.01)
        fuzzyCompare(y("card_footer"), footer_quiet + status.height + 12 + 44 + 8, 0.01)
        compare(card.implicitHeight, y("card_footer") + find(root, "card_footer").height)
    }

    // The card keeps the showcase's light palette whatever the window's theme.
    function test_page_keeps_its_palette_in_both_themes_data() {
        return [
            { tag: "light", dark: false },
            { tag: "dark", dark: true },
        ]
    }
    function test_page_keeps_its_palette_in_both_themes(data) {
        const root = fresh(true)
        Theme.dark_mode = data.dark
        const colours = [
            ["sign_in_page", "#f8fafc"],
            ["card_heading", "#161b22"],
            ["carrier_note", "#536174"],
            ["page_status", "#234e9e"],
        ]
        for (const [name, colour] of colours)
            verify(same_colour(find(root, name).color, colour), name + " " + find(root, name).color)
        verify(same_colour(find(find(root, "page_phone_number"), "box").color, "#ffffff"))
    }

    // The Google button's row: the "G" mark, the label and the trailing arrow.
    function test_page_google_button_row() {
        const root = fresh(true)
        const google = find(root, "page_google_button")
        compare(find(google, "mark").text, "G")
        compare(find(google, "label").text, "使用 Google 账号继续")
        compare(find(google, "trailing_icon").icon, "arrow")
        compare(find(google, "icon_slot").active, false)
        const mark = find(google, "mark_slot")
        const label = find(google, "label_slot")
        compare(label.x - (mark.x + mark.width), 12)
        compare(find(google, "trailing_icon_slot").x - (label.x + label.width), 12)
    }

    // The page's text boxes: placeholder while empty, the blue border and the ring only while
    // the box has the keyboard, read-only while the form is disabled.
    function test_page_boxes() {
        const root = fresh(true)
        const number = find(root, "page_phone_number")
        const placeholder = find(number, "placeholder")
        compare(placeholder.text, "请输入手机号")
        verify(same_colour(find(number, "box").border.color, "#7a8799"))
        compare(find(number, "focus_ring"), null)
        mouseClick(number.input)
        verify(same_colour(find(number, "box").border.color, "#2f6feb"))
        verify(find(number, "focus_ring") !== null)
        keyClick(Qt.Key_1)
        compare(App.phone_number, "1")
        compare(placeholder.text, "")
        keyClick(Qt.Key_Backspace)
        compare(placeholder.text, "请输入手机号")
        // A set value from assistive technology counts as typing.
        number.set_text("139")
        compare(App.phone_number, "139")
        App.sms_sign_in_available = false
        compare(number.input.readOnly, true)
        compare(find(root, "page_country_code").input.text, "+86")
    }

    // The pause lives on the window: a page made again after a sign-out starts paused.
    function test_page_keeps_the_demo_paused_across_sign_outs() {
        const root = fresh(true)
        const page = find(root, "sign_in_page")
        compare(page.demo_playing, true)
        mouseClick(find(root, "pause_button"))
        compare(page.demo_playing, false)
        App.signed_in = true
        tryVerify(() => find(root, "sign_in_page") === null)
        App.signed_in = false
        tryVerify(() => find(root, "sign_in_page") !== null)
        wait_for_page_parts(root)
        compare(find(root, "sign_in_page").demo_playing, false)
        // A moment later: a click at once would be the second of a double-click.
        TestHooks.end_single_press_guard()
        mouseClick(find(root, "pause_button"))
        compare(root.root_state.welcome_demo_playing, true)
    }

    // While a stored sign-in is restored the column shows the note instead of the card.
    function test_page_restoring_note() {
        const root = fresh(true)
        App.restoring_session = true
        tryVerify(() => shown(root, "restoring_note"))
        compare(find(root, "sign_in_form_slot").visible, false)
        App.restoring_session = false
        tryVerify(() => find(root, "restoring_note") === null)
        compare(find(root, "sign_in_form_slot").visible, true)
    }
}
