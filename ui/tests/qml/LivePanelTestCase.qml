import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui

// A test case over a live panel laid on the real window root: the window's state reset to a
// signed-out idle meeting page, a panel of the given size in place of the page's own, and the
// helpers the panel's tests share.
TestCase {
    id: test
    when: windowShown

    property var root: null

    Component {
        id: root_component
        AppWindowRoot {
            width: 1280
            height: 880
            visible: true
        }
    }

    Component {
        id: panel_component
        LiveTranslationPanel {}
    }

    function reset_app() {
        TestHooks.select_language("")
        App.current_page = 0
        App.english_ui = false
        Theme.dark_mode = false
        App.windows_platform = true
        App.splash_visible = false
        App.signed_in = false
        App.managed_mode = true
        App.set_service_options([false, false, false, false])
        App.personal_key_ready = false
        App.google_sign_in_pending = false
        App.translating = false
        App.start_pending = false
        App.venue_running = false
        App.venue_state = 0
        App.session_state = SessionState.Idle
        App.status_notice = ""
        App.venue_record_text = ""
        App.voice_settings_notice = ""
        App.settings_visible = false
        App.settings_tab = 3
        App.meeting_service_index = 0
        App.venue_service_index = 0
        App.prestart_passed = false
        // As the account panel shows it: the notice follows the interface language.
        TestHooks.show_reason("balance_text", "余额待查询")
        App.model_price_text = ""
        App.speak_minutes_estimate = ""
        App.venue_minutes_estimate = ""
        App.speak_available = false
        App.listen_available = false
        App.venue_multi_output = false
        App.set_venue_languages([])
        App.set_venue_service_rows([])
        TestHooks.clear_calls()
    }

    // The window root with a panel of the given size laid over it; `prepare` sets the window's
    // state before the root is made.
    function fresh(width, height, prepare) {
        reset_app()
        if (prepare)
            prepare()
        root = createTemporaryObject(root_component, test)
        verify(root)
        root.requestActivate()
        tryVerify(() => root.active, 5000)
        // The page's own panel would write the same window state as the one under test.
        tryVerify(() => find(root.contentItem, "live_panel_slot") !== null, 5000)
        find(root.contentItem, "live_panel_slot").active = false
        const panel = panel_component.createObject(root.contentItem, {
            root_state: root.root_state, width: width || 760, height: height || 1200 })
        verify(panel)
        waitForRendering(root.contentItem, 5000)
        return panel
    }

    function find(item, name) {
        return TestHooks.find(item, name)
    }

    // Waits, bounded, for a part of the panel to exist and for the columns around it to have
    // placed it (they do so when polished, before the next frame), and returns it.
    function part(panel, name) {
        tryVerify(() => find(panel, name) !== null, 5000, name)
        const found = find(panel, name)
        for (let item = found; item && item !== panel.parent; item = item.parent)
            waitForItemPolished(item, 5000)
        return found
    }

    function calls() {
        return Array.from(TestHooks.calls())
    }

    // Activates a button the way the row says: "click", "space", "return" or "press" (the
    // assistive default action).
    function activate(button, how) {
        switch (how) {
        case "click":
            mouseClick(button)
            return
        case "space":
        case "return":
            button.take_focus()
            verify(button.focused)
            keyClick(how === "space" ? Qt.Key_Space : Qt.Key_Return)
            return
        }
        button.activate()
    }

    function window_x(item) {
        return item.mapToItem(null, 0, 0).x
    }
}
