import QtQuick
import QtQuick.Controls
import Velsor.Native

// The scrolling list inside the window's pickers: one 40 px PickerOption per entry of
// `options`, the host's current choice (`selected_index`) and keyboard highlight
// (`highlighted_index`) marked, the highlighted entry kept in view. It neither changes the
// indices nor takes keys: the host owns both and reacts to `option_clicked`.
Item {
    id: panel

    property var options: null
    property int selected_index: 0
    property int highlighted_index: 0
    property bool first_option_muted: false
    // The popup's key handler: the highlighted option holds the keyboard in its place.
    property Item key_handler: null
    // The content's offset: 0 at the top, negative when scrolled down. Hosts that keep the
    // position in the window link it both ways.
    property real viewport_y: 0

    signal option_clicked(int index)
    // An option the keyboard reached by Tab, away from the highlight.
    signal option_focused(int index)
    signal scrolled

    readonly property real row_height: 40
    readonly property int count: {
        if (!options)
            return 0
        void options.revision
        return options.count !== undefined ? options.count : options.length
    }
    readonly property real visible_height: height
    readonly property real viewport_height: count * row_height
    property bool content_overflows: false
    readonly property bool overlay_bar_shown: ScrollStyle.overlay_bars && content_overflows
    readonly property real viewport_width: overlay_bar_shown ? width - 15 : width
    // The width its widest entry asks for (its label, the check mark and the margins), with the
    // overlay bar's room while that shows: a host that can grow sizes the list by it.
    readonly property real natural_width: {
        let widest = 0
        const rows = stack.children
        for (let i = 0; i < rows.length; ++i) {
            if (rows[i].natural_width !== undefined)
                widest = Math.max(widest, rows[i].natural_width)
        }
        return widest + (overlay_bar_shown ? 15 : 0)
    }
    readonly property alias list: list

    function entry(index) {
        if (!options)
            return ""
        const value = options.get !== undefined ? options.get(index) : options[index]
        return value === undefined || value === null ? "" : String(value)
    }

    function judge_overflow() {
        content_overflows = viewport_height > visible_height
    }

    // Scrolls just far enough to show the highlighted entry.
    function reveal_highlight() {
        if (visible_height <= 0)
            return
        viewport_y = Math.max(Math.min(viewport_y, 0), Math.min(visible_height - viewport_height, 0))
        if (highlighted_index < 0 || highlighted_index >= count)
            return
        const top = highlighted_index * row_height
        if (top < -viewport_y)
            viewport_y = -top
        else if (top + row_height > visible_height - viewport_y)
            viewport_y = visible_height - top - row_height
    }

    Accessible.role: Accessible.List

    Flickable {
        id: list
        WheelScroll { area: list }
        objectName: "option_list"
        width: panel.width
        height: panel.height
        clip: true
        contentWidth: panel.viewport_width
        contentHeight: panel.viewport_height
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.StopAtBounds
        onContentYChanged: {
            if (-contentY !== panel.viewport_y) {
                panel.viewport_y = -contentY
                panel.scrolled()
            }
        }
        // The panel's offset wins whenever it moves by other means.
        Binding on contentY {
            value: -panel.viewport_y
        }
        ScrollBar.vertical: ScrollBar {
            policy: ScrollStyle.overlay_bars ? ScrollBar.AlwaysOff : ScrollBar.AsNeeded
        }

        Column {
            id: stack
            objectName: "option_stack"
            width: panel.viewport_width
            Repeater {
                model: panel.count
                PickerOption {
                    required property int index
                    objectName: "option_" + index
                    width: panel.viewport_width
                    fill_width: true
                    label: panel.entry(index)
                    selected: panel.selected_index === index
                    highlighted: panel.highlighted_index === index
                    muted: panel.first_option_muted && index === 0
                    key_handler: panel.key_handler
                    onClicked: panel.option_clicked(index)
                    onTook_keyboard: panel.option_focused(index)
                }
            }
        }
    }

    OverlayScrollBar {
        host_width: panel.width
        host_height: panel.height
        visible_height: panel.visible_height
        content_height: panel.viewport_height
        overflow: panel.content_overflows
        // A Binding element: the bar writes its offset when the user moves it, and the list's
        // own moves must still reach it afterwards.
        Binding on offset {
            value: panel.viewport_y
        }
        onScrolled: {
            panel.viewport_y = offset
            panel.scrolled()
        }
    }

    onHighlighted_indexChanged: reveal_highlight()
    onVisible_heightChanged: {
        reveal_highlight()
        judge_overflow()
    }
    onOptionsChanged: reveal_highlight()
    onViewport_heightChanged: judge_overflow()
    Component.onCompleted: {
        reveal_highlight()
        judge_overflow()
    }
}
