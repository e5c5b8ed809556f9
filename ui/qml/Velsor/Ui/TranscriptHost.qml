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

    function open_service_settings() {
        App.settings_tab = SettingsTab.Translation
        App.settings_visible = true
    }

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
            day_separator_suffix: host.venue_page ? App.venue_output_summary : App.caption_live_text
            service_name: host.root_state.page_service_name
            // The failure as a person reads it; the notice's key stays with the controllers.
            service_error_detail: host.root_state.page_notice_text
            service_connection_lost: !host.venue_page && App.session_connection_lost
            direction_en_to_zh: App.direction_en_to_zh
            badge_original_code: !host.venue_page && App.caption_language_tags_shown
                                 ? host.root_state.row_text(App.caption_language_tags, 2) : ""
            badge_translation_code: !host.venue_page && App.caption_language_tags_shown
                                    ? host.root_state.row_text(App.caption_language_tags, 3) : ""
            badge_pair_enabled: !host.venue_page && !App.caption_language_tags_shown
            badge_pair_first: host.venue_page ? App.venue_session_detail : App.meeting_first_language_code
            badge_pair_second: host.venue_page ? App.venue_session_note : App.meeting_second_language_code
            onRetry: host.root_state.start_body()
            onOpen_settings: host.open_service_settings()
        }
    }
}
