import QtQuick
import Velsor.Native
import Velsor.Ui

// The cross at the right end of a clearable text field: empties the field, reports the empty
// text through the field's `edited` and puts the caret back into the field.
ActionButton {
    id: button

    required property Item field

    function clear() {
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
