import QtQuick
import Velsor.Native

// The personal API usage records, one details box per row of the model (fields tokens, detail,
// time, title), 10 px apart, each created folded and folded again when the history is
// rebuilt; no rows take no height.
Column {
    id: list

    property var rows: null

    spacing: 10

    Repeater {
        model: list.rows
        UsageTokenDetailsBox {
            id: record
            required property int index
            // The whole row: the model's field roles are fixed by its first row ever stored.
            required property var value
            objectName: "usage_row:" + index
            width: list.width
            tokens_text: value && value.tokens !== undefined ? value.tokens : ""
            details_text: value && value.detail !== undefined ? value.detail : ""
            time_text: value && value.time !== undefined ? value.time : ""
            summary_text: value && value.title !== undefined ? value.title : ""

            // A rebuilt history (a new session, the other language) shows every row folded
            // again, also a row the model edits in place; a rebuild that changes nothing
            // leaves the rows as they are.
            Connections {
                target: list.rows
                ignoreUnknownSignals: true
                function onRevision_changed() {
                    record.expanded = false
                }
            }
        }
    }
}
