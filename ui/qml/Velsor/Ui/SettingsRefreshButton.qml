import QtQuick
import Velsor.Native
import Velsor.Ui

// The refresh button at the right end of the settings header: a ghost button with the refresh
// icon, 30 px high and as wide as its interface language asks (`english_width` or
// `chinese_width`, or its icon and label's own width where the window's face needs more), so the
// header cannot stretch or shrink it.
ActionButton {
    id: button

    property real english_width: 148
    property real chinese_width: 100

    readonly property real fixed_width: Math.max(Lang.english ? english_width : chinese_width,
                                                 Math.ceil(icon_row_width))

    variant: "ghost"
    icon: "refresh"
    width: fixed_width
    height: 30
    implicitWidth: fixed_width
    implicitHeight: 30
}
