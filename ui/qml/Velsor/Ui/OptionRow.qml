import QtQuick
import Velsor.Native
import Velsor.Ui

// Two options side by side on one rounded track, 36 high and as wide as its two labels; the
// chosen one is raised. A click on an option (or its assistive default action) raises
// `choice_made` with true for the second option; the host writes `second_selected` back.
// It takes no keyboard focus itself: its host decides which keys choose.
Rectangle {
    id: row

    property string first_text: ""
    property string second_text: ""
    property bool second_selected: false

    signal choice_made(bool second)

    readonly property real inset: 3
    readonly property real label_padding: 14

    component OptionFace: Rectangle {
        id: option
        property bool second: false
        readonly property bool selected: second === row.second_selected
        y: row.inset
        width: label.implicitWidth + 2 * row.label_padding
        height: row.height - 2 * row.inset
        radius: 8
        color: selected ? Theme.surface_selected
                        : pointer.containsMouse && row.enabled ? Theme.hover_overlay : "transparent"
        border.width: selected ? 1 : 0
        border.color: Theme.border

        Accessible.role: Accessible.RadioButton
        Accessible.name: label.text
        Accessible.checkable: true
        Accessible.checked: selected
        Accessible.onPressAction: row.choice_made(second)

        Text {
            id: label
            anchors.centerIn: parent
            text: option.second ? row.second_text : row.first_text
            font.pixelSize: 13
            font.weight: option.selected ? Font.DemiBold : Font.Normal
            font.family: App.ui_font_family
            color: option.selected ? Theme.text : Theme.text_muted
        }
        MouseArea {
            id: pointer
            anchors.fill: parent
            hoverEnabled: true
            onClicked: row.choice_made(option.second)
        }
    }

    implicitWidth: first_option.width + second_option.width + 2 * inset
    implicitHeight: 36
    width: implicitWidth
    height: 36
    radius: 10
    color: Theme.hover_overlay
    border.width: 1
    border.color: Theme.border

    OptionFace {
        id: first_option
        objectName: "first_option"
        x: row.inset
    }
    OptionFace {
        id: second_option
        objectName: "second_option"
        second: true
        x: row.inset + first_option.width
    }
}
