import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui

// The welcome showcase at the window's sizes: its breakpoints, the demo's six steps and its
// pause, the tabs, the pause button and the language switch by pointer and keys, the step
// timer, the restoring note; and its text and icon pieces.
TestCase {
    id: test
    name: "Showcase"
    when: windowShown

    Component {
        id: showcase_component
        Window {
            property alias page: page
            visible: true
            WelcomeShowcase {
                id: page
                anchors.fill: parent
                english: Lang.english
            }
        }
    }

    Component {
        id: plain_window
        Window {
            width: 200
            height: 100
        }
    }

    Component {
        id: text_component
        BrandText {}
    }

    Component {
        id: icon_component
        LineIcon {}
    }

    SignalSpy {
        id: language_spy
        signalName: "language_switch_pressed"
    }

    // The showcase filling a window of the given size, its demo state set while the clock
    // stands (so that nothing animates towards it).
    function fresh(w, h, props) {
        App.english_ui = false
        App.restoring_session = false
        AnimationClock.frozen = true
        const window = createTemporaryObject(showcase_component, test,
                                             { width: w || 1280, height: h || 880 })
        verify(window)
        const page = window.page
        for (const name in props || {})
            page[name] = props[name]
        AnimationClock.frozen = false
        window.requestActivate()
        tryVerify(() => window.active, 5000)
        waitForRendering(page, 5000)
        // The demo column is made asynchronously, as the window's first frame leaves it for later,
        // and placed at the frame after.
        tryVerify(() => page.parts_made && TestHooks.laid_out(page), 5000)
        return page
    }

    function find(item, name) {
        return TestHooks.find(item, name)
    }

    // ---- Breakpoints -----------------------------------------------------------------------

    function test_breakpoints_data() {
        return [
            { tag: "1023 x 900", w: 1023, h: 900, header: 92, padding: 32, gap: 32, tab_zh: 64,
              tab_en: 65, hub: 48, headline: 32, badge: false, bullets: 12, logo: 32 },
            { tag: "1024 x 900", w: 1024, h: 900, header: 108, padding: 48, gap: 64, tab_zh: 80,
              tab_en: 83, hub: 64, headline: 0.037 * 1024, badge: true, bullets: 24, logo: 48 },
            { tag: "1024 x 899", w: 1024, h: 899, header: 76, padding: 48, gap: 64, tab_zh: 80,
              tab_en: 83, hub: 64, headline: 0.037 * 1024, badge: true, bullets: 24, logo: 48 },
            { tag: "1440 x 1000", w: 1440, h: 1000, header: 108, padding: 64, gap: 64,
              tab_zh: 80, tab_en: 83, hub: 64, headline: 48, badge: true, bullets: 24, logo: 48 },
            { tag: "1280 x 760", w: 1280, h: 760, header: 76, padding: 48, gap: 64, tab_zh: 80,
              tab_en: 83, hub: 64, headline: 38, badge: true, bullets: 24, logo: 48 },
        ]
    }

    function test_breakpoints(data) {
        const page = fresh(data.w, data.h)
        compare(page.header_height, data.header)
        compare(page.side_padding, data.padding)
        compare(page.column_gap, data.gap)
        compare(page.headline_size, data.headline)
        compare(find(page, "logo").x, data.logo)
        const tab = find(page, "meetings_tab")
        compare(tab.width, data.tab_zh)
        App.english_ui = true
        compare(tab.width, data.tab_en)
        compare(find(page, "language_switch").width, 108)
        compare(find(page, "in_person_tab").x - tab.x, data.tab_en + 8)
        compare(find(page, "hub").width, data.hub)
        compare(find(page, "demo_badge") !== null, data.badge)
        compare(find(page, "feature_bullets").spacing, data.bullets)
        const wide = data.w >= 1024
        const content = Math.min(data.w, 1440) - 2 * data.padding - data.gap
        const split = wide ? content * 1.35 / 2.35 : content / 2
        compare(find(page, "demo_column").x, (data.w - Math.min(data.w, 1440)) / 2 + data.padding)
        compare(find(page, "demo_column").width, data.w >= 1440 ? split - 32 : split)
        compare(find(page, "sign_in_column").width, content - split)
        // The column never grows; it shrinks to fit below the header and stays centred there.
        const column = find(page, "demo_column")
        const available = data.h - data.header - 32
        compare(page.demo_scale, Math.min(available / column.natural_height, 1))
        compare(column.y, data.header + 8 + (available - column.natural_height * page.demo_scale) / 2)
    }

    function test_wide_pages_keep_their_content_centred() {
        const page = fresh(2000, 1000)
        compare(find(page, "header").width, 1600)
        compare(find(page, "header").x, 200)
        compare(find(page, "demo_column").x, 280 + 64)
        verify(fresh(1280, 600).demo_scale < 1)
    }

    // ---- The demo --------------------------------------------------------------------------

    function test_demo_steps_data() {
        const zh = { receiving: "正在接收语音…", translating: "正在翻译…", delivered: "已传达",
                     ready: "译文已就绪" }
        return [
            { tag: "step 0", step: 0, playing: true, yours: true, partners: false,
              status: [zh.receiving, zh.ready], second: [zh.receiving, "好的，我们从哪里开始？"],
              busy: [true, false], lit: 0 },
            { tag: "step 1", step: 1, playing: true, yours: true, partners: false,
              status: [zh.translating, zh.ready], second: [zh.translating, "好的，我们从哪里开始？"],
              busy: [true, false], lit: 1 },
            { tag: "step 2", step: 2, playing: true, yours: true, partners: false,
              status: [zh.delivered, zh.ready],
              second: ["Let’s talk about the new project.", "好的，我们从哪里开始？"],
              busy: [false, false], lit: 2 },
            { tag: "step 3", step: 3, playing: true, yours: false, partners: true,
              status: [zh.ready, zh.receiving], second: ["Let’s talk about the new project.", zh.receiving],
              busy: [false, true], lit: 0 },
            { tag: "step 4", step: 4, playing: true, yours: false, partners: true,
              status: [zh.ready, zh.translating],
              second: ["Let’s talk about the new project.", zh.translating], busy: [false, true], lit: 1 },
            { tag: "step 5", step: 5, playing: true, yours: false, partners: true,
              status: [zh.ready, zh.delivered],
              second: ["Let’s talk about the new project.", "好的，我们从哪里开始？"],
              busy: [false, false], lit: 2 },
            { tag: "paused at 4", step: 4, playing: false, yours: true, partners: true,
              status: [zh.ready, zh.ready],
              second: ["Let’s talk about the new project.", "好的，我们从哪里开始？"],
              busy: [false, false], lit: -1 },
        ]
    }

    function test_demo_steps(data) {
        const page = fresh(1280, 880, { demo_step: data.step, demo_playing: data.playing })
        AnimationClock.frozen = true
        compare(find(page, "your_panel").active, data.yours)
        compare(find(page, "partner_panel").active, data.partners)
        const messages = [find(page, "your_message"), find(page, "partner_message")]
        for (let i = 0; i < 2; ++i) {
            compare(find(messages[i], "status").text, data.status[i])
            const second = find(messages[i], "second_line")
            compare(second.text, data.second[i])
            compare(second.color, Qt.color(data.busy[i] ? "#536174" : "#234e9e"))
        }
        for (let row = 0; row < 3; ++row) {
            const name = find(find(page, "step_row" + row), "name")
            compare(name.strong, row === data.lit, "row " + row)
            compare(name.color, Qt.color(row === data.lit ? "#234e9e" : "#536174"))
            compare(find(find(page, "step_row" + row), "number").font_weight, 400)
        }
        // The bars: full on step 0, a pattern per step while speaking, 30 % and faded when
        // silent.
        const panel = find(page, "partner_panel")
        const bar = find(panel, "bar6")
        const factor = !data.partners ? 0.3 : data.step === 0 ? 1
                                      : ((3 * data.step + 7 * 6) % 11) * 0.0625 + 0.35
        compare(bar.height, 40 * factor)
        compare(bar.opacity, data.partners ? 1 : 0.35)
    }

    // A new step's bars ease to their heights from where they stand: nothing jumps when the step
    // changes, also when it changes again while the bars are moving.
    function test_bars_ease_from_where_they_stand() {
        const page = fresh(1280, 880, { demo_step: 4, demo_playing: false })
        const bar = find(find(page, "partner_panel"), "bar6")
        const high = 40 * (10 * 0.0625 + 0.35)
        const low = 40 * (2 * 0.0625 + 0.35)
        compare(bar.height, high)
        page.demo_step = 5
        compare(bar.height, high)
        tryCompare(bar, "height", low, 5000)
        page.demo_step = 4
        // Caught at its first move, mid-way as a rule (at its end only when the window stalls).
        tryVerify(() => bar.height > low + 0.5, 5000)
        const moving = bar.height
        page.demo_step = 5
        fuzzyCompare(bar.height, moving, 0.001)
        tryCompare(bar, "height", low, 5000)
        compare(find(find(page, "partner_panel"), "bar0").height, 8 * (((3 * 5) % 11) * 0.0625 + 0.35))
    }

    function test_scenarios_and_languages() {
        const page = fresh(1280, 880, { in_person_mode: true, demo_step: 2 })
        compare(find(find(page, "your_message"), "sentence").text, "很高兴见到你，欢迎来到上海。")
        compare(find(find(page, "partner_message"), "sentence").text, "Thank you. It’s wonderful to be here.")
        compare(find(find(page, "your_message"), "second_line").text, "Nice to meet you. Welcome to Shanghai.")
        App.english_ui = true
        compare(find(find(page, "your_message"), "speaker_line").text, "You · 中文")
        compare(find(find(page, "partner_message"), "status").text, "Translation ready")
        compare(find(find(page, "step_row1"), "name").text, "Translate")
        compare(find(page, "language_switch").label, "简体中文")
        compare(page.demo_step, 2)
    }

    // Every text of the showcase follows its own language input, whatever the window's is.
    function test_texts_follow_the_showcase_language() {
        const page = fresh(1280, 880, { in_person_mode: true, demo_step: 2 })
        page.english = true
        compare(App.english_ui, false)
        compare(find(find(page, "your_message"), "speaker_line").text, "You · 中文")
        compare(find(find(page, "step_row1"), "name").text, "Translate")
        compare(find(page, "language_switch").label, "简体中文")
        compare(find(page, "in_person_tab").label, "In person")
        page.english = false
        compare(find(find(page, "step_row1"), "name").text, "实时翻译")
        compare(find(page, "language_switch").label, "English")
    }

    // A long sentence wraps, pushes its second line down and grows the card.
    function test_messages_grow_with_their_text() {
        const page = fresh(1023, 900)
        const message = find(page, "your_message")
        const card = find(page, "demo_card")
        const before = [message.height, card.height, find(page, "partner_message").y]
        message.sentence = "我们来讨论一下新项目。".repeat(8)
        verify(message.height > before[0])
        compare(card.height - before[1], message.height - before[0])
        compare(find(page, "partner_message").y - before[2], message.height - before[0])
        message.translation = ""
        compare(find(message, "second_line").height, 24)
    }

    // ---- Buttons and the timer -------------------------------------------------------------

    function test_buttons_data() {
        const rows = []
        for (const how of ["click", "space", "return"]) {
            rows.push({ tag: "meetings by " + how, name: "meetings_tab", how: how, from: [true, 4, false],
                        to: [false, 0, false] })
            rows.push({ tag: "in person by " + how, name: "in_person_tab", how: how, from: [false, 4, false],
                        to: [true, 0, false] })
            rows.push({ tag: "in person again by " + how, name: "in_person_tab", how: how,
                        from: [true, 3, true], to: [true, 0, true] })
            rows.push({ tag: "pause by " + how, name: "pause_button", how: how, from: [false, 4, true],
                        to: [false, 4, false] })
            rows.push({ tag: "resume by " + how, name: "pause_button", how: how, from: [false, 4, false],
                        to: [false, 4, true] })
        }
        return rows
    }

    function test_buttons(data) {
        const page = fresh(1280, 880, { in_person_mode: data.from[0], demo_step: data.from[1],
                                        demo_playing: data.from[2] })
        const button = find(page, data.name)
        if (data.how === "click") {
            mouseClick(button)
        } else {
            find(button, "keys").forceActiveFocus()
            keyClick(data.how === "space" ? Qt.Key_Space : Qt.Key_Return)
        }
        compare([page.in_person_mode, page.demo_step, page.demo_playing], data.to)
        // The clicked or pressed button holds the focus and shows its ring.
        verify(button.focused)
        verify(find(button, "focus_ring") !== null)
        // The selected tab keeps its colour; another button is tinted while the pointer is on it.
        compare(find(button, "face").color, Qt.color(button.selected ? "#edf3ff"
                                                     : data.how === "click" ? "#e7eef9"
                                                                            : "transparent"))
        keyClick(Qt.Key_A)
        keyClick(Qt.Key_Escape)
        compare([page.in_person_mode, page.demo_step, page.demo_playing], data.to)
    }

    function test_pause_button_look() {
        const page = fresh()
        const button = find(page, "pause_button")
        const icon = find(button, "icon")
        compare(icon.icon, "pause")
        compare(find(button, "label_slot").active, false)
        compare(find(button, "keys").Accessible.name, "暂停演示")
        mouseClick(button)
        compare(find(button, "icon"), icon)
        compare(icon.icon, "play")
        compare(find(button, "keys").Accessible.name, "继续演示")
        // The icon alone sits centred in the 36 px row.
        compare(find(button, "icon_slot").mapToItem(button, 0, 0).x, 8)
        compare(icon.mapToItem(button, 0, 0).y, 12)
    }

    function test_language_switch() {
        const page = fresh()
        language_spy.target = page
        language_spy.clear()
        const button = find(page, "language_switch")
        compare(button.label, "English")
        compare(button.width, 103)
        compare(find(button, "icon").icon, "globe")
        const interval = Qt.styleHints.mouseDoubleClickInterval
        const room = 300
        TestHooks.set_double_click_interval(room)
        try {
            mouseClick(button)
            // A second press a moment later is meant: it switches back.
            wait(room + 200)
            find(button, "keys").forceActiveFocus()
            keyClick(Qt.Key_Space)
            compare(language_spy.count, 2)
        } finally {
            TestHooks.set_double_click_interval(interval)
        }
    }

    // The switch pressed twice quickly, by one unsure the first press took, switches once: the
    // second press would put back the language the person just left.
    function test_language_switch_pressed_twice_quickly_data() {
        return [
            { tag: "click", press: "click" },
            { tag: "space", press: "space" },
            { tag: "return", press: "return" },
        ]
    }
    function test_language_switch_pressed_twice_quickly(data) {
        const interval = Qt.styleHints.mouseDoubleClickInterval
        // Room for a busy machine's steps between the two presses.
        TestHooks.set_double_click_interval(Math.max(interval, 2000))
        try {
            const page = fresh()
            language_spy.target = page
            language_spy.clear()
            const button = find(page, "language_switch")
            find(button, "keys").forceActiveFocus()
            for (let i = 0; i < 2; ++i) {
                if (data.press === "click")
                    mouseClick(button)
                else
                    keyClick(data.press === "space" ? Qt.Key_Space : Qt.Key_Return)
            }
            compare(language_spy.count, 1)
        } finally {
            TestHooks.set_double_click_interval(interval)
        }
    }

    function test_timer() {
        const page = fresh()
        const timer = Array.from(page.data).find(c => c.objectName === "demo_timer")
        verify(timer)
        compare(timer.interval, 1800)
        compare(timer.repeat, true)
        verify(timer.running)
        for (const expected of [1, 2, 3, 4, 5, 0])
            timer.triggered(), compare(page.demo_step, expected)
        page.demo_step = 4
        page.toggle_demo()
        verify(!timer.running)
        page.choose_meetings()
        compare(page.demo_step, 0)
        verify(!timer.running)
        page.toggle_demo()
        verify(timer.running)
        // A frozen clock holds the demo for pictures.
        AnimationClock.frozen = true
        verify(!timer.running)
        AnimationClock.frozen = false
        // The real timer ticks.
        tryCompare(page, "demo_step", 1, 5000)
    }

    function test_demo_rests_after_a_run_and_while_unwatched() {
        const page = fresh()
        const timer = Array.from(page.data).find(c => c.objectName === "demo_timer")
        for (let i = 0; i < 11; ++i)
            timer.triggered()
        verify(page.demo_playing)
        timer.triggered()
        // Twelve steps make a run; then the demo rests paused where its run ended.
        compare(page.demo_step, 0)
        verify(!page.demo_playing)
        verify(!timer.running)
        page.toggle_demo()
        verify(timer.running)
        for (let i = 0; i < 11; ++i)
            timer.triggered()
        verify(page.demo_playing)  // a new run counts from its own start
        // Another window takes the keyboard: the demo holds, and goes on once it is back.
        const other = createTemporaryObject(plain_window, test)
        // A window of its own, not one that belongs to the test's (which would share its focus).
        other.transientParent = null
        other.visible = true
        other.requestActivate()
        tryVerify(() => other.active, 5000)
        verify(!timer.running)
        verify(page.demo_playing)
        page.Window.window.requestActivate()
        tryVerify(() => timer.running, 5000)
    }

    function test_restoring_note() {
        const page = fresh(1280, 880)
        compare(find(page, "restoring_note"), null)
        App.restoring_session = true
        const note = find(page, "restoring_note")
        verify(note)
        compare(note.text, "正在恢复登录状态…")
        const column = find(page, "sign_in_column")
        compare(note.parent.x, 48 + 1)
        compare(note.parent.width, column.width - 48 - 1)
        compare(note.parent.y, (column.height - note.height) / 2)
        App.english_ui = true
        compare(note.text, "Restoring your session…")
        App.restoring_session = false
        compare(find(page, "restoring_note"), null)
    }

    // ---- Brand text and line icon ----------------------------------------------------------

    function test_brand_text_lines_data() {
        return [
            { tag: "16 px default", props: {}, line: 25.6 },
            { tag: "14 px", props: { font_size: 14 }, line: 22.4 },
            { tag: "12 px", props: { font_size: 12 }, line: 19.2 },
            { tag: "explicit 13 on 11 px", props: { font_size: 11, line_height: 13 }, line: 13 },
            { tag: "strong", props: { font_size: 14, strong: true }, line: 22.4 },
            { tag: "monospace", props: { font_size: 12, monospace: true }, line: 19.2 },
        ]
    }

    function test_brand_text_lines(data) {
        const one = createTemporaryObject(text_component, test,
                                          Object.assign({ text: "Mg", width: 200 }, data.props))
        const three = createTemporaryObject(text_component, test, Object.assign(
            { text: "a\nb\nc", width: 200 }, data.props))
        const empty = createTemporaryObject(text_component, test, Object.assign({ width: 200 }, data.props))
        // Each added line adds exactly one line height; an empty text is still one natural line.
        compare(three.height - one.height, 2 * data.line)
        verify(empty.height > 0)
        compare(one.font_weight, data.props.strong ? 500 : 400)
    }

    function test_line_icon_names_data() {
        const arrow = "M 4 12 L 20 12 M 14 6 L 20 12 L 14 18"
        return [
            { tag: "pause", icon: "pause", path: "M 8 5 L 8 19 M 16 5 L 16 19" },
            { tag: "play", icon: "play", path: "M 8 5 L 19 12 L 8 19 Z" },
            { tag: "empty", icon: "", path: arrow },
            { tag: "arrow", icon: "arrow", path: arrow },
            { tag: "other case", icon: "Globe", path: arrow },
            { tag: "trailing blank", icon: "globe ", path: arrow },
        ]
    }

    function test_line_icon_names(data) {
        const icon = createTemporaryObject(icon_component, test, { icon: data.icon })
        compare(icon.path, data.path)
        compare(icon.width, 20)
        compare(icon.stroke_width, 1.5)
        compare(icon.color, Qt.color("#536174"))
        icon.width = 16
        icon.height = 16
        compare(icon.scale_factor, (16 - 1.5) / 24)
    }
}
