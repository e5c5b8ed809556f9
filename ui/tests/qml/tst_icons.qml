import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui

// Line icons drawn by key, the chevron, the status check glyph and the spinner: which shape
// draws, in which colour, where, and the spinner's phase on the shared clock.
Item {
    id: root
    width: 800
    height: 600

    TestCase {
        id: test
        name: "Icons"
        when: windowShown

        Component {
            id: action_icon
            ActionIcon {}
        }
        Component {
            id: symbol_icon
            SymbolIcon {}
        }
        Component {
            id: nav_icon
            NavIcon { width: 200 }
        }
        Component {
            id: spinner
            Spinner {}
        }
        Component {
            id: check_glyph
            StatusCheckGlyph { width: 18 }
        }
        Component {
            id: chevron
            ChevronGlyph {}
        }

        function init() {
            Theme.dark_mode = false
            AnimationClock.frozen = true
            AnimationClock.ms = 0
        }

        // Whether a pixel differs from the test window's white background.
        function ink(image, x, y) {
            return image.red(x, y) < 250 || image.green(x, y) < 250 || image.blue(x, y) < 250
        }

        // Counts the pixels of `item` that carry paint.
        function painted(item) {
            const image = grabImage(item)
            let count = 0
            for (let y = 0; y < image.height; ++y)
                for (let x = 0; x < image.width; ++x)
                    if (ink(image, x, y))
                        ++count
            return count
        }

        function test_keys_data() {
            return [
                { tag: "action search", component: action_icon, icon: "search", draws: true },
                { tag: "action stop", component: action_icon, icon: "stop", draws: true },
                { tag: "action capital", component: action_icon, icon: "Close", draws: false },
                { tag: "action space", component: action_icon, icon: "close ", draws: false },
                { tag: "action empty", component: action_icon, icon: "", draws: false },
                { tag: "action inherited name", component: action_icon, icon: "constructor", draws: false },
                { tag: "action symbol key", component: action_icon, icon: "mic", draws: false },
                { tag: "symbol mic", component: symbol_icon, icon: "mic", draws: true },
                { tag: "symbol alert", component: symbol_icon, icon: "alert", draws: true },
                { tag: "symbol capital", component: symbol_icon, icon: "Mic", draws: false },
                { tag: "symbol leading space", component: symbol_icon, icon: " mic", draws: false },
                { tag: "symbol toString", component: symbol_icon, icon: "toString", draws: false },
            ]
        }
        function test_keys(data) {
            const icon = createTemporaryObject(data.component, root, { icon: data.icon })
            // The box stays 18 × 18 whether or not a shape draws.
            compare(icon.width, 18)
            compare(icon.height, 18)
            compare(painted(icon) > 0, data.draws)
        }

        function test_every_key_draws_data() {
            const rows = []
            for (const key of ["search", "download", "wave", "trash", "close", "copy", "refresh", "play", "stop"])
                rows.push({ tag: "action " + key, component: action_icon, icon: key })
            for (const key of ["wallet", "return", "mic", "speaker", "key", "card", "monitor", "user", "shield", "alert"])
                rows.push({ tag: "symbol " + key, component: symbol_icon, icon: key })
            return rows
        }
        function test_every_key_draws(data) {
            const icon = createTemporaryObject(data.component, root, { icon: data.icon })
            verify(painted(icon) > 0)
        }

        function test_outline_or_solid() {
            // "stop" is filled: its centre is painted; "copy" is an outline: its front sheet's
            // centre (14.5, 14.5 on the grid) is not.
            const stop = createTemporaryObject(action_icon, root, { icon: "stop" })
            compare(grabImage(stop).pixel(9, 9), Qt.color("#111111"))
            const copy = createTemporaryObject(action_icon, root, { icon: "copy", x: 100 })
            const s = 16.3 / 24
            const c = 9 + (14.5 - 12) * s
            verify(!ink(grabImage(copy), Math.round(c), Math.round(c)))
        }

        function test_default_colours_follow_the_theme_data() {
            return [
                { tag: "action light", component: action_icon, icon: "stop", dark: false, colour: "#111111" },
                { tag: "action dark", component: action_icon, icon: "stop", dark: true, colour: "#ececec" },
                { tag: "symbol light", component: symbol_icon, icon: "monitor", dark: false, colour: "#6b6b6b" },
                { tag: "symbol dark", component: symbol_icon, icon: "monitor", dark: true, colour: "#a1a1a1" },
            ]
        }
        function test_default_colours_follow_the_theme(data) {
            const icon = createTemporaryObject(data.component, root, { icon: data.icon })
            Theme.dark_mode = data.dark
            compare(findChild(icon, "shape").color, Qt.color(data.colour))
        }

        function test_fitting_keeps_proportions() {
            // A box 18 wide and 51 high scales as 18 × 18 does, centred vertically.
            const tall = createTemporaryObject(action_icon, root, { icon: "stop", height: 51 })
            const shape = findChild(tall, "shape")
            compare(shape.scale_factor, 0.75)
            const image = grabImage(tall)
            verify(ink(image, 9, 25))
            verify(!ink(image, 9, 10))
            const flat = createTemporaryObject(action_icon, root, { icon: "stop", width: 0 })
            compare(findChild(flat, "shape").scale_factor, 0)
        }

        function test_chevron_maps_one_to_one_in_its_natural_box() {
            const glyph = createTemporaryObject(chevron, root, { width: 11.5, height: 7.5 })
            compare(glyph.scale_factor, 1)
            compare(glyph.color, Qt.color("#111111"))
            Theme.dark_mode = true
            compare(glyph.color, Qt.color("#ececec"))
        }

        function test_navigation_icons_and_label_slot_data() {
            return [
                { tag: "empty", icon: "", draws: false, label_x: 10 },
                { tag: "known", icon: "receipt", draws: true, label_x: 38 },
                { tag: "unknown keeps the slot", icon: "Wave", draws: false, label_x: 38 },
            ]
        }
        function test_navigation_icons_and_label_slot(data) {
            const entry = createTemporaryObject(nav_icon, root, { icon: data.icon, label: "History" })
            const label = findChild(entry, "label")
            compare(findChild(entry, "icon").visible, data.draws)
            compare(label.x, data.label_x)
            compare(label.width, 200 - data.label_x - 10)
        }

        function test_navigation_background() {
            const entry = createTemporaryObject(nav_icon, root, { icon: "wave", label: "Meeting" })
            compare(entry.color, Qt.color("transparent"))
            mouseMove(entry, 50, 10)
            compare(entry.color, Qt.color("#0d111111"))
            entry.active = true
            compare(entry.color, Qt.color("#17111111"))
            compare(findChild(entry, "label").font.weight, Font.Medium)
            mouseMove(root, 700, 500)
            compare(entry.color, Qt.color("#17111111"))
        }

        function test_navigation_focus_ring_lies_inside() {
            const entry = createTemporaryObject(nav_icon, root, { icon: "wave", label: "Meeting" })
            findChild(entry, "keys").forceActiveFocus(Qt.TabFocusReason)
            const ring = findChild(entry, "focus_ring")
            compare([ring.x, ring.y, ring.width, ring.height], [0, 0, 200, 36])
            compare(ring.border.width, 2)
            // The accent at full strength: 3:1 or more against the surfaces.
            compare(ring.border.color, Qt.color("#2f6feb"))
            Theme.dark_mode = true
            compare(ring.border.color, Qt.color("#5a8cf0"))
        }

        function test_check_glyph_swaps_marks() {
            const glyph = createTemporaryObject(check_glyph, root, { height: 10 })
            let mark = findChild(glyph, "alert")
            verify(mark !== null)
            compare(mark.y, -4)
            compare(mark.item.color, Qt.color("#7f6423"))
            glyph.ok = true
            mark = findChild(glyph, "check")
            verify(mark !== null)
            compare(mark.item.color, Qt.color("#17a34a"))
            Theme.dark_mode = true
            compare(mark.item.color, Qt.color("#3ec46d"))
        }

        function test_spinner_turns_with_the_clock_data() {
            return [
                { tag: "0", ms: 0, angle: 0 },
                { tag: "200", ms: 200, angle: 90 },
                { tag: "400", ms: 400, angle: 180 },
                { tag: "800", ms: 800, angle: 0 },
                { tag: "1000", ms: 1000, angle: 90 },
            ]
        }
        function test_spinner_turns_with_the_clock(data) {
            const early = createTemporaryObject(spinner, root, { width: 18, height: 18 })
            AnimationClock.ms = data.ms
            const late = createTemporaryObject(spinner, root, { width: 12, height: 12, compact: true })
            // Every spinner turns in the same phase, however long it has been shown.
            compare(findChild(early, "rotor").transform[0].angle, data.angle)
            compare(findChild(late, "rotor").transform[0].angle, data.angle)
        }

        function test_spinner_forms_data() {
            return [
                { tag: "normal", compact: false, box: 18, stroke: 2, radius: 9 },
                { tag: "compact", compact: true, box: 12, stroke: 1.5, radius: 6 },
            ]
        }
        function test_spinner_forms(data) {
            const s = createTemporaryObject(spinner, root, { width: 30, height: 30, compact: data.compact })
            const rotor = findChild(s, "rotor")
            const track = findChild(s, "track")
            // The arc's box and rotation centre stay at the form's size whatever the host gives.
            compare(rotor.width, data.box)
            compare(rotor.transform[0].origin.x, data.box / 2)
            compare(track.border.width, data.stroke)
            compare(track.radius, data.radius)
            compare(track.border.color, Qt.color("#e5e5e5"))
            Theme.dark_mode = true
            compare(track.border.color, Qt.color("#363636"))
            compare(s.color, Qt.color("#ececec"))
        }
    }
}
