import QtQuick
import Velsor.Native

// A pill that shows a state: a caption in the colour of its tone on a faint tint of it, led
// by a compact spinner ("connecting") or a dot ("live", "success", "danger"), with an
// optional monospace detail at its right end. The host binds width to `natural_width`.
Rectangle {
    id: root

    property string tone: "idle"
    property string label: ""
    property string detail: ""
    property bool show_detail: false

    // Room in front of the caption: the spinner (12 + 6) or the dot (6 + 6); nothing when idle.
    readonly property real lead: tone === "idle" ? 0 : tone === "connecting" ? 18 : 12
    readonly property real caption_x: inner_margin + lead
    readonly property real detail_room: show_detail ? detail_text.implicitWidth + detail_gap : 0
    readonly property real natural_width: caption.implicitWidth + 2 * inner_margin + lead + detail_room
    readonly property real inner_margin: 10
    readonly property real detail_gap: 6

    readonly property bool has_dot: tone === "live" || tone === "success" || tone === "danger"
    readonly property color tone_color: tone === "live" ? Theme.accent
                                      : tone === "success" ? Theme.success
                                      : tone === "danger" ? Theme.danger : Theme.text_muted
    readonly property color tone_tint: tone === "live" ? Theme.accent_soft
                                     : tone === "success" ? Theme.success_soft
                                     : tone === "danger" ? Theme.danger_soft : Theme.hover_overlay

    implicitHeight: 24
    radius: 12
    color: tone_tint

    Loader {
        active: root.tone === "connecting"
        x: root.inner_margin
        y: (root.height - 12) / 2
        sourceComponent: Spinner {
            objectName: "spinner"
            width: 12
            height: 12
            compact: true
            color: Theme.text_muted
        }
    }

    Loader {
        active: root.has_dot
        x: root.inner_margin
        y: (root.height - 6) / 2
        sourceComponent: Rectangle {
            objectName: "dot"
            width: 6
            height: 6
            radius: 3
            color: root.tone_color
        }
    }

    Text {
        id: caption
        objectName: "caption"
        x: root.caption_x
        width: root.width - root.caption_x - root.inner_margin - root.detail_room
        height: root.height
        text: root.label
        font.pixelSize: Theme.text_size_xs
        font.family: App.ui_font_family
        color: root.tone_color
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: root.tone === "idle" ? Text.AlignHCenter : Text.AlignLeft
        Accessible.role: Accessible.StaticText
        // The detail shown (the session's time) is part of what the pill says.
        Accessible.name: root.show_detail && root.detail !== "" ? text + " " + root.detail : text
    }

    Text {
        id: detail_text
        objectName: "detail"
        visible: root.show_detail
        x: root.width - implicitWidth - root.inner_margin
        width: implicitWidth
        height: root.height
        text: root.detail
        font.pixelSize: Theme.text_size_xs
        font.family: Theme.monospace_family
        color: Theme.accent
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignRight
    }
}
