import QtQuick
import Velsor.Native

// One row of the first-run guide's rounded boxes: a symbol, a title with an optional badge, a
// wrapped description, and on the right either an action button or a status pill. The card
// sizes its own height from the description; the host sets its width.
Item {
    id: root

    property string icon: "card"
    property string title: ""
    property bool title_monospace: false
    property string badge: ""
    property string description: ""
    property string status: ""
    property bool status_ok: false
    property string action_text: ""
    property bool divider: true

    signal action_clicked

    readonly property int divider_height: divider ? 1 : 0
    readonly property real right_width: action_text !== "" ? Math.ceil(action_metrics.advanceWidth) + 26
                                      : status !== "" ? status_pill.width : 0
    readonly property real right_room: right_width > 0 ? right_width + 12 : 0
    readonly property real text_width: Math.max(0, width - 62 - right_room)

    implicitHeight: Math.max(description_label.implicitHeight + 21, 30) + 20 + divider_height

    DividerLine {
        objectName: "divider"
        visible: root.divider
        y: root.height - 1
        width: root.width
    }

    SymbolIcon {
        x: 16
        y: (root.height - root.divider_height - 18) / 2
        width: 18
        height: 18
        icon: root.icon
    }

    TextLabel {
        id: title_label
        objectName: "title"
        x: 46
        y: 10
        width: Math.max(0, root.text_width - (root.badge !== "" ? badge_label.implicitWidth + 24 : 0))
        height: 21
        text: root.title
        font_size: 14
        font_family: root.title_monospace ? Theme.monospace_family : ""
        overflow: "elide"
    }

    Rectangle {
        objectName: "badge"
        visible: root.badge !== ""
        x: 46 + Math.min(title_label.implicitWidth, title_label.width) + 8
        y: 10
        width: badge_label.implicitWidth + 16
        height: 20
        radius: 10
        color: Theme.sidebar

        TextLabel {
            id: badge_label
            x: 8
            height: 20
            text: root.badge
            font_size: 12
            color: Theme.text_muted
            vertical_alignment: "center"
        }
    }

    TextLabel {
        id: description_label
        objectName: "description"
        x: 46
        y: 31
        width: root.text_width
        height: implicitHeight
        text: root.description
        font_size: 12
        color: Theme.text_muted
        wrap: "word-wrap"
    }

    TextMetrics {
        id: action_metrics
        font.family: App.ui_font_family
        font.pixelSize: Theme.text_size_body
        font.weight: Font.Medium
        text: root.action_text
    }

    ActionButton {
        id: action_button
        objectName: "action_button"
        visible: root.action_text !== ""
        enabled: visible
        x: root.width - width - 16
        y: (root.height - root.divider_height - 30) / 2
        width: Math.ceil(action_metrics.advanceWidth) + 26
        height: 30
        variant: "secondary"
        // The row's action opens a settings page of the system: one press opens one, however
        // quickly it is pressed again.
        single_press: true
        text: root.action_text
        onClicked: root.action_clicked()
    }

    Rectangle {
        id: status_pill
        objectName: "status_pill"
        visible: root.status !== "" && root.action_text === ""
        x: root.width - width - 16
        y: (root.height - root.divider_height - 24) / 2
        width: status_label.implicitWidth + (root.status_ok ? 34 : 18)
        height: 24
        radius: 12
        color: root.status_ok ? Theme.success_soft : Theme.warning_soft

        FittedPath {
            objectName: "status_check"
            visible: root.status_ok
            color: Theme.success
            path: "M 5 12 L 10 17 L 19 7"
            x: 9
            y: 6
            width: 12
            height: 12
        }

        TextLabel {
            id: status_label
            objectName: "status_text"
            x: root.status_ok ? 25 : 9
            height: 24
            text: root.status
            font_size: 12
            color: root.status_ok ? Theme.success : Theme.warning_text
            vertical_alignment: "center"
        }
    }
}
