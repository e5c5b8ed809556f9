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
        if (!item)
            return null
        if (item.objectName === name)
            return item
        const kids = item.contentItem !== undefined && item.contentItem !== item && item.contentItem
                     ? [item.contentItem] : []
        const children = kids.concat(item.children ? Array.from(item.children) : [])
        for (const child of children) {
            const found = find(child, name)
            if (found)
                return found
        }
        return null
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
        compare(card.Accessible.name, data.name)
    }
}
