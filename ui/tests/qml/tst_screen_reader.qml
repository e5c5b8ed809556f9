import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui

// What a screen reader is told about the real window root: its dialogs are dialogs named by
// their titles, and the keyboard stays with the control a person reached.
TestCase {
    id: test
    name: "ScreenReader"
    when: windowShown

    Component {
        id: badge_component
        StatusBadge { tone: "live"; label: "Translating"; detail: "00:20" }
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
        App.current_page = 0
        App.signed_in = true
        App.sign_in_required = false
        App.translating = false
        App.managed_mode = true
        App.windows_platform = false
        App.settings_visible = false
        App.settings_tab = 0
        App.update_dialog_visible = false
        App.update_required = false
        App.session_failure_visible = false
        App.sign_in_dialog_visible = false
        App.sign_in_dialog_mode = 0
        App.voice_confirm_visible = false
        App.voice_options_busy = false
        App.prestart_passed = false
        App.installing_virtual_devices = false
        App.install_requested = false
        App.onboarding_visible = false
        App.audio_setup_open = false
        App.venue_running = false
        App.voice_manager_busy = false
        App.voice_creation_running = false
        App.reference_page_open = false
        App.voice_provider_qwen = false
        App.sms_busy = false
        App.sms_resend_seconds = 0
        App.sms_sign_in_available = true
        App.meeting_service_index = 0
        TestHooks.select_language("en")
    }

    function fresh() {
        reset_app()
        const root = createTemporaryObject(root_component, test)
        verify(root)
        root.requestActivate()
        tryVerify(() => root.active, 5000)
        return root
    }

    function find(item, name) {
        return TestHooks.find(item, name)
    }

    // Whether `item` lies inside the element named `name`.
    function inside(item, name) {
        for (let i = item; i; i = i.parent) {
            if (i.objectName === name)
                return true
        }
        return false
    }

    // The elements the keyboard rests on over `presses` presses of Tab (or Shift+Tab).
    function tab_walk(root, presses, backward) {
        const seen = []
        for (let i = 0; i < presses; ++i) {
            keyClick(backward ? Qt.Key_Backtab : Qt.Key_Tab, backward ? Qt.ShiftModifier : Qt.NoModifier)
            seen.push(root.activeFocusItem)
        }
        return seen
    }

    // ---- Keyboard reach --------------------------------------------------------------------

    // Controls that cannot be used now still take the keyboard, so a screen reader reads what
    // they show: the route picker (also as "Personal API · direct"), "Set key", and every
    // service of the settings while a translation runs.
    function test_controls_in_the_tab_order_data() {
        return [
            { tag: "route picker, managed", managed: true, translating: false,
              reached: ["route_picker"] },
            { tag: "personal API and its key", managed: false, translating: false,
              reached: ["route_picker", "set_key_button"] },
            { tag: "settings services while translating", settings: true, translating: true,
              reached: ["speak_language_row", "listen_language_row", "service_row_0", "service_row_1",
                        "service_row_2", "service_row_3", "key_card"] },
            { tag: "settings services", settings: true, translating: false,
              reached: ["service_row_0", "service_row_1", "service_row_2", "service_row_3", "key_card"] },
            // The header's service and languages are held as the settings' are.
            { tag: "header while translating", translating: true, header_held: true,
              reached: ["service_button", "source_language_button", "swap_button", "target_language_button"] },
            { tag: "header while translating, Chinese", translating: true, header_held: true, lang: "",
              reached: ["service_button", "source_language_button", "swap_button", "target_language_button"] },
            { tag: "header's per-route languages while translating", translating: true, header_held: true,
              route_chips: true, reached: ["service_button", "chip0", "chip1", "chip2", "chip3"] },
            { tag: "venue header while interpreting", venue: true, translating: false, header_held: true,
              reached: ["service_button", "source_language_button", "swap_button", "target_language_button"] },
        ]
    }
    function test_controls_in_the_tab_order(data) {
        const root = fresh()
        App.managed_mode = data.managed !== false
        App.translating = data.translating
        if (data.settings)
            App.settings_visible = true
        if (data.lang !== undefined)
            TestHooks.select_language(data.lang)
        if (data.route_chips)
            root.root_state.route_languages_mode = true
        if (data.venue) {
            App.set_venue_voices(["中文", "English"])
            App.venue_language_swap_available = true
            App.current_page = WindowPage.Venue
            App.venue_running = true
        }
        wait(0)
        const seen = tab_walk(root, 60, false)
        for (const name of data.reached)
            verify(seen.some(item => inside(item, name)), name + " is not in the Tab order")
        if (data.tag.startsWith("personal")) {
            const picker = seen.find(item => inside(item, "route_picker"))
            compare(picker.Accessible.name, "Personal API · direct")
            compare(picker.Accessible.description, "cannot be changed now")
        }
        if (data.settings && data.translating) {
            // A held service and a held language say why they cannot be changed now.
            const held = "Stop the translation to change the service or the languages"
            const row = seen.find(item => inside(item, "service_row_0"))
            compare(row.Accessible.description, held)
            const language = seen.find(item => inside(item, "speak_language_row"))
            verify(language.Accessible.description.endsWith(" · " + held), language.Accessible.description)
            // Reached, they still do nothing while they cannot be changed.
            App.meeting_service_index = 3
            row.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Space)
            compare(App.meeting_service_index, 3)
            language.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Space)
            compare(root.root_state.open_dropdown_index, -1)
        }
        if (data.header_held) {
            const held = data.lang === "" ? "停止翻译后才能更改服务或语言"
                                            : "Stop the translation to change the service or the languages"
            const direction = App.direction_en_to_zh
            for (const name of data.reached) {
                const control = seen.find(item => inside(item, name))
                compare(control.Accessible.description, held, name)
                // Reached, it opens or changes nothing, by Space or Return.
                for (const key of [Qt.Key_Space, Qt.Key_Return]) {
                    control.forceActiveFocus(Qt.TabFocusReason)
                    keyClick(key)
                    wait(0)
                    compare(root.root_state.service_menu_open, false, name)
                    compare(root.root_state.language_picker_open, false, name)
                    compare(App.direction_en_to_zh, direction, name)
                    compare(root.activeFocusItem, control, name + " keeps the keyboard")
                }
            }
        }
    }

    // A modal keeps the keyboard: Tab and Shift+Tab go round its controls, never to the window
    // behind, and the control that opened it gets the keyboard back when it closes.
    function test_a_modal_keeps_the_keyboard_data() {
        return [
            { tag: "API key over the settings", settings: true, open: root => { App.prestart_passed = true },
              close: root => { App.prestart_passed = false }, card: "api_key_card", first: "key_field",
              stops: 2 },
            { tag: "delete prompt", open: root => { root.root_state.delete_confirm_open = true },
              close: root => { root.root_state.delete_confirm_open = false }, card: "card",
              first: "cancel_button", stops: 2 },
            { tag: "session failure", open: root => { App.session_failure_visible = true },
              close: root => { App.session_failure_visible = false }, card: "card", stops: 1 },
        ]
    }
    function test_a_modal_keeps_the_keyboard(data) {
        const root = fresh()
        if (data.settings)
            App.settings_visible = true
        wait(0)
        // The keyboard rests on a control of the window when the modal opens.
        const opener = tab_walk(root, 3, false)[2]
        verify(opener && opener.activeFocusOnTab, "no control took the keyboard")
        data.open(root)
        tryVerify(() => inside(root.activeFocusItem, data.card), 5000, "the modal did not take the keyboard")
        if (data.first !== undefined)
            verify(inside(root.activeFocusItem, data.first), root.activeFocusItem.objectName)
        for (const backward of [false, true]) {
            const seen = tab_walk(root, 12, backward)
            for (const item of seen)
                verify(inside(item, data.card), "Tab left the modal for " + item + " " + item.objectName)
            verify(new Set(seen).size >= data.stops, "Tab did not go round the modal's controls")
        }
        data.close(root)
        tryCompare(root, "activeFocusItem", opener)
    }

    // After "Send code" from the keyboard, the keyboard goes on to the code, not lost with the
    // button that the countdown disables.
    function test_send_code_hands_the_keyboard_to_the_code() {
        const root = fresh()
        App.sign_in_dialog_visible = true
        App.sign_in_dialog_mode = SignInMode.LinkPhone
        let send = null
        tryVerify(() => (send = find(root.contentItem, "send_code_button")) !== null && send.visible, 5000)
        send.take_focus()
        keyClick(Qt.Key_Space)
        App.sms_resend_seconds = 60
        verify(!send.enabled)
        verify(inside(root.activeFocusItem, "sms_code_field"), String(root.activeFocusItem))
    }

    function test_send_code_on_the_page_hands_the_keyboard_to_the_code() {
        const root = fresh()
        App.signed_in = false
        App.sign_in_required = true
        let send = null
        tryVerify(() => (send = find(root.contentItem, "page_send_button")) !== null && send.visible, 5000)
        find(send, "keys").forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Space)
        // The send disables every box until it is answered; then the code box takes the keys.
        App.sms_busy = true
        App.sms_resend_seconds = 60
        App.sms_busy = false
        tryVerify(() => inside(root.activeFocusItem, "page_sms_code"), 5000, String(root.activeFocusItem))
    }

    // ---- What the tree shows ---------------------------------------------------------------

    function test_the_key_dialog_reads_its_texts() {
        const root = fresh()
        App.prestart_passed = true
        let card = null
        tryVerify(() => (card = find(root.contentItem, "api_key_card")) !== null, 5000)
        for (const name of ["title", "service_line", "storage_note"]) {
            const text = find(card, name)
            compare(text.Accessible.role, Accessible.StaticText, name)
            compare(text.Accessible.name, text.text, name)
            verify(text.text !== "", name)
        }
        compare(find(card, "title").Accessible.name, "Set API key")
    }

    // The session timer is part of what the status pill says, as the pill shows it.
    function test_the_status_pill_says_its_time() {
        const badge = createTemporaryObject(badge_component, test)
        const caption = find(badge, "caption")
        compare(caption.Accessible.name, "Translating")
        badge.show_detail = true
        compare(caption.Accessible.name, "Translating 00:20")
        badge.detail = "01:05"
        compare(caption.Accessible.name, "Translating 01:05")
    }

    // The language switches are named by what they do, in the language the window shows.
    function test_the_language_switch_says_what_it_does_data() {
        return [
            { tag: "zh", lang: "", name: "切换到英文", glyph: "EN" },
            { tag: "en", lang: "en", name: "Switch to Chinese", glyph: "中" },
        ]
    }
    function test_the_language_switch_says_what_it_does(data) {
        const root = fresh()
        TestHooks.select_language(data.lang)
        const button = find(root.contentItem, "language_button")
        compare(button.text, data.glyph)
        compare(find(button, "keys").Accessible.name, data.name)
        App.signed_in = false
        App.sign_in_required = true
        let page_switch = null
        tryVerify(() => (page_switch = find(root.contentItem, "language_switch")) !== null, 5000)
        compare(find(page_switch, "keys").Accessible.name, data.name)
    }

    // ---- Dialogs ---------------------------------------------------------------------------

    function test_dialogs_are_named_dialogs_data() {
        return [
            { tag: "API key", open: root => { App.prestart_passed = true },
              card: "api_key_card", name: "Set API key" },
            { tag: "settings", open: root => { App.settings_visible = true },
              card: "settings_panel", name: "Settings" },
            { tag: "sign in", open: root => { App.sign_in_dialog_visible = true },
              card: "sign_in_card_frame", name: "Welcome to Velsor" },
            { tag: "session failure", open: root => { App.session_failure_visible = true },
              layer: "layer:session_failure_dialog", name: "Translation stopped" },
            { tag: "delete record", open: root => { root.root_state.delete_confirm_open = true },
              layer: "layer:delete_record_dialog", name: "Delete this record?" },
            { tag: "virtual devices", open: root => { App.installing_virtual_devices = true },
              layer: "layer:virtual_device_install_dialog", name: "Install Velsor virtual devices" },
            { tag: "install progress", open: root => { App.install_requested = true },
              layer: "layer:install_progress_notice", name: "Installing virtual devices" },
            { tag: "monitor", open: root => { root.root_state.monitor_dialog_open = true },
              card: "monitor_card", name: "Translated voice monitor" },
            { tag: "voice lock", open: root => {
                App.voice_confirm_text = "Stop the translation first?"
                App.voice_options_busy = true
                App.voice_confirm_visible = true
            }, card: "confirm_card", name: "Stop the translation first?" },
            { tag: "Hi-Fi Cable guide", open: root => {
                App.windows_platform = true
                App.audio_setup_open = true
            }, card: "guide_card", name_from: "guide_title" },
            { tag: "voice library", open: root => {
                App.voice_provider_qwen = true
                App.voice_manager_busy = true
            }, card: "voice_library_card", name_from: "voice_library_title" },
            { tag: "voice creation", open: root => {
                App.voice_provider_qwen = true
                App.voice_creation_running = true
            }, card: "voice_creation_form", name_from: "form_title" },
            { tag: "reference audio", open: root => {
                App.voice_provider_qwen = true
                App.reference_page_open = true
            }, card: "voice_recording_flow", name_from: "page_title" },
            { tag: "meeting set-up example", open: root => {
                App.windows_platform = true
                root.root_state.meeting_setup_example_open = true
            }, card: "meeting_setup_example", name: "Meeting app audio setup example" },
        ]
    }
    function test_dialogs_are_named_dialogs(data) {
        const root = fresh()
        data.open(root)
        let card = null
        tryVerify(() => {
            card = data.card !== undefined ? find(root.contentItem, data.card)
                                           : find(find(root.contentItem, data.layer), "card")
            return card !== null && card.visible
        }, 5000, "the dialog did not open")
        compare(card.Accessible.role, Accessible.Dialog)
        const name = data.name !== undefined ? data.name : find(card, data.name_from).text
        verify(name !== "")
        compare(card.Accessible.name, name)
    }
}
