import QtQuick
import Velsor.Native

// The other side's audio source while it cannot be chosen: the title, a note that the route is
// fixed, and the meeting speaker device's name at the right. It takes no input.
Item {
    id: row

    readonly property string description: Lang.t("会议扬声器固定路由", "Fixed meeting speaker route")
    // The value box is 260 wide; in a window made smaller than its usual smallest size (to fit
    // a small screen) it gives way, down to 120, so that the row's text keeps 140 to wrap in
    // rather than a word a line.
    readonly property real box_least_width: 120
    readonly property real text_least_width: 140
    readonly property real box_width: Math.min(260, Math.max(box_least_width,
                                                             width - 16 - text_least_width))
    readonly property real text_width: Math.max(width - 16 - box_width, 0)
    readonly property real row_height: description === ""
        ? title_label.height + 25 : Math.max(description_label.implicitHeight + title_label.height + 2, 21) + 25

    implicitHeight: row_height
    height: row_height

    DividerLine {
        objectName: "divider"
        y: row.row_height - 1
        width: row.width
    }

    TextLabel {
        id: title_label
        objectName: "title"
        y: 12
        width: row.text_width
        height: line_height * line_count
        text: Lang.t("对方音频来源", "Other-side audio source")
        font_size: 14
        // A title longer than a narrowed row goes on in a second line rather than being cut.
        wrap: "word-wrap"
        color: Theme.text
    }

    TextLabel {
        id: description_label
        objectName: "description"
        visible: row.description !== ""
        y: title_label.y + title_label.height + 2
        width: row.text_width
        height: implicitHeight
        text: row.description
        font_size: 12
        wrap: "word-wrap"
        color: Theme.text_muted
    }

    TextLabel {
        objectName: "value"
        x: row.width - row.box_width
        y: (row.row_height - 1 - 21) / 2
        width: row.box_width
        height: 21
        text: "VelsorMeetingBus"
        font_size: 14
        overflow: "elide"
        color: Theme.text
    }
}
