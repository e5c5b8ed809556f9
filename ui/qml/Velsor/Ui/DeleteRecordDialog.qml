import QtQuick
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// Confirms the deletion of the selected history record, named by its title. Delete hands the
// record's id to the window and closes; Cancel only closes. The outcome comes as a toast.
//
// The keyboard lands on Cancel, so a press meant for the record never deletes it. A press of
// Cancel within the platform's double-click interval after the prompt opened is part of the
// press that opened it and does nothing: one who pressed Delete twice, unsure the first press
// took, finds the prompt still asking instead of seeing it flash and go.
ModalCard {
    id: prompt
    title: title_text.text

    required property RootState root_state
    readonly property alias delete_button: delete_button
    readonly property alias cancel_button: cancel_button

    objectName: "delete_prompt"
    // When the prompt opened (WindowClock): Cancel counts it as its last press.
    property double opened_at: 0
    // The record the prompt asks about, and whether its own Delete is deleting it.
    property string record_id: ""
    property bool deleting: false
    Component.onCompleted: {
        opened_at = WindowClock.now()
        record_id = App.history_selected_id
    }
    // The record may leave the pane while the prompt asks, its file removed from the folder by
    // another program: there is nothing left to delete, and a Delete would only fail saying the
    // session does not exist. The prompt closes and the page says why the record went.
    Connections {
        target: App
        function onHistory_selected_id_changed() {
            if (!prompt.deleting && App.history_selected_id !== prompt.record_id)
                prompt.root_state.delete_confirm_open = false
        }
    }
    card_width: 440
    card_height: body.implicitHeight + 147
    card_border: true

    TextLabel {
        id: title_text
        objectName: "title"
        x: 25
        y: 25
        width: 390
        height: 24
        text: Lang.t("删除这条记录？", "Delete this record?")
        font_size: 20
        font_weight: Font.Bold
        line_height: 24
        color: Theme.text
    }
    TextLabel {
        id: body
        objectName: "body"
        x: 25
        y: 63
        width: 390
        text: Lang.t("“{}”的全部字幕会从本机删除，无法恢复。",
                     "All captions from “{}” will be removed from this device. This can't be undone.")
              .replace("{}", () => App.history_record_title)
        font_size: 14
        wrap: "word-wrap"
        color: Theme.text_muted
    }
    RowLayout {
        x: 25
        y: body.implicitHeight + 83
        width: 390
        height: 39
        spacing: 8
        Item { Layout.fillWidth: true }
        ActionButton {
            id: cancel_button
            objectName: "cancel_button"
            single_press: true
            acted_at: prompt.opened_at
            Layout.preferredWidth: cancel_caption.implicitWidth + 34
            Layout.preferredHeight: 39
            variant: "secondary"
            compact: false
            text: Lang.t("取消", "Cancel")
            onClicked: prompt.root_state.delete_confirm_open = false
        }
        ActionButton {
            id: delete_button
            objectName: "delete_button"
            Layout.preferredWidth: delete_caption.implicitWidth + 34
            Layout.preferredHeight: 39
            variant: "danger"
            compact: false
            text: Lang.t("删除", "Delete")
            onClicked: {
                prompt.deleting = true
                App.invoke_delete_record(prompt.record_id)
                prompt.root_state.delete_confirm_open = false
            }
        }
    }
    // The captions measured in the buttons' font: each button is its caption plus 34.
    Text {
        id: cancel_caption
        visible: false
        text: cancel_button.text
        font.pixelSize: Theme.text_size_sm
        font.weight: Font.Medium
        font.family: App.ui_font_family
    }
    Text {
        id: delete_caption
        visible: false
        text: delete_button.text
        font.pixelSize: Theme.text_size_sm
        font.weight: Font.Medium
        font.family: App.ui_font_family
    }
}
