import QtQuick
import Velsor.Native
import Velsor.Ui

// The Doubao preview text in the voice creation form's column: its caption, the one-line field
// (focus number 5; the error line of message 17) and the note under it. The text lives in the
// form's `preview_text`; the limits are checked when the voice is created, not while typing.
Column {
    id: row

    required property Item form
    readonly property int field_number: 5
    readonly property alias field: field

    spacing: 8

    Text {
        objectName: "preview_caption"
        width: row.form.column_width
        text: Lang.t("豆包试听文本（可选，4–300 字符）", "Doubao preview text (optional, 4–300 characters)")
        font.pixelSize: Theme.text_size_sm
        font.family: App.ui_font_family
        color: Theme.text
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    TextField {
        id: field
        objectName: "preview_field"
        width: row.form.field_width
        height: implicitHeight
        accessible_label: Lang.t("豆包试听文本", "Doubao preview text")
        error_text: row.form.error_line(row.field_number)
        read_only: row.form.busy || row.form.translating
        Binding on text {
            value: row.form.preview_text
        }
        onEdited: text => row.form.preview_text_edited(text)
        onHas_focusChanged: {
            if (has_focus)
                row.form.field_focused(row.field_number, field, height)
        }
    }
    TextLabel {
        objectName: "preview_note"
        width: row.form.column_width
        height: implicitHeight
        wrap: "word-wrap"
        font_size: 12
        color: Theme.text_muted
        text: Lang.t("试听文本用于生成效果示例，需与所选语言一致；它不是录音逐字稿，也可以留空。",
                     "Preview text generates a sample and must use the selected language. It is separate from the recording transcript and can be empty.")
    }

    Connections {
        target: row.form
        function onFocus_request_serialChanged() {
            if (row.form.focus_request_field === row.field_number)
                field.focus_input()
        }
    }
}
