import QtQuick
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// The voice library's query of an existing Doubao voice: the choice between an existing prepaid
// slot and a postpaid custom name, the slot ID or name with the "Query voice" button, and a hint
// that nothing is uploaded or activated. The choice and the text are the panel's (linked to the
// window); the form holds only its button's focus and answers the panel's focus requests for
// zones 1 to 3.
ColumnLayout {
    id: form

    required property Item panel

    readonly property bool custom_name: panel.query_option
    readonly property alias choice_keys: choice_keys
    readonly property alias choice: choice
    readonly property alias field: field
    readonly property alias query_button: query_button

    function choose(second) {
        if (!panel.voice_query_running)
            panel.query_option = second
    }

    spacing: 8

    Connections {
        target: form.panel
        function onFocus_request_serialChanged() {
            switch (form.panel.focus_zone_request) {
            case VoiceLibraryRules.QueryChoiceZone:
                choice_keys.forceActiveFocus(Qt.TabFocusReason)
                break
            case VoiceLibraryRules.QueryFieldZone:
                field.focus_input()
                break
            case VoiceLibraryRules.QueryButtonZone:
                query_button.take_focus()
                break
            }
        }
    }

    FocusScope {
        id: choice_keys
        objectName: "query_choice"
        Layout.fillWidth: true
        Layout.preferredHeight: 36
        activeFocusOnTab: true

        onActiveFocusChanged: if (activeFocus) form.panel.focus_zone = VoiceLibraryRules.QueryChoiceZone

        // Left and Right pick a side, Space flips it; they are taken even while a query runs.
        Keys.onPressed: event => {
            if (event.key === Qt.Key_Left) {
                form.choose(false)
            } else if (event.key === Qt.Key_Right) {
                form.choose(true)
            } else if (KeyText.text(event) === KeyText.space_text) {
                form.choose(!form.custom_name)
            } else {
                event.accepted = false
                return
            }
            event.accepted = true
        }

        MouseArea {
            anchors.fill: parent
            onPressed: choice_keys.forceActiveFocus(Qt.MouseFocusReason)
        }

        Rectangle {
            objectName: "choice_focus_outline"
            x: -3
            y: -3
            width: choice.width + 6
            height: 42
            radius: 12
            color: "transparent"
            border.width: choice_keys.activeFocus ? 3 : 0
            border.color: Theme.accent
        }

        OptionRow {
            id: choice
            objectName: "query_option_row"
            width: implicitWidth
            height: 36
            first_label: Lang.t("已有预付费槽位", "Existing prepaid slot")
            second_label: Lang.t("后付费自定义名称", "Postpaid custom name")
            second_selected: form.custom_name
            onOption_chosen: second => {
                form.panel.focus_zone = VoiceLibraryRules.QueryChoiceZone
                form.choose(second)
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        TextField {
            id: field
            objectName: "query_field"
            Layout.fillWidth: true
            Layout.minimumWidth: 160
            Layout.preferredHeight: 38
            Layout.alignment: Qt.AlignTop
            placeholder: form.custom_name ? "VelsorVoice01" : "S_\u2026"
            accessible_label: form.custom_name ? Lang.t("豆包自定义名称", "Doubao custom name")
                                               : Lang.t("豆包槽位 ID", "Doubao slot ID")
            // Follows the window's value also after the user typed (two-way).
            Binding on text {
                value: form.panel.query_text
            }
            onEdited: value => form.panel.query_text = value
            onHas_focusChanged: if (has_focus) form.panel.focus_zone = VoiceLibraryRules.QueryFieldZone
        }

        ActionButton {
            id: query_button
            objectName: "query_button"
            Layout.preferredWidth: 112
            Layout.minimumWidth: 112
            Layout.maximumWidth: 112
            Layout.preferredHeight: 36
            Layout.alignment: Qt.AlignTop
            compact: false
            variant: "secondary"
            enabled: form.panel.query_enabled
            text: Lang.t("查询音色", "Query voice")
            onClicked: form.panel.query_voice()
            onFocusedChanged: if (focused) form.panel.focus_zone = VoiceLibraryRules.QueryButtonZone
        }
    }

    TextLabel {
        objectName: "query_hint"
        Layout.fillWidth: true
        Layout.preferredHeight: implicitHeight
        font_size: 12
        wrap: "word-wrap"
        color: Theme.text_muted
        text: Lang.t("这里只查询已有音色，不会上传音频或启用槽位。",
                     "This queries an existing voice without uploading audio or activating a slot.")
    }
}
