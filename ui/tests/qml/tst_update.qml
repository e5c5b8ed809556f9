import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui
import "placement.js" as Placement

// The client update dialog on the real window root: its card and rows in the optional and the
// required variants, both buttons and the address row, its keys and its backdrop.
TestCase {
    id: test
    name: "Update"
    when: windowShown

    Component {
        id: root_component
        AppWindowRoot {
            width: 1280
            height: 880
            visible: true
        }
    }

    function fresh(required) {
        Theme.dark_mode = false
        App.english_ui = false
        App.signed_in = true
        App.current_page = 0
        App.app_version = "0.1.0"
        App.update_latest_version = "Velsor 0.2"
        App.update_title = "更快的字幕。"
        App.update_version_text = "0.2.0 · 210"
        App.update_download_url = "https://velsor.example/download"
        App.update_error_text = ""
        App.update_required = required
        App.update_dialog_visible = false
        // The click that closed the last case's dialog holds no click of this one.
        TestHooks.end_single_press_guard()
        const root = createTemporaryObject(root_component, test)
        verify(root)
        root.requestActivate()
        tryVerify(() => root.active, 5000)
        App.update_dialog_visible = true
        tryVerify(() => find(root, "update_dialog") !== null, 5000)
        waitForRendering(root.contentItem, 5000)
        TestHooks.clear_calls()
        return find(root, "update_dialog")
    }

    function find(item, name) {
        return TestHooks.find(item, name)
    }

    function calls() {
        return Array.from(TestHooks.calls())
    }

    function test_variants_data() {
        return [
            { tag: "optional", required: false, first: "稍后", first_en: "Later", first_calls: [],
              closes: true },
            { tag: "required", required: true, first: "退出 Velsor", first_en: "Quit Velsor",
              first_calls: ["quit_application"], closes: false },
        ]
    }
    function test_variants(data) {
        const dialog = fresh(data.required)
        compare(find(dialog, "unsupported_notice").visible, data.required)
        compare(dialog.later_button.text, data.first)
        compare(find(dialog, "version_line").text, "当前 0.1.0  →  0.2.0 · 210")
        App.english_ui = true
        compare(dialog.later_button.text, data.first_en)
        compare(dialog.download_button.text, "Download update")
        compare(find(dialog, "version_line").text, "Current 0.1.0  →  0.2.0 · 210")
        if (data.required)
            compare(find(dialog, "unsupported_notice").text,
                    "This version is no longer supported. Update Velsor to continue translating.")
        mouseClick(Placement.placed(test, dialog.later_button))
        compare(calls(), data.first_calls)
        compare(App.update_dialog_visible, !data.closes)
    }

    function test_download_actions_data() {
        return [
            { tag: "button", target: "download_button" },
            { tag: "address row", target: "address_row" },
        ]
    }
    function test_download_actions(data) {
        const dialog = fresh(false)
        mouseClick(find(dialog, data.target))
        compare(calls(), ["open_update_download"])
    }

    // A required update keeps its dialog open after Download update: pressed twice in quick
    // succession, by key or by a double click on the button or the address, the download page
    // opens once.
    function test_download_pressed_twice_data() {
        return [{ tag: "Return twice", how: "return" }, { tag: "Space twice", how: "space" },
                { tag: "a double click", how: "double click" },
                { tag: "a double click on the address", how: "double click", target: "address_row" }]
    }
    function test_download_pressed_twice(data) {
        const interval = Qt.styleHints.mouseDoubleClickInterval
        // Room for a busy machine's steps between the two presses.
        TestHooks.set_double_click_interval(Math.max(interval, 2000))
        try {
            const dialog = fresh(true)
            if (data.how === "double click") {
                mouseDoubleClickSequence(data.target ? find(dialog, data.target) : dialog.download_button)
            } else {
                verify(dialog.download_button.focused)
                const key = data.how === "space" ? Qt.Key_Space : Qt.Key_Return
                keyClick(key)
                keyClick(key)
            }
            compare(calls(), ["open_update_download"])
            compare(App.update_dialog_visible, true)
        } finally {
            TestHooks.set_double_click_interval(interval)
        }
    }

    function test_keys() {
        const dialog = fresh(false)
        // The download button holds the keyboard from the start.
        verify(dialog.download_button.focused)
        keyClick(Qt.Key_Return)
        compare(calls(), ["open_update_download"])
        keyClick(Qt.Key_Tab)
        verify(dialog.later_button.focused)
        keyClick(Qt.Key_Tab)
        verify(dialog.download_button.focused)
        keyClick(Qt.Key_Tab)
        keyClick(Qt.Key_Space)
        compare(App.update_dialog_visible, false)
    }

    function test_rows_come_and_go() {
        const dialog = fresh(false)
        const error = find(dialog, "error_notice")
        compare(error.visible, false)
        verify(TestHooks.show_reason("update_error_text", "升级下载地址无效"))
        compare(error.visible, true)
        App.english_ui = true
        compare(error.text, "Invalid update download address")
        verify(Qt.colorEqual(error.color, "#dc2626"))
        App.update_required = true
        compare(find(dialog, "unsupported_notice").visible, true)
        compare(dialog.later_button.text, "Quit Velsor")
        App.update_error_text = ""
        compare(error.visible, false)
    }

    function test_card_size_data() {
        return [
            { tag: "large window", w: 1280, h: 880, cw: 560, ch: 520 },
        ]
    }
    function test_card_size(data) {
        const dialog = fresh(false)
        const root = dialog.Window.window
        root.width = data.w
        root.height = data.h
        tryCompare(dialog.card, "width", data.cw)
        compare(dialog.card.height, data.ch)
        compare(dialog.card.x, (data.w - data.cw) / 2)
    }

    function test_backdrop_swallows_clicks() {
        const dialog = fresh(true)
        mouseClick(dialog, 100, 178)
        compare(calls(), [])
        compare(App.current_page, 0)
        compare(App.update_dialog_visible, true)
    }

    function test_long_message_scrolls() {
        const dialog = fresh(false)
        App.update_title = "更快的字幕，更稳的连接。".repeat(200)
        verify(dialog.message_area.contentHeight > dialog.message_area.height)
    }
}
