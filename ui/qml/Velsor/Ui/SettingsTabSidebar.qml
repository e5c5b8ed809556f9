import QtQuick
import Velsor.Native
import Velsor.Ui

// The settings window's sidebar column: the close button and the six tab entries, with a gap
// before the account tabs.
Column {
    // The settings window whose tabs it lists.
    required property Item shell
    readonly property alias close_button: close_button

    objectName: "sidebar_column"
    x: 9
    y: 17
    width: 184
    spacing: 2

    Item {
        width: 184
        height: 48
        ActionButton {
            id: close_button
            objectName: "close_button"
            x: 4
            width: 36
            height: 36
            variant: "ghost"
            icon: "close"
            accessible_label: Lang.t("关闭设置", "Close settings")
            onClicked: shell.close()
        }
    }

    // Gives the keyboard to the entry of tab `tab`.
    function focus_entry(tab) {
        for (let i = 0; i < entries.count; ++i) {
            const slot = entries.itemAt(i)
            if (slot && slot.modelData === tab && tab >= 0) {
                slot.entry.take_focus()
                return
            }
        }
    }

    Repeater {
        id: entries
        model: [0, 1, 2, -1, 3, 4, 5]
        Item {
            id: entry_slot
            required property int modelData
            width: 184
            height: modelData < 0 ? 12 : 36
            readonly property alias entry: entry
            NavIcon {
                id: entry
                visible: entry_slot.modelData >= 0
                objectName: "tab_entry_" + entry_slot.modelData
                width: 184
                height: 36
                icon: entry_slot.modelData >= 0 ? shell.tab_icons[entry_slot.modelData] : ""
                label: entry_slot.modelData >= 0 ? shell.tab_titles[entry_slot.modelData] : ""
                active: App.settings_tab === entry_slot.modelData
                onClicked: shell.select_tab(entry_slot.modelData)
            }
        }
    }
}
