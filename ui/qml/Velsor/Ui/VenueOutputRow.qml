import QtQuick
import Velsor.Native
import Velsor.Ui

// The card of one additional venue output: "Output n" with Remove, then its target language
// and playback speaker fields, which open the window's picker beside them (as output 1's do).
// It shows its record and reports edits; it changes nothing.
Rectangle {
    id: row

    required property RootState root_state
    // The card's position in the rows (0 for output 2).
    property int row_index: 0
    // The record: its speaker labels, the speaker's and the language's positions (−1 when
    // the stored one is not listed).
    property var data_row: ({})
    property bool locked: false
    property var language_options: []

    signal remove_output(int row)

    // The Remove button, which the list gives the keyboard when the row beside it went.
    readonly property ActionButton remove_button: remove_button

    readonly property real padding: 12
    // The least width of a field.
    readonly property real field_least_width: 96
    readonly property real spacing: 12
    readonly property real remove_width: 76
    readonly property string output_title: Lang.t("输出", "Output") + " "
                                           + LivePanelRules.number_of_output(row_index)
    readonly property string language_heading_text: Lang.t("目标语言", "Target language")
    readonly property string speaker_heading_text: Lang.t("播报扬声器", "Playback speaker")
    readonly property string language_picker_label: output_title + " · " + language_heading_text
    readonly property string speaker_picker_label: output_title + " · " + speaker_heading_text
    // A screen reader hears which output the Remove button removes.
    readonly property string remove_label: Lang.t("移除", "Remove ") + output_title
    // The row's speaker is listed now: a speaker unplugged is marked on its own output's row.
    readonly property bool speaker_found: field_of(data_row, "speaker_found", true)
    readonly property string speaker_lost_label: output_title + " · " + Lang.t("扬声器不可用", "speaker unavailable")
    readonly property real mark_width: 18

    // The pickers share what the headings leave 1 : 2, each at least its own least width.
    readonly property real line_width: width - 2 * padding
    readonly property real picker_room: line_width - language_heading.implicitWidth
                                        - speaker_heading.implicitWidth - 3 * spacing
    readonly property real picker_spare: Math.max(picker_room - 2 * field_least_width, 0)
    readonly property real language_width: field_least_width + picker_spare / 3
    readonly property real speaker_width: field_least_width + picker_spare * 2 / 3

    function field_of(record, name, fallback) {
        return record && record[name] !== undefined ? record[name] : fallback
    }
    // Whether the window's picker is open for this row's field of `kind`.
    function picker_open(kind) {
        const s = root_state
        return !!s && s.device_sheet_open && s.device_sheet_kind === kind && s.device_sheet_venue_output === row_index
    }
    readonly property string language_text: {
        const index = field_of(data_row, "language_index", -1)
        return index >= 0 ? (root_state ? root_state.row_text(language_options, index) : "")
                          : Lang.t("请选择目标语言", "Choose a target language")
    }
    readonly property string speaker_text: {
        const index = field_of(data_row, "speaker_index", -1)
        return index >= 0 ? (root_state ? root_state.row_text(field_of(data_row, "speaker_options", []), index) : "")
                          : field_of(data_row, "speaker_prompt", "")
    }

    // The least width at which neither line cuts a cell short: the title line (with room for
    // the mark of a lost speaker), or both headings with their pickers at their least widths.
    implicitWidth: 2 * padding + Math.max(title.implicitWidth + spacing / 2 + mark_width + spacing
                                          + remove_width,
                                          language_heading.implicitWidth + field_least_width
                                          + speaker_heading.implicitWidth + field_least_width
                                          + 3 * spacing)
    implicitHeight: 112
    height: 112
    radius: Theme.radius_medium
    color: Theme.surface
    border.width: 1
    border.color: Theme.border

    TextLabel {
        id: title
        objectName: "output_title"
        x: row.padding
        y: row.padding
        width: Math.max(row.line_width - row.remove_width - row.spacing, implicitWidth)
        height: 30
        text: row.output_title
        font_size: 14
        vertical_alignment: "center"
        color: Theme.text
    }

    StatusCheckGlyph {
        objectName: "speaker_lost_mark"
        x: title.x + title.implicitWidth + row.spacing / 2
        y: title.y
        width: row.mark_width
        height: title.height
        visible: !row.speaker_found
        ok: false
        alert_label: row.speaker_lost_label
    }

    ActionButton {
        id: remove_button
        objectName: "remove_output_button"
        x: row.width - row.padding - width
        y: row.padding
        width: row.remove_width
        height: 30
        variant: "ghost"
        text: Lang.t("移除", "Remove")
        accessible_label: row.remove_label
        enabled: !row.locked
        onClicked: row.remove_output(row.row_index)
    }

    TextLabel {
        id: language_heading
        objectName: "language_heading"
        x: row.padding
        y: 50
        width: implicitWidth
        height: 34
        text: row.language_heading_text
        font_size: 12
        vertical_alignment: "center"
        color: Theme.text_muted
    }

    SelectField {
        id: language_picker
        objectName: "language_picker"
        x: language_heading.x + language_heading.width + row.spacing
        y: 51
        width: row.language_width
        label: row.language_text
        row_label: row.language_picker_label
        available: !row.locked
        expanded: row.picker_open(PickerRules.OutputLanguageField)
        onClicked: row.root_state.toggle_venue_output_picker(row.row_index, PickerRules.OutputLanguageField,
                                                             window_rect)
    }

    TextLabel {
        id: speaker_heading
        objectName: "speaker_heading"
        x: language_picker.x + language_picker.width + row.spacing
        y: 50
        width: implicitWidth
        height: 34
        text: row.speaker_heading_text
        font_size: 12
        vertical_alignment: "center"
        color: Theme.text_muted
    }

    SelectField {
        id: speaker_picker
        objectName: "speaker_picker"
        x: speaker_heading.x + speaker_heading.width + row.spacing
        y: 51
        width: row.speaker_width
        label: row.speaker_text
        row_label: row.speaker_picker_label
        available: !row.locked
        expanded: row.picker_open(PickerRules.OutputSpeakerField)
        onClicked: row.root_state.toggle_venue_output_picker(row.row_index, PickerRules.OutputSpeakerField,
                                                             window_rect)
    }
}
