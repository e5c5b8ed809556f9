import QtQuick
import QtQuick.Controls
import Velsor.Native

// The scrolling frame of a settings page: one column of rows, 28 px in from both sides and
// 24 px of room under the last, that fills the area the settings window gives the page (at
// least 50 px wide). Once the window is ready and the column is taller than the page, the
// window's own scroll bar lies over the right edge and the rows give it 15 px; before that the
// toolkit's bar shows as needed. Rows take `row_width`.
Item {
    id: page

    default property alias rows: column.data

    readonly property real page_width: Math.max(width, 50)
    readonly property real content_height: column.implicitHeight
    readonly property bool content_overflows: content_height > height
    readonly property bool own_bar: ScrollStyle.overlay_bars && content_overflows
    readonly property real content_width: page_width - (own_bar ? 15 : 0)
    readonly property real row_width: Math.max(content_width - 56, 0)
    readonly property Flickable flickable: scroll

    Flickable {
        id: scroll
        WheelScroll { area: scroll }
        FocusScroll { area: scroll }
        objectName: "page_scroll"
        width: page.page_width
        height: page.height
        contentWidth: page.content_width
        contentHeight: Math.max(page.content_height, height)
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {
            policy: ScrollStyle.overlay_bars ? ScrollBar.AlwaysOff : ScrollBar.AsNeeded
        }

        Column {
            id: column
            objectName: "page_column"
            width: page.content_width
            leftPadding: 28
            rightPadding: 28
            bottomPadding: 24
        }
    }

    OverlayScrollBar {
        objectName: "page_scroll_bar"
        host_width: page.page_width
        host_height: page.height
        visible_height: scroll.height
        content_height: scroll.contentHeight
        overflow: page.content_overflows
        Binding on offset {
            value: -(scroll.contentY - scroll.originY)
        }
        onScrolled: scroll.contentY = scroll.originY - offset
    }
}
