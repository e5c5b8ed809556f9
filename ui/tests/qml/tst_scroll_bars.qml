import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui

// The themed scroll bar (thumb size and place, arrows, page steps, wheel, drag with re-base)
// and the overlay bar that lays it over a list.
Item {
    id: root
    width: 800
    height: 600

    TestCase {
        id: test
        name: "ScrollBars"
        when: windowShown

        Component {
            id: bar_component
            ThemedScrollBar {
                x: 100
                y: 20
                height: 330
                page_size: 300
                maximum: 900
                property int scrolls: 0
                onScrolled: scrolls++
            }
        }
        Component {
            id: overlay_component
            OverlayScrollBar {
                host_width: 400
                host_height: 320
                visible_height: 300
                content_height: 1200
                overflow: content_height > visible_height
                property int scrolls: 0
                onScrolled: scrolls++
            }
        }

        Component {
            id: picker_list_component
            PickerListPanel {
                width: 300
                height: 200
                options: Array.from({ length: 20 }, (_, i) => "Option " + i)
            }
        }

        function init() {
            Theme.dark_mode = false
            App.windows_platform = true
        }

        function thumb(bar) {
            return findChild(bar, "thumb")
        }

        function test_thumb_size_data() {
            return [
                { tag: "a quarter of the track", h: 330, page: 300, max: 900, thumb: 75 },
                { tag: "no range fills the track", h: 330, page: 300, max: 0, thumb: 300 },
                { tag: "very long content gives 18", h: 330, page: 300, max: 1e6, thumb: 18 },
                { tag: "never longer than the track", h: 40, page: 300, max: 10, thumb: 10 },
                { tag: "no track", h: 25, page: 300, max: 10, thumb: 0 },
            ]
        }
        function test_thumb_size(data) {
            const bar = createTemporaryObject(bar_component, root, { height: data.h, page_size: data.page, maximum: data.max })
            compare(bar.track_length, Math.max(data.h - 30, 0))
            fuzzyCompare(bar.thumb_height, data.thumb, 0.001)
        }

        function test_thumb_position_data() {
            return [
                { tag: "top", value: 0, y: 0 },
                { tag: "middle", value: -450, y: 112.5 },
                { tag: "bottom", value: -900, y: 225 },
                { tag: "above the range", value: 50, y: 0 },
                { tag: "below the range", value: -2000, y: 225 },
            ]
        }
        function test_thumb_position(data) {
            const bar = createTemporaryObject(bar_component, root, { value: data.value })
            fuzzyCompare(thumb(bar).y, data.y, 0.001)
        }

        function test_arrows() {
            const bar = createTemporaryObject(bar_component, root)
            const up = findChild(bar, "up")
            const down = findChild(bar, "down")
            verify(!up.enabled)
            mouseClick(down)
            compare(bar.value, -40)
            compare(bar.scrolls, 1)
            verify(up.enabled)
            mouseClick(up)
            compare(bar.value, 0)
            bar.value = -890
            mouseClick(down)
            compare(bar.value, -900)
            verify(!down.enabled)
            compare(bar.scrolls, 3)
        }

        function test_page_steps() {
            const bar = createTemporaryObject(bar_component, root, { value: -450 })
            // The thumb spans 112.5–187.5 of the track, which starts 15 below the bar's top.
            mousePress(bar, 7, 15 + 200)
            mouseRelease(bar, 7, 15 + 200)
            compare(bar.value, -450 - 0.875 * 300)
            verify(!bar.dragging)
            mousePress(bar, 7, 15 + 10)
            mouseRelease(bar, 7, 15 + 10)
            compare(bar.value, -450)
            compare(bar.scrolls, 2)
        }

        function test_press_on_the_thumb_edge_drags() {
            const bar = createTemporaryObject(bar_component, root, { value: -450 })
            mousePress(bar, 7, 15 + 112.5)
            verify(bar.dragging)
            compare(bar.value, -450)
            compare(bar.scrolls, 0)
            mouseRelease(bar, 7, 15 + 112.5)
        }

        function test_drag_moves_by_the_range_per_track() {
            const bar = createTemporaryObject(bar_component, root, { value: 0 })
            mousePress(bar, 7, 15 + 30)
            verify(bar.dragging)
            // 225 px of free track stand for 900 px of range: 4 px per px.
            mouseMove(bar, 7, 15 + 40)
            fuzzyCompare(bar.value, -40, 0.001)
            compare(thumb(bar).color, Qt.color("#636363"))
            mouseMove(bar, 7, 15 + 30 + 500)
            compare(bar.value, -900)
            mouseRelease(bar, 7, 15 + 530)
            verify(bar.dragging, "dragging holds until the next press")
            verify(bar.scrolls >= 2)
        }

        function test_drag_rebases_when_the_range_grows() {
            const bar = createTemporaryObject(bar_component, root, { value: 0 })
            mousePress(bar, 7, 15 + 30)
            mouseMove(bar, 7, 15 + 40)
            fuzzyCompare(bar.value, -40, 0.001)
            // Content appended during the drag: the next move continues from where it is.
            bar.maximum = 1800
            mouseMove(bar, 7, 15 + 41)
            fuzzyCompare(bar.value, -40, 0.001)
            mouseMove(bar, 7, 15 + 51)
            // Now 1800 over (300 − thumb) px.
            fuzzyCompare(bar.value, -40 - 10 * 1800 / (300 - bar.thumb_height), 0.001)
            mouseRelease(bar, 7, 15 + 51)
        }

        function test_wheel() {
            const bar = createTemporaryObject(bar_component, root, { value: -100 })
            mouseWheel(bar, 7, 100, 0, -120)
            compare(bar.value, -100 - ScrollStyle.wheel_step)
            compare(bar.scrolls, 1)
            bar.value = 0
            // Blocked at the top: accepted, unchanged, still reported.
            mouseWheel(bar, 7, 100, 0, 120)
            compare(bar.value, 0)
            compare(bar.scrolls, 2)
            // A horizontal wheel is no wheel for the bar.
            mouseWheel(bar, 7, 100, 120, 0)
            compare(bar.scrolls, 2)
        }

        function test_no_range_still_reports() {
            const bar = createTemporaryObject(bar_component, root, { maximum: 0 })
            verify(!findChild(bar, "up").enabled)
            verify(!findChild(bar, "down").enabled)
            compare(bar.thumb_y, 0)
            compare(bar.thumb_height, bar.track_length)
            mouseWheel(bar, 7, 100, 0, -120)
            compare(bar.value, 0)
            compare(bar.scrolls, 1)
            // With the 18 px thumb of an empty page, a press below it page-steps: nothing
            // moves, yet the step is reported.
            bar.page_size = 0
            compare(bar.thumb_height, 18)
            mousePress(bar, 7, 15 + 200)
            mouseRelease(bar, 7, 15 + 200)
            verify(!bar.dragging)
            compare(bar.value, 0)
            compare(bar.scrolls, 2)
        }

        function test_disabled_ignores_everything() {
            const bar = createTemporaryObject(bar_component, root, { value: -450, enabled: false })
            mouseClick(findChild(bar, "down"))
            mousePress(bar, 7, 15 + 200)
            mouseRelease(bar, 7, 15 + 200)
            mouseWheel(bar, 7, 100, 0, -120)
            compare(bar.value, -450)
            compare(bar.scrolls, 0)
        }

        function test_colours_follow_the_theme() {
            const bar = createTemporaryObject(bar_component, root)
            compare(thumb(bar).color, Qt.color("#8b8b8b"))
            mouseMove(bar, 7, 15 + 20)
            compare(thumb(bar).color, Qt.color("#636363"))
            Theme.dark_mode = true
            compare(thumb(bar).color, Qt.color("#d1d1d1"))
            mouseMove(root, 700, 500)
            compare(thumb(bar).color, Qt.color("#9f9f9f"))
            compare(findChild(bar, "up").children[0].color, Qt.color("#9f9f9f"))
        }

        function test_overlay_shown_only_while_overflowing() {
            const overlay = createTemporaryObject(overlay_component, root, { content_height: 300 })
            verify(!overlay.shown)
            overlay.content_height = 301
            verify(overlay.shown)
            tryVerify(() => overlay.bar !== null)
            compare(overlay.bar.maximum, 1)
            App.windows_platform = false
            verify(!overlay.shown)
        }

        function test_a_new_overlay_bar_starts_at_the_offset() {
            const overlay = createTemporaryObject(overlay_component, root, { offset: -100 })
            tryVerify(() => overlay.bar !== null)
            overlay.content_height = 200
            tryVerify(() => overlay.bar === null)
            overlay.content_height = 1200
            tryVerify(() => overlay.bar !== null)
            compare(overlay.bar.value, -100)
        }

        function test_overlay_links_the_offset_both_ways() {
            const overlay = createTemporaryObject(overlay_component, root, { host_height: 340 })
            tryVerify(() => overlay.bar !== null)
            const bar = overlay.bar
            compare(bar.parent.x, 385)
            compare(bar.parent.y, 20)
            compare(bar.height, 300)
            compare(bar.page_size, 300)
            // The list scrolls by other means: the bar follows and raises nothing.
            overlay.offset = -200
            compare(bar.value, -200)
            compare(overlay.scrolls, 0)
            // The user moves the bar: the offset follows and the host hears of it.
            mouseClick(findChild(bar, "down"))
            compare(overlay.offset, -240)
            compare(overlay.scrolls, 1)
            overlay.offset = -10
            compare(bar.value, -10)
        }

        // After the user has moved the bar, the list's own moves (the keyboard highlight
        // brought into view, the wheel) still move the thumb.
        function test_the_thumb_follows_the_list_after_the_bar_was_moved() {
            const panel = createTemporaryObject(picker_list_component, root)
            tryVerify(() => findChild(panel, "overlay_bar") !== null)
            const bar = findChild(panel, "overlay_bar")
            mouseClick(findChild(bar, "down"))
            compare(panel.viewport_y, -40)
            compare(bar.value, -40)
            panel.viewport_y = -160
            compare(bar.value, -160)
            mouseClick(findChild(bar, "down"))
            compare(panel.viewport_y, -200)
        }
    }
}
