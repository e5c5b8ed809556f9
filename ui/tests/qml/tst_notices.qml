import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui
import "placement.js" as Placement

// The install prompt, the installing notice, the record deletion prompt, the toast and the
// translation-stopped notice on the real window root: when each shows, its texts in both
// languages, its buttons and keys, its geometry, and that the window behind takes no click.
TestCase {
    id: test
    name: "Notices"
    when: windowShown

    Component {
        id: root_component
        AppWindowRoot {
            width: 1280
            height: 880
            visible: true
        }
    }

    function fresh() {
        Theme.dark_mode = false
        App.english_ui = false
        App.windows_platform = false
        App.signed_in = true
        App.current_page = 0
        App.installing_virtual_devices = false
        App.install_requested = false
        App.toast_text = ""
        App.history_notice = ""
        App.session_failure_visible = false
        App.session_failure_title = ""
        App.session_failure_device = DeviceFailure.None
        App.session_failure_body = ""
        App.history_record_title = ""
        App.history_selected_id = ""
        App.set_history_rows([])
        App.settings_visible = false
        const root = createTemporaryObject(root_component, test)
        verify(root)
        root.requestActivate()
        tryVerify(() => root.active, 5000)
        waitForRendering(root.contentItem, 5000)
        TestHooks.clear_calls()
        return root
    }

    property bool settled: false
    function mark_settled() {
        settled = true
    }
    function settle() {
        for (let i = 0; i < 4; ++i) {
            settled = false
            Qt.callLater(mark_settled)
            tryVerify(() => settled, 5000)
        }
    }

    function find(item, name) {
        return TestHooks.find(item, name)
    }

    function calls() {
        return Array.from(TestHooks.calls())
    }

    function layer_item(root, name) {
        return find(root, "layer:" + name).item
    }

    // ---- Install prompt and installing notice -----------------------------------------------

    function test_install_prompt_texts_data() {
        return [
            { tag: "other set", windows: false, en: "Install Velsor virtual devices",
              note: "Only VelsorVirtualMic and VelsorMeetingBus are installed; network and other audio drivers are untouched." },
            // On this build the Windows texts show as their Linux counterparts.
            { tag: "Windows set", windows: true, en: "Install virtual cables",
              note: "The virtual cables come from Velsor's own installer: only VelsorVirtualMic and VelsorMeetingBus are added; other audio devices are untouched." },
        ]
    }
    function test_install_prompt_texts(data) {
        const root = fresh()
        App.windows_platform = data.windows
        App.installing_virtual_devices = true
        const prompt = layer_item(root, "virtual_device_install_dialog")
        verify(prompt)
        compare(prompt.card.width, 470)
        compare(prompt.card.height, 240)
        App.english_ui = true
        compare(find(prompt, "title").text, data.en)
        compare(find(prompt, "note").text, data.note)
        compare(prompt.later_button.width, 76)
        compare(prompt.install_button.text, "Install")
    }

    function test_install_prompt_buttons_data() {
        return [
            { tag: "Later", button: "later_button", calls: [] },
            { tag: "Install", button: "install_button", calls: ["install_virtual_devices"] },
        ]
    }
    function test_install_prompt_buttons(data) {
        const root = fresh()
        App.installing_virtual_devices = true
        mouseClick(Placement.placed(test, find(layer_item(root, "virtual_device_install_dialog"), data.button)))
        compare(App.installing_virtual_devices, false)
        compare(calls(), data.calls)
        tryVerify(() => find(root, "install_prompt") === null)
    }

    function test_installing_notice() {
        const root = fresh()
        App.install_requested = true
        const notice = layer_item(root, "install_progress_notice")
        verify(notice)
        compare(notice.card.width, 450)
        compare(notice.card.height, 155)
        compare(find(notice, "title").text, "正在安装虚拟声卡")
        App.english_ui = true
        compare(find(notice, "title").text, "Installing virtual devices")
        // Linux's counterpart of the administrator prompt, never another system's.
        compare(find(notice, "note").text,
                "Creating the virtual cables on the audio server; no password is needed. Audio devices will connect automatically after installation.")
        App.install_requested = false
        tryVerify(() => find(root, "install_notice") === null)
    }

    // The card's spare height (155 less the padding, the spacing and both texts) is shared
    // equally: the title stays at the top, the prompt starts half of it below the title.
    function test_installing_notice_shares_the_spare_height_data() {
        return [{ tag: "Chinese", english: false }, { tag: "English", english: true }]
    }
    function test_installing_notice_shares_the_spare_height(data) {
        const root = fresh()
        App.english_ui = data.english
        App.install_requested = true
        const notice = layer_item(root, "install_progress_notice")
        const title = find(notice, "title")
        const note = find(notice, "note")
        const spare = 155 - 48 - 14 - title.implicitHeight - note.implicitHeight
        verify(spare > 0)
        compare(title.mapToItem(notice.card, 0, 0).y, 24)
        fuzzyCompare(note.mapToItem(notice.card, 0, 0).y, 24 + title.implicitHeight + 14 + spare / 2, 0.01)
        compare(note.width, 402)
    }

    // ---- Modal frames keep the window behind from clicks ------------------------------------

    function test_backdrop_swallows_clicks_data() {
        return [
            { tag: "install prompt", set: "installing_virtual_devices", layer: "virtual_device_install_dialog" },
            { tag: "installing notice", set: "install_requested", layer: "install_progress_notice" },
            { tag: "failure notice", set: "session_failure_visible", layer: "session_failure_dialog" },
        ]
    }
    function test_backdrop_swallows_clicks(data) {
        const root = fresh()
        App[data.set] = true
        const frame = layer_item(root, data.layer)
        verify(frame)
        // Over the sidebar's venue entry.
        mouseClick(frame, 100, 178)
        compare(App.current_page, 0)
        compare(calls(), [])
        compare(App[data.set], true)
    }

    // ---- Deletion prompt ---------------------------------------------------------------------

    function open_delete_prompt(root, title, id) {
        App.history_record_title = title
        App.history_selected_id = id
        root.root_state.delete_confirm_open = true
        const prompt = layer_item(root, "delete_record_dialog")
        verify(prompt)
        return prompt
    }

    function test_delete_prompt_buttons_data() {
        return [
            { tag: "Cancel", button: "cancel_button", calls: [] },
            { tag: "Delete", button: "delete_button", calls: ["delete_record:r7"] },
        ]
    }
    function test_delete_prompt_buttons(data) {
        const root = fresh()
        const prompt = open_delete_prompt(root, "周会", "r7")
        past_the_opening_press()
        mouseClick(find(prompt, data.button))
        compare(calls(), data.calls)
        compare(root.root_state.delete_confirm_open, false)
    }

    function test_delete_prompt_keys_data() {
        return [
            { tag: "Space", key: Qt.Key_Space, calls: ["delete_record:r7"] },
            { tag: "Return", key: Qt.Key_Return, calls: ["delete_record:r7"] },
            { tag: "letter", key: Qt.Key_D, calls: [] },
        ]
    }
    function test_delete_prompt_keys(data) {
        const root = fresh()
        const prompt = open_delete_prompt(root, "周会", "r7")
        prompt.delete_button.take_focus()
        keyClick(data.key)
        compare(calls(), data.calls)
    }

    // Lets the double-click interval after the prompt opened pass.
    function past_the_opening_press() {
        wait(Qt.styleHints.mouseDoubleClickInterval + 50)
    }

    // The wall clock set between the press that opened the prompt and a press on Cancel (a time
    // sync) moves nothing: a quick press is still part of the opening one, and one after the
    // interval closes the prompt, however the wall clock stands.
    function test_the_wall_clock_never_decides_a_quick_cancel_data() {
        return [
            { tag: "an hour forward at once", move: 3600 * 1000, pause: false, open: true },
            { tag: "an hour back at once", move: -3600 * 1000, pause: false, open: true },
            { tag: "standing still, after the interval", move: 0, pause: true, open: false },
        ]
    }
    function test_the_wall_clock_never_decides_a_quick_cancel(data) {
        const root = fresh()
        // No press of an earlier case holds this one's.
        TestHooks.end_single_press_guard()
        const interval = Qt.styleHints.mouseDoubleClickInterval
        // Room for a busy machine's steps between the opening and a quick press; the pause
        // outlasts it.
        TestHooks.set_double_click_interval(data.pause ? 300 : 2000)
        TestHooks.pin_wall_clock()
        try {
            const prompt = open_delete_prompt(root, "周会", "r7")
            TestHooks.move_wall_clock(data.move)
            if (data.pause)
                wait(500)
            mouseClick(prompt.cancel_button)
        } finally {
            TestHooks.restore_wall_clock()
            TestHooks.set_double_click_interval(interval)
        }
        compare(root.root_state.delete_confirm_open, data.open)
        compare(calls(), [])
    }

    // Delete pressed twice at once, as by one unsure the first press took: the second press
    // lands on Cancel, which holds the keyboard, and is part of the first: the prompt stays
    // asking. Cancel pressed after the double-click interval closes it; the prompt's Delete,
    // reached on purpose, acts at once.
    function test_delete_prompt_takes_a_quick_second_press_as_the_opening_one_data() {
        return [
            { tag: "Space on Cancel", button: "cancel_button", key: Qt.Key_Space, quick: [], later: [] },
            { tag: "Return on Cancel", button: "cancel_button", key: Qt.Key_Return, quick: [], later: [] },
            { tag: "click on Cancel", button: "cancel_button", quick: [], later: [] },
            { tag: "Space on Delete", button: "delete_button", key: Qt.Key_Space,
              quick: ["delete_record:r7"] },
        ]
    }
    function test_delete_prompt_takes_a_quick_second_press_as_the_opening_one(data) {
        const root = fresh()
        const interval = Qt.styleHints.mouseDoubleClickInterval
        // Room for a busy machine's steps between the opening and the quick press; the pause
        // before the later press outlasts it.
        const room = 2000
        TestHooks.set_double_click_interval(room)
        try {
            const prompt = open_delete_prompt(root, "周会", "r7")
            const button = find(prompt, data.button)
            function press() {
                if (data.key === undefined) {
                    mouseClick(button)
                } else {
                    button.take_focus()
                    keyClick(data.key)
                }
            }
            press()
            compare(calls(), data.quick)
            if (data.later === undefined) {
                compare(root.root_state.delete_confirm_open, false)
                return
            }
            compare(root.root_state.delete_confirm_open, true)
            wait(room + 200)
            press()
            compare(calls(), data.later)
            compare(root.root_state.delete_confirm_open, false)
        } finally {
            TestHooks.set_double_click_interval(interval)
        }
    }

    function test_delete_prompt_texts_and_size_data() {
        return [
            { tag: "zh", english: false, title: "删除这条记录？", body: "“周会”的全部字幕会从本机删除，无法恢复。" },
            { tag: "en", english: true, title: "Delete this record?",
              body: "All captions from “周会” will be removed from this device. This can't be undone." },
            { tag: "empty title", english: false, title: "删除这条记录？", body: "“”的全部字幕会从本机删除，无法恢复。",
              record: "" },
            // Dollar signs are the title's own characters, never replacement patterns.
            { tag: "dollar patterns", english: true, title: "Delete this record?", record: "Q3 $$ plan $& $' $`",
              body: "All captions from “Q3 $$ plan $& $' $`” will be removed from this device. This can't be undone." },
        ]
    }
    function test_delete_prompt_texts_and_size(data) {
        const root = fresh()
        App.english_ui = data.english
        const prompt = open_delete_prompt(root, data.record === undefined ? "周会" : data.record, "r7")
        compare(find(prompt, "title").text, data.title)
        const body = find(prompt, "body")
        compare(body.text, data.body)
        compare(prompt.card.height, body.height + 147)
        // A title long enough to wrap grows the card by the same amount.
        const before = prompt.card.height
        App.history_record_title = "A very long record title that will certainly wrap over more than one line in the prompt"
        verify(prompt.card.height > before)
        compare(prompt.card.height, body.height + 147)
        compare(prompt.card.x, (root.width - 440) / 2)
        // Each button is its caption plus 34.
        verify(prompt.delete_button.width > 34)
    }

    // ---- Toast ------------------------------------------------------------------------------

    function test_toast_source_data() {
        return [
            { tag: "general text", page: 0, toast: "已复制", history: "已删除这条记录", shown: "已复制" },
            { tag: "history message on history", page: 1, toast: "", history: "已删除这条记录",
              shown: "已删除这条记录" },
            { tag: "history message elsewhere", page: 0, toast: "", history: "已删除这条记录", shown: "" },
            { tag: "general text wins", page: 1, toast: "已复制", history: "已删除这条记录", shown: "已复制" },
        ]
    }
    function test_toast_source(data) {
        const root = fresh()
        App.current_page = data.page
        App.history_notice = data.history
        App.toast_text = data.toast
        const toast = layer_item(root, "toast_message")
        compare(toast !== null, data.shown !== "")
        if (toast)
            compare(toast.text, data.shown)
    }

    function test_toast_geometry_data() {
        return [
            { tag: "short", width: 1280, text: "OK", wraps: false },
            { tag: "long", width: 1280, text: "Exported the record to a file in your documents folder with every caption and its timing. ".repeat(3), wraps: true },
        ]
    }
    function test_toast_geometry(data) {
        const root = fresh()
        root.width = data.width
        tryCompare(root, "width", data.width)
        App.toast_text = data.text
        const toast = layer_item(root, "toast_message")
        const bubble = toast.bubble
        verify(bubble.width <= data.width - 64)
        compare(bubble.x, (toast.width - bubble.width) / 2)
        compare(bubble.y + bubble.height, toast.height - 96)
        if (data.wraps)
            compare(bubble.width, data.width - 64)
        else
            verify(bubble.width < 100)
        // Clicks pass through to the window behind.
        mouseClick(bubble)
        App.toast_text = ""
        tryVerify(() => find(root, "toast") === null)
    }

    // ---- Translation-stopped notice ---------------------------------------------------------

    function test_failure_notice_data() {
        return [
            { tag: "button", how: "click" },
            { tag: "Space", how: "space" },
            { tag: "Return", how: "return" },
        ]
    }
    function test_failure_notice(data) {
        const root = fresh()
        App.session_failure_title = "网络中断或服务暂时不可用，翻译已停止，已出现的字幕会保留。"
        App.session_failure_visible = true
        const notice = layer_item(root, "session_failure_dialog")
        compare(notice.card.width, 500)
        compare(notice.card.height, 270)
        compare(find(notice, "title").text, "翻译已停止")
        compare(find(notice, "message").text, "网络中断或服务暂时不可用，翻译已停止，已出现的字幕会保留。")
        // The application writes the title again in the new language.
        App.english_ui = true
        App.session_failure_title = "The network dropped or the service is unavailable. Translation stopped; captions so far are kept."
        compare(find(notice, "message").text,
                "The network dropped or the service is unavailable. Translation stopped; captions so far are kept.")
        compare(notice.dismiss_button.text, "Got it")
        if (data.how === "click") {
            mouseClick(Placement.placed(test, notice.dismiss_button))
        } else {
            notice.dismiss_button.take_focus()
            keyClick(data.how === "space" ? Qt.Key_Space : Qt.Key_Return)
        }
        compare(App.session_failure_visible, false)
        compare(calls(), [])
    }

    // A notice, a prompt or Settings goes with the first click of a double-click on the button
    // that closes it, whichever layer it is: the second click reaches nothing beneath, where it
    // chose the billing mode on the meeting page or the venue's one or several outputs, or opened
    // a history record. A click there afterwards does reach what lies beneath.
    function test_a_double_click_on_a_button_that_closes_presses_nothing_beneath_data() {
        const failure = () => {
            App.session_failure_title = "网络中断或服务暂时不可用，翻译已停止，已出现的字幕会保留。"
            App.session_failure_visible = true
        }
        const install = () => { App.installing_virtual_devices = true }
        const key = () => { App.prestart_passed = true }
        const sheet = root => { root.root_state.device_sheet_open = true }
        const settings_over_history = () => {
            App.set_history_rows([{ date_label: "今天", id: "s0", meta: "14:00 · 3 分钟 · Qwen Live",
                                    title: "Session 0", starts_day: true }])
            App.settings_visible = true
        }
        const billing = mode => "service_mode_changed:" + mode
        const outputs = several => "venue_multi_output_changed:" + several
        return [
            { tag: "Got it, meeting page", open: failure, layer: "session_failure_dialog", button: "dismiss_button",
              page: WindowPage.Meeting, english: true, width: 980, height: 760, beneath: billing(false) },
            { tag: "Got it, venue page", open: failure, layer: "session_failure_dialog", button: "dismiss_button",
              page: WindowPage.Venue, english: false, width: 1280, height: 880, beneath: outputs(true) },
            { tag: "Got it, venue page, English", open: failure, layer: "session_failure_dialog", button: "dismiss_button",
              page: WindowPage.Venue, english: true, width: 1280, height: 880, beneath: outputs(true) },
            { tag: "install prompt's Later, meeting page", open: install, layer: "virtual_device_install_dialog",
              button: "later_button", page: WindowPage.Meeting, english: true, width: 980, height: 760,
              beneath: billing(true) },
            { tag: "install prompt's Later, venue page", open: install, layer: "virtual_device_install_dialog",
              button: "later_button", page: WindowPage.Venue, english: false, width: 1440, height: 900,
              beneath: outputs(false) },
            { tag: "install prompt's Install", open: install, layer: "virtual_device_install_dialog",
              button: "install_button", page: WindowPage.Venue, english: true, width: 1280, height: 880,
              beneath: outputs(true), closing_call: "install_virtual_devices" },
            { tag: "key dialog's Cancel, meeting page", open: key, layer: "api_key_dialog", button: "cancel_button",
              page: WindowPage.Meeting, english: true, width: 980, height: 760, beneath: billing(true) },
            { tag: "key dialog's Cancel, venue page", open: key, layer: "api_key_dialog", button: "cancel_button",
              page: WindowPage.Venue, english: false, width: 1280, height: 880, beneath: outputs(false) },
            { tag: "device sheet's Done", open: sheet, layer: "device_select_sheet", button: "done_button",
              page: WindowPage.Venue, english: true, width: 980, height: 760, beneath: outputs(false) },
            { tag: "Settings' close, history page", open: settings_over_history, layer: "settings_shell",
              button: "close_button", page: WindowPage.History, english: true, width: 1280, height: 880,
              beneath: "select_record:s0" },
            { tag: "Settings' close, history page, Chinese", open: settings_over_history,
              layer: "settings_shell", button: "close_button", page: WindowPage.History, english: false,
              width: 1280, height: 880, beneath: "select_record:s0" },
        ]
    }
    function test_a_double_click_on_a_button_that_closes_presses_nothing_beneath(data) {
        const root = fresh()
        App.current_page = data.page
        root.width = data.width
        root.height = data.height
        App.english_ui = data.english
        // The new size is laid out first: a resize closes the window's popups.
        waitForRendering(root.contentItem, 5000)
        TestHooks.end_single_press_guard()
        data.open(root)
        waitForRendering(root.contentItem, 5000)
        // Settings lays its pages out over a few turns of the event loop.
        settle()
        TestHooks.clear_calls()
        const button = find(layer_item(root, data.layer), data.button)
        const at = button.mapToItem(root.contentItem, button.width / 2, button.height / 2)
        mouseDoubleClickSequence(root.contentItem, at.x, at.y)
        tryVerify(() => layer_item(root, data.layer) === null, 5000)
        compare(calls(), data.closing_call ? [data.closing_call] : [])
        // Once the double-click is over, a click there is the person's own.
        TestHooks.clear_calls()
        TestHooks.end_single_press_guard()
        mouseClick(root.contentItem, at.x, at.y)
        compare(calls(), [data.beneath])
    }

    // The advice follows what stopped the run: the network or the service, or the audio device
    // the application names, in the window's language.
    function test_failure_notice_advises_by_what_failed_data() {
        return [
            { tag: "the network", device: DeviceFailure.None,
              zh: "连接或运行发生异常。请检查网络及音频设备后，手动重新开始。",
              en: "Something went wrong with the connection or while running. Check the network and audio devices, then start again." },
            { tag: "the capture device", device: DeviceFailure.Capture,
              zh: "采集设备不可用或已断开，口译已停止。请检查麦克风，或另选采集设备后，手动重新开始。",
              en: "The capture device is unavailable or was disconnected, so interpreting stopped. Check the microphone or choose another capture device, then start again." },
            { tag: "a speaker", device: DeviceFailure.Speaker,
              zh: "扬声器不可用或已断开，口译已停止。请检查扬声器，或另选扬声器后，手动重新开始。",
              en: "A speaker is unavailable or was disconnected, so interpreting stopped. Check the speakers or choose another one, then start again." },
            { tag: "the audio devices", device: DeviceFailure.AudioDevices,
              zh: "音频设备不可用，口译已停止。请检查音频设备后，手动重新开始。",
              en: "The audio devices are unavailable, so interpreting stopped. Check the audio devices, then start again." },
            { tag: "the audio server", device: DeviceFailure.AudioServer,
              zh: "音频服务器不可用或已断开，口译已停止。请在音频服务器恢复后，手动重新开始。",
              en: "The audio server is unavailable or went away, so interpreting stopped. Start again once it is back." },
            // The application names the cause itself, in each language, before any device.
            { tag: "the balance", device: DeviceFailure.None,
              body_zh: "余额不足，翻译已停止，请充值后重试",
              body_en: "Insufficient balance; translation stopped. Top up and try again.",
              zh: "余额不足，翻译已停止，请充值后重试",
              en: "Insufficient balance; translation stopped. Top up and try again." },
        ]
    }
    function test_failure_notice_advises_by_what_failed(data) {
        const root = fresh()
        App.session_failure_title = "会场音频采集已中断，请检查麦克风后重新开始"
        App.session_failure_device = data.device
        App.session_failure_body = data.body_zh || ""
        App.session_failure_visible = true
        const notice = layer_item(root, "session_failure_dialog")
        const body = find(notice, "body")
        compare(body.text, data.zh)
        compare(body.Accessible.name, data.zh)
        // The reason keeps its room: the advice leaves the detail area at least two lines.
        verify(notice.message_area.height >= 30, notice.message_area.height)
        App.english_ui = true
        App.session_failure_body = data.body_en || ""
        compare(body.text, data.en)
        verify(notice.message_area.height >= 30, notice.message_area.height)
    }

    // The keyboard lands on Got it as the notice opens: the reader hears why the translation
    // stopped with it, the advice and the reason, and follows a reason written anew.
    function test_the_failure_notice_reads_why_with_its_button() {
        const root = fresh()
        App.session_failure_title = "我说：网络不佳或连接暂时异常，请重试"
        App.session_failure_visible = true
        const notice = layer_item(root, "session_failure_dialog")
        const keys = find(notice.dismiss_button, "keys")
        tryVerify(() => keys.activeFocus, 5000)
        compare(keys.Accessible.name, "知道了")
        compare(keys.Accessible.description,
                "连接或运行发生异常。请检查网络及音频设备后，手动重新开始。 我说：网络不佳或连接暂时异常，请重试")
        App.session_failure_title = ""
        compare(keys.Accessible.description, "连接或运行发生异常。请检查网络及音频设备后，手动重新开始。")
    }

    function test_failure_message_scrolls_when_long() {
        const root = fresh()
        App.session_failure_title = "连接失败。".repeat(120)
        App.session_failure_visible = true
        const area = layer_item(root, "session_failure_dialog").message_area
        verify(area.contentHeight > area.height)
        App.session_failure_title = "连接失败"
        compare(area.contentHeight, area.height)
    }
}
