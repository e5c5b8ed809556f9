import QtQuick
import Velsor.Native
import Velsor.Ui

// One archived caption of the record view: a caption card centred in the row, at most 696
// wide, with 20 above the first card and 12 below the last. A record without language codes
// falls back to EN and ZH by who spoke and the record's direction.
Item {
    id: row

    required property int index
    // The caption record: {original, source_code, target_code, time, translation, mine, venue}.
    required property var value
    // The RecordTranscriptBody that lists the row.
    required property Item body

    readonly property var caption: value !== undefined && value !== null ? value : ({})
    readonly property bool mine: caption.mine === true
    readonly property bool first: index === 0
    readonly property bool last: index === body.row_count - 1
    readonly property real row_width: body.scrollbar_gutter && body.content_taller_than_body
                                      ? body.width - 15 : body.width
    readonly property real pane_width: Math.min(row_width, 760) - 64

    function code_or_fallback(code, source) {
        if (code !== undefined && code !== null && String(code) !== "")
            return String(code)
        // The user speaks English in an English-to-Chinese record, else Chinese.
        const chinese = (mine !== body.english_source) === source
        return chinese ? "ZH" : "EN"
    }

    width: row_width
    height: card.height + (first ? 20 : 0) + (last ? 12 : 0)

    CaptionPane {
        id: card
        objectName: "record_caption_card"
        x: (row.row_width - width) / 2
        y: row.first ? 20 : 0
        width: row.pane_width
        mine: row.mine
        original_text: row.caption.original !== undefined ? String(row.caption.original) : ""
        translated_text: row.caption.translation !== undefined ? String(row.caption.translation) : ""
        time_text: row.caption.time !== undefined ? String(row.caption.time) : ""
        speaker_label: row.caption.venue === true ? Lang.t("会场", "Venue") : ""
        original_code: row.code_or_fallback(row.caption.source_code, true)
        translation_code: row.code_or_fallback(row.caption.target_code, false)
    }
}
