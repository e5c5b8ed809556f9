import QtQuick
import Velsor.Native
import Velsor.Ui

// One line of a settings list: a title with its explanation on the left and, on the right, a
// 260 × 38 box with the chosen value and a down chevron. A click, or Space, Return, Up or Down
// while the box holds the keyboard, raises `open_requested`; the list itself is the host's. Tab
// is reported through `tab_pressed` instead of moving the focus, so the host runs its own order;
// `focus_request` (each change to true) and `focus_picker()` give the box the keyboard. The box
// reports its window rectangle through `anchor_changed`.
//
// The route form (`route_style`) is the drop-down row of the language choice: its box keeps its
// border while open, the ring follows the keyboard focus only, Up, Down and Tab are not taken.
//
// A row that cannot be changed now (`available` false) stays in the Tab order, looks
// unavailable (its texts faded as a held service row's are, its box muted; the focus ring keeps
// its full colour so the keyboard's place stays plain), opens nothing and tells a screen reader
// `unavailable_reason`.
Item {
    id: row

    property string title: ""
    property string description: ""
    property string value: ""
    property bool expanded: false
    property bool focus_request: false
    property bool route_style: false
    property bool available: true
    property string unavailable_reason: ""

    readonly property bool has_focus: keys.activeFocus
    readonly property real held_opacity: 0.45
    readonly property real content_opacity: available ? 1 : held_opacity
    readonly property bool highlighted: has_focus || (expanded && !route_style)
    // The value box is 260 wide; in a window made smaller than its usual smallest size (to fit
    // a small screen) it gives way, down to 120, so that the row's text keeps 140 to wrap in
    // rather than a word a line.
    readonly property real box_least_width: 120
    readonly property real text_least_width: 140
    readonly property real box_width: Math.min(260, Math.max(box_least_width,
                                                             width - 16 - text_least_width))
    readonly property real text_width: Math.max(width - 16 - box_width, 0)
    readonly property real description_height: description_label.height
    // The header's height: the title, the explanation and their margins, at least the box's.
    readonly property real header_height: Math.max(description_height + title_label.height + 2, 38) + 25
    readonly property real box_y: (header_height - 1 - 38) / 2
    readonly property Item box: box
    readonly property Item keys_item: keys

    signal open_requested
    signal tab_pressed(bool backward)
    signal anchor_changed(real x, real y, real width, real height)

    function focus_picker() {
        keys.forceActiveFocus(Qt.TabFocusReason)
    }
    function activate() {
        if (enabled && available)
            open_requested()
    }

    // A request already standing when the row is created is not a request.
    property bool created: false
    Component.onCompleted: created = true
    onFocus_requestChanged: {
        if (created && focus_request)
            focus_picker()
    }

    implicitHeight: header_height
    height: header_height

    DividerLine {
        objectName: "divider"
        y: row.height - 1
        width: row.width
    }

    TextLabel {
        id: title_label
        objectName: "title"
        y: 12
        width: row.text_width
        height: line_height * line_count
        opacity: row.content_opacity
        text: row.title
        font_size: 14
        // A title longer than a narrowed row goes on in a second line rather than being cut.
        wrap: "word-wrap"
        color: Theme.text
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    TextLabel {
        id: description_label
        objectName: "description"
        y: title_label.y + title_label.height + 2
        width: row.text_width
        opacity: row.content_opacity
        text: row.description
        font_size: 12
        wrap: "word-wrap"
        color: Theme.text_muted
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Rectangle {
        id: box
        objectName: "picker_box"
        x: row.width - row.box_width
        y: row.box_y
        width: row.box_width
        height: 38
        radius: 8
        color: row.available ? Theme.surface : Theme.hover_overlay
        border.width: 1
        border.color: row.highlighted && !row.route_style ? Theme.accent : Theme.border

        Loader {
            active: row.highlighted
            sourceComponent: FocusRing {
                objectName: "focus_ring"
                target: box
            }
        }

        Text {
            objectName: "value"
            x: 12
            width: row.box_width - (row.route_style ? 42 : 44)
            height: 38
            opacity: row.content_opacity
            text: row.value
            font.pixelSize: Theme.text_size_sm
            font.family: App.ui_font_family
            color: row.enabled && row.available ? Theme.text : Theme.text_muted
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        // The route form's stroked chevron; the value rows' own filled one, 10 × 5.
        ChevronGlyph {
            objectName: "chevron"
            visible: row.route_style
            opacity: row.content_opacity
            x: row.box_width - 24
            y: 16
            width: 10
            height: 6
            color: row.available ? Theme.text : Theme.text_muted
        }
        FittedPath {
            objectName: "value_chevron"
            visible: !row.route_style
            x: row.box_width - 22
            y: 16
            width: 10
            height: 5
            view_width: 10
            view_height: 5
            filled: true
            color: Theme.text_muted
            path: "M 0 0 L 5 5 L 10 0 L 8 0 L 5 3 L 2 0 Z"
        }

        MouseArea {
            objectName: "pointer"
            anchors.fill: parent
            enabled: row.enabled && row.available
            onClicked: row.activate()
        }

        // The key scope and the element a screen reader sees as the picker (it holds the focus).
        Item {
            id: keys
            objectName: "keys"
            anchors.fill: parent
            enabled: row.enabled
            Accessible.role: Accessible.ComboBox
            Accessible.name: row.title
            Accessible.description: row.available ? row.value : row.value + " · " + row.unavailable_reason
            Accessible.onPressAction: row.activate()
            activeFocusOnTab: true
            Keys.onPressed: event => {
                const text = KeyText.text(event)
                if (!row.route_style && KeyText.is_tab(event)) {
                    event.accepted = true
                    row.tab_pressed(KeyText.shift(event))
                } else if (KeyText.activates(event)
                           || (!row.route_style && (text === KeyText.up_text || text === KeyText.down_text))) {
                    event.accepted = true
                    row.activate()
                } else {
                    event.accepted = false
                }
            }
        }

        WindowAnchor {
            target: box
            onMoved: (window_x, window_y, width) => row.anchor_changed(window_x, window_y, row.box_width, 38)
        }
    }
}
