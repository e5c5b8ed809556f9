import QtQuick
import QtQuick.Controls
import Velsor.Native
import Velsor.Ui

// The scrolling transcript of a session: one TranscriptRow per caption row, top to bottom. It
// keeps the newest row in view while the reader stays at the bottom (1 px tolerance); a reader
// who scrolled up stays where they are while rows arrive. With the overlay style it draws its
// own slim bar over the right edge and the rows make room for it.
Item {
    id: transcript

    property var rows: null
    // The list may scroll by itself to keep the newest row in view…
    property bool follow_newest: false
    // …unless this holds it where it is.
    property bool hold_position: false
    // Element i is the clock time of row i.
    property var time_texts: null
    property string speaker_label: ""
    // What a screen reader calls the list when the keyboard reaches it.
    property string accessible_label: ""
    // Shown by the day separator after "Today"; empty hides the separator.
    property string day_separator_suffix: ""
    property bool service_error_visible: false
    property string service_name: ""
    property string service_error_detail: ""
    // What ended the session (SessionFailureKind), for the service error's title.
    property int service_failure_kind: SessionFailureKind.NotConnected
    property int direction_en_to_zh: 0
    property string badge_original_code: ""
    property string badge_translation_code: ""
    property bool badge_pair_enabled: false
    property string badge_pair_first: ""
    property string badge_pair_second: ""

    signal retry
    signal open_settings

    readonly property alias list: list
    readonly property int row_count: rows ? rows.count : 0
    readonly property real visible_height: list.height
    readonly property real content_height: list.contentHeight
    // How far the content has moved up: 0 at the top.
    readonly property real scroll_position: list.contentY - list.originY
    readonly property real max_scroll: Math.max(content_height - visible_height, 0)
    property bool content_overflows: false
    readonly property bool overlay_bar_shown: ScrollStyle.overlay_bars && content_overflows
    readonly property real row_width: overlay_bar_shown ? width - 15 : width
    readonly property real bottom_tolerance: 1

    // Whether the reader sits at the bottom (within 1 px), as of the last time the position was
    // chosen: by the reader (drag, flick, wheel, a scroll bar) or by following. The list's own
    // re-layout moves its origin as rows are measured, so the position is judged when the reader
    // moves it, not when the content changes under it. A following view starts at the bottom.
    property bool pinned: true
    property bool bottom_pending: false

    function time_text_at(index) {
        if (!time_texts)
            return ""
        const count = time_texts.count !== undefined ? time_texts.count : time_texts.length
        if (index < 0 || index >= count)
            return ""
        const entry = time_texts.get !== undefined ? time_texts.get(index) : time_texts[index]
        return entry === undefined || entry === null ? "" : String(entry)
    }

    // Moves the list as the reader asked (0 is the top).
    // The reader's intent decides: the list may re-measure rows around the new position.
    function scroll_to(position) {
        const target = Math.min(Math.max(position, 0), max_scroll)
        pinned = target >= max_scroll - bottom_tolerance
        list.contentY = list.originY + target
    }

    function judge_position() {
        pinned = scroll_position >= max_scroll - bottom_tolerance
    }

    // Keeps a view that sat at the bottom at the bottom of the new content.
    function stick_to_bottom() {
        if (follow_newest && !hold_position && pinned)
            go_to_bottom()
    }

    // The move is made once the list's layout pass is over: the list lays itself out while its
    // content height changes, and moving it from inside that pass would feed back into it. A
    // timer of the transcript's own makes the move, so that it goes with the transcript: the
    // transcript is taken down as soon as its meeting stops, also in the very turn its last
    // rows came, and a call deferred past that would reach a destroyed object.
    function go_to_bottom() {
        pinned = true
        if (!bottom_pending) {
            bottom_pending = true
            settle_timer.restart()
        }
    }

    Timer {
        id: settle_timer
        interval: 0
        onTriggered: transcript.settle_at_bottom()
    }

    function settle_at_bottom() {
        bottom_pending = false
        if (!follow_newest || hold_position || !pinned)
            return
        // Rows that arrived since the last frame are laid out now, outside the window's layout
        // pass, so that the move and the rows are drawn in one frame.
        list.forceLayout()
        list.contentY = list.originY + max_scroll
    }

    // A new row is followed as it arrives, before the window lays it out in its next frame:
    // waiting for the content height to change in that frame's layout would draw a second frame
    // for the move, with each caption.
    Connections {
        target: transcript.rows
        ignoreUnknownSignals: true
        function onRowsInserted() {
            transcript.stick_to_bottom()
        }
    }

    // Reading from the keyboard once the transcript holds the focus: arrows move by a line,
    // Page Up and Page Down by most of a page, Home and End to either end.
    readonly property real key_line_step: 40
    readonly property real key_page_share: 0.875
    function scroll_key(event) {
        switch (event.key) {
        case Qt.Key_Up: scroll_to(scroll_position - key_line_step); return true
        case Qt.Key_Down: scroll_to(scroll_position + key_line_step); return true
        case Qt.Key_PageUp: scroll_to(scroll_position - visible_height * key_page_share); return true
        case Qt.Key_PageDown: scroll_to(scroll_position + visible_height * key_page_share); return true
        case Qt.Key_Home: scroll_to(0); return true
        case Qt.Key_End: scroll_to(max_scroll); return true
        }
        return false
    }

    function refresh_overflow() {
        content_overflows = content_height > visible_height
    }

    onRowsChanged: {
        if (follow_newest && !hold_position)
            go_to_bottom()
    }
    onContent_heightChanged: {
        refresh_overflow()
        stick_to_bottom()
    }
    onVisible_heightChanged: {
        refresh_overflow()
        stick_to_bottom()
    }
    Component.onCompleted: {
        refresh_overflow()
        stick_to_bottom()
    }

    ListView {
        id: list
        WheelScroll { area: list }
        objectName: "transcript_list"
        anchors.fill: parent
        clip: true
        model: transcript.rows
        boundsBehavior: Flickable.StopAtBounds
        flickableDirection: Flickable.VerticalFlick
        contentWidth: width
        activeFocusOnTab: true
        keyNavigationEnabled: false
        // No row is current: the list would keep the current row made, and when a window of the
        // newest rows moves on, make its new first row far above the view and glide an unseen
        // highlight to it frame by frame.
        currentIndex: -1
        // A row that scrolls out of view is kept for the next one that scrolls in, given that
        // row's caption, instead of being destroyed and another made from the markup: a moving
        // meeting makes a row with every caption.
        reuseItems: true
        // No rows are made ahead beyond the view's edges. With a margin to fill, every caption
        // that adds a row starts a short pause on the window's animation clock before the
        // margin is filled, and that pause draws a second frame with nothing in it after the
        // caption's own. Rows scrolled into view by the reader are made as they come in.
        cacheBuffer: 0
        Keys.onPressed: event => {
            event.accepted = transcript.scroll_key(event)
        }
        Accessible.role: Accessible.List
        onContentYChanged: {
            if (moving || dragging || toolkit_bar.pressed)
                transcript.judge_position()
        }
        onMovementEnded: transcript.judge_position()
        // The keyboard stops here to scroll the captions: a screen reader names what it is on.
        Accessible.name: transcript.accessible_label

        ScrollBar.vertical: ScrollBar {
            id: toolkit_bar
            objectName: "toolkit_bar"
            policy: ScrollStyle.overlay_bars ? ScrollBar.AlwaysOff : ScrollBar.AsNeeded
        }

        delegate: TranscriptRow {
            view: transcript
        }
    }

    FocusRing {
        objectName: "transcript_focus_ring"
        visible: list.activeFocus && FocusVisibility.rings_shown
        inner: true
        target: list
    }

    OverlayScrollBar {
        id: overlay
        objectName: "transcript_overlay"
        host_width: transcript.width
        host_height: transcript.height
        visible_height: transcript.visible_height
        content_height: transcript.content_height
        overflow: transcript.content_overflows
        onScrolled: transcript.scroll_to(-offset)
    }
    // The list's position wins whenever it moves by other means than the bar.
    Binding {
        target: overlay
        property: "offset"
        value: -transcript.scroll_position
    }
}
