import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui
import "placement.js" as Placement

// The translated-voice monitor dialog over the real window root (its place above the control
// bar's button, its switch and slider, the notes of the moment, how it closes), the switch on
// its own, and the confirmation before a postpaid voice is locked.
TestCase {
    id: test
    name: "Monitor"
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
        id: switch_component
        ToggleSwitch {}
    }

    Item {
        id: stage
        width: 200
        height: 100
    }

    function reset_app() {
        App.current_page = 0
        App.english_ui = false
        Theme.dark_mode = false
        App.signed_in = true
        App.translating = false
        App.windows_platform = true
        App.output_available = true
        App.monitor_enabled = true
        App.monitor_volume = 15
        App.monitor_notice = ""
        App.voice_confirm_visible = false
        App.voice_options_busy = false
        App.voice_confirm_text = ""
        App.set_caption_rows([])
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
        TestHooks.clear_calls()
        return root
    }

    function find(item, name) {
        return TestHooks.find(item, name)
    }

    function calls() {
        return Array.from(TestHooks.calls())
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

    function open_dialog(root) {
        root.root_state.monitor_dialog_open = true
        tryVerify(() => find(root, "layer:monitor_dialog").item !== null)
        settle()
        return find(root, "layer:monitor_dialog").item
    }

    // ---- The switch ----------------------------------------------------------------------

    function test_switch_toggles_then_reports_data() {
        return [
            { tag: "Space", how: "space" },
            { tag: "Return", how: "return" },
            { tag: "assistive action", how: "action" }
        ]
    }

    function test_switch_toggles_then_reports(data) {
        reset_app()
        const toggle = createTemporaryObject(switch_component, stage, { x: 20, y: 20 })
        const seen = []
        toggle.toggled.connect(value => seen.push([value, toggle.checked]))
        // A click is the dialog's test: it runs on the window.
        if (data.how === "action") {
            toggle.toggle()
        } else {
            toggle.take_focus()
            keyClick(data.how === "space" ? Qt.Key_Space : Qt.Key_Return)
        }
        compare(seen, [[true, true]])
        tryCompare(find(toggle, "knob"), "x", 17)
        // Setting it from outside reports nothing.
        toggle.checked = false
        compare(seen.length, 1)
        tryCompare(find(toggle, "knob"), "x", 3)
    }

    // ---- The dialog --------------------------------------------------------------------

    function test_dialog_above_its_button() {
        const root = fresh()
        const pill = find(root, "monitor_toggle")
        const a = root.root_state.monitor_button_rect
        verify(a.width > 0)
        const dialog = open_dialog(root)
        const card = find(dialog, "monitor_card")
        compare(card.width, 320)
        compare(card.x, Math.max(Math.min(1280 - 320 - 16, a.x + a.width - 320), 16))
        compare(card.y + card.height, a.y - 12)
        compare(find(dialog, "volume_text").text, "15%")
        compare(find(dialog, "title").text, "译声耳返")
        verify(!find(dialog, "speakers_unavailable").visible)
        verify(!find(dialog, "monitor_notice").visible)
        // The switch, the card's first control, holds the keyboard.
        verify(root.inside(root.activeFocusItem, find(dialog, "monitor_switch")))
        compare(root.activeFocusItem.Accessible.name, "译声耳返")
    }

    function test_notes_of_the_moment_data() {
        return [
            { tag: "speakers gone, en", lang: "en", output: false, notice: "",
              speakers: "Speakers are unavailable. Monitoring resumes when they reconnect." },
            { tag: "save refused, zh", lang: "", output: true, notice: "无法保存耳返设置，已恢复原设置。" },
            { tag: "both, zh", lang: "", output: false, notice: "无法保存耳返设置，已恢复原设置。",
              speakers: "扬声器尚未就绪，连接后会自动恢复耳返。" }
        ]
    }

    function test_notes_of_the_moment(data) {
        const root = fresh()
        verify(TestHooks.select_language(data.lang))
        const dialog = open_dialog(root)
        const panel = find(dialog, "monitor_panel")
        const plain = panel.height
        App.output_available = data.output
        App.monitor_notice = data.notice
        const speakers = find(dialog, "speakers_unavailable")
        compare(speakers.visible, !data.output)
        if (data.speakers)
            compare(speakers.text, data.speakers)
        compare(find(dialog, "monitor_notice").visible, data.notice !== "")
        tryVerify(() => panel.height > plain, 5000, "the card grows for its notes")
        // The card grows upwards: its bottom stays above the button.
        const card = find(dialog, "monitor_card")
        tryCompare(card, "y", root.root_state.monitor_button_rect.y - 12 - card.height)
    }

    function test_switch_and_slider_reach_the_application() {
        const root = fresh()
        const dialog = open_dialog(root)
        const toggle = find(dialog, "monitor_switch")
        mouseClick(Placement.placed(test, toggle))
        compare(calls(), ["monitor_enabled_changed:false"])
        // No application took it: the switch follows the window, which stayed on.
        compare(toggle.checked, true)
        App.monitor_enabled = false
        compare(toggle.checked, false)
        const slider = find(dialog, "volume_slider")
        compare(slider.enabled, false)
        App.monitor_enabled = true
        TestHooks.clear_calls()
        // Dragging previews each step; letting go commits the last one.
        mousePress(Placement.placed(test, slider), slider.leftPadding + 1, slider.height / 2)
        mouseMove(slider, slider.leftPadding + slider.availableWidth / 2, slider.height / 2)
        mouseRelease(slider, slider.leftPadding + slider.availableWidth / 2, slider.height / 2)
        const seen = calls()
        verify(seen.length >= 2, seen)
        verify(seen.slice(0, -1).every(call => call.startsWith("monitor_volume_dragged:")), seen)
        compare(seen[seen.length - 1], "monitor_volume_changed:50")
        // The window's value wins: the slider goes back to it.
        compare(slider.value, 15)
    }

    // Every way out closes the card and saves the volume the window holds (a volume that
    // previews moved, here set by hand, is saved too); leaving for the venue page only hides
    // the card, which comes back with the page.
    function test_dialog_closes_data() {
        return [
            { tag: "click outside", how: "outside", calls: ["monitor_volume_changed:15"] },
            { tag: "click on its button", how: "button", calls: ["monitor_volume_changed:15"] },
            { tag: "Escape on the switch", how: "escape", calls: ["monitor_volume_changed:15"] },
            { tag: "Escape on the slider after a preview", how: "slider", volume: 42,
              calls: ["monitor_volume_changed:42"] },
            { tag: "venue page hides it", how: "venue", calls: [], stays_open: true }
        ]
    }

    function test_dialog_closes(data) {
        const root = fresh()
        const dialog = open_dialog(root)
        if (data.volume !== undefined)
            App.monitor_volume = data.volume
        if (data.how === "outside") {
            mouseClick(root.contentItem, 200, 200)
        } else if (data.how === "button") {
            const a = root.root_state.monitor_button_rect
            mouseClick(root.contentItem, a.x + a.width / 2, a.y + a.height / 2)
        } else if (data.how === "venue") {
            App.current_page = WindowPage.Venue
            tryVerify(() => find(root, "layer:monitor_dialog").item === null)
        } else {
            find(dialog, data.how === "slider" ? "volume_slider" : "monitor_switch").forceActiveFocus()
            keyClick(Qt.Key_Escape)
        }
        compare(root.root_state.monitor_dialog_open, data.stays_open === true)
        settle()
        compare(calls().filter(call => call.startsWith("monitor_")), data.calls)
        App.current_page = WindowPage.Meeting
        // A click on the card itself does nothing.
        const again = open_dialog(root)
        mouseClick(Placement.placed(test, find(again, "title")))
        compare(root.root_state.monitor_dialog_open, true)
    }

    // The card reports the window centres of its switch and slider when it opens and again
    // when they move; the window keeps them after the card is gone. Where they are is read as
    // the reports are awaited: a narrower window lays the control bar out again on the next
    // frame, and a notice that goes on in further lines moves the monitor button, and the card
    // above it, once its lines are known.
    function test_controls_report_their_centres() {
        const root = fresh()
        const s = root.root_state
        const centre = item => item.mapToItem(null, item.width / 2, item.height / 2)
        // `moved(slot)`: what the change awaited does to a centre, once it has come.
        const expect_reports = (dialog, moved) => {
            const reported = slot => {
                const at = centre(find(dialog, slot === 0 ? "monitor_switch" : "volume_slider"))
                return s.monitor_control_x[slot] === at.x && s.monitor_control_y[slot] === at.y
                        && (!moved || moved(slot))
            }
            tryVerify(() => reported(0), 5000,
                      "switch " + JSON.stringify([s.monitor_control_x, s.monitor_control_y]))
            tryVerify(() => reported(1), 5000,
                      "slider " + JSON.stringify([s.monitor_control_x, s.monitor_control_y]))
        }
        compare([s.monitor_control_x, s.monitor_control_y], [[0, 0], [0, 0]])
        let dialog = open_dialog(root)
        expect_reports(dialog)
        const first = s.monitor_control_x.slice()
        // A narrower window narrows the card: both centres move.
        root.width = 340
        tryVerify(() => find(dialog, "monitor_card").width === 308)
        expect_reports(dialog, slot => s.monitor_control_x[slot] !== first[slot])
        // A notice longer than the line grows the bar by lines there: the button and the card
        // go up, and the centres with them.
        const low = s.monitor_control_y.slice()
        App.status_notice = "会议扬声器的虚拟线缆已不在音频服务器上，会议听不到翻译。点击安装重新创建虚拟线缆。"
        try {
            expect_reports(dialog, slot => s.monitor_control_y[slot] < low[slot])
        } finally {
            App.status_notice = ""
        }
        s.monitor_dialog_open = false
        const kept = [s.monitor_control_x.slice(), s.monitor_control_y.slice()]
        settle()
        compare([s.monitor_control_x, s.monitor_control_y], kept)
    }

    // ---- The voice lock confirmation -----------------------------------------------------

    function open_confirmation(root) {
        App.voice_confirm_text = "使用音色 Velsor01"
        App.voice_options_busy = true
        App.voice_confirm_visible = true
        tryVerify(() => find(root, "layer:voice_lock_confirm_dialog").item !== null)
        settle()
        return find(root, "layer:voice_lock_confirm_dialog").item
    }

    function test_voice_lock_texts_data() {
        return [
            { tag: "zh", lang: "", cancel: "取消", confirm: "确认并使用",
              explanation: "首次正式合成将固定这个后付费音色并收取槽位费用。确认后，开始翻译会使用该音色。" },
            { tag: "en", lang: "en", cancel: "Cancel", confirm: "Confirm and use",
              explanation: "The first formal synthesis locks this postpaid voice and incurs a slot fee. After confirmation, starting translation will use this voice." }
        ]
    }

    function test_voice_lock_texts(data) {
        const root = fresh()
        verify(TestHooks.select_language(data.lang))
        const dialog = open_confirmation(root)
        compare(find(dialog, "heading").text, "使用音色 Velsor01")
        compare(find(dialog, "explanation").text, data.explanation)
        compare(dialog.cancel_button.text, data.cancel)
        compare(dialog.confirm_button.text, data.confirm)
        const card = find(dialog, "confirm_card")
        compare([card.width, card.x], [520, 380])
        compare(card.y, (880 - card.height) / 2)
    }

    function test_voice_lock_actions_data() {
        return [
            { tag: "Confirm click", act: "confirm", calls: ["voice_choice_confirmed"], visible: true },
            { tag: "Confirm while translating", act: "confirm", translating: true, calls: [], visible: true },
            { tag: "Cancel click", act: "cancel", calls: [], visible: false },
            { tag: "Escape", act: "escape", calls: [], visible: false },
            { tag: "click outside", act: "outside", calls: [], visible: true },
            { tag: "Tab to Confirm, Return", act: "tab_return", calls: ["voice_choice_confirmed"], visible: true },
            { tag: "Tab twice to Cancel, Space", act: "tab_tab_space", calls: [], visible: false },
            // Cancel holds the keyboard as the dialog opens.
            { tag: "Return at once", act: "return", calls: [], visible: false },
            { tag: "Space at once", act: "space", calls: [], visible: false }
        ]
    }

    function test_voice_lock_actions(data) {
        const root = fresh()
        const dialog = open_confirmation(root)
        App.translating = data.translating === true
        switch (data.act) {
        case "confirm": mouseClick(Placement.placed(test, dialog.confirm_button)); break
        case "cancel": mouseClick(Placement.placed(test, dialog.cancel_button)); break
        case "escape": keyClick(Qt.Key_Escape); break
        case "outside": mouseClick(root.contentItem, 20, 20); break
        case "return":
        case "space":
            tryVerify(() => dialog.cancel_button.focused)
            keyClick(data.act === "return" ? Qt.Key_Return : Qt.Key_Space)
            break
        case "tab_return":
            dialog.cancel_button.take_focus()
            keyClick(Qt.Key_Tab)
            verify(dialog.confirm_button.focused)
            keyClick(Qt.Key_Return)
            break
        case "tab_tab_space":
            dialog.cancel_button.take_focus()
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Tab)
            verify(dialog.cancel_button.focused)
            keyClick(Qt.Key_Space)
            break
        }
        compare(calls(), data.calls)
        compare(App.voice_confirm_visible, data.visible)
    }
}
