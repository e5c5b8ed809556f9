import QtQuick
import Velsor.Native
import Velsor.Ui

// A dialog's message, in an area that scrolls over it when it is taller (release notes, a
// service's long error). While it is taller the keyboard stops at it, a screen reader reads it
// there, and the arrows move it by a line, Page Up and Page Down by most of the area, Home and
// End to either end; a message that fits is no stop. A short message stands in the middle of
// the area when `centred`.
Flickable {
    id: area

    property string text: ""
    property real font_size: Theme.text_size_sm
    property color text_color: Theme.text
    property bool centred: false

    readonly property bool overflows: contentHeight > height
    readonly property real key_line_step: 40
    readonly property real key_page_share: 0.875
    readonly property real end_position: Math.max(contentHeight - height, 0)

    function scroll_to(position) {
        contentY = Math.max(0, Math.min(position, end_position))
    }
    function scroll_key(event) {
        switch (event.key) {
        case Qt.Key_Up: scroll_to(contentY - key_line_step); return true
        case Qt.Key_Down: scroll_to(contentY + key_line_step); return true
        case Qt.Key_PageUp: scroll_to(contentY - height * key_page_share); return true
        case Qt.Key_PageDown: scroll_to(contentY + height * key_page_share); return true
        case Qt.Key_Home: scroll_to(0); return true
        case Qt.Key_End: scroll_to(end_position); return true
        }
        return false
    }

    WheelScroll { area: area }
    objectName: "message_area"
    clip: true
    contentWidth: width
    contentHeight: Math.max(height, message.implicitHeight)
    boundsBehavior: Flickable.StopAtBounds
    // Kept by hand: Qt refuses to take the stop from the item that holds the keyboard, so a
    // message that comes to fit while the keyboard is on it first hands it to the next control.
    activeFocusOnTab: false
    onOverflowsChanged: {
        if (!overflows && activeFocus)
            nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
        activeFocusOnTab = overflows
    }
    Component.onCompleted: activeFocusOnTab = overflows
    Keys.onPressed: event => {
        event.accepted = area.scroll_key(event)
    }
    Accessible.role: Accessible.StaticText
    Accessible.name: overflows ? text : ""
    // A text that fits is read from its own line.
    Accessible.ignored: !overflows

    Text {
        id: message
        objectName: "message"
        width: area.width
        y: area.centred ? (area.contentHeight - implicitHeight) / 2 : 0
        text: area.text
        font.pixelSize: area.font_size
        font.family: App.ui_font_family
        wrapMode: Text.Wrap
        color: area.text_color
        // The area reads the text while the keyboard stops there.
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        Accessible.ignored: area.overflows
    }

    // On the area's edge, not in the content that scrolls.
    FocusRing {
        parent: area
        objectName: "message_focus_ring"
        visible: area.activeFocus && FocusVisibility.rings_shown
        inner: true
        target: area
    }
}
