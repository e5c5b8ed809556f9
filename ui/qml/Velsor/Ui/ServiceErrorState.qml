import QtQuick
import Velsor.Native
import Velsor.Ui

// The card shown when a translation service cannot be reached, or its connection was lost and
// could not be restored: an alert mark, the title naming the service, a message (a built-in one
// unless the host gives its own), and the "Retry" and "Check service and key" actions. Its
// height follows its content.
Rectangle {
    id: panel

    property string service_name: ""
    property string message: ""
    // What ended the session (SessionFailureKind): a connection lost after it was made, the
    // account service stopping the start, or the Velsor service out of reach for the run's node,
    // is titled as such instead of "couldn't connect" to the translation service.
    property int failure_kind: SessionFailureKind.NotConnected

    signal retry
    signal check_service_key

    readonly property string retry_caption: Lang.t("重试", "Retry")
    readonly property string check_caption: Lang.t("检查服务与密钥", "Check service and key")
    readonly property string title: failure_kind === SessionFailureKind.AccountRefused
        ? Lang.t("Velsor 服务端未能开始本次翻译", "The Velsor server couldn't start this translation")
        : failure_kind === SessionFailureKind.ServiceUnreachable
        ? Lang.t("无法连接到 Velsor 服务端", "Couldn't connect to the Velsor server")
        : (failure_kind === SessionFailureKind.ConnectionLost
           ? Lang.t("与 {} 的连接已中断", "Lost the connection to {}")
           : Lang.t("无法连接到 {}", "Couldn't connect to {}")).replace("{}", () => service_name)
    readonly property string shown_message: message !== "" ? message
        : Lang.t("网络中断或服务暂时不可用，翻译已停止，已出现的字幕会保留。",
                 "The network dropped or the service is unavailable. Translation stopped; captions so far are kept.")
    readonly property real content_width: width - 64
    readonly property real button_gap: 8
    // Retry: 12 padding, an 18 icon, an 8 gap, the caption and 12 padding; check: 13 a side.
    readonly property real retry_width: retry_probe.implicitWidth + 50
    readonly property real check_width: check_probe.implicitWidth + 26

    // The host decides the width; the card asks for the wider of its two captions.
    implicitWidth: Math.max(retry_probe.implicitWidth, check_probe.implicitWidth)
    implicitHeight: column.implicitHeight + 30
    height: implicitHeight
    radius: 12
    color: Theme.danger_soft
    border.width: 1
    border.color: Theme.danger_border

    // Never visible: they measure the two captions in the buttons' font.
    // Hidden, not clipped: the software renderer draws the children of an empty clip.
    Item {
        width: 0
        height: 0
        visible: false
        Text {
            id: retry_probe
            text: panel.retry_caption
            font.pixelSize: Theme.text_size_body
            font.weight: Font.Medium
            font.family: App.ui_font_family
        }
        Text {
            id: check_probe
            text: panel.check_caption
            font.pixelSize: Theme.text_size_body
            font.weight: Font.Medium
            font.family: App.ui_font_family
        }
    }

    FittedPath {
        objectName: "alert_icon"
        x: 17
        y: 16
        width: 18
        height: 18
        color: Theme.danger
        path: "M 21 12 Q 21 15.7279 18.364 18.364 Q 15.7279 21 12 21 Q 8.2721 21 5.636 18.364 "
              + "Q 3 15.7279 3 12 Q 3 8.2721 5.636 5.636 Q 8.2721 3 12 3 Q 15.7279 3 18.364 5.636 "
              + "Q 21 8.2721 21 12 M 12 8 L 12 13 M 12 16.5 L 12 16.51"
    }

    // The text column: title, 2, message, 10, the button row; placed by bindings so that the
    // card's height follows its texts in the same pass.
    Item {
        id: column
        x: 47
        y: 15
        width: panel.content_width
        implicitHeight: buttons.y + buttons.height

        TextLabel {
            id: title_label
            objectName: "title_label"
            width: panel.content_width
            height: implicitHeight
            text: panel.title
            font_size: 14
            font_weight: 600
            line_height: 21
            wrap: "word-wrap"
        }
        TextLabel {
            id: message_label
            objectName: "message_label"
            y: title_label.height + 2
            width: panel.content_width
            height: implicitHeight
            text: panel.shown_message
            font_size: 12
            line_height: 18
            wrap: "word-wrap"
            color: Theme.text_muted
        }
        Item {
            id: buttons
            y: message_label.y + message_label.height + 10
            width: panel.content_width
            height: 30
            ActionButton {
                id: retry_button
                objectName: "retry_button"
                width: panel.retry_width
                height: 30
                variant: "secondary"
                icon: "refresh"
                text: panel.retry_caption
                // A screen reader that lands on "Retry" hears what failed with it.
                acts_on: panel.title
                onClicked: panel.retry()
            }
            ActionButton {
                objectName: "check_button"
                x: retry_button.width + panel.button_gap
                width: panel.check_width
                height: 30
                variant: "ghost"
                text: panel.check_caption
                onClicked: panel.check_service_key()
            }
        }
    }
}
