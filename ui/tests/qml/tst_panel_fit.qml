import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui

// The whole window around the live panel in each state its pictures show, in both languages,
// at the default 1280 px width and at the smallest window (980 x 760): no text is cut short
// with an ellipsis, and no text is drawn past the window's edge or past the edge of the area
// that clips it.
TestCase {
    id: test
    name: "PanelFit"
    when: windowShown

    Component {
        id: root_component
        AppWindowRoot {
            visible: true
        }
    }

    readonly property var sizes: [
        { name: "1280", width: 1280, height: 880 },
        { name: "980", width: 980, height: 760 },
    ]

    // The window's state in each pictured state of the panel, as the pictures set it.
    readonly property var common: ({
        signed_in: true, account_title: "Alice", speak_available: true, listen_available: true,
        listen_route_ready: true, output_available: true, output_index: 1,
    })
    function venue_rows(count) {
        const speakers = ["Hall Left", "Hall Right", "Booth A", "Booth B"]
        const rows = []
        for (let i = 0; i < count; ++i)
            rows.push({ speaker_options: speakers, speaker_index: i % 4, language_index: i % 6 })
        return rows
    }
    readonly property var states: [
        { name: "signed out", set: { signed_in: false } },
        { name: "own keys, no key", set: Object.assign({}, common, { managed_mode: false }) },
        { name: "own keys, key set", set: Object.assign({}, common, { managed_mode: false,
                                                                      personal_key_ready: true }),
          keys: [true, false, false, true] },
        { name: "by usage", set: Object.assign({}, common, {
              managed_mode: true, balance_text: "¥128.50", model_price_text: "¥0.12",
              speak_minutes_estimate: "1070" }) },
        { name: "balance low", set: Object.assign({}, common, {
              managed_mode: true, balance_text: "¥0.80", model_price_text: "¥0.12",
              speak_minutes_estimate: "6", balance_insufficient: true }) },
        { name: "virtual devices missing", set: Object.assign({}, common, {
              managed_mode: true, virtual_devices_missing: true }) },
        { name: "translating", set: Object.assign({}, common, {
              managed_mode: true, translating: true, session_started: true,
              session_state: SessionState.Started, session_status_text: "翻译中" }) },
        { name: "venue, 3 outputs", venue: 2 },
        { name: "venue, 32 outputs", venue: 31 },
    ]

    function reset_app() {
        TestHooks.select_language("")
        App.english_ui = false
        Theme.dark_mode = false
        App.windows_platform = true
        // The face start-up chooses on this machine (its sans-serif match lacks Chinese).
        App.ui_font_family = "Noto Sans CJK SC"
        App.splash_visible = false
        App.current_page = 0
        App.signed_in = false
        App.account_title = ""
        App.managed_mode = true
        App.set_service_options([false, false, false, false])
        App.personal_key_ready = false
        App.speak_available = false
        App.listen_available = false
        App.listen_route_ready = false
        App.output_available = false
        App.set_output_options(["Speakers", "USB Headset"])
        App.output_index = 0
        App.balance_text = "余额待查询"
        App.model_price_text = ""
        App.speak_minutes_estimate = ""
        App.balance_insufficient = false
        App.virtual_devices_missing = false
        App.translating = false
        App.session_started = false
        App.session_state = SessionState.Idle
        App.session_status_text = ""
        App.venue_multi_output = false
        App.set_venue_service_rows([])
        App.set_venue_languages([])
    }

    function apply(state) {
        for (const name in state.set || {})
            App[name] = state.set[name]
        if (state.keys)
            App.set_service_options(state.keys)
        if (state.venue) {
            App.current_page = 2
            App.signed_in = true
            App.account_title = "Alice"
            App.venue_capture_label = "Stage-Mixer"
            App.venue_speaker_label = "Hall-Speakers"
            App.venue_service_ready = true
            App.venue_capture_found = true
            App.venue_outputs_valid = true
            App.set_venue_capture_devices(["Stage-Mixer"])
            App.venue_capture_index = 0
            App.set_venue_speaker_devices(["Hall-Speakers"])
            App.venue_speaker_index = 0
            App.set_venue_voices(["中文", "English"])
            App.venue_voice_index = 0
            App.set_venue_targets(["Alloy"])
            App.venue_target_index = 0
            App.set_venue_languages(["English", "日本語", "한국어", "Français", "Deutsch", "Español"])
            App.venue_multi_output = true
            App.set_venue_service_rows(venue_rows(state.venue))
        }
    }

    // Every shown text under `item` (drawn: visible and not fully transparent).
    function shown_texts(item, out) {
        if (!item || !item.visible || item.opacity === 0)
            return out
        if (item.truncated !== undefined && item.paintedWidth !== undefined && item.text !== "")
            out.push(item)
        for (const child of Array.from(item.children || []))
            shown_texts(child, out)
        return out
    }

    // Where a text's glyphs lie across, in window coordinates.
    function painted_span(text) {
        const left = text.mapToItem(null, 0, 0).x
        let offset = 0
        switch (text.effectiveHorizontalAlignment) {
        case Text.AlignRight:
            offset = text.width - text.paintedWidth
            break
        case Text.AlignHCenter:
            offset = (text.width - text.paintedWidth) / 2
            break
        }
        return { left: left + offset, right: left + offset + text.paintedWidth }
    }

    // The horizontal bounds that clip `item`: the window's, narrowed by the item itself and by
    // each ancestor that clips.
    function clip_span(item, window_width) {
        let span = { left: 0, right: window_width }
        for (let up = item; up; up = up.parent) {
            if (!up.clip)
                continue
            const left = up.mapToItem(null, 0, 0).x
            span = { left: Math.max(span.left, left), right: Math.min(span.right, left + up.width) }
        }
        return span
    }

    function describe(text) {
        let path = text.objectName || "?"
        for (let up = text.parent; up; up = up.parent) {
            if (up.objectName) {
                path = up.objectName + "/" + path
                break
            }
        }
        return path + " \"" + text.text + "\""
    }

    function test_nothing_cut_or_clipped_data() {
        const rows = []
        for (const state of states)
            for (const lang of ["zh", "en"])
                for (const size of sizes)
                    rows.push({ tag: state.name + ", " + lang + ", " + size.name, state: state,
                                lang: lang, size: size })
        return rows
    }
    function test_nothing_cut_or_clipped(data) {
        reset_app()
        if (data.lang === "en") {
            verify(TestHooks.select_language("en"))
            App.english_ui = true
        }
        apply(data.state)
        const root = createTemporaryObject(root_component, test,
                                           { width: data.size.width, height: data.size.height })
        verify(root)
        tryVerify(() => find(root.contentItem, "live_translation_panel") !== null
                  || find(root.contentItem, "status_header") !== null, 5000)
        root.requestActivate()
        waitForRendering(root.contentItem, 5000)
        compare(root.width, data.size.width)

        const problems = []
        for (const text of shown_texts(root.contentItem, [])) {
            if (text.truncated)
                problems.push("cut: " + describe(text))
            const painted = painted_span(text)
            const bounds = clip_span(text, root.width)
            // Measuring texts lie in a clipping box of no width: never drawn.
            if (bounds.right - bounds.left <= 0)
                continue
            if (painted.left < bounds.left - 0.5 || painted.right > bounds.right + 0.5)
                problems.push("clipped: " + describe(text) + " at " + painted.left.toFixed(1)
                              + ".." + painted.right.toFixed(1) + " in " + bounds.left.toFixed(1)
                              + ".." + bounds.right.toFixed(1))
        }
        compare(problems, [])
    }

    function find(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        for (const child of Array.from(item.children || [])) {
            const found = find(child, name)
            if (found)
                return found
        }
        return null
    }
}
