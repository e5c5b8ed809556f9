import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui

// Status badge widths and marks, the menu button's content width, and the header chip row:
// captions in both languages, language names, widths, expansion, clicks and anchors.
Item {
    id: root
    width: 900
    height: 600

    TestCase {
        id: test
        name: "BadgeAndMenus"
        when: windowShown

        Component {
            id: badge_component
            StatusBadge {}
        }
        Component {
            id: menu_component
            MenuButton {}
        }
        Component {
            id: row_component
            HeaderChipRow {
                x: 20
                y: 40
                property var clicks: []
                property var anchors_seen: []
                onSlot_clicked: slot => clicks.push(slot)
                onSlot_anchor_changed: (slot, cx, cy, w) => anchors_seen.push({ slot: slot, cx: cx, cy: cy, w: w })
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
            AnimationClock.frozen = true
            TestHooks.select_language("")
        }

        // The one-line width of `text` in the given font.
        function natural(text, size, weight, family) {
            const t = createTemporaryObject(measure, root, { text: text, "font.pixelSize": size })
            if (weight)
                t.font.weight = weight
            if (family)
                t.font.family = family
            return t.implicitWidth
        }

        function test_badge_natural_width_data() {
            return [
                { tag: "idle", tone: "idle", lead: 0, caption_x: 10, spinner: false, dot: false },
                { tag: "connecting", tone: "connecting", lead: 18, caption_x: 28, spinner: true, dot: false },
                { tag: "live", tone: "live", lead: 12, caption_x: 22, spinner: false, dot: true },
                { tag: "success", tone: "success", lead: 12, caption_x: 22, spinner: false, dot: true },
                { tag: "danger", tone: "danger", lead: 12, caption_x: 22, spinner: false, dot: true },
                { tag: "unknown keeps a dot's room", tone: "Live", lead: 12, caption_x: 22, spinner: false, dot: false },
            ]
        }
        function test_badge_natural_width(data) {
            const badge = createTemporaryObject(badge_component, root, { tone: data.tone, label: "Connected" })
            badge.width = Qt.binding(() => badge.natural_width)
            const caption = natural("Connected", 12)
            fuzzyCompare(badge.natural_width, caption + 20 + data.lead, 0.01)
            fuzzyCompare(findChild(badge, "caption").x, data.caption_x, 0.01)
            fuzzyCompare(findChild(badge, "caption").width, caption, 0.01)
            compare(findChild(badge, "spinner") !== null, data.spinner)
            compare(findChild(badge, "dot") !== null, data.dot)
            // The detail adds its width and a 6 px gap, even when empty.
            badge.show_detail = true
            fuzzyCompare(badge.natural_width, caption + 20 + data.lead + 6, 0.01)
            badge.detail = "00:42"
            fuzzyCompare(badge.natural_width, caption + 20 + data.lead + 6 + natural("00:42", 12, 0, Theme.monospace_family), 0.01)
            const detail = findChild(badge, "detail")
            fuzzyCompare(detail.x + detail.width, badge.width - 10, 0.01)
        }

        function test_badge_empty_widths() {
            const idle = createTemporaryObject(badge_component, root, { tone: "idle" })
            compare(idle.natural_width, 20)
            const live = createTemporaryObject(badge_component, root, { tone: "live" })
            compare(live.natural_width, 32)
        }

        function test_badge_colours_data() {
            return [
                { tag: "live light", tone: "live", dark: false, text: "#2f6feb", tint: "#1a2f6feb" },
                { tag: "live dark", tone: "live", dark: true, text: "#5a8cf0", tint: "#1a5a8cf0" },
                { tag: "success light", tone: "success", dark: false, text: "#17a34a", tint: "#1f17a34a" },
                { tag: "danger dark", tone: "danger", dark: true, text: "#f06363", tint: "#1af06363" },
                { tag: "idle dark", tone: "idle", dark: true, text: "#a1a1a1", tint: "#0dececec" },
                { tag: "connecting light", tone: "connecting", dark: false, text: "#6b6b6b", tint: "#0d111111" },
            ]
        }
        function test_badge_colours(data) {
            Theme.dark_mode = data.dark
            const badge = createTemporaryObject(badge_component, root, { tone: data.tone, label: "x", show_detail: true })
            compare(findChild(badge, "caption").color, Qt.color(data.text))
            compare(badge.color, Qt.color(data.tint))
            compare(findChild(badge, "detail").color, Qt.color(data.dark ? "#5a8cf0" : "#2f6feb"))
        }

        function test_menu_content_width_data() {
            return [
                { tag: "defaults", props: { label: "From", value: "English" }, spacing: 6, padding: 10 },
                { tag: "chip settings", props: { label: "I speak", value: "中文", spacing: 4, horizontal_padding: 2 }, spacing: 4, padding: 2 },
                { tag: "empty texts", props: {}, spacing: 6, padding: 10 },
            ]
        }
        function test_menu_content_width(data) {
            const menu = createTemporaryObject(menu_component, root, data.props)
            const texts = natural(menu.label, 14) + natural(menu.value, 14, Font.Medium)
            fuzzyCompare(menu.content_width, texts + 2 * data.padding + data.spacing + data.spacing + 14, 0.01)
            verify(findChild(menu, "chevron") !== null)
            menu.enabled = false
            fuzzyCompare(menu.content_width, texts + 2 * data.padding + data.spacing, 0.01)
            tryVerify(() => findChild(menu, "chevron") === null)
        }

        function test_menu_highlight() {
            const menu = createTemporaryObject(menu_component, root, { label: "From", value: "English", width: 160 })
            compare(menu.color, Qt.color("transparent"))
            menu.expanded = true
            compare(menu.color, Qt.color("#0d111111"))
            mouseMove(menu, 20, 10)
            compare(menu.color, Qt.color("#0d111111"))
            menu.enabled = false
            compare(menu.color, Qt.color("transparent"))
        }

        function test_chip_row_captions_and_languages() {
            const row = createTemporaryObject(row_component, root, {
                selected_indices: [1, 0, 2],
                source_language_names: ["中文", "English"],
                target_language_names: ["中文", "English", "日本語"]
            })
            const menus = [0, 1, 2, 3].map(k => findChild(findChild(row, "chip" + k), "menu"))
            compare(menus.map(m => m.label), ["我说", "对方听", "对方说", "我听"])
            // Slot 2 reads index 2 of the source names (out of range), slot 3 has no index.
            compare(menus.map(m => m.value), ["English", "中文", "", "中文"])
            TestHooks.select_language("en")
            compare(menus.map(m => m.label), ["I speak", "They hear", "They speak", "I hear"])
        }

        function test_chip_row_width_and_cells() {
            const row = createTemporaryObject(row_component, root, {
                selected_indices: [0, 0, 0, 0], source_language_names: ["English"], target_language_names: ["中文"]
            })
            const chips = [0, 1, 2, 3].map(k => findChild(row, "chip" + k))
            const m = chips.map(c => findChild(c, "menu").content_width)
            // The arrow and the divider with 7 px either side: room for a focused menu's ring.
            const arrow = findChild(chips[1], "arrow").implicitWidth
            const expected = [m[0], 14 + arrow + m[1], 15 + m[2], 14 + arrow + m[3]]
            compare(chips.map(c => c.width), expected)
            compare(row.width, expected[0] + expected[1] + expected[2] + expected[3])
            compare(row.height, 36)
            const before = row.width
            row.enabled = false
            compare(row.width, before - 72)
            compare(findChild(chips[1], "arrow").text, "→")
            verify(findChild(chips[2], "divider") !== null)
            compare(findChild(chips[0], "arrow"), null)
        }

        // Each chip's menu reached by the keyboard, in both languages (the Chinese face draws the
        // arrow full width): its ring keeps 2 px clear of the arrow or divider before the menu and
        // of the one after it, and of no glyph does it cross.
        function test_chip_row_focus_rings_clear_the_arrows_data() {
            return [ { tag: "zh", lang: "zh" }, { tag: "en", lang: "en" } ]
        }
        function test_chip_row_focus_rings_clear_the_arrows(data) {
            TestHooks.select_language(data.lang)
            const row = createTemporaryObject(row_component, root, {
                selected_indices: [0, 1, 1, 0],
                source_language_names: ["português", "中文"],
                target_language_names: ["português", "中文"]
            })
            const chips = [0, 1, 2, 3].map(k => findChild(row, "chip" + k))
            // The drawn marks between the menus, left to right, in the row's coordinates.
            const marks = []
            for (const chip of chips) {
                const arrow = findChild(chip, "arrow")
                const divider = findChild(chip, "divider")
                const mark = arrow ? arrow : divider ? divider.children[0] : null
                if (!mark)
                    continue
                const left = mark.mapToItem(row, 0, 0).x
                const width = arrow ? arrow.contentWidth : mark.width
                const glyph_left = arrow ? left + (arrow.width - width) / 2 : left
                marks.push({ left: glyph_left, right: glyph_left + width })
            }
            compare(marks.length, 3)
            for (const chip of chips) {
                const menu = findChild(chip, "menu")
                findChild(menu, "keys").forceActiveFocus(Qt.TabFocusReason)
                const ring = findChild(menu, "focus_ring")
                verify(ring, chip.objectName)
                const left = ring.mapToItem(row, 0, 0).x
                const right = left + ring.width
                for (const mark of marks) {
                    verify(mark.right + 2 <= left || right + 2 <= mark.left,
                           chip.objectName + "'s ring " + left + ".." + right + " against a mark at "
                           + mark.left + ".." + mark.right)
                }
            }
        }

        function test_chip_row_expansion_and_clicks() {
            const row = createTemporaryObject(row_component, root, { open_slot: 2 })
            const menus = [0, 1, 2, 3].map(k => findChild(findChild(row, "chip" + k), "menu"))
            compare(menus.map(m => m.expanded), [false, false, true, false])
            row.open_slot = -1
            compare(menus.map(m => m.expanded), [false, false, false, false])
            mouseClick(menus[2])
            mouseClick(menus[0])
            compare(row.clicks, [2, 0])
            row.enabled = false
            mouseClick(menus[3])
            compare(row.clicks, [2, 0])
        }

        function test_chip_row_reports_anchors() {
            const row = createTemporaryObject(row_component, root, {
                source_language_names: ["English"], target_language_names: ["中文"]
            })
            tryVerify(() => row.anchors_seen.length === 4)
            for (const k of [0, 1, 2, 3]) {
                const menu = findChild(findChild(row, "chip" + k), "menu")
                const p = menu.mapToItem(null, 0, 0)
                const a = row.anchors_seen.find(e => e.slot === k)
                compare(a.cx, p.x + menu.width * 0.5)
                compare(a.cy, p.y + 18)
                compare(a.w, menu.width)
            }
            // A longer caption moves every chip; each reports again, once.
            row.anchors_seen = []
            TestHooks.select_language("en")
            tryVerify(() => row.anchors_seen.length === 4)
            wait(50)
            compare(row.anchors_seen.length, 4)
            // Moving the row moves every anchor.
            row.anchors_seen = []
            row.y = 80
            tryVerify(() => row.anchors_seen.length === 4)
            compare(row.anchors_seen[0].cy, row.mapToItem(null, 0, 0).y + 18)
        }
    }
}
