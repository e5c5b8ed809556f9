import QtQuick
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// The voice creation form's status rows under its body: the busy row while a request runs,
// the training-state line while a state is known and nothing runs, and the message line in the
// danger colour while a message code is set (the message, then " · " and the controller's
// status text in the window's language when there is one). Absent rows take no space.
ColumnLayout {
    id: panel

    required property Item form
    readonly property int training_line: VoiceFormRules.training_line_of(form.training_state)
    readonly property bool busy_row_shown: form.busy
    readonly property bool training_row_shown: training_line !== VoiceFormRules.NoTrainingLine
                                               && !form.busy
    readonly property bool message_row_shown: form.creation_state > 0
    readonly property bool any_row: busy_row_shown || training_row_shown || message_row_shown

    spacing: 12
    visible: any_row

    Loader {
        objectName: "busy_row_slot"
        active: panel.busy_row_shown
        visible: active
        Layout.fillWidth: true
        Layout.preferredHeight: item ? item.implicitHeight : 0
        sourceComponent: Item {
            objectName: "busy_row"
            implicitHeight: Math.max(12, busy_text.implicitHeight)
            Spinner {
                compact: true
                color: Theme.text_muted
            }
            Text {
                id: busy_text
                objectName: "busy_text"
                x: 20
                width: parent.width - 20
                text: Lang.t("正在请求服务，请稍候…", "Contacting the service…")
                font.pixelSize: Theme.text_size_sm
                font.family: App.ui_font_family
                color: Theme.text_muted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    Loader {
        objectName: "training_row_slot"
        active: panel.training_row_shown
        visible: active
        Layout.fillWidth: true
        Layout.preferredHeight: item ? item.implicitHeight : 0
        sourceComponent: TextLabel {
            objectName: "training_line"
            width: panel.width
            wrap: "word-wrap"
            font_size: 12
            color: Theme.text_muted
            text: VoiceFormRules.training_text(panel.training_line, Lang.english)
        }
    }

    Loader {
        objectName: "message_row_slot"
        active: panel.message_row_shown
        visible: active
        Layout.fillWidth: true
        Layout.preferredHeight: item ? item.implicitHeight : 0
        sourceComponent: TextLabel {
            objectName: "message_line"
            width: panel.width
            wrap: "word-wrap"
            font_size: 12
            color: Theme.danger
            text: panel.form.status_text === ""
                  ? panel.form.message_text
                  : panel.form.message_text + " · " + panel.form.status_text
        }
    }
}
