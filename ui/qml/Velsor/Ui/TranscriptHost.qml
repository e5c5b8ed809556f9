import QtQuick
import Velsor.Native
import Velsor.Ui

// The live page's transcript: one TranscriptView over the page's caption rows, fed with the
// service name, the clock times, the day label and the language tags of the current page. A
// different rows model or a change of the failure flag builds the view anew; rows appended to
// the same model reach the existing view in place.
Item {
    id: host

    required property RootState root_state

    readonly property bool venue_page: App.current_page === WindowPage.Venue
    // The one-row model: rebuilt when the rows model or the failure flag changes.
    readonly property var view_rows: [{ "captions": root_state.page_caption_rows,
                                        "failed": root_state.page_failed }]

    // One of the meeting's caption language tags (speak source, speak target, listen source,
    // listen target), or none on the venue page or before a meeting has written them.
    function meeting_tag(row) {
        return !venue_page && App.caption_language_tags_shown
               ? root_state.row_text(App.caption_language_tags, row) : ""
    }

    // Retry on the transcript's service error block: the page body starts again.
    signal retry_requested


    Repeater {
        model: host.view_rows
        delegate: TranscriptView {
            required property var modelData
            objectName: "transcript_view"
            width: host.width
            height: host.height
            rows: modelData.captions
            hold_position: modelData.failed
            service_error_visible: modelData.failed
            follow_newest: host.root_state.page_session_active
                           || App.session_state === SessionState.Stopped
            time_texts: host.venue_page ? App.venue_output_rows : App.caption_live_rows
            speaker_label: host.venue_page ? Lang.t("会场", "Venue") : ""
            accessible_label: Lang.t("字幕", "Captions")
            day_separator_suffix: host.venue_page ? App.venue_output_summary : App.caption_live_text
            service_name: host.root_state.page_service_name
            // The failure as a person reads it; the notice's key stays with the controllers.
            service_error_detail: host.root_state.page_notice_text
            service_failure_kind: host.root_state.page_failure_kind
            direction_en_to_zh: App.direction_en_to_zh
            // The meeting's four tags: the own captions' pair, then the other side's.
            badge_original_code: host.meeting_tag(0)
            badge_translation_code: host.meeting_tag(1)
            badge_pair_enabled: false
            badge_pair_first: host.venue_page ? App.venue_session_detail : host.meeting_tag(2)
            badge_pair_second: host.venue_page ? App.venue_session_note : host.meeting_tag(3)
            onRetry: host.retry_requested()
            onOpen_settings: App.check_service_key()
        }
    }
}
