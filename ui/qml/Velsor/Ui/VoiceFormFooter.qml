import QtQuick
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// The voice creation form's footer: create (or retry saving), the Doubao training query and
// the voice library.
RowLayout {
    id: footer

    required property Item form

    function focus_create_button() {
        create_button.take_focus()
    }
    function focus_library_button() {
        library_button.take_focus()
    }
    readonly property bool create_focused: create_button.focused

    objectName: "footer"
    Layout.fillWidth: true
    Layout.preferredHeight: 36
    Layout.minimumHeight: 36
    spacing: 8

    ActionButton {
        id: create_button
        objectName: "create_button"
        Layout.fillWidth: true
        Layout.preferredWidth: 0
        Layout.minimumWidth: 80
        Layout.preferredHeight: 36
        compact: false
        variant: "primary"
        // A voice created leaves the button ready to create another from the same take.
        single_press: true
        // While the request runs the button is unavailable rather than disabled: it keeps the
        // keyboard, so a screen reader hears no jump to the card and back, and it hears why the
        // button waits, as the busy row beside it says.
        enabled: footer.form.create_allowed
        available: !footer.form.busy
        unavailable_reason: Lang.t("正在请求服务，请稍候…", "Contacting the service…")
        fades_when_unavailable: true
        onEnabledChanged: if (!enabled) Qt.callLater(footer.form.create_button_disabled)
        text: VoiceFormRules.retry_saving(footer.form.creation_state)
              ? Lang.t("重试保存", "Retry saving")
              : Lang.t("上传并创建音色", "Upload and create voice")
        onClicked: footer.form.create()
        onFocusedChanged: {
            if (focused)
                footer.form.focused_field = VoiceFormRules.CreateField
        }
    }
    Loader {
        id: query_slot
        objectName: "query_button_slot"
        active: footer.form.doubao_selected
        visible: active
        Layout.fillWidth: true
        Layout.preferredWidth: 0
        Layout.minimumWidth: active ? 80 : 0
        Layout.preferredHeight: 36
        sourceComponent: ActionButton {
            id: query_button
            objectName: "query_button"
            compact: false
            variant: "secondary"
            enabled: !footer.form.busy && !footer.form.translating
            text: Lang.t("查询训练状态", "Query training status")
            onClicked: footer.form.query_training_status()
            onFocusedChanged: {
                if (focused)
                    footer.form.focused_field = VoiceFormRules.QueryField
            }
            Connections {
                target: footer.form
                function onFocus_request_serialChanged() {
                    if (footer.form.focus_request_field === VoiceFormRules.QueryField && query_button.enabled)
                        query_button.take_focus()
                }
            }
        }
    }
    ActionButton {
        id: library_button
        objectName: "library_button"
        Layout.fillWidth: true
        Layout.preferredWidth: 0
        Layout.minimumWidth: 80
        Layout.preferredHeight: 36
        compact: false
        variant: "secondary"
        enabled: !footer.form.busy
        text: Lang.t("查看音色库", "View voice library")
        onClicked: footer.form.view_voice_library()
        onFocusedChanged: {
            if (focused)
                footer.form.focused_field = VoiceFormRules.LibraryField
        }
    }
}
