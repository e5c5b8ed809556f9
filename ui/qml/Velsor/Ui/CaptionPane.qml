import QtQuick
import Velsor.Native
import Velsor.Ui

// One caption of a translated conversation as a chat entry: a header with the speaker's name
// and an optional clock time, then the main line and a secondary line with its language badge.
// The user's own captions sit in a filled bubble at the right edge (at most 78 % wide) with the
// original first; the other side's lie flat across the full width with the translation first.
// A translation still to come reads "Translating" with a blinking caret. A caption with one
// side alone (a sentence whose translation will never come, or a translation whose sentence was
// lost) shows only the line it has: the main line without the badge's line under it, or that
// line, with its badge, alone.
//
// A screen reader meets the caption as one text, in the order it is drawn: a long meeting's
// transcript makes and drops rows as it scrolls, and a text of its own for every line, badge
// and measuring copy of each row told the reader of each of them: a long meeting sent it
// about a hundred events a second.
Item {
    id: pane

    property bool mine: false
    property string original_text: ""
    // Empty while no translation has come.
    property string translated_text: ""
    // Whether a translation is still to come for an empty translated_text.
    property bool awaiting_translation: false
    property string speaker_label: ""
    property string time_text: ""
    property string original_code: "EN"
    property string translation_code: "ZH"

    readonly property real header_height: 18
    readonly property real bubble_y: 22
    readonly property real gap_below: 24
    readonly property real bubble_share: 0.78
    readonly property real side_padding: mine ? 16 : 0
    readonly property real end_padding: mine ? 10 : 0
    readonly property real line_spacing: 4
    readonly property real badge_gap: 8
    readonly property real min_second_row: 21
    readonly property real caret_room: 5
    readonly property bool pending: awaiting_translation && translated_text === ""
    readonly property string pending_text: Lang.t("正在翻译", "Translating")
    readonly property string speaker_name: speaker_label !== "" ? speaker_label
                                         : mine ? Lang.t("我", "Me") : Lang.t("对方", "Them")
    readonly property string main_text: mine ? original_text : (pending ? pending_text : translated_text)
    readonly property string second_text: mine ? (pending ? pending_text : translated_text) : original_text
    readonly property string badge_text: mine ? translation_code : original_code
    // A side with nothing to show takes no line; a caption with neither keeps its main line.
    readonly property bool second_shown: second_text !== ""
    readonly property bool main_shown: main_text !== "" || !second_shown
    readonly property real badge_width: badge_probe.implicitWidth + 12
    readonly property real bubble_width: {
        if (!mine)
            return width
        const a = main_shown ? main_probe.implicitWidth : 0
        const b = second_shown ? badge_width + badge_gap + second_probe.implicitWidth + (pending ? caret_room : 0) : 0
        return Math.min(bubble_share * width, Math.max(a, b) + 2 * side_padding)
    }
    readonly property real content_width: Math.max(bubble_width - 2 * side_padding, 0)
    readonly property real second_row_height: Math.max(second_line.implicitHeight, min_second_row)
    readonly property real bubble_height: 2 * end_padding + (main_shown ? main_line.implicitHeight : 0)
                                          + (main_shown && second_shown ? line_spacing : 0)
                                          + (second_shown ? second_row_height : 0)

    implicitHeight: bubble_y + bubble_height + gap_below
    height: implicitHeight

    Accessible.role: Accessible.StaticText
    Accessible.name: (time_text !== "" ? speaker_name + " " + time_text : speaker_name) + ": "
                     + [main_shown ? main_text : "", second_shown ? badge_text + " " + second_text : ""]
                       .filter(part => part !== "").join(" ")

    // Never visible: the natural one-line widths of the two lines and of the badge.
    // Hidden, not clipped: the software renderer draws the children of an empty clip.
    Item {
        width: 0
        height: 0
        visible: false
        TextLabel {
            id: main_probe
            read_aloud: false
            text: pane.main_text
            font_size: 16
            line_height: 25.6
        }
        TextLabel {
            id: second_probe
            read_aloud: false
            text: pane.second_text
            font_size: 14
        }
        Text {
            id: badge_probe
            text: pane.badge_text
            font.family: Theme.monospace_family
            font.pixelSize: Theme.text_size_3xs
        }
    }

    Row {
        id: header
        objectName: "caption_header"
        x: pane.mine ? pane.width - width : 0
        height: pane.header_height
        spacing: 8

        Loader {
            active: pane.mine && pane.time_text !== ""
            visible: active
            sourceComponent: CaptionTimeLabel {
                objectName: "time_before"
                text: pane.time_text
            }
        }
        Text {
            objectName: "speaker_name"
            height: pane.header_height
            text: pane.speaker_name
            font.pixelSize: Theme.text_size_xs
            font.weight: 600
            font.family: App.ui_font_family
            color: Theme.text
            verticalAlignment: Text.AlignVCenter
        }
        Loader {
            active: !pane.mine && pane.time_text !== ""
            visible: active
            sourceComponent: CaptionTimeLabel {
                objectName: "time_after"
                text: pane.time_text
            }
        }
    }

    Rectangle {
        id: bubble
        objectName: "bubble"
        x: pane.mine ? pane.width - width : 0
        y: pane.bubble_y
        width: pane.bubble_width
        height: pane.bubble_height
        radius: pane.mine ? 18 : 0
        color: pane.mine ? Theme.border_soft : "transparent"

        TextLabel {
            id: main_line
            objectName: "main_line"
            read_aloud: false
            visible: pane.main_shown
            x: pane.side_padding
            y: pane.end_padding
            width: pane.content_width
            height: pane.main_shown ? implicitHeight : 0
            text: pane.main_text
            font_size: 16
            line_height: 25.6
            wrap: "word-wrap"
            color: !pane.mine && pane.pending ? Theme.text_muted : Theme.text
            show_caret: !pane.mine && pane.pending
        }

        Item {
            objectName: "second_row"
            visible: pane.second_shown
            x: pane.side_padding
            y: main_line.y + main_line.height + (pane.main_shown ? pane.line_spacing : 0)
            width: pane.content_width
            height: pane.second_row_height

            Rectangle {
                objectName: "badge"
                y: 2
                width: pane.badge_width
                height: 18
                radius: 4
                color: "transparent"
                border.width: 1
                border.color: Theme.border
                Text {
                    objectName: "badge_text"
                    x: (parent.width - width) / 2
                    y: (18 - height) / 2
                    text: pane.badge_text
                    font.family: Theme.monospace_family
                    font.pixelSize: Theme.text_size_3xs
                    color: Theme.text_muted
                    verticalAlignment: Text.AlignVCenter
                }
            }

            TextLabel {
                id: second_line
                objectName: "second_line"
                read_aloud: false
                x: pane.badge_width + pane.badge_gap
                width: Math.max(pane.content_width - x, 0)
                height: pane.second_row_height
                text: pane.second_text
                font_size: 14
                wrap: "word-wrap"
                color: Theme.text_muted
                show_caret: pane.mine && pane.pending
            }
        }
    }
}
