import QtQuick
import Velsor.Native
import Velsor.Ui

// The cross at the right end of a clearable text field: empties the field, reports the empty
// text through the field's `edited` and puts the caret back into the field. The button goes
// with the text: a key that pressed it is held as a prompt's answer is, since pressed again
// right after it would be typed into the field.
ActionButton {
    id: button

    required property Item field

    function clear() {
        if (button.Window.window && button.Window.window.prompt_keys)
            button.Window.window.prompt_keys.prompt_closed()
        field.text = ""
        field.edited("")
        field.focus_input()
    }

    objectName: "clear_button"
    width: 30
    height: 30
    variant: "ghost"
    icon: "close"
    text: ""
    accessible_label: Lang.t("清除搜索", "Clear search")
    onClicked: clear()
}
