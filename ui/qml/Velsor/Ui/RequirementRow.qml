import QtQuick
import Velsor.Native
import Velsor.Ui

// The fix-it button of a live panel row whose requirement is not met ("Set key" in the service
// row, "Install" in the virtual devices row): a link 30 high, as wide as its 51 high cell and
// centred in it; the row gives the cell its width.
Item {
    id: cell

    property string text: ""

    signal activated

    readonly property alias button: button

    implicitWidth: 80
    implicitHeight: 51

    ActionButton {
        id: button
        objectName: "requirement_button"
        y: (cell.height - height) / 2
        width: cell.width
        height: 30
        variant: "link"
        text: cell.text
        onClicked: cell.activated()
    }
}
