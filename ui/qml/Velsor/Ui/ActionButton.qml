import QtQuick
import QtQuick.Layouts
import QtQuick.Shapes
import Velsor.Native

// The window's push button: a rounded face with a centred label (or, while `icon` is set, the
// icon row), one of seven looks by `variant`, hover and press shading, a focus ring and five
// optional glyphs. It raises `clicked` on a click, on Space or Return while focused and on the
// assistive default action; a disabled button does none of these.
Item {
    id: root

    property string text: ""
    // "primary", "secondary", "dark", "danger", "danger-ghost", "ghost" or "link"; any other
    // name looks like "ghost".
    property string variant: "ghost"
    property string icon: ""
    property string accessible_label: ""
    // What the button acts on, for a screen reader where the label alone does not say (a
    // "Retry", a "Refresh", one of a row of like buttons): it hears "label · acts_on".
    property string acts_on: ""
    // What a screen reader reads after the name while the button can act (empty: nothing).
    property string accessible_description: ""
    // One of a set of buttons of which one is in force (a segmented choice): a screen reader
    // hears it as a radio button, checked while `chosen`.
    property bool choice: false
    property bool chosen: false
    // One of a row of page tabs (a guide's steps): a screen reader hears a page tab, selected
    // while `chosen`, as it hears the settings window's tabs.
    property bool page_tab: false
    // Not clickable, yet drawn at full strength with a faint tint and a muted label.
    property bool soft_disabled: false
    // Cannot be used now: drawn like a soft-disabled button, yet it stays in the Tab order,
    // does nothing when activated and tells a screen reader `unavailable_reason`.
    property bool available: true
    property string unavailable_reason: ""
    // While not `available`, drawn as a disabled button is (faded) instead of soft-disabled.
    property bool fades_when_unavailable: false
    // A press within the platform's double-click interval after one that acted is part of that
    // one and does nothing: for a button whose action must run once however quickly it is
    // pressed again (one that opens a page in the browser, creates a voice, or toggles, whose
    // second press would undo the first). The window's press guard decides, by when each press
    // was made as well as by when it came. A button that goes with its press, or closes its
    // layer, needs none: the window holds the second click of any click that took its button
    // away, which would press what lay beneath.
    property bool single_press: false
    // When a press outside the button that counts as its last was made (a prompt's Cancel
    // counts the press that opened the prompt), on the window's clock, for `single_press`.
    property double acted_at: 0
    // Moves a guide on by a step (Next, Continue, Back): the next step's button is the same
    // button in the same place, so the second click of a double-click, a person unsure the first
    // took, would pass a step they never saw. It belongs to the first click. A second key press
    // is held by the window's key guard when the step changes.
    property bool moves_a_step: false
    // The compact form is 30 high with a 13 px label and 12 px icon-row padding; the standard
    // form 36 high with 14 px and 16 px.
    property bool compact: true
    property real font_size: compact ? 13 : 14
    property real side_padding: compact ? 12 : 16
    property int font_weight: Font.Medium
    property real radius: Theme.radius_small
    // 0 or more: the label is left-aligned this far from the left edge instead of centred.
    property real label_inset: -1
    property bool show_chevron: false
    property bool show_arrow: false
    property bool show_swap: false
    property bool show_sun: false
    property bool show_moon: false

    // What the icon row asks for its icon and label at their natural sizes (0 without an
    // icon): a button of a fixed width grows to it rather than cut its label short.
    readonly property real icon_row_width: icon_row_slot.item ? icon_row_slot.item.preferred_width : 0
    readonly property bool focused: keys.focused
    readonly property bool hovered: enabled && available && pointer.containsMouse
    readonly property bool pressed: enabled && available && pointer.pressed
    readonly property bool muted: (!enabled && soft_disabled) || (!available && !fades_when_unavailable)

    readonly property color content_color: muted ? Theme.text_muted
                                         : variant === "primary" ? Theme.on_accent
                                         : variant === "danger" || variant === "dark" ? Theme.background
                                         : variant === "danger-ghost" ? Theme.danger
                                         : variant === "link" ? Theme.accent : Theme.text
    readonly property color face_color: {
        if (muted)
            return Theme.hover_overlay
        switch (variant) {
        case "primary":
            return pressed ? Theme.accent_strong : hovered ? Theme.accent_hover : Theme.accent
        case "dark":
            return hovered ? Theme.text_secondary : Theme.text
        case "danger":
            return hovered ? Theme.danger_strong : Theme.danger
        case "secondary":
            return hovered ? Theme.panel_hover : Theme.surface
        case "link":
            return hovered ? Theme.accent_soft : "transparent"
        default:
            return pressed ? Theme.pressed_overlay : hovered ? Theme.hover_overlay : "transparent"
        }
    }
    readonly property bool casts_shadow: variant === "primary" && !muted
    readonly property real disabled_opacity: 0.45

    signal clicked

    function activate() {
        if (!enabled || !available)
            return
        if (single_press && (WindowClock.just_now(acted_at) || App.single_press_absorbs(root)))
            return
        // Told of every press before the action, which may take the button away (a link that
        // clears a search and goes with it): the second click of a double click would then
        // press whatever the action brought beneath it.
        App.single_press_acts(root)
        clicked()
    }
    // Gives the button the keyboard focus (and its ring), as Tab does.
    function take_focus() {
        keys.forceActiveFocus(Qt.TabFocusReason)
    }

    // The element that holds the keyboard while the button has it.
    readonly property Item keys_item: keys

    implicitWidth: 64
    implicitHeight: compact ? 30 : 36
    Layout.minimumWidth: 64
    opacity: (enabled && (available || !fades_when_unavailable)) || soft_disabled ? 1 : disabled_opacity

    // A soft drop shadow, 2 px down with a blur of about 8 px, drawn as fading rings.
    Loader {
        active: root.casts_shadow
        sourceComponent: Item {
            objectName: "shadow"
            Repeater {
                model: 4
                Rectangle {
                    required property int index
                    readonly property real spread: (index + 1) * 1.5
                    x: -spread
                    y: 2 - spread
                    width: root.width + 2 * spread
                    height: root.height + 2 * spread
                    radius: root.radius + spread
                    color: Qt.rgba(Theme.shadow.r, Theme.shadow.g, Theme.shadow.b, Theme.shadow.a / 4)
                }
            }
        }
    }

    Rectangle {
        id: face
        objectName: "face"
        anchors.fill: parent
        radius: root.radius
        color: root.face_color
        border.width: root.variant === "secondary" ? 1 : 0
        border.color: Theme.border

        Loader {
            active: root.focused
            // 3 px outside the face with radius 12, whatever the face's own radius.
            sourceComponent: FocusRing {
                objectName: "focus_ring"
                target: face
            }
        }

        Text {
            objectName: "caption"
            visible: root.icon === ""
            x: Math.max(root.label_inset, 0)
            width: parent.width - x
            y: (parent.height - height) / 2
            text: root.text
            font.pixelSize: root.font_size
            font.weight: root.font_weight
            font.family: App.ui_font_family
            color: root.content_color
            horizontalAlignment: root.label_inset >= 0 ? Text.AlignLeft : Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Loader {
            id: icon_row_slot
            active: root.icon !== ""
            anchors.fill: parent
            sourceComponent: ActionButtonIconRow {
                objectName: "icon_row"
                icon: root.icon
                text: root.text
                color: root.content_color
                font_size: root.font_size
                font_weight: root.font_weight
                side_padding: root.side_padding
            }
        }

        ChevronGlyph {
            visible: root.show_chevron
            x: root.width - 23
            y: (root.height - 6) / 2
            width: 10
            height: 6
        }
        FittedPath {
            visible: root.show_arrow
            x: root.width - 34
            y: (root.height - 18) / 2
            width: 18
            height: 18
            stroke_width: 1.5
            cap_style: ShapePath.RoundCap
            color: root.variant === "primary" ? Theme.on_accent : Theme.text
            path: "M 5 12 L 19 12 M 13 6 L 19 12 L 13 18"
        }
        FittedPath {
            visible: root.show_swap
            x: (root.width - 16) / 2
            y: (root.height - 16) / 2
            width: 16
            height: 16
            stroke_width: 1.6
            cap_style: ShapePath.RoundCap
            color: Theme.text
            path: "M 4 8 L 19 8 M 15 4 L 19 8 L 15 12 M 20 16 L 5 16 M 9 12 L 5 16 L 9 20"
        }
        FittedPath {
            visible: root.show_sun
            x: (root.width - 18) / 2
            y: (root.height - 18) / 2
            width: 18
            height: 18
            stroke_width: 1.6
            cap_style: ShapePath.RoundCap
            color: Theme.text
            path: "M 12 8 Q 10.343 8 9.172 9.172 Q 8 10.343 8 12 Q 8 13.657 9.172 14.828 "
                  + "Q 10.343 16 12 16 Q 13.657 16 14.828 14.828 Q 16 13.657 16 12 "
                  + "Q 16 10.343 14.828 9.172 Q 13.657 8 12 8 M 12 2 L 12 4 M 12 20 L 12 22 "
                  + "M 4.9 4.9 L 6.3 6.3 M 17.7 17.7 L 19.1 19.1 M 2 12 L 4 12 M 20 12 L 22 12 "
                  + "M 4.9 19.1 L 6.3 17.7 M 17.7 6.3 L 19.1 4.9"
        }
        FittedPath {
            visible: root.show_moon
            x: (root.width - 18) / 2
            y: (root.height - 18) / 2
            width: 18
            height: 18
            stroke_width: 1.6
            cap_style: ShapePath.RoundCap
            color: Theme.text
            path: "M 20 14.5 Q 17.747 15.463 15.34 14.998 Q 12.933 14.534 11.2 12.8 "
                  + "Q 9.466 11.067 9.002 8.66 Q 8.537 6.253 9.5 3.999 Q 6.472 5.294 5.232 8.345 "
                  + "Q 3.992 11.395 5.259 14.435 Q 6.526 17.474 9.565 18.741 "
                  + "Q 12.605 20.008 15.655 18.768 Q 18.706 17.528 20 14.501 Z"
        }

        MouseArea {
            id: pointer
            anchors.fill: parent
            hoverEnabled: true
            onClicked: root.activate()
            // Handling the double-click is what keeps its second click from being a click.
            onDoubleClicked: {
                if (!root.moves_a_step)
                    root.activate()
            }
        }

        ActivationKeys {
            id: keys
            Accessible.role: root.choice ? Accessible.RadioButton
                             : root.page_tab ? Accessible.PageTab : Accessible.Button
            Accessible.name: root.accessible_label !== "" ? root.accessible_label
                                : root.acts_on !== "" ? root.text + " · " + root.acts_on : root.text
            Accessible.checkable: root.choice
            Accessible.checked: root.choice && root.chosen
            Accessible.selectable: root.page_tab
            Accessible.selected: root.page_tab && root.chosen
            Accessible.description: !root.enabled ? Lang.t("不可用", "unavailable")
                                    : root.available ? root.accessible_description
                                    : root.unavailable_reason
            Accessible.onPressAction: root.activate()
            onActivated: root.activate()
        }
    }
}
