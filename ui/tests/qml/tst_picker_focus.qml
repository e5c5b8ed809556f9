import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui

// Reaching the pickers from the keyboard on the real window root: each picker opens visibly
// from its opener and gives the keyboard back to it when it closes; the focus ring stands out
// from every surface; a picker field is announced with its row's caption; the transcript
// scrolls from the keyboard.
TestCase {
    id: test
    name: "PickerFocus"
    when: windowShown

    Component {
        id: root_component
        AppWindowRoot {
            width: 1280
            height: 880
            visible: true
        }
    }

    Component {
        id: ring_component
        FocusRing {}
    }

    // The popup key handler the keyboard works through: the handler itself, or the highlighted
    // option that holds the keyboard in its place and passes each key on to it.
    function popup_keyboard(root) {
        const item = root.activeFocusItem
        return !item ? "" : item.forward_to ? item.forward_to.objectName : item.objectName
    }

    function reset_app() {
        App.current_page = 0
        App.english_ui = false
        Theme.dark_mode = false
        App.signed_in = true
        App.managed_mode = true
        App.translating = false
        App.start_pending = false
        App.venue_running = false
        App.windows_platform = true
        App.settings_visible = false
        App.listen_route_ready = true
        App.speak_available = true
        App.output_available = true
        App.monitor_enabled = true
        App.meeting_service_index = 0
        App.voice_picker_enabled = true
        App.set_microphone_options(["关闭", "系统默认", "USB Mic"])
        App.microphone_index = 1
        App.set_output_options(["Speakers", "USB Headset"])
        App.output_index = 0
        App.set_caption_rows([])
        App.set_caption_live_rows([])
        TestHooks.select_language("")
        TestHooks.clear_calls()
    }

    function fresh() {
        reset_app()
        const root = createTemporaryObject(root_component, test)
        verify(root)
        root.requestActivate()
        tryVerify(() => root.active, 5000)
        settle()
        return root
    }

    function find(item, name) {
        return TestHooks.find(item, name)
    }

    property bool settled: false
    function mark_settled() {
        settled = true
    }
    function settle() {
        settled = false
        Qt.callLater(mark_settled)
        tryVerify(() => settled, 5000)
    }

    // ---- Open visibly, give the keyboard back --------------------------------------------

    function test_pickers_open_visibly_and_return_the_keyboard_data() {
        return [
            { tag: "panel microphone", opener: "microphone_picker", layer: "device_select_dialog",
              card: "device_card", holder: "device_sheet_keys" },
            { tag: "control bar speaker", opener: "speaker_strip", layer: "device_select_dialog",
              card: "device_card", holder: "device_sheet_keys" },
            { tag: "node", opener: "route_picker", layer: "node_picker", card: "node_card",
              holder: "node_picker_keys" },
            { tag: "service", opener: "service_button", layer: "service_picker", card: "service_card",
              holder: "service_menu_keys" },
            { tag: "my language", opener: "source_language_button", layer: "language_picker_popup",
              card: "language_card", holder: "language_picker_keys" },
            { tag: "voice", opener: "voice_picker", layer: "voice_picker_popup", card: "voice_card",
              holder: "voice_picker_keys" },
            { tag: "monitor", opener: "monitor_toggle", layer: "monitor_dialog", card: "monitor_card",
              holder: "keys" }
        ]
    }

    function test_pickers_open_visibly_and_return_the_keyboard(data) {
        const root = fresh()
        const opener = find(root, data.opener)
        verify(opener, data.opener)
        const keys = find(opener, "keys")
        verify(keys)
        keys.forceActiveFocus(Qt.TabFocusReason)
        compare(root.activeFocusItem, keys)
        keyClick(Qt.Key_Space)
        settle()
        const layer = find(root, "layer:" + data.layer).item
        verify(layer !== null, data.layer + " is drawn")
        const card = find(layer, data.card)
        verify(card && card.visible && card.width > 0 && card.height > 0, "its card is shown")
        compare(popup_keyboard(root), data.holder)
        keyClick(Qt.Key_Escape)
        settle()
        compare(find(root, "layer:" + data.layer).item, null)
        compare(root.activeFocusItem, keys)
    }

    // The opening key pressed twice at once, as by one unsure the first press took: the
    // picker opens once and stays open on the row it opened on, nothing chosen, nothing
    // switched; an arrow right after moves in it, and Escape still gives the keyboard back.
    function test_the_opening_key_pressed_twice_keeps_the_picker_open_data() {
        const cases = []
        for (const row of test_pickers_open_visibly_and_return_the_keyboard_data()) {
            for (const key of [Qt.Key_Space, Qt.Key_Return]) {
                const c = Object.assign({}, row)
                c.tag = row.tag + (key === Qt.Key_Space ? ", Space" : ", Return")
                c.key = key
                cases.push(c)
            }
        }
        return cases
    }
    function test_the_opening_key_pressed_twice_keeps_the_picker_open(data) {
        const root = fresh()
        const keys = find(find(root, data.opener), "keys")
        verify(keys)
        keys.forceActiveFocus(Qt.TabFocusReason)
        const state = () => [App.microphone_index, App.output_index, App.meeting_service_index,
                             App.english_ui, App.monitor_enabled].join()
        const before = state()
        // The two presses come one right after the other, as a person's do; on a busy machine
        // the window's opening of the picker can take longer than a double-click, so it has room.
        const interval = Qt.styleHints.mouseDoubleClickInterval
        TestHooks.set_double_click_interval(Math.max(interval, 5000))
        try {
            keyClick(data.key)
            keyClick(data.key)
        } finally {
            TestHooks.set_double_click_interval(interval)
        }
        settle()
        settle()
        const layer = find(root, "layer:" + data.layer).item
        verify(layer !== null, data.layer + " stays open")
        compare(popup_keyboard(root), data.holder)
        compare(state(), before)
        // Opening the device sheet asks for the devices anew, once.
        const calls = Array.from(TestHooks.calls()).map(c => String(c))
        verify(calls.filter(c => c === "refresh_audio_devices").length <= 1, calls.join())
        compare(calls.filter(c => c !== "refresh_audio_devices"), [])
        keyClick(Qt.Key_Escape)
        settle()
        compare(find(root, "layer:" + data.layer).item, null)
        compare(root.activeFocusItem, keys)
    }

    function test_a_click_leaves_the_keyboard_with_the_window() {
        const root = fresh()
        mouseClick(find(root, "route_picker"))
        settle()
        compare(popup_keyboard(root), "node_picker_keys")
        keyClick(Qt.Key_Escape)
        settle()
        compare(root.activeFocusItem, root.window_key_handler)
    }

    // The focus rings drawn anywhere in the window (a ring of a hidden item is not drawn).
    function drawn_rings(item) {
        if (!item || item.visible === false)
            return 0
        let count = item.objectName === "focus_ring" ? 1 : 0
        const kids = item.contentItem !== undefined && item.contentItem !== item && item.contentItem
                     ? [item.contentItem] : []
        for (const child of kids.concat(item.children ? Array.from(item.children) : []))
            count += drawn_rings(child)
        return count
    }

    // A picker opened by the pointer hands the keyboard to its option, and no ring shows for
    // it until a key is pressed.
    function test_a_picker_opened_by_the_pointer_shows_no_ring_data() {
        return [
            { tag: "they speak", opener: "target_language_button", holder: "language_picker_keys",
              lists: true },
            { tag: "service", opener: "service_button", holder: "service_menu_keys" },
            { tag: "microphone", opener: "microphone_picker", holder: "device_sheet_keys" }
        ]
    }

    // The meeting languages as the application lists them: 中文 and English, both ways.
    function use_language_list(on) {
        App.set_meeting_language_rows(on ? [
            { chinese_name: "中文", code: "zh", english_name: "Chinese", native_name: "中文",
              source_position: 0, target_position: 0 },
            { chinese_name: "英语", code: "en", english_name: "English", native_name: "English",
              source_position: 1, target_position: 1 }] : [])
        App.set_meeting_picker_chip_positions(on ? [34, 89] : [])
        App.set_meeting_picker_source_list(on ? [0, 1] : [])
        App.set_meeting_picker_target_list(on ? [0, 1] : [])
        App.meeting_picker_source_row = 0
        App.meeting_picker_target_row = 1
        App.meeting_picker_source_pick = 0
        App.meeting_picker_target_pick = 1
        App.meeting_picker_single_list = on
    }

    function test_a_picker_opened_by_the_pointer_shows_no_ring(data) {
        use_language_list(data.lists === true)
        const root = fresh()
        // A person who used the keyboard before: the rings were showing.
        keyClick(Qt.Key_Shift)
        verify(FocusVisibility.rings_shown)
        mouseClick(find(root, data.opener))
        settle()
        compare(popup_keyboard(root), data.holder)
        verify(root.activeFocusItem !== root.window_key_handler)
        compare(drawn_rings(root.contentItem), 0)
        // Any key: the highlight stays where it is, and shows.
        keyClick(Qt.Key_Shift)
        settle()
        verify(drawn_rings(root.contentItem) > 0)
        keyClick(Qt.Key_Escape)
        settle()
        use_language_list(false)
    }

    // ---- The ring -------------------------------------------------------------------------

    function luminance(c) {
        const f = v => v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4)
        return 0.2126 * f(c.r) + 0.7152 * f(c.g) + 0.0722 * f(c.b)
    }
    // Contrast of a ring colour laid over `under`.
    function contrast(ring, under) {
        const a = ring.a
        const seen = Qt.rgba(ring.r * a + under.r * (1 - a), ring.g * a + under.g * (1 - a),
                             ring.b * a + under.b * (1 - a), 1)
        const l1 = luminance(seen)
        const l2 = luminance(under)
        return (Math.max(l1, l2) + 0.05) / (Math.min(l1, l2) + 0.05)
    }

    function test_focus_ring_contrast_data() {
        return [
            { tag: "light outer", dark: false, inner: false },
            { tag: "light inner", dark: false, inner: true },
            { tag: "dark outer", dark: true, inner: false },
            { tag: "dark inner", dark: true, inner: true }
        ]
    }

    function test_focus_ring_contrast(data) {
        reset_app()
        Theme.dark_mode = data.dark
        const ring = createTemporaryObject(ring_component, test, { inner: data.inner })
        compare(ring.border.color, Theme.accent)
        for (const name of ["background", "surface", "sidebar", "panel_hover", "panel",
                            "surface_raised"]) {
            const value = contrast(ring.border.color, Theme[name])
            verify(value >= 3, name + " " + value.toFixed(2))
        }
    }

    // ---- Accessible names -----------------------------------------------------------------

    function test_picker_names_data() {
        return [
            { tag: "microphone zh", lang: "", field: "microphone_picker", name: "我的麦克风: 系统默认" },
            { tag: "microphone en", lang: "en", field: "microphone_picker", name: "My microphone: 系统默认" },
            { tag: "speaker en", lang: "en", field: "speaker_picker", name: "My speakers: Speakers" },
            { tag: "control bar microphone en", lang: "en", field: "mic_strip",
              name: "My microphone: 系统默认, in the control bar" }
        ]
    }

    function test_picker_names(data) {
        const root = fresh()
        verify(TestHooks.select_language(data.lang))
        const field = find(root, data.field)
        const body = field.accessible_label !== undefined ? field.accessible_label : find(field, "keys").Accessible.name
        compare(body, data.name)
    }

    // ---- The transcript from the keyboard ----------------------------------------------

    function test_transcript_scrolls_from_the_keyboard() {
        const root = fresh()
        const rows = []
        const times = []
        for (let i = 0; i < 40; ++i) {
            rows.push({ mine: i % 2 === 0, original: "Sentence number " + i, translation: "第 " + i + " 句" })
            times.push("14:00:" + (10 + i))
        }
        App.translating = true
        App.set_caption_live_rows(times)
        App.set_caption_rows(rows)
        tryVerify(() => find(root, "transcript_list") !== null)
        const list = find(root, "transcript_list")
        const view = list.parent
        tryVerify(() => view.max_scroll > 0)
        verify(list.activeFocusOnTab)
        list.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Home)
        compare(view.scroll_position, 0)
        keyClick(Qt.Key_Down)
        compare(view.scroll_position, 40)
        // Rows are measured as they come into view, so a page is judged by how far it went.
        keyClick(Qt.Key_PageDown)
        const paged = view.scroll_position
        verify(paged > 40 + view.visible_height / 2, "a page down reached " + paged)
        keyClick(Qt.Key_Up)
        verify(view.scroll_position < paged)
        keyClick(Qt.Key_End)
        tryCompare(view, "scroll_position", view.max_scroll)
        // Other keys pass on.
        keyClick(Qt.Key_Escape)
        verify(find(view, "transcript_focus_ring").visible)
    }
}
