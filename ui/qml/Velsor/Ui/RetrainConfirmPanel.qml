import QtQuick
import Velsor.Native
import Velsor.Ui

// The Doubao retraining confirmation (focus number 7): a full-width secondary button whose
// press flips the form's `allow_retrain`; its label says which way it stands. Disabled while a
// request or a translation session runs.
ActionButton {
    id: retrain

    required property Item form
    readonly property int field_number: 7

    objectName: "retrain_button"
    width: Math.max(form.column_width, 80)
    height: 36
    compact: false
    variant: "secondary"
    enabled: !form.busy && !form.translating
    text: form.allow_retrain ? Lang.t("已确认消耗训练次数", "Training attempt confirmed")
                             : Lang.t("允许重新训练未启用音色", "Allow retraining an unused voice")
    onClicked: form.allow_retrain_toggled(!form.allow_retrain)
    onFocusedChanged: {
        if (focused)
            form.field_focused(field_number, retrain, 36)
    }

    Connections {
        target: retrain.form
        function onFocus_request_serialChanged() {
            if (retrain.form.focus_request_field === retrain.field_number && retrain.enabled)
                retrain.take_focus()
        }
    }
}
