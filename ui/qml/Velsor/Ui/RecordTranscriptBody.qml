import QtQuick
import QtQuick.Controls
import Velsor.Native
import Velsor.Ui

// The scrolling transcript of one archived session: one RecordCaptionRow per caption, top to
// bottom. It returns to the top whenever `reset_key` changes and never follows the end; with
// the overlay style it draws the window's own bar over its right edge.
Item {
    id: record_body

    property var rows: null
    property bool english_source: false
    property string reset_key: ""
    property bool scrollbar_gutter: false

    readonly property int row_count: rows ? rows.count : 0
    readonly property real visible_height: list.height
    readonly property real content_height: list.contentHeight
    property bool content_overflows: false
    property bool content_taller_than_body: false
    readonly property real scroll_position: list.contentY - list.originY

    signal scrolled

    function scroll_to(position) {
        list.contentY = list.originY + Math.min(Math.max(position, 0),
                                                 Math.max(content_height - visible_height, 0))
    }

    function refresh_flags() {
        content_overflows = content_height > visible_height
        content_taller_than_body = content_height > height
    }

    // Reading a long record from the keyboard once the transcript holds the focus: arrows move
    // by a line, Page Up and Page Down by most of a page, Home and End to either end. The list
    // makes only the rows near its view and guesses the height of the others: End places the
    // last caption, lays out the rows that placing made, whose heights move it, and places it
    // again, where the guessed end, or one placing, left the last caption cut at the bottom.
    readonly property real key_line_step: 40
    readonly property real key_page_share: 0.875
    function show_the_end() {
        list.positionViewAtEnd()
        list.forceLayout()
        list.positionViewAtEnd()
    }
    function scroll_key(event) {
        switch (event.key) {
        case Qt.Key_Up: scroll_to(scroll_position - key_line_step); return true
        case Qt.Key_Down: scroll_to(scroll_position + key_line_step); return true
        case Qt.Key_PageUp: scroll_to(scroll_position - visible_height * key_page_share); return true
        case Qt.Key_PageDown: scroll_to(scroll_position + visible_height * key_page_share); return true
        case Qt.Key_Home: scroll_to(0); return true
        case Qt.Key_End: show_the_end(); return true
        }
        return false
    }

    onReset_keyChanged: scroll_to(0)
    onContent_heightChanged: refresh_flags()
    onHeightChanged: refresh_flags()
    Component.onCompleted: content_overflows = content_height > visible_height

    Accessible.role: Accessible.List

    // A session that ended before any caption came: the pane says so instead of standing blank.
    Text {
        objectName: "record_no_captions"
        visible: record_body.rows !== null && record_body.row_count === 0
        x: 32
        y: 32
        width: Math.max(record_body.width - 64, 0)
        text: Lang.t("该会话没有字幕", "This session has no captions")
        font.pixelSize: Theme.text_size_sm
        font.family: App.ui_font_family
        color: Theme.text_muted
        wrapMode: Text.Wrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    ListView {
        id: list
        WheelScroll { area: list }
        objectName: "record_list"
        width: record_body.width
        height: record_body.height
        clip: true
        model: record_body.rows
        boundsBehavior: Flickable.StopAtBounds
        flickableDirection: Flickable.VerticalFlick
        // The keyboard stops here to scroll the captions, under the name a screen reader says.
        activeFocusOnTab: record_body.row_count > 0
        keyNavigationEnabled: false
        currentIndex: -1
        Keys.onPressed: event => {
            event.accepted = record_body.scroll_key(event)
        }
        Accessible.role: Accessible.List
        Accessible.name: Lang.t("字幕", "Captions")
        onMovementEnded: record_body.scrolled()

        ScrollBar.vertical: ScrollBar {
            objectName: "record_toolkit_bar"
            policy: ScrollStyle.overlay_bars ? ScrollBar.AlwaysOff : ScrollBar.AsNeeded
        }

        delegate: RecordCaptionRow {
            body: record_body
        }
    }

    FocusRing {
        objectName: "record_focus_ring"
        visible: list.activeFocus && FocusVisibility.rings_shown
        inner: true
        target: list
    }

    OverlayScrollBar {
        id: overlay
        objectName: "record_overlay"
        host_width: record_body.width
        host_height: record_body.height
        visible_height: record_body.visible_height
        content_height: record_body.content_height
        overflow: record_body.content_overflows
        onScrolled: {
            record_body.scroll_to(-offset)
            record_body.scrolled()
        }
    }
    Binding {
        target: overlay
        property: "offset"
        value: -record_body.scroll_position
    }
}
