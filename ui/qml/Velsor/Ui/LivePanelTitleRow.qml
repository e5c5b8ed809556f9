import QtQuick
import Velsor.Native
import Velsor.Ui

// The live panel's title row: the heading and, on the meeting page, the set-up tips link,
// sharing the room beyond their own widths.
Item {
    id: title_row

    // The live panel it belongs to: its page.
    required property Item live_panel

    objectName: "title_row"
    readonly property real link_min_width: 64
    readonly property real link_height: 30
    // The heading and the link share the room beyond their own widths equally.
    readonly property real heading_width: tips_link.active
        ? Math.max(Math.min(heading.implicitWidth
                            + (width - heading.implicitWidth - link_min_width) / 2,
                            width - link_min_width), 0)
        : width
    width: parent.width
    height: Math.max(heading.implicitHeight, tips_link.active ? link_height : 0)

    TextLabel {
        id: heading
        objectName: "idle_heading"
        width: title_row.heading_width
        height: title_row.height
        text: Lang.t("准备好了就开始", "Ready when you are")
        font_size: 24
        font_weight: 600
        line_height: 28.8
        color: Theme.text
    }

    Loader {
        id: tips_link
        active: !live_panel.venue
        x: title_row.heading_width
        width: title_row.width - title_row.heading_width
        height: title_row.link_height
        sourceComponent: SetupTipsCard {
            root_state: title_row.live_panel.root_state
        }
    }
}
