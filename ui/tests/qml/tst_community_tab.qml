import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui

// The contact page on the real window: its texts in both languages, the QR frame's three states
// and the refresh button's label, the open-failed note, the keys, every request it makes of the
// window and its own scroll bar.
TestCase {
    id: test
    name: "CommunityTab"
    when: windowShown
    width: 640
    height: 760

    Component {
        id: page_component
        CommunityPage {
            width: 640
            height: 760
        }
    }

    function fresh() {
        TestHooks.select_language("")
        Theme.dark_mode = false
        App.windows_platform = true
        App.community_invite_link = "https://discord.gg/velsor"
        App.community_open_failed = false
        App.wechat_qr_loading = false
        App.wechat_qr_failed = false
        App.wechat_qr_ready = false
        TestHooks.clear_calls()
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

    function test_qr_states_data() {
        return [
            { tag: "idle zh", lang: "zh", loading: false, failed: false, ready: false,
              text: "点击刷新获取最新二维码。", button: "刷新二维码", red: false, enabled: true },
            { tag: "loading zh", lang: "zh", loading: true, failed: false, ready: false,
              text: "正在加载最新二维码…", button: "加载中…", red: false, enabled: false },
            { tag: "failed zh", lang: "zh", loading: false, failed: true, ready: false,
              text: "二维码加载失败，请检查网络后重试。", button: "重试", red: true, enabled: true },
            { tag: "loading and failed en", lang: "en", loading: true, failed: true, ready: false,
              text: "Loading the latest QR code…", button: "Loading…", red: true, enabled: false },
            { tag: "failed en", lang: "en", loading: false, failed: true, ready: false,
              text: "Unable to load the QR code. Check your connection and retry.", button: "Retry", red: true, enabled: true },
            { tag: "idle en", lang: "en", loading: false, failed: false, ready: false,
              text: "Refresh to load the latest QR code.", button: "Refresh QR code", red: false, enabled: true },
            { tag: "ready en", lang: "en", loading: false, failed: false, ready: true,
              text: "", button: "Refresh QR code", red: false, enabled: true },
        ]
    }
    function test_qr_states(data) {
        const page = fresh()
        TestHooks.select_language(data.lang)
        App.wechat_qr_loading = data.loading
        App.wechat_qr_failed = data.failed
        App.wechat_qr_ready = data.ready
        const frame = find(page, "qr_frame")
        compare(frame.width, 280)
        compare(frame.height, 280)
        compare(frame.color, "#ffffff")
        const status = find(frame, "qr_status_text")
        const image = find(frame, "qr_image")
        compare(image !== null, data.ready)
        compare(status !== null, !data.ready)
        if (status) {
            compare(status.text, data.text)
            compare(status.color, data.red ? Theme.danger : Qt.color("#6b6b6b"))
            compare(status.parent.width, 248)
        } else {
            compare(image.parent.x, 8)
            compare(image.parent.width, 264)
            compare(image.fillMode, Image.PreserveAspectFit)
        }
        const button = find(page, "refresh_qr_button")
        compare(button.text, data.button)
        // A loading code leaves the button in the Tab order, taking no press.
        compare(button.enabled && button.available, data.enabled)
        compare(find(button, "keys").activeFocusOnTab, true)
    }

    function test_texts_data() {
        return [
            { tag: "zh", lang: "zh", intro: "加入社区，咨询使用问题或反馈建议。", join: "加入 Discord", copy: "复制邀请链接",
              wechat: "微信客户群", note: "无法打开浏览器，请复制邀请链接后打开。" },
            { tag: "en", lang: "en", intro: "Join our community for help and feedback.", join: "Join Discord",
              copy: "Copy invite link", wechat: "WeChat group", note: "Unable to open your browser. Copy and open the invite link." },
        ]
    }
    function test_texts(data) {
        const page = fresh()
        TestHooks.select_language(data.lang)
        App.community_open_failed = true
        compare(find(page, "discord_heading").text, "Discord")
        compare(find(page, "discord_intro").text, data.intro)
        compare(find(page, "invite_link_text").text, "https://discord.gg/velsor")
        compare(find(page, "join_discord_button").text, data.join)
        compare(find(page, "copy_invite_button").text, data.copy)
        compare(find(page, "wechat_heading").text, data.wechat)
        compare(find(page, "open_failed_note").text, data.note)
        compare(find(page, "open_failed_note").color, Theme.danger)
    }

    function test_geometry() {
        const page = fresh()
        const join = find(page, "join_discord_button")
        compare(join.width, 148)
        compare(join.height, 36)
        compare(find(page, "copy_invite_button").x, 156)
        compare(find(page, "refresh_qr_button").width, 156)
        compare(find(page, "discord_heading").height, 31.5)
        compare(find(page, "wechat_heading").height, 47.5)
        const intro = find(page, "discord_intro")
        compare(intro.x, 28)
        compare(intro.width, 640 - 16 - 40)
        compare(find(page, "qr_frame").x, 28)
        // The note takes a cell and a spacing; the WeChat section moves down by both.
        const heading = find(page, "wechat_heading")
        const before = heading.y
        App.community_open_failed = true
        const note = find(page, "open_failed_note")
        tryCompare(heading, "y", before + note.height + 12)
        App.community_open_failed = false
        tryCompare(heading, "y", before)
    }

    function test_requests_data() {
        const rows = []
        for (const how of ["click", "space", "return"]) {
            rows.push({ tag: "join by " + how, how: how, button: "join_discord_button", calls: ["open_community_invite"] })
            rows.push({ tag: "copy by " + how, how: how, button: "copy_invite_button", calls: ["copy_text:https://discord.gg/velsor"] })
            rows.push({ tag: "refresh by " + how, how: how, button: "refresh_qr_button", calls: ["refresh_wechat_qr"] })
            rows.push({ tag: "refresh while loading by " + how, how: how, button: "refresh_qr_button", loading: true, calls: [] })
        }
        return rows
    }
    function test_requests(data) {
        const page = fresh()
        const button = find(page, data.button)
        if (data.how === "click") {
            App.wechat_qr_loading = !!data.loading
            mouseClick(button)
        } else {
            find(button, "keys").forceActiveFocus(Qt.TabFocusReason)
            App.wechat_qr_loading = !!data.loading
            keyClick(data.how === "space" ? Qt.Key_Space : Qt.Key_Return)
        }
        compare(calls(), data.calls)
    }

    // A press of Refresh starts one load; while it loads the keyboard stays on the button, which
    // the reader hears as loading and unavailable, a second press starts nothing, and the
    // load's end is heard on the same button by its new name; a failed load's "Retry" says what
    // it tries again.
    function test_refresh_keeps_the_keyboard_data() {
        return [
            { tag: "zh, loaded", lang: "zh", failed: false, loading: "加载中…", after: "刷新二维码" },
            { tag: "en, failed", lang: "en", failed: true, loading: "Loading…", after: "Retry · WeChat group QR code" },
            { tag: "zh, failed", lang: "zh", failed: true, loading: "加载中…", after: "重试 · 微信客户群二维码" },
        ]
    }
    function test_refresh_keeps_the_keyboard(data) {
        const page = fresh()
        TestHooks.select_language(data.lang)
        const button = find(page, "refresh_qr_button")
        const keys = find(button, "keys")
        keys.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Return)
        compare(calls(), ["refresh_wechat_qr"])
        // What the window's refresh does at once.
        App.wechat_qr_loading = true
        verify(keys.activeFocus, "the keyboard stays on the button")
        compare(keys.Accessible.name, data.loading)
        verify(keys.Accessible.description !== "")
        keyClick(Qt.Key_Return)
        compare(calls(), ["refresh_wechat_qr"])
        App.wechat_qr_failed = data.failed
        App.wechat_qr_loading = false
        verify(keys.activeFocus)
        compare(keys.Accessible.name, data.after)
        compare(keys.Accessible.description, "")
    }

    function test_tab_order() {
        const page = fresh()
        const join = find(page, "join_discord_button")
        find(join, "keys").forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Tab)
        verify(find(page, "copy_invite_button").focused)
        keyClick(Qt.Key_Tab)
        verify(find(page, "refresh_qr_button").focused)
    }

    // In the page of a settings window of 1024 x 600 the note under Refresh stands cut off at
    // the page's foot while the keyboard is on Refresh: Tab goes on to the note, which is then
    // shown whole, a screen reader reading it.
    function test_the_qr_note_is_reached_by_keyboard_data() {
        return [{ tag: "zh", lang: "zh" }, { tag: "en", lang: "en" }]
    }
    function test_the_qr_note_is_reached_by_keyboard(data) {
        const page = fresh()
        TestHooks.select_language(data.lang)
        App.wechat_qr_ready = true
        page.height = 472
        // The column places the chosen language's texts before the keys, as it has long done
        // when a person presses them: a key met before that scrolls to the places before.
        tryVerify(() => !isPolishScheduled(find(page, "community_column")), 5000)
        const area = page.flickable
        const note = find(page, "qr_note")
        const in_view = () => {
            const top = note.mapToItem(area, 0, 0).y
            return top >= 0 && top + note.height <= area.height
        }
        find(find(page, "copy_invite_button"), "keys").forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Tab)
        verify(find(page, "refresh_qr_button").focused)
        verify(!in_view(), "the note stands whole in view beside Refresh")
        keyClick(Qt.Key_Tab)
        verify(note.focused, "the keyboard is on " + test.Window.activeFocusItem)
        verify(in_view(), "the note at " + note.mapToItem(area, 0, 0).y + " of " + area.height)
        compare(test.Window.activeFocusItem.Accessible.role, Accessible.StaticText)
        compare(test.Window.activeFocusItem.Accessible.name, note.text)
    }

    function test_own_scroll_bar() {
        const page = fresh()
        verify(!find(page, "community_scroll_bar"))
        page.height = 400
        tryVerify(() => find(page, "community_scroll_bar") !== null, 5000)
        const bar = find(page, "community_scroll_bar")
        compare(bar.maximum, page.content_height - 400)
        bar.move_to(-30)
        compare(page.flickable.contentY, 30)
        page.flickable.contentY = 10
        compare(bar.value, -10)
        verify(!find(page, "community_toolkit_bar").visible)
        App.windows_platform = false
        verify(!find(page, "community_scroll_bar"))
        // Before the window is ready the toolkit's bar stands in for it.
        verify(find(page, "community_toolkit_bar").visible)
    }
}
