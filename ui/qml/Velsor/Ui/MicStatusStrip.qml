import QtQuick
import Velsor.Native
import Velsor.Ui

// A compact clickable strip that names one audio device: its icon, a small caption, the device
// name and, for the microphone ("mic"), a five-bar level meter at the right end. A click, or
// Space or Return while it holds the keyboard focus, raises `clicked`; the strip reports its
// window rectangle through `geometry_changed` (the device sheet is placed from it).
Item {
    id: strip

    property string icon: ""
    property string label: ""
    property string value: ""
    property bool expanded: false
    property bool level_active: false
    property real level: 0
    property bool muted: false
    // Each change to true moves the keyboard focus to the strip.
    property bool focus_request: false

    signal clicked
    signal geometry_changed(real x, real y, real width, real height)

    readonly property real strip_height: 40
    // Its widest: room for "System default · " and a device name of about 20 characters.
    readonly property real max_width: 280
    readonly property bool has_meter: icon === "mic"
    readonly property real meter_room: has_meter ? 31 : 0
    // The narrowest a host usually makes the strip; narrower (a window made smaller than its
    // usual smallest size to fit a small screen) the level meter gives its room to the names,
    // down to the device icon alone, and a screen reader still hears them whole.
    readonly property real usual_least_width: 110
    readonly property real least_width: 38
    readonly property bool meter_shown: has_meter && width >= usual_least_width
    readonly property real meter_shown_room: meter_shown ? meter_room : 0
    // Said after the name where the page names the same device in another control too (the
    // live panel's picker): a reader tells the two apart by name alone.
    property string accessible_place: ""
    readonly property string accessible_label: label + ": " + value + accessible_place
    readonly property bool has_keyboard_focus: keys.focused
    readonly property bool hovered: pointer.containsMouse
    // The width the strip asks for when its host does not size it.
    readonly property real natural_width: Math.min(
        Math.ceil(Math.max(label_probe.implicitWidth, value_probe.implicitWidth)) + 1 + 46
        + meter_room, max_width)

    function activate() {
        if (enabled)
            clicked()
    }

    implicitWidth: natural_width
    implicitHeight: strip_height
    height: strip_height

    onFocus_requestChanged: {
        if (focus_request && enabled)
            keys.forceActiveFocus()
    }

    // Never visible: they measure the two lines in their fonts.
    // Hidden, not clipped: the software renderer draws the children of an empty clip.
    Item {
        width: 0
        height: 0
        visible: false
        Text {
            id: label_probe
            text: strip.label
            font.pixelSize: Theme.text_size_2xs
            font.family: App.ui_font_family
        }
        Text {
            id: value_probe
            text: strip.value
            font.pixelSize: Theme.text_size_body
            font.family: App.ui_font_family
        }
    }

    Rectangle {
        id: body
        objectName: "strip_body"
        anchors.fill: parent
        radius: 14
        color: strip.hovered ? Theme.hover_overlay : "transparent"

        Loader {
            active: strip.has_keyboard_focus
            sourceComponent: FocusRing {
                objectName: "focus_ring"
                target: body
                target_radius: 8
            }
        }

        SymbolIcon {
            objectName: "device_icon"
            x: 10
            y: 11
            width: 18
            height: 18
            icon: strip.icon
        }

        Item {
            objectName: "text_column"
            x: 36
            y: 5
            width: Math.max(strip.width - 46 - strip.meter_shown_room, 0)
            height: 30
            Text {
                objectName: "caption_line"
                width: parent.width
                height: 13
                text: strip.label
                font.pixelSize: Theme.text_size_2xs
                font.family: App.ui_font_family
                color: Theme.text_muted
                elide: Text.ElideRight
                verticalAlignment: Text.AlignTop
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "value_line"
                y: 13
                width: parent.width
                height: 17
                text: strip.value
                font.pixelSize: Theme.text_size_body
                font.family: App.ui_font_family
                color: strip.muted ? Theme.text_muted : Theme.text
                elide: Text.ElideRight
                verticalAlignment: Text.AlignTop
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        Loader {
            active: strip.meter_shown
            x: strip.width - 33
            y: 13
            sourceComponent: LevelMeter {
                objectName: "level_meter"
                active: strip.level_active && !strip.muted
                level: strip.level
            }
        }

        MouseArea {
            id: pointer
            anchors.fill: parent
            hoverEnabled: true
            enabled: strip.enabled
            onClicked: strip.activate()
        }

        ActivationKeys {
            id: keys
            Accessible.role: Accessible.Button
            Accessible.name: strip.accessible_label
            Accessible.focusable: true
            Accessible.onPressAction: strip.activate()
            enabled: strip.enabled
            onActivated: strip.activate()
        }
    }

    WindowAnchor {
        target: strip
        onMoved: (window_x, window_y, width) => strip.geometry_changed(window_x, window_y, width,
                                                                        strip.strip_height)
    }
}
