import QtQuick
import Velsor.Native
import Velsor.Ui

// How a Doubao voice is placed (focus number 6): into an existing prepaid slot (first option)
// or under a postpaid custom name (second option, the form's `use_custom_name`). Only a running
// request locks it; a translation session does not.
OptionChoiceField {
    id: slot_mode

    required property Item form
    readonly property int field_number: 6

    objectName: "slot_mode_switch"
    width: form.column_width
    first_text: Lang.t("已有预付费槽位", "Existing prepaid slot")
    second_text: Lang.t("后付费自定义名称", "Postpaid custom name")
    second_selected: form.use_custom_name
    locked: form.busy
    onChosen: second => form.use_custom_name_chosen(second)
    onActiveFocusChanged: {
        if (activeFocus)
            form.field_focused(field_number, slot_mode, 36)
    }

    Connections {
        target: slot_mode.form
        function onFocus_request_serialChanged() {
            if (slot_mode.form.focus_request_field === slot_mode.field_number)
                slot_mode.forceActiveFocus(Qt.TabFocusReason)
        }
    }
}
