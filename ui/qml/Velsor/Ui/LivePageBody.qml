import QtQuick
import Velsor.Native
import Velsor.Ui

// The large middle area of the live pages. It shows exactly one of three: the live translation
// panel while nothing runs, the captions empty state while a session is starting or running
// without captions, and the transcript once there are caption rows to show.
Rectangle {
    id: body

    required property RootState root_state

    readonly property int shown_rows: root_state.page_caption_count
    readonly property bool session_active: root_state.page_session_active
    readonly property bool empty_state_shown: shown_rows === 0 && session_active
    readonly property bool panel_shown: shown_rows === 0 && !session_active
    readonly property bool transcript_shown: shown_rows > 0

    // Retry starts from a card the start removes, which would drop the keyboard into whatever
    // held it before: the column hands it to the start button first.
    signal retry_requested

    function retry() {
        body.retry_requested()
        body.root_state.start_body()
    }

    color: Theme.background

    Loader {
        objectName: "captions_empty_slot"
        anchors.fill: parent
        active: body.empty_state_shown
        sourceComponent: CaptionsEmptyState {
            objectName: "captions_empty_state"
            root_state: body.root_state
        }
    }

    // The panel scrolls itself (its own flickable and overlay scroll bar) and follows the
    // configuration guide's steps; the body only gives it its full size.
    Loader {
        objectName: "live_panel_slot"
        anchors.fill: parent
        active: body.panel_shown
        sourceComponent: LiveTranslationPanel {
            objectName: "live_translation_panel"
            root_state: body.root_state
            onRetry_requested: body.retry()
        }
    }

    Loader {
        objectName: "transcript_slot"
        anchors.fill: parent
        active: body.transcript_shown
        sourceComponent: TranscriptHost {
            objectName: "transcript_host"
            root_state: body.root_state
            onRetry_requested: body.retry()
        }
    }
}
