import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui

// The one action button: colours by variant and state, border and shadow, forms, the icon
// row's layout, the glyphs, and the disabled and softly disabled looks.
Item {
    id: root
    width: 800
    height: 600

    TestCase {
        id: test
        name: "ActionButton"
        when: windowShown

        Component {
            id: button_component
            ActionButton {
                x: 40
                y: 40
                width: 140
                property int clicks: 0
                onClicked: clicks++
            }
        }
        Component {
            id: measure
            Text {
                font.family: App.ui_font_family
            }
        }

        function init() {
            Theme.dark_mode = false
            // A case's last click took its button away with the case: the next case's first
            // click, in the same place, is no second click of it.
            TestHooks.end_single_press_guard()
            mouseMove(root, 790, 590)
        }

        function face(button) {
            return findChild(button, "face")
        }

        function test_single_press_data() {
            return [
                { tag: "Space twice", single: true, presses: ["space", "space"], clicks: 1 },
                { tag: "Return, then Space", single: true, presses: ["return", "space"], clicks: 1 },
                { tag: "a double click", single: true, presses: ["double click"], clicks: 1 },
                // A key after a click is the person's next act, however soon it comes.
                { tag: "a click, then Space", single: true, presses: ["click", "space"], clicks: 2 },
                { tag: "Space, then Space after the interval", single: true,
                  presses: ["space", "pause", "space"], clicks: 2 },
                { tag: "an ordinary button, Space twice", single: false,
                  presses: ["space", "space"], clicks: 2 },
            ]
        }
        // A button whose action must run once (one that opens a page in the browser) takes a
        // second press within the double-click interval, by key or by pointer, as part of the
        // first; a press after the interval acts again, and an ordinary button acts on each.
        function test_single_press(data) {
            const interval = Qt.styleHints.mouseDoubleClickInterval
            // Room for a busy machine's steps between two presses; the pause outlasts it.
            const room = data.presses.indexOf("pause") >= 0 ? 300 : 2000
            TestHooks.set_double_click_interval(room)
            try {
                const button = createTemporaryObject(button_component, root,
                                                     { text: "Top up", single_press: data.single })
                verify(button)
                button.take_focus()
                for (const press of data.presses) {
                    if (press === "space")
                        keyClick(Qt.Key_Space)
                    else if (press === "return")
                        keyClick(Qt.Key_Return)
                    else if (press === "click")
                        mouseClick(button)
                    else if (press === "double click")
                        mouseDoubleClickSequence(button)
                    else
                        wait(room + 200)
                }
                compare(button.clicks, data.clicks)
            } finally {
                TestHooks.set_double_click_interval(interval)
            }
        }

        // A button over another, that goes with its click: hidden (a link whose block the
        // search it clears takes away) or destroyed (a Try again whose notice goes).
        Component {
            id: going_action_button
            ActionButton {
                text: "Clear search"
                width: 140
            }
        }
        Component {
            id: going_showcase_button
            ShowcaseButton {
                label: "Try again"
                width: 140
                height: 44
            }
        }
        Component {
            id: beneath_component
            ActionButton {
                x: 40
                y: 40
                width: 140
                text: "Open record"
                property int clicks: 0
                onClicked: clicks++
            }
        }

        function test_a_button_that_goes_with_its_click_takes_the_second_data() {
            return [
                { tag: "action button hidden", kind: going_action_button, goes: "hidden" },
                { tag: "action button destroyed", kind: going_action_button, goes: "destroyed" },
                { tag: "action button hidden, a single-press one", kind: going_action_button,
                  goes: "hidden", single: true },
                { tag: "showcase button hidden", kind: going_showcase_button, goes: "hidden" },
                { tag: "showcase button destroyed", kind: going_showcase_button, goes: "destroyed" },
            ]
        }
        // The second click of a double click, by one unsure the first took, would press what the
        // first click brought beneath the pointer; a click after the interval is the person's
        // next act and presses it.
        function test_a_button_that_goes_with_its_click_takes_the_second(data) {
            const interval = Qt.styleHints.mouseDoubleClickInterval
            // Room for a busy machine's steps between two clicks; the pause outlasts it.
            TestHooks.set_double_click_interval(300)
            try {
                const beneath = createTemporaryObject(beneath_component, root)
                const going = createTemporaryObject(data.kind, root, { x: 40, y: 40, single_press: !!data.single })
                verify(beneath && going)
                going.clicked.connect(() => {
                    if (data.goes === "hidden")
                        going.visible = false
                    else
                        going.destroy()
                })
                mouseClick(root, 110, 55)
                // A double click's pause, in which the window takes the gone button out.
                wait(60)
                mouseClick(root, 110, 55)
                compare(beneath.clicks, 0)
                // Made after the interval by the display server's clock as well as the window's.
                mouseClick(root, 110, 55, Qt.LeftButton, Qt.NoModifier, 500)
                compare(beneath.clicks, 1)
            } finally {
                TestHooks.set_double_click_interval(interval)
            }
        }

        // A press outside the button that counts as its last, recorded ahead of the window's
        // clock, was never one it measured and holds nothing; one within the interval still
        // holds the button.
        function test_a_last_press_before_the_clock_went_back_is_past_data() {
            return [
                { tag: "an hour back", ahead: 3600 * 1000, clicks: 1 },
                { tag: "a minute back", ahead: 60 * 1000, clicks: 1 },
                { tag: "just now", ahead: -10, clicks: 0 },
            ]
        }
        function test_a_last_press_before_the_clock_went_back_is_past(data) {
            const interval = Qt.styleHints.mouseDoubleClickInterval
            TestHooks.set_double_click_interval(2000)
            try {
                const button = createTemporaryObject(button_component, root,
                                                     { text: "Cancel", single_press: true,
                                                       acted_at: WindowClock.now() + data.ahead })
                verify(button)
                // Another key ends the window's hold of the case before, whose button this one
                // may reuse the place of.
                keyClick(Qt.Key_A)
                mouseClick(button)
                compare(button.clicks, data.clicks)
            } finally {
                TestHooks.set_double_click_interval(interval)
            }
        }

        function test_colours_data() {
            // variant, theme, rest, hover, pressed, content
            const rows = [
                ["primary", false, "#2f6feb", "#2963d2", "#255ac0", "#ffffff"],
                ["primary", true, "#5a8cf0", "#6a98f3", "#77a2f4", "#0e1a33"],
                ["secondary", false, "#ffffff", "#f4f4f4", "#f4f4f4", "#111111"],
                ["secondary", true, "#2a2a2a", "#313131", "#313131", "#ececec"],
                ["dark", false, "#111111", "#2b2b2b", "#2b2b2b", "#fafafa"],
                ["dark", true, "#ececec", "#cccccc", "#cccccc", "#1f1f1f"],
                ["danger", false, "#dc2626", "#c12825", "#c12825", "#fafafa"],
                ["danger", true, "#f06363", "#f27673", "#f27673", "#1f1f1f"],
                ["danger-ghost", false, "#00000000", "#0d111111", "#17111111", "#dc2626"],
                ["ghost", true, "#00000000", "#0dececec", "#17ececec", "#ececec"],
                ["link", false, "#00000000", "#1a2f6feb", "#1a2f6feb", "#2f6feb"],
                ["Primary", false, "#00000000", "#0d111111", "#17111111", "#111111"],
            ]
            return rows.map(r => ({ tag: r[0] + (r[1] ? " dark" : " light"), variant: r[0], dark: r[1],
                                    rest: r[2], hover: r[3], pressed: r[4], content: r[5] }))
        }
        function test_colours(data) {
            Theme.dark_mode = data.dark
            const button = createTemporaryObject(button_component, root, { variant: data.variant, text: "OK" })
            compare(face(button).color, Qt.color(data.rest))
            compare(button.content_color, Qt.color(data.content))
            compare(findChild(button, "caption").color, Qt.color(data.content))
            mouseMove(button, 20, 10)
            compare(face(button).color, Qt.color(data.hover))
            mousePress(button, 20, 10)
            compare(face(button).color, Qt.color(data.pressed))
            mouseRelease(button, 20, 10)
            compare(button.clicks, 1)
            compare(face(button).border.width, data.variant === "secondary" ? 1 : 0)
            compare(findChild(button, "shadow") !== null, data.variant === "primary")
        }

        function test_disabled_keeps_rest_colour_and_dims() {
            const button = createTemporaryObject(button_component, root, { variant: "primary", text: "Save", enabled: false })
            compare(button.opacity, 0.45)
            mouseMove(button, 20, 10)
            mousePress(button, 20, 10)
            compare(face(button).color, Qt.color("#2f6feb"))
            mouseRelease(button, 20, 10)
            compare(button.clicks, 0)
            verify(findChild(button, "shadow") !== null)
        }

        function test_soft_disabled() {
            const button = createTemporaryObject(button_component, root, {
                variant: "primary", text: "Start", enabled: false, soft_disabled: true
            })
            compare(button.opacity, 1)
            compare(face(button).color, Qt.color("#0d111111"))
            compare(button.content_color, Qt.color("#6b6b6b"))
            tryVerify(() => findChild(button, "shadow") === null)
            mouseClick(button)
            compare(button.clicks, 0)
        }

        function test_forms_data() {
            return [
                { tag: "compact", compact: true, height: 30, font: 13, padding: 12 },
                { tag: "standard", compact: false, height: 36, font: 14, padding: 16 },
            ]
        }
        function test_forms(data) {
            const button = createTemporaryObject(button_component, root, { compact: data.compact, text: "Copy", icon: "copy" })
            compare(button.height, data.height)
            compare(button.implicitWidth, 64)
            const row = findChild(button, "icon_row")
            const label = findChild(row, "label")
            compare(label.font.pixelSize, data.font)
            const m = createTemporaryObject(measure, root, { text: "Copy", "font.pixelSize": data.font })
            m.font.weight = Font.Medium
            fuzzyCompare(row.preferred_width, data.padding + 18 + 8 + m.implicitWidth + data.padding, 0.01)
            // The group is centred in the button.
            const cell = findChild(row, "icon_cell")
            const group = 18 + 8 + m.implicitWidth
            fuzzyCompare(cell.x, (140 - group) / 2, 0.01)
            fuzzyCompare(label.parent.x, cell.x + 26, 0.01)
            compare(cell.children[0].y, (data.height - 18) / 2)
            // The caption is not drawn twice.
            verify(!findChild(button, "caption").visible)
        }

        function test_icon_only_has_no_padding() {
            const button = createTemporaryObject(button_component, root, { icon: "close", width: 36, height: 36,
                                                                            accessible_label: "Close guide" })
            const row = findChild(button, "icon_row")
            compare(row.padding, 0)
            compare(findChild(row, "icon_cell").x, 9)
            compare(findChild(row, "label"), null)
            compare(findChild(button, "keys").Accessible.name, "Close guide")
            button.text = "Close"
            compare(row.padding, 12)
            verify(findChild(row, "label") !== null)
            button.icon = ""
            tryVerify(() => findChild(button, "icon_row") === null)
            verify(findChild(button, "caption").visible)
        }

        function test_glyph_flags_data() {
            return [
                { tag: "none", flags: {}, drawn: 0 },
                { tag: "chevron", flags: { show_chevron: true }, drawn: 1 },
                { tag: "sun and moon", flags: { show_sun: true, show_moon: true }, drawn: 2 },
                { tag: "all", flags: { show_chevron: true, show_arrow: true, show_swap: true, show_sun: true, show_moon: true }, drawn: 5 },
            ]
        }
        function test_glyph_flags(data) {
            const button = createTemporaryObject(button_component, root, data.flags)
            let drawn = 0
            const children = face(button).children
            for (let i = 0; i < children.length; ++i)
                if (children[i].path !== undefined && children[i].visible)
                    ++drawn
            compare(drawn, data.drawn)
        }
    }
}
