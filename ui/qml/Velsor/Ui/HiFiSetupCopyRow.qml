import QtQuick
import Velsor.Native
import Velsor.Ui

// A copy slot at the end of a set-up card row: a "Copy" button as wide as its caption plus
// 50 px that hands `copy_value` to the window's `copy_text` callback, read at the moment of
// the click. The button is shown on the venue page, before the window is ready, or while the
// virtual devices are installed.
Item {
    id: slot

    property string copy_value: ""
    // What the screen reader calls the button: the card has a Copy beside each name, and each
    // says which name it copies.
    property string copy_name: ""
    property real row_height: 52

    readonly property string caption: Lang.t("复制", "Copy")
    readonly property real label_width: probe.implicitWidth
    readonly property real slot_width: label_width + 50
    readonly property bool copy_row_enabled: App.current_page === WindowPage.Venue || !App.windows_platform
                                             || !App.virtual_devices_missing
    readonly property real button_height: 30

    implicitWidth: slot_width
    implicitHeight: row_height
    width: slot_width
    height: row_height

    // Never drawn and never clicked: it measures the caption in the button's font.
    Item {
        width: 0
        height: 0
        clip: true
        Text {
            id: probe
            text: slot.caption
            font.pixelSize: Theme.text_size_body
            font.weight: Font.Medium
            font.family: App.ui_font_family
        }
    }

    Loader {
        objectName: "copy_button_slot"
        active: slot.copy_row_enabled
        y: (slot.row_height - slot.button_height) / 2
        width: slot.slot_width
        height: slot.button_height
        sourceComponent: ActionButton {
            objectName: "copy_button"
            variant: "ghost"
            icon: "copy"
            text: slot.caption
            accessible_label: slot.copy_name
            onClicked: App.invoke_copy_text(slot.copy_value)
        }
    }
}
