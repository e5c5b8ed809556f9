import QtQuick
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// Asks before a postpaid cloned voice is used for the first time: the first formal synthesis
// locks the voice and costs a slot fee. Cancel or Escape closes it; Confirm asks the
// application to go ahead, which closes it when done. Clicks outside the card do nothing.
Item {
    id: dialog

    required property RootState root_state

    readonly property ActionButton cancel_button: buttons.cancel_button
    readonly property ActionButton confirm_button: buttons.confirm_button

    // Tab moves between the two buttons only. The buttons' own keys hand Tab to the window's
    // focus chain before any enclosing handler sees it, so the keyboard leaving the dialog is
    // turned into the other button.
    readonly property Item keyboard_holder: Window.activeFocusItem
    property Item last_button: null
    function keep_tab_inside() {
        const holder = keyboard_holder
        if (holder === cancel_button.keys_item || holder === confirm_button.keys_item)
            last_button = holder
        else if (last_button === cancel_button.keys_item && confirm_button.enabled)
            confirm_button.take_focus()
        else if (last_button !== null)
            cancel_button.take_focus()
    }
    onKeyboard_holderChanged: Qt.callLater(dialog.keep_tab_inside)

    Rectangle {
        objectName: "scrim"
        anchors.fill: parent
        color: Theme.scrim
    }

    MouseArea {
        objectName: "backdrop"
        anchors.fill: parent
    }

    FocusScope {
        id: scope
        anchors.fill: parent
        focus: true

        Keys.onPressed: event => {
            const text = KeyText.text(event)
            if (text === KeyText.escape_text) {
                App.show_voice_panel(VoicePanel.Confirm, false)
                event.accepted = true
            } else if (text === KeyText.tab_text) {
                if (cancel_button.focused)
                    confirm_button.take_focus()
                else
                    cancel_button.take_focus()
                event.accepted = true
            }
        }

        Rectangle {
            id: card
            objectName: "confirm_card"
            width: Math.min(dialog.width - 48, 520)
            height: column.implicitHeight + 48
            x: (dialog.width - width) / 2
            y: (dialog.height - height) / 2
            radius: 16
            color: Theme.surface
            border.width: 1
            border.color: Theme.border
            Accessible.role: Accessible.Dialog
            Accessible.name: heading.text

            ColumnLayout {
                id: column
                x: 24
                y: 24
                width: card.width - 48
                spacing: 16

                Text {
                    id: heading
                    objectName: "heading"
                    Layout.fillWidth: true
                    text: App.voice_confirm_text
                    font.pixelSize: Theme.text_size_lg
                    font.family: App.ui_font_family
                    color: Theme.text
                    elide: Text.ElideRight
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                VoiceLockExplanation {
                    Layout.fillWidth: true
                    Layout.preferredHeight: implicitHeight
                    font_size: 14
                }

                VoiceLockButtonRow {
                    id: buttons
                    confirm_enabled: !App.translating
                    onCancel_clicked: App.show_voice_panel(VoicePanel.Confirm, false)
                    onConfirm_clicked: App.invoke_voice_choice_confirmed()
                }
            }
        }
    }

    // Cancel has the keyboard from the start, so that Return or Space right away cancels.
    Component.onCompleted: {
        root_state.focus_requested("voice_lock")
        scope.forceActiveFocus()
        Qt.callLater(cancel_button.take_focus)
    }
}
