import QtQuick
import Velsor.Native
import Velsor.Ui

// One translation service of the translation tab: a radio ring (its dot marks the meeting's
// service), the short name, the model name and a badge with the state of the personal key, or
// "Coming soon" for a service that cannot be chosen yet. A click, Space or Return while it
// holds the keyboard, or the assistive default action raises `chosen` while it is selectable.
// While the service is held (a translation runs), every row is drawn faded and one that could
// be chosen otherwise says why.
Item {
    id: row

    property int service_index: 0
    property int row_index: 0
    property bool available: false
    property bool selectable: false
    property bool current: false
    property bool key_configured: false
    property bool held: false
    property string held_reason: ""
    readonly property real content_opacity: held ? 0.45 : 1

    readonly property int badge: SettingsRules.service_badge(available, key_configured)
    readonly property bool badge_green: badge === SettingsRules.BadgeKeyConfigured
    readonly property string short_name: {
        switch (service_index) {
        case ServiceKind.Doubao: return Lang.t("豆包同声传译", "Doubao Interpreter")
        case ServiceKind.Gemini: return "Gemini Live"
        case ServiceKind.OpenAI: return "OpenAI Realtime"
        case ServiceKind.Qwen: return Lang.t("千问 Live", "Qwen Live")
        }
        return ""
    }
    readonly property string model_name: {
        switch (service_index) {
        case ServiceKind.Doubao: return Lang.t("豆包同声传译 2.0", "Doubao Simultaneous Interpretation 2.0")
        case ServiceKind.Gemini: return "Gemini 3.5 Live Translate"
        case ServiceKind.OpenAI: return "OpenAI gpt-realtime-translate"
        case ServiceKind.Qwen: return Lang.t("千问 qwen3.8-livetranslate", "Qwen qwen3.8-livetranslate")
        }
        return ""
    }
    readonly property string badge_text: badge === SettingsRules.ComingSoon ? Lang.t("即将上架", "Coming soon")
                                       : badge_green ? Lang.t("密钥已配置", "Key configured")
                                                     : Lang.t("未配置", "Not set")
    readonly property string accessible_label: short_name + " · " + model_name + " · " + badge_text
    readonly property real separator: row_index < 3 ? 1 : 0
    readonly property real badge_width: badge_label.implicitWidth + 20
    readonly property real text_width: Math.max(width - 50 - badge_width, 0)
    readonly property bool has_focus: keys.activeFocus

    signal chosen

    function activate() {
        if (selectable)
            chosen()
    }

    height: Math.max(model_label.height + 23, 24) + 24 + separator
    implicitHeight: height

    Rectangle {
        objectName: "row_background"
        anchors.fill: parent
        color: row.selectable && pointer.containsMouse ? Theme.hover_overlay : "transparent"
        Behavior on color {
            ColorAnimation { duration: Theme.motion_fast }
        }
    }

    DividerLine {
        objectName: "separator"
        visible: row.row_index < 3
        y: row.height - 1
        width: row.width
    }

    Loader {
        active: row.has_focus
        anchors.fill: parent
        sourceComponent: FocusRing {
            objectName: "focus_ring"
            target: row
            inner: true
            target_radius: 0
        }
    }

    Rectangle {
        objectName: "radio"
        opacity: row.content_opacity
        y: (row.height - row.separator - 18) / 2
        width: 18
        height: 18
        radius: 9
        color: "transparent"
        border.width: 1.5
        border.color: row.current ? Theme.accent : Theme.text_disabled

        Loader {
            active: row.current
            x: 5
            y: 5
            sourceComponent: Rectangle {
                objectName: "selected_dot"
                width: 8
                height: 8
                radius: 4
                color: Theme.accent
            }
        }
    }

    TextLabel {
        objectName: "short_name"
        opacity: row.content_opacity
        x: 34
        y: 12
        width: row.text_width
        height: 21
        text: row.short_name
        font_size: 14
        overflow: "elide"
        color: Theme.text
    }

    TextLabel {
        id: model_label
        objectName: "model_name"
        opacity: row.content_opacity
        x: 34
        y: 35
        width: row.text_width
        text: row.model_name
        font_size: 12
        wrap: "word-wrap"
        color: Theme.text_muted
    }

    Rectangle {
        objectName: "badge"
        opacity: row.content_opacity
        x: row.width - row.badge_width
        y: (row.height - row.separator - 24) / 2
        width: row.badge_width
        height: 24
        radius: 12
        color: row.badge_green ? Theme.success_soft : Theme.hover_overlay

        Text {
            id: badge_label
            objectName: "badge_text"
            anchors.fill: parent
            text: row.badge_text
            font.pixelSize: Theme.text_size_xs
            font.weight: Font.Medium
            font.family: App.ui_font_family
            color: row.badge_green ? Theme.success : Theme.text_muted
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        enabled: row.selectable
        hoverEnabled: true
        onClicked: row.activate()
    }

    ActivationKeys {
        id: keys
        Accessible.role: Accessible.RadioButton
        Accessible.name: row.accessible_label
        Accessible.checkable: true
        Accessible.checked: row.current
        Accessible.description: row.selectable ? "" : row.held && row.available ? row.held_reason
                                                             : Lang.t("当前不可选择", "cannot be chosen now")
        Accessible.onPressAction: row.activate()
        // A row that cannot be chosen now stays in the Tab order: a screen reader still reaches
        // every service, its state and why it is not offered.
        onActivated: row.activate()
    }
}
