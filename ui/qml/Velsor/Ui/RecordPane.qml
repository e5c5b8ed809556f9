import QtQuick
import Velsor.Native
import Velsor.Ui

// The record column while a session is selected: a header band with the title, the meta line
// and the Export and Delete buttons, and under it the session's transcript. Export asks the
// application to write the subtitles; Delete only opens the deletion prompt. The record of the
// session that runs cannot be deleted until it ends: its Delete is greyed, keeps its place in
// the Tab order and offers no prompt, and a line under the meta line says why.
Item {
    id: pane

    required property RootState root_state

    readonly property real export_width: export_measure.implicitWidth + 52
    readonly property real delete_width: delete_measure.implicitWidth + 52
    // The room beside the two buttons, where the title and the meta line stand.
    readonly property real side_width: Math.max(width - 64 - export_width - delete_width - 24, 0)
    // A title longer than its room goes on in further lines, the meta line, the header and the
    // transcript moving down by them, rather than being cut short. Where the room beside the
    // buttons is narrow (a window of a small or scaled screen), which would stack the title a
    // word a line, the title and the meta line go under the buttons, across the header.
    readonly property real least_side_width: 240
    readonly property bool title_under_buttons: side_width < least_side_width
    readonly property real title_width: title_under_buttons ? Math.max(width - 64, 0) : side_width
    readonly property real title_y: title_under_buttons ? 20 + 30 + 12 : 20
    readonly property real title_line_height: 24
    readonly property real title_height: title_measure.line_count * title_line_height
    readonly property real meta_y: title_y + title_height + 4
    readonly property real meta_height: meta.implicitHeight
    readonly property real running_note_y: meta_y + meta_height + 4
    readonly property real running_note_height: App.history_record_running ? running_note.implicitHeight + 4 : 0
    readonly property real header_height: meta_y + meta_height + running_note_height + 17

    // Never drawn: the two labels at the buttons' font, for the buttons' widths, and the title.
    Item {
        width: 0
        height: 0
        clip: true
        Text {
            id: export_measure
            text: export_button.text
            font.pixelSize: Theme.text_size_body
            font.weight: Font.Medium
            font.family: App.ui_font_family
        }
        Text {
            id: delete_measure
            text: delete_button.text
            font.pixelSize: Theme.text_size_body
            font.weight: Font.Medium
            font.family: App.ui_font_family
        }
        // The title laid out in its room with no height to end it: the lines it needs.
        TextLabel {
            id: title_measure
            width: pane.title_width
            text: App.history_record_title
            font_size: 20
            font_weight: Font.DemiBold
            line_height: pane.title_line_height
            wrap: "word-wrap"
            read_aloud: false
        }
    }

    Rectangle {
        objectName: "record_header"
        width: pane.width
        height: pane.header_height
        color: Theme.background

        DividerLine {
            y: pane.header_height - 1
            width: pane.width
        }
        TextLabel {
            objectName: "record_title"
            x: 32
            y: pane.title_y
            width: pane.title_width
            // All its lines, the last one at its font's full height: nothing left to elide.
            height: Math.max(title_measure.implicitHeight, pane.title_line_height)
            text: App.history_record_title
            font_size: 20
            font_weight: Font.DemiBold
            line_height: pane.title_line_height
            color: Theme.text
            wrap: "word-wrap"
            // Unclipped, as the descenders of its last line reach below the line's 24 px.
            overflow: "elide"
        }
        TextLabel {
            id: meta
            objectName: "record_meta"
            x: 32
            y: pane.meta_y
            width: pane.title_width
            height: pane.meta_height
            text: App.history_record_meta
            font_size: 12
            color: Theme.text_muted
            // The header grows by a line rather than cut the date or the length short.
            wrap: "word-wrap"
        }
        ActionButton {
            id: export_button
            objectName: "record_export_button"
            x: pane.width - 44 - pane.export_width - pane.delete_width
            y: 20
            width: pane.export_width
            height: 30
            variant: "secondary"
            icon: "download"
            text: Lang.t("导出", "Export")
            // What is exported, for a screen reader: the record's title.
            acts_on: App.history_record_title
            // One press, one file: a second press as by one unsure the first took writes no
            // second copy.
            single_press: true
            onClicked: App.invoke_export_record(App.history_selected_id)
        }
        ActionButton {
            id: delete_button
            objectName: "record_delete_button"
            x: pane.width - 32 - pane.delete_width
            y: 20
            width: pane.delete_width
            height: 30
            variant: "danger-ghost"
            icon: "trash"
            text: Lang.t("删除", "Delete")
            // What is deleted, for a screen reader: the record's title.
            acts_on: App.history_record_title
            available: !App.history_record_running
            unavailable_reason: running_note.text
            onClicked: pane.root_state.delete_confirm_open = true
        }
        TextLabel {
            id: running_note
            objectName: "record_running_note"
            x: 32
            y: pane.running_note_y
            width: pane.title_width
            visible: App.history_record_running
            text: Lang.t("不能删除进行中的会话", "An active session cannot be deleted")
            font_size: 12
            color: Theme.text_muted
            wrap: "word-wrap"
            // The greyed Delete tells a screen reader the same.
            read_aloud: false
        }
    }

    // One transcript per selected session: a new selection starts from the top with nothing
    // of the last one's state.
    Repeater {
        model: [App.history_selected_id]
        delegate: RecordTranscriptBody {
            required property string modelData
            objectName: "record_transcript"
            y: pane.header_height
            width: pane.width
            height: Math.max(pane.height - pane.header_height, 50)
            rows: App.history_record_rows
            reset_key: modelData
            english_source: App.history_record_venue
            scrollbar_gutter: App.windows_platform
        }
    }
}
