import QtQuick
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// One row of the live transcript: a caption card centred in the row, at most 696 wide. The
// first row also carries the transcript's header above its card: the service error notice and
// the day separator, each with its gaps; the last row keeps 12 below its card.
Item {
    id: row

    required property int index
    // The caption record: {mine, original, translation, awaiting_translation}.
    required property var value
    // The TranscriptView that lists the row.
    required property Item view

    readonly property bool first: index === 0
    readonly property bool last: index === view.row_count - 1
    readonly property var caption: value !== undefined && value !== null ? value : ({})
    readonly property bool mine: caption.mine === true
    readonly property real row_width: view.row_width
    readonly property real content_width: Math.min(row_width, 760) - 64
    readonly property real content_x: (row_width - content_width) / 2
    readonly property real header_top: 20
    readonly property real header_height: first ? header.implicitHeight : 0
    readonly property real bottom_margin: 12
    readonly property bool error_shown: view.service_error_visible
    readonly property bool day_shown: view.day_separator_suffix.length > 0

    // Language tags: the other side's own tags first, then the user's pair (mirrored for the
    // other side when asked), then a fixed pair by the direction.
    readonly property string source_tag: {
        if (!mine && view.badge_pair_first !== "")
            return view.badge_pair_first
        if (view.badge_original_code !== "")
            return view.badge_pair_enabled && !mine ? view.badge_translation_code : view.badge_original_code
        return fallback_tag(true)
    }
    readonly property string target_tag: {
        if (!mine && view.badge_pair_second !== "")
            return view.badge_pair_second
        if (view.badge_translation_code !== "")
            return view.badge_pair_enabled && !mine ? view.badge_original_code : view.badge_translation_code
        return fallback_tag(false)
    }

    function fallback_tag(source) {
        const user_speaks_chinese = view.direction_en_to_zh === 0
        const chinese = (mine === user_speaks_chinese) === source
        return chinese ? "ZH" : "EN"
    }

    width: row_width
    height: header_height + card.height + (last ? bottom_margin : 0)

    // Drawn and reachable in the first row only (clipping alone lets shapes through).
    Item {
        width: 0
        height: 0
        clip: !row.first
        visible: row.first

        ColumnLayout {
            id: header
            objectName: "transcript_header"
            x: row.content_x
            width: row.content_width
            spacing: 0

            Item {
                Layout.preferredHeight: row.header_top
                Layout.fillWidth: true
            }
            Loader {
                objectName: "service_error_slot"
                active: row.error_shown
                visible: active
                Layout.fillWidth: true
                Layout.preferredHeight: item ? item.implicitHeight : 0
                sourceComponent: ServiceErrorState {
                    objectName: "transcript_service_error"
                    width: row.content_width
                    service_name: row.view.service_name
                    message: row.view.service_error_detail
                    failure_kind: row.view.service_failure_kind
                    onRetry: row.view.retry()
                    onCheck_service_key: row.view.open_settings()
                }
            }
            Item {
                visible: row.error_shown
                Layout.preferredHeight: 20
                Layout.fillWidth: true
            }
            Item {
                visible: row.day_shown
                Layout.preferredHeight: 4
                Layout.fillWidth: true
            }
            Loader {
                objectName: "day_separator_slot"
                active: row.day_shown
                visible: active
                Layout.fillWidth: true
                Layout.preferredHeight: item ? item.implicitHeight : 0
                sourceComponent: DaySeparator {
                    objectName: "day_separator"
                    width: row.content_width
                    day_label: row.view.day_separator_suffix
                }
            }
            Item {
                objectName: "day_spacer_below"
                visible: row.day_shown
                Layout.preferredHeight: 20
                Layout.fillWidth: true
            }
        }
    }

    CaptionPane {
        id: card
        objectName: "caption_card"
        x: row.content_x
        y: row.header_height
        width: row.content_width
        mine: row.mine
        original_text: row.caption.original !== undefined ? String(row.caption.original) : ""
        translated_text: row.caption.translation !== undefined ? String(row.caption.translation) : ""
        awaiting_translation: row.caption.awaiting_translation === true
        speaker_label: row.view.speaker_label
        time_text: row.view.time_text_at(row.index)
        original_code: row.source_tag
        translation_code: row.target_tag
    }
}
