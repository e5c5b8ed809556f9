import QtQuick
import Velsor.Ui
import Velsor.Native

// The welcome showcase's pill button: a rounded face (the selected colour, a tint under the
// pointer, or the frame the sign-in card gives it), a centred row of optional slots (a mark, an
// icon, a label and a trailing icon; a slot exists only while its value is not empty), and a
// focus ring 7 px outside. A click moves the keyboard focus to the button (unless the button
// leaves it where it is) and raises `clicked`; so do Space and Return while it has the focus. A
// button that is not `available` is faded, does neither and is no Tab stop; one that holds the
// keyboard as it stops being available keeps it until the keyboard moves on, and tells a screen
// reader why it waits, so that the person is not dropped on a nameless element.
Item {
    id: root

    property string mark: ""
    property string icon: ""
    property string label: ""
    property string trailing_icon: ""
    property color foreground: "#161b22"
    property real font_size: 14
    property bool strong: false
    property real mark_size: 20
    property bool selected: false
    // One of a row of tabs: a screen reader sees a page tab, selected while `selected`.
    property bool tab: false
    property string accessible_label: label
    // The frame: the face's fill at rest and under the pointer, and its border (none at 0).
    property color fill: "transparent"
    property color hover_fill: "#e7eef9"
    property color border_color: "transparent"
    property real border_width: 0
    property real slot_spacing: 8
    // Whether a click gives the button the keyboard. A button clicked on the way to typing
    // elsewhere leaves it in the box that holds it; Tab still reaches the button.
    property bool takes_keyboard_on_click: true
    // Whether the button can act now; the host sets this rather than `enabled`.
    property bool available: true
    // What a screen reader hears while the button holds the keyboard and cannot act.
    property string unavailable_reason: ""
    // The button toggles (the page's language): a second press that comes within the
    // double-click interval, from a person unsure the first took, is part of the first, which
    // the second would otherwise undo. The window's press guard decides.
    property bool single_press: false

    readonly property bool hovered: pointer.containsMouse
    readonly property bool focused: keys.focused
    readonly property real icon_slot_width: 20
    readonly property real disabled_opacity: 0.55

    signal clicked

    // An icon slot's box: no visuals of its own, the line icon centred on its height.
    component IconBox: Item {
        property string icon_name
        property string icon_object_name
        LineIcon {
            objectName: parent.icon_object_name
            y: (parent.height - 20) / 2
            width: 20
            height: 20
            icon: parent.icon_name
            color: root.foreground
        }
    }

    // Gives the button the keyboard, as Tab would.
    function take_keyboard() {
        keys.forceActiveFocus(Qt.TabFocusReason)
    }
    function activate() {
        if (!enabled || !available)
            return
        if (single_press && App.single_press_absorbs(root))
            return
        // Told of every press before the action, which may take the button away (a Try again
        // whose notice goes with it): the second click of a double click would then press
        // whatever came beneath it.
        App.single_press_acts(root)
        clicked()
    }

    implicitHeight: 44
    // Disabled once it is unavailable and the keyboard is elsewhere: a disabled item that held
    // the keyboard would drop it on its nameless scope.
    enabled: available || keys.activeFocus

    Rectangle {
        id: face
        objectName: "face"
        anchors.fill: parent
        radius: 8
        color: root.selected ? "#edf3ff" : root.hovered ? root.hover_fill : root.fill
        border.width: root.border_width
        border.color: root.border_color
        opacity: root.enabled && root.available ? 1 : root.disabled_opacity

        Row {
            objectName: "content_row"
            anchors.centerIn: parent
            height: parent.height
            spacing: root.slot_spacing

            Loader {
                objectName: "mark_slot"
                active: root.mark !== ""
                visible: active
                height: parent.height
                sourceComponent: BrandText {
                    objectName: "mark"
                    height: root.height
                    text: root.mark
                    color: root.foreground
                    font_size: root.mark_size
                    strong: true
                    vertical_alignment: "center"
                }
            }
            Loader {
                objectName: "icon_slot"
                active: root.icon !== ""
                visible: active
                width: active ? root.icon_slot_width : 0
                height: parent.height
                sourceComponent: IconBox {
                    icon_name: root.icon
                    icon_object_name: "icon"
                }
            }
            Loader {
                objectName: "label_slot"
                active: root.label !== ""
                visible: active
                height: parent.height
                sourceComponent: BrandText {
                    objectName: "label"
                    height: root.height
                    text: root.label
                    color: root.foreground
                    font_size: root.font_size
                    strong: root.strong
                    vertical_alignment: "center"
                }
            }
            Loader {
                objectName: "trailing_icon_slot"
                active: root.trailing_icon !== ""
                visible: active
                width: active ? root.icon_slot_width : 0
                height: parent.height
                sourceComponent: IconBox {
                    icon_name: root.trailing_icon
                    icon_object_name: "trailing_icon"
                }
            }
        }

        Loader {
            active: root.focused
            sourceComponent: FocusRing {
                objectName: "focus_ring"
                target: face
                x: -7
                y: -7
                width: face.width + 14
                height: face.height + 14
                radius: 12
                border.color: "#2f6feb"
            }
        }

        MouseArea {
            id: pointer
            anchors.fill: parent
            enabled: root.available
            hoverEnabled: true
            onClicked: {
                if (root.takes_keyboard_on_click)
                    keys.forceActiveFocus(Qt.MouseFocusReason)
                root.activate()
            }
        }

        ActivationKeys {
            id: keys
            activeFocusOnTab: root.available || activeFocus
            Accessible.description: root.available ? ""
                                    : root.unavailable_reason !== "" ? root.unavailable_reason
                                    : Lang.t("不可用", "unavailable")
            Accessible.role: root.tab ? Accessible.PageTab : Accessible.Button
            Accessible.name: root.accessible_label
            Accessible.selectable: root.tab
            Accessible.selected: root.tab && root.selected
            Accessible.onPressAction: root.activate()
            onActivated: root.activate()
        }
    }
}
