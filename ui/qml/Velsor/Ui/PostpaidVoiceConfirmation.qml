import QtQuick
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// The voice library's question before a postpaid voice is first used: why it costs a slot fee,
// the voice's name, and "Cancel" / "Confirm and use". Both answers close the card and give the
// keyboard back to the row that asked; confirming selects the voice first. The card starts with
// the keyboard on "Cancel" and answers the panel's focus requests for its two zones.
Rectangle {
    id: card

    required property Item panel

    readonly property bool confirm_enabled: !panel.voice_query_running && !panel.translating
    readonly property ActionButton cancel_button: buttons.cancel_button
    readonly property ActionButton confirm_button: buttons.confirm_button

    function cancel() {
        panel.pending_voice_id = ""
        panel.focus_row(panel.focused_row)
    }
    function confirm() {
        if (!confirm_enabled)
            return
        panel.select_voice(panel.pending_voice_id, true)
        panel.pending_voice_id = ""
        panel.focus_row(panel.focused_row)
    }

    implicitHeight: column.implicitHeight + 24
    radius: 8
    color: Theme.warning_soft

    Connections {
        target: card.panel
        function onFocus_request_serialChanged() {
            if (card.panel.focus_zone_request === VoiceLibraryRules.CancelZone)
                card.cancel_button.take_focus()
            else if (card.panel.focus_zone_request === VoiceLibraryRules.ConfirmZone)
                card.confirm_button.take_focus()
        }
    }
    Connections {
        target: card.cancel_button
        function onFocusedChanged() {
            if (card.cancel_button.focused)
                card.panel.focus_zone = VoiceLibraryRules.CancelZone
        }
    }
    Connections {
        target: card.confirm_button
        function onFocusedChanged() {
            if (card.confirm_button.focused)
                card.panel.focus_zone = VoiceLibraryRules.ConfirmZone
        }
    }

    ColumnLayout {
        id: column
        x: 12
        y: 12
        width: card.width - 24
        spacing: 8

        VoiceLockExplanation {
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            font_size: 12
        }

        Text {
            objectName: "pending_voice_name"
            Layout.fillWidth: true
            text: card.panel.pending_voice_name
            font.pixelSize: Theme.text_size_sm
            font.family: App.ui_font_family
            color: Theme.text
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        VoiceLockButtonRow {
            id: buttons
            confirm_enabled: card.confirm_enabled
            onCancel_clicked: card.cancel()
            onConfirm_clicked: card.confirm()
        }
    }

    Component.onCompleted: cancel_button.take_focus()
}
