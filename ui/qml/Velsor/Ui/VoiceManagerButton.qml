import QtQuick
import QtQuick.Layouts
import Velsor.Native

// "Manage Qwen cloned voices" or "Manage Doubao cloned voices": opens the voice manager on the
// service's cloned voices. While a translation runs it is held as the voice rows are: it stays
// in the Tab order, so the keyboard can still bring it into view, opens nothing and tells a
// screen reader why (`unavailable_reason`). When the manager it opened closes while the
// settings still show, the button takes the keyboard back.
ActionButton {
    id: button

    required property RootState root_state
    // false: Qwen's cloned voices; true: Doubao's.
    property bool doubao: false

    // This button opened the manager that shows now.
    property bool opened_manager: false
    // The line under the managers that says why they are held or what became of a voice
    // choice (null while there is none): it stays in view with the button while the keyboard
    // is on it.
    property Item note_item: null

    objectName: doubao ? "doubao_manager_button" : "qwen_manager_button"
    compact: false
    height: 36
    Layout.minimumWidth: 80
    variant: "secondary"
    available: !App.translating
    text: doubao ? Lang.t("管理豆包克隆音色", "Manage Doubao cloned voices")
                 : Lang.t("管理千问克隆音色", "Manage Qwen cloned voices")
    onClicked: {
        root_state.voice_picker_open = false
        opened_manager = true
        App.open_voice_manager(!doubao)
    }

    // Doubao's button, the page's last control, sends Tab on to the settings window's close
    // button and Shift+Tab back to the control before it (Qwen's button); Qwen's button keeps
    // the ordinary order. Tab reaches the filter before the button's key scope moves the focus.
    WindowKeyFilter {
        window: button.Window.window
        onPressed: event => {
            if (!button.doubao || !button.keys_item.activeFocus
                    || !KeyText.is_tab(event))
                return
            event.accepted = true
            if (KeyText.shift(event)) {
                const before = button.keys_item.nextItemInFocusChain(false)
                if (before)
                    before.forceActiveFocus(Qt.BacktabFocusReason)
            } else {
                button.root_state.settings_close_button_requested()
            }
        }
    }

    Connections {
        target: App
        function onVoice_manager_busy_changed() {
            if (App.voice_manager_busy || !button.opened_manager)
                return
            button.opened_manager = false
            if (App.settings_visible && !App.translating)
                button.take_focus()
        }
    }
}
