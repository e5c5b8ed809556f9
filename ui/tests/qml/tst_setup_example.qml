import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui

// The meeting set-up example: its card on hosts of chosen sizes, its texts and picture by
// variant and language, its body's picture width and scroll bar, its keys, and on the real
// window root: opening with the keyboard on the close button, the backdrop, and the venue page
// closing it.
TestCase {
    id: test
    name: "SetupExample"
    when: windowShown

    Component {
        id: host_component
        Item {
            property alias host: host
            RootState {
                id: state
            }
            MeetingSetupExampleHost {
                id: host
                anchors.fill: parent
                root_state: state
            }
        }
    }

    Component {
        id: root_component
        AppWindowRoot {
            width: 1280
            height: 880
            visible: true
        }
    }

    function reset_app() {
        App.english_ui = false
        Theme.dark_mode = false
        App.windows_platform = true
        App.splash_visible = false
        App.signed_in = true
        App.current_page = WindowPage.Meeting
        TestHooks.clear_calls()
    }

    function hosted(width, height, prepare) {
        reset_app()
        if (prepare)
            prepare()
        const holder = createTemporaryObject(host_component, test.parent,
                                             { width: width, height: height })
        verify(holder)
        holder.host.root_state.meeting_setup_example_open = true
        waitForRendering(holder)
        tryVerify(() => holder.host.example.close_button.focused, 5000)
        return holder.host
    }

    function find(item, name) {
        return TestHooks.find(item, name)
    }

    function text_of(item, name) {
        const found = find(item, name)
        return found ? found.text : "<missing>"
    }

    // ---- Frame ---------------------------------------------------------------------------

    function test_card_geometry_data() {
        return [
            { tag: "large", w: 1200, h: 900, card: [180, 90, 840, 720] },
            { tag: "exactly 888 wide", w: 888, h: 900, card: [24, 90, 840, 720] },
            { tag: "small", w: 600, h: 500, card: [24, 24, 552, 452] },
            { tag: "narrow", w: 700, h: 600, card: [24, 24, 652, 552] },
        ]
    }
    function test_card_geometry(data) {
        const host = hosted(data.w, data.h)
        const card = host.example
        compare([card.x, card.y, card.width, card.height], data.card)
        // The header spans the card less its padding; the close button ends it.
        const header = find(card, "header_row")
        compare(header.width, data.card[2] - 48)
        compare(find(card, "example_title").width, data.card[2] - 48 - 36)
        compare(card.close_button.mapToItem(card, 0, 0).x, data.card[2] - 24 - 36)
        compare([card.close_button.width, card.close_button.height], [36, 36])
        // The glyph sits centred in the close button.
        const icon = find(card.close_button, "icon_cell")
        compare(icon.mapToItem(card.close_button, 0, 0).x, 9)
    }

    // ---- Texts and picture -------------------------------------------------------------

    // On this system both variants name the program's own cables and show a meeting
    // application that lists them, never another system's dialog.
    function test_variants_data() {
        return [
            { tag: "windows zh", windows: true, english: false,
              title: "会议软件音频配置示例", step2: "2. 麦克风选择 VelsorVirtualMic",
              step3: "3. 扬声器选择 VelsorMeetingBus", note: "图中的会议软件选用了 VelsorMeetingBus。",
              instruction: "按左图的两个勾选项配置：麦克风选 VelsorVirtualMic，扬声器选 VelsorMeetingBus。",
              picture: "meeting-setup-linux-zh.svg", close: "关闭配置示例",
              alt: "会议软件音频菜单：麦克风已选 VelsorVirtualMic，扬声器已选 VelsorMeetingBus" },
            { tag: "windows en", windows: true, english: true,
              title: "Meeting app audio setup example",
              step2: "2. Select VelsorVirtualMic as the microphone",
              step3: "3. Select VelsorMeetingBus as the speaker", note: "This example uses VelsorMeetingBus.",
              instruction: "Match the two checked items on the left: select VelsorVirtualMic for the microphone and VelsorMeetingBus for the speaker.",
              picture: "meeting-setup-linux-en.svg", close: "Close setup example",
              alt: "Meeting audio menu: VelsorVirtualMic selected as microphone and VelsorMeetingBus as speaker" },
            { tag: "macos zh", windows: false, english: false,
              title: "会议软件音频配置示例", step2: "2. 麦克风选择 VelsorVirtualMic",
              step3: "3. 扬声器选择 VelsorMeetingBus", note: "不同会议软件的菜单布局可能不同",
              instruction: "按左图的两个勾选项配置：麦克风选 VelsorVirtualMic，扬声器选 VelsorMeetingBus。",
              picture: "meeting-setup-linux-zh.svg", close: "关闭配置示例",
              alt: "会议软件音频菜单：麦克风已选 VelsorVirtualMic，扬声器已选 VelsorMeetingBus" },
            { tag: "macos en", windows: false, english: true,
              title: "Meeting app audio setup example",
              step2: "2. Select VelsorVirtualMic as the microphone",
              step3: "3. Select VelsorMeetingBus as the speaker", note: "Menu layouts vary between meeting apps",
              instruction: "Match the two checked items on the left: select VelsorVirtualMic for the microphone and VelsorMeetingBus for the speaker.",
              picture: "meeting-setup-linux-en.svg", close: "Close setup example",
              alt: "Meeting audio menu: VelsorVirtualMic selected as microphone and VelsorMeetingBus as speaker" },
        ]
    }
    function test_variants(data) {
        const host = hosted(1200, 900, () => {
            App.windows_platform = data.windows
            App.english_ui = data.english
        })
        const card = host.example
        compare(text_of(card, "example_title"), data.title)
        compare(text_of(card, "instruction"), data.instruction)
        compare(text_of(card.steps, "step2_title"), data.step2)
        compare(text_of(card.steps, "step3_title"), data.step3)
        verify(text_of(card.steps, "variant_note").startsWith(data.note))
        compare(card.close_button.accessible_label, data.close)
        const picture = find(card.steps, "screenshot")
        verify(String(picture.source).endsWith(data.picture), String(picture.source))
        compare(picture.Accessible.name, data.alt)
        tryCompare(picture, "status", Image.Ready)
        // The picture keeps its own aspect.
        compare(Math.round(picture.height), Math.round(picture.width * picture.implicitHeight
                                                      / picture.implicitWidth))
    }

    function test_language_switch_keeps_the_scroll_position() {
        const host = hosted(1200, 600)
        const card = host.example
        card.flickable.contentY = 50
        App.english_ui = true
        compare(text_of(card.steps, "step2_title"), "2. Select VelsorVirtualMic as the microphone")
        verify(String(find(card.steps, "screenshot").source).endsWith("meeting-setup-linux-en.svg"))
        compare(card.flickable.contentY, 50)
        verify(card.close_button.focused)
    }

    // ---- Body --------------------------------------------------------------------------

    function test_picture_width_data() {
        return [
            // A 1200 × 900 window: the content fits, the picture is at its cap.
            { tag: "largest, fits", w: 1200, h: 900, ready: true, bar: false, picture: 360 },
            // A card 600 wide: a body 552 wide.
            { tag: "600 card, fits", w: 648, h: 900, ready: true, bar: false, picture: 256 },
            { tag: "600 card, overflows", w: 648, h: 400, ready: true, bar: true, picture: 248.5 },
            { tag: "overflows before ready", w: 648, h: 400, ready: false, bar: false,
              picture: 256 },
        ]
    }
    function test_picture_width(data) {
        const host = hosted(data.w, data.h, () => { App.windows_platform = data.ready })
        const card = host.example
        compare(find(card.steps, "screenshot").width, data.picture)
        const bar = find(card, "overlay_bar")
        compare(bar !== null, data.bar)
        if (bar) {
            const body = find(card, "body")
            compare(bar.mapToItem(body, 0, 0).x, body.width - 15)
            compare(bar.height, body.height)
        }
    }

    // ---- Keys --------------------------------------------------------------------------

    function test_scroll_keys_data() {
        return [
            { tag: "down", key: Qt.Key_Down, start: 0, end: 40 },
            { tag: "up at the top", key: Qt.Key_Up, start: 0, end: 0 },
            { tag: "up", key: Qt.Key_Up, start: 100, end: 60 },
            { tag: "up near the top", key: Qt.Key_Up, start: 10, end: 0 },
            { tag: "page down", key: Qt.Key_PageDown, start: 0, end: "page" },
            { tag: "page up", key: Qt.Key_PageUp, start: 100, end: 0 },
            { tag: "page down at the end", key: Qt.Key_PageDown, start: "end", end: "end" },
            { tag: "down at the end", key: Qt.Key_Down, start: "end", end: "end" },
        ]
    }
    function test_scroll_keys(data) {
        const host = hosted(1000, 420)
        const scroll = host.example.flickable
        const end = scroll.contentHeight - scroll.height
        verify(end > scroll.height, "the body must overflow by more than a page")
        const value = v => v === "end" ? end : v === "page" ? scroll.height : v
        scroll.contentY = value(data.start)
        keyClick(data.key)
        compare(scroll.contentY, value(data.end))
        verify(host.root_state.meeting_setup_example_open)
    }

    function test_scroll_keys_do_nothing_when_the_content_fits() {
        const host = hosted(1200, 900)
        for (const key of [Qt.Key_Down, Qt.Key_PageDown, Qt.Key_Up, Qt.Key_PageUp]) {
            keyClick(key)
            compare(host.example.flickable.contentY, 0)
        }
    }

    function test_keys_data() {
        return [
            { tag: "escape on the close button", focus: "close", key: Qt.Key_Escape, open: false },
            { tag: "escape on the card", focus: "card", key: Qt.Key_Escape, open: false },
            { tag: "space on the close button", focus: "close", key: Qt.Key_Space, open: false },
            { tag: "return on the close button", focus: "close", key: Qt.Key_Return, open: true },
            { tag: "return on the card", focus: "card", key: Qt.Key_Return, open: true },
            { tag: "space on the card", focus: "card", key: Qt.Key_Space, open: true },
        ]
    }
    function test_keys(data) {
        const host = hosted(1200, 900)
        if (data.focus === "card")
            mouseClick(find(host.example.steps, "variant_note"))
        compare(host.example.holds_keyboard(), true)
        verify(host.example.close_button.focused === (data.focus === "close"))
        keyClick(data.key)
        compare(host.root_state.meeting_setup_example_open, data.open)
    }

    function test_tab_always_lands_on_the_close_button_data() {
        return [
            { tag: "tab from the card", modifiers: Qt.NoModifier },
            { tag: "shift tab from the card", modifiers: Qt.ShiftModifier },
        ]
    }
    function test_tab_always_lands_on_the_close_button(data) {
        const host = hosted(1200, 900)
        mouseClick(find(host.example, "instruction"))
        verify(!host.example.close_button.focused)
        keyClick(Qt.Key_Tab, data.modifiers)
        verify(host.example.close_button.focused)
        keyClick(Qt.Key_Tab, data.modifiers)
        verify(host.example.close_button.focused)
    }

    function test_clicks() {
        const host = hosted(1200, 900)
        for (const [scope, name] of [[host.example.steps, "screenshot"],
                                     [host.example.steps, "step1_title"],
                                     [host.example, "instruction"],
                                     [host.example, "example_title"]])
            mouseClick(find(scope, name))
        compare(host.root_state.meeting_setup_example_open, true)
        mouseClick(host, 10, 10)
        compare(host.root_state.meeting_setup_example_open, false)
    }

    function test_close_button_click_closes() {
        const host = hosted(1200, 900)
        mouseClick(host.example.close_button)
        compare(host.root_state.meeting_setup_example_open, false)
    }

    // ---- On the window -----------------------------------------------------------------

    function test_on_the_window() {
        reset_app()
        const root = createTemporaryObject(root_component, test)
        verify(root)
        root.requestActivate()
        tryVerify(() => root.active, 5000)
        root.root_state.meeting_setup_example_open = true
        tryVerify(() => find(root.contentItem, "meeting_setup_example") !== null, 5000)
        const card = find(root.contentItem, "meeting_setup_example")
        compare([card.width, card.height], [840, 720])
        tryVerify(() => card.close_button.focused, 5000)
        keyClick(Qt.Key_Escape)
        tryVerify(() => find(root.contentItem, "meeting_setup_example") === null, 5000)
        // The keyboard lands on a control of the page, not on nothing.
        tryVerify(() => root.activeFocusItem && root.activeFocusItem.activeFocusOnTab
                        && root.inside(root.activeFocusItem, find(root.contentItem, "layer:main_workspace")))

        // The venue page closes it, and coming back does not open it again.
        root.root_state.meeting_setup_example_open = true
        tryVerify(() => find(root.contentItem, "meeting_setup_example") !== null, 5000)
        App.current_page = WindowPage.Venue
        tryVerify(() => find(root.contentItem, "meeting_setup_example") === null, 5000)
        tryCompare(root.root_state, "meeting_setup_example_open", false)
        App.current_page = WindowPage.Meeting
        wait(0)
        compare(root.root_state.meeting_setup_example_open, false)
    }
}
