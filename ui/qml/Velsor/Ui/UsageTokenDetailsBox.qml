import QtQuick
import Velsor.Native

// One personal API usage record: when and which direction with the token total, the provider
// line beside a toggle, and, unfolded, the token breakdown. It shows the four texts it is given.
Rectangle {
    id: box

    property string tokens_text: ""
    property string details_text: ""
    property string time_text: ""
    property string summary_text: ""
    property bool expanded: false

    // The provider line wraps (its status is read whole), pushing what follows down.
    readonly property real summary_height: Math.max(28, summary.implicitHeight)
    readonly property real details_y: 52 + summary_height
    readonly property real box_height: expanded ? details_y + details.implicitHeight + 22
                                                : details_y + 8
    readonly property Item toggle: toggle_button

    height: box_height
    radius: 12
    color: Theme.background
    border.width: 1
    border.color: Theme.border

    TextLabel {
        objectName: "time_text"
        x: 14
        y: 14
        width: Math.max(box.width - 28 - headline.width - 12, 0)
        height: 24
        text: box.time_text
        font_size: 12
        color: Theme.text_muted
        vertical_alignment: "center"
        overflow: "elide"
    }

    TextLabel {
        id: headline
        objectName: "tokens_text"
        x: box.width - 14 - width
        y: 14
        width: Math.min(implicitWidth, Math.max(box.width - 28, 0))
        height: 24
        text: box.tokens_text
        font_size: 16
        font_weight: Font.DemiBold
        color: Theme.text
        vertical_alignment: "center"
        overflow: "elide"
    }

    TextLabel {
        id: summary
        objectName: "summary_text"
        x: 14
        y: 45
        width: Math.max(box.width - 28 - 104 - 12, 0)
        height: box.summary_height
        text: box.summary_text
        font_size: 12
        color: Theme.text_muted
        vertical_alignment: "center"
        wrap: "word-wrap"
    }

    ActionButton {
        id: toggle_button
        objectName: "details_toggle"
        x: box.width - 14 - 104
        y: 45
        width: 104
        height: 28
        text: box.expanded ? Lang.t("收起明细", "Hide details") : Lang.t("Token 明细", "Token details")
        // Every record has this button: a screen reader tells them apart by the record's time
        // and direction.
        acts_on: box.time_text
        variant: "ghost"
        onClicked: box.expanded = !box.expanded
    }

    Item {
        objectName: "details_clip"
        x: 14
        y: box.details_y
        width: Math.max(box.width - 28, 0)
        height: box.expanded ? details.implicitHeight : 0
        clip: !box.expanded

        TextLabel {
            id: details
            objectName: "details_text"
            visible: box.expanded
            width: parent.width
            height: box.expanded ? implicitHeight : 0
            text: box.details_text
            font_size: 12
            color: Theme.text_muted
            wrap: "word-wrap"
        }
    }
}
