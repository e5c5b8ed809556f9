import QtQuick
import Velsor.Native

// A 32 px field that shows the current choice of a list its host owns: the label, a muted
// " · detail" and a down chevron. A click, or Space or Return while focused, raises `clicked`;
// the field reports its rectangle in window coordinates through `anchor_changed`.
Rectangle {
    id: root

    property string label: ""
    property string detail: ""
    // The caption of the row the field belongs to: assistive tools read it before the value.
    property string row_label: ""
    property bool expanded: false
    // False while the choice cannot be changed: the field looks disabled and ignores clicks and
    // keys, yet stays in the Tab order, so a screen reader reaches it, reads what it shows and
    // hears that it cannot be changed now.
    property bool available: true
    property bool request_focus: false
    readonly property bool focused: keys.focused

    readonly property string detail_shown: detail !== "" ? " · " + detail : ""
    readonly property real preferred_width: label_text.implicitWidth + detail_text.implicitWidth + 40
    // The label's width: all the room before the chevron part, or its natural width when a
    // detail follows it.
    readonly property real label_width: detail === "" ? width - 40
                                                       : Math.min(width - 40, label_text.implicitWidth)

    // The field's rectangle in window coordinates, as `anchor_changed` last reported it.
    property rect window_rect: Qt.rect(0, 0, 0, 0)

    signal clicked
    signal anchor_changed(real x, real y, real width, real height)

    function activate() {
        if (enabled && available)
            clicked()
    }
    // Gives the field the keyboard, as Tab would.
    function take_focus() {
        keys.forceActiveFocus(Qt.TabFocusReason)
    }

    // A request already standing when the field is created is not a request.
    property bool created: false
    Component.onCompleted: created = true
    onRequest_focusChanged: {
        if (created && request_focus && enabled)
            keys.forceActiveFocus()
    }

    height: 32
    implicitHeight: 32
    radius: 8
    color: pointer.containsMouse || expanded ? Theme.hover_overlay : "transparent"

    Loader {
        active: root.focused
        sourceComponent: FocusRing {
            objectName: "focus_ring"
            target: root
        }
    }

    Text {
        id: label_text
        objectName: "label"
        x: 8
        width: Math.max(root.label_width, 0)
        height: 32
        text: root.label
        font.pixelSize: Theme.text_size_sm
        font.family: App.ui_font_family
        color: root.enabled && root.available ? Theme.text : Theme.text_muted
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        id: detail_text
        objectName: "detail"
        x: root.label_width + 8
        width: Math.max(root.width - (root.label_width + 8) - 32, 0)
        height: 32
        text: root.detail_shown
        font.pixelSize: Theme.text_size_sm
        font.family: App.ui_font_family
        color: Theme.text_muted
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    FittedPath {
        objectName: "chevron"
        x: root.width - 26
        y: 7
        width: 18
        height: 18
        color: Theme.text_muted
        path: "M 6 9 L 12 15 L 18 9"
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: root.available
        onClicked: root.activate()
    }

    ActivationKeys {
        id: keys
        Accessible.role: Accessible.ComboBox
        Accessible.name: (root.row_label !== "" ? root.row_label + ": " : "") + root.label + root.detail_shown
        Accessible.description: !root.enabled ? Lang.t("不可用", "unavailable")
                                : root.available ? "" : Lang.t("当前不可更改", "cannot be changed now")
        Accessible.onPressAction: root.activate()
        onActivated: root.activate()
    }

    WindowAnchor {
        target: root
        onMoved: (window_x, window_y, width) => {
            root.window_rect = Qt.rect(window_x, window_y, width, 32)
            root.anchor_changed(window_x, window_y, width, 32)
        }
    }
}
