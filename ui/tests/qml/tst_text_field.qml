import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui

// The text field: heights and text area by mode, placeholder, border priority, the clear
// button and its action, Tab handling, accepted and edited.
Item {
    id: root
    width: 800
    height: 600

    TestCase {
        id: test
        name: "TextField"
        when: windowShown

        Component {
            id: field_component
            TextField {
                x: 20
                y: 20
                width: 275
                property var edits: []
                property var accepts: []
                property var tabs: []
                onEdited: text => edits.push(text)
                onAccepted: text => accepts.push(text)
                onTab_pressed: shift => tabs.push(shift)
            }
        }
        Component {
            id: next_component
            Item {
                objectName: "next"
                width: 10
                height: 10
                activeFocusOnTab: true
            }
        }

        function init() {
            Theme.dark_mode = false
            TestHooks.select_language("")
        }

        function test_heights_data() {
            return [
                { tag: "single", props: {}, height: 38, box: 38 },
                { tag: "single with error", props: { error_text: "Too short" }, height: 58, box: 38 },
                { tag: "multi-line", props: { multiline: true }, height: 96, box: 96 },
                { tag: "multi-line with error", props: { multiline: true, error_text: "!" }, height: 116, box: 96 },
                { tag: "host fixes 38, then an error", props: { height: 38, error_text: "x" }, height: 38, box: 18 },
                { tag: "history search box", props: { height: 39 }, height: 39, box: 39 },
            ]
        }
        function test_heights(data) {
            const field = createTemporaryObject(field_component, root, data.props)
            compare(field.height, data.height)
            compare(findChild(field, "field_box").height, data.box)
            const error = findChild(field, "error_line")
            compare(error !== null, "error_text" in data.props)
            if (error) {
                compare(error.parent.y, data.box + 5)
                compare(error.height, 15)
                fuzzyCompare(error.parent.x, (275 - error.width) / 2, 0.01)
            }
        }

        function test_text_area_data() {
            return [
                { tag: "plain", props: {}, x: 12, y: 0, width: 275 - 24, height: 38 },
                { tag: "search and clear", props: { show_search_icon: true, clearable: true }, x: 34, y: 0, width: 275 - 74, height: 38 },
                { tag: "multi-line", props: { multiline: true }, x: 12, y: 8, width: 275 - 24, height: 80 },
            ]
        }
        function test_text_area(data) {
            const field = createTemporaryObject(field_component, root, data.props)
            for (const item of [field.input, findChild(field, "placeholder_label")]) {
                compare(item.x, data.x)
                compare(item.y, data.y)
                compare(item.width, data.width)
                compare(item.height, data.height)
            }
        }

        function test_placeholder_and_first_character() {
            const field = createTemporaryObject(field_component, root, { placeholder: "Paste API key" })
            const hint = findChild(field, "placeholder_label")
            compare(hint.text, "Paste API key")
            compare(hint.color, Qt.color("#6b6b6b"))
            field.focus_input()
            keyClick(Qt.Key_K)
            compare(field.text, "k")
            compare(field.edits, ["k"])
            compare(hint.text, "")
            // The host's own assignment is not an edit.
            field.text = "host"
            compare(field.edits, ["k"])
            compare(field.input.text, "host")
        }

        function test_border_priority() {
            const field = createTemporaryObject(field_component, root)
            const box = findChild(field, "field_box")
            compare(box.border.color, Qt.color("#e5e5e5"))
            field.focus_input()
            verify(field.has_focus)
            compare(box.border.color, Qt.color("#2f6feb"))
            verify(findChild(field, "focus_ring") !== null)
            field.error_text = "wrong"
            compare(box.border.color, Qt.color("#dc2626"))
            verify(findChild(field, "focus_ring") !== null)
            Theme.dark_mode = true
            compare(box.border.color, Qt.color("#f06363"))
            compare(box.color, Qt.color("#2a2a2a"))
        }

        function test_clear_button_follows_text() {
            const field = createTemporaryObject(field_component, root, { clearable: true })
            compare(findChild(field, "clear_button"), null)
            field.text = " "
            const button = findChild(field, "clear_button")
            verify(button !== null)
            compare(button.parent.x, 275 - 34)
            compare(button.parent.y, 4)
            compare(button.width, 30)
            field.text = ""
            tryVerify(() => findChild(field, "clear_button") === null)
            const plain = createTemporaryObject(field_component, root, { text: "abc", y: 100 })
            compare(findChild(plain, "clear_button"), null)
        }

        function test_clear_by_click_and_by_key() {
            const field = createTemporaryObject(field_component, root, { clearable: true, text: "log" })
            mouseClick(findChild(field, "clear_button"))
            compare(field.text, "")
            compare(field.edits, [""])
            verify(field.input.activeFocus, "the caret went back into the field")
            tryVerify(() => findChild(field, "clear_button") === null)

            field.text = "again"
            const button = findChild(field, "clear_button")
            findChild(button, "keys").forceActiveFocus(Qt.TabFocusReason)
            verify(findChild(button, "focus_ring") !== null)
            keyClick(Qt.Key_Escape)
            compare(field.text, "again")
            keyClick(Qt.Key_Space)
            compare(field.text, "")
            compare(field.edits, ["", ""])
            verify(field.input.activeFocus)
        }

        function test_clear_button_label_follows_language() {
            const field = createTemporaryObject(field_component, root, { clearable: true, text: "x" })
            const face = findChild(findChild(field, "clear_button"), "keys")
            compare(face.Accessible.name, "清除搜索")
            TestHooks.select_language("en")
            compare(face.Accessible.name, "Clear search")
        }

        function test_return_accepts_only_single_line() {
            const field = createTemporaryObject(field_component, root, { text: "key" })
            field.focus_input()
            keyClick(Qt.Key_Return)
            compare(field.accepts, ["key"])
            const multi = createTemporaryObject(field_component, root, { multiline: true, y: 200 })
            multi.focus_input()
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_B)
            compare(multi.text, "a\nb")
            compare(multi.accepts, [])
            compare(multi.edits, ["a", "a\n", "a\nb"])
        }

        function test_tab_handling() {
            const field = createTemporaryObject(field_component, root, { handle_tab: true })
            const next = createTemporaryObject(next_component, root, { y: 300 })
            field.focus_input()
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
            compare(field.tabs, [false, true])
            verify(field.input.activeFocus, "focus stays unless the host moves it")
            field.handle_tab = false
            keyClick(Qt.Key_Tab)
            verify(!field.has_focus)
            compare(field.tabs, [false, true])
        }

        function test_read_only_and_password() {
            const field = createTemporaryObject(field_component, root, { read_only: true, text: "fixed" })
            field.focus_input()
            keyClick(Qt.Key_X)
            compare(field.text, "fixed")
            compare(field.edits, [])
            const secret = createTemporaryObject(field_component, root, { password: true, y: 200 })
            secret.focus_input()
            keyClick(Qt.Key_S)
            compare(secret.text, "s")
            verify(secret.input.displayText !== "s")
        }

        function test_search_icon() {
            const field = createTemporaryObject(field_component, root, { show_search_icon: true, height: 39 })
            const icon = findChild(field, "search_icon")
            compare(icon.width, 16)
            compare(icon.parent.x, 12)
            compare(icon.parent.y, (39 - 16) / 2)
            compare(icon.color, Qt.color("#6b6b6b"))
        }
    }
}
