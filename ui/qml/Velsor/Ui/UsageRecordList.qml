import QtQuick
import Velsor.Native

// The personal API usage records, one details box per row of the model (fields tokens, detail,
// time, title, key), 10 px apart; no rows take no height. A record keeps its unfolding when the
// list is rebuilt (the other language, a new session above it), found by its key; a record
// the list has not shown before starts folded.
Column {
    id: list

    property var rows: null
    // The keys of the records shown unfolded.
    property var unfolded: ({})

    spacing: 10

    Repeater {
        model: list.rows
        UsageTokenDetailsBox {
            id: record
            required property int index
            // The whole row: the model's field roles are fixed by its first row ever stored.
            required property var value
            readonly property string record_key: value && value.key !== undefined ? value.key : ""
            objectName: "usage_row:" + index
            width: list.width
            tokens_text: value && value.tokens !== undefined ? value.tokens : ""
            details_text: value && value.detail !== undefined ? value.detail : ""
            time_text: value && value.time !== undefined ? value.time : ""
            summary_text: value && value.title !== undefined ? value.title : ""

            // A box the model reuses for another record shows that record's state.
            onRecord_keyChanged: expanded = list.unfolded[record_key] === true
            onExpandedChanged: list.unfolded[record_key] = expanded
            Component.onCompleted: expanded = list.unfolded[record_key] === true
        }
    }
}
