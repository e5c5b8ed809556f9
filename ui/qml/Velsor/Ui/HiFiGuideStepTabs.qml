import QtQuick
import Velsor.Native
import Velsor.Ui

// The Hi-Fi Cable guide's two step tabs, 8 px apart, sharing the row's width equally (each at
// least 64 px): the current step's tab in the primary look, the other plain. A tab makes its
// step the current one, by a click or by Space or Return while it holds the keyboard (the
// guide's Tab cycle reaches both); a screen reader hears page tabs, the current one selected.
Row {
    id: tabs

    // The guide's language, which its texts are chosen by.
    property bool english: false

    function t(zh, en) {
        return PlatformTexts.literal(zh, en, english)
    }

    property int step: 0

    signal step_chosen(int index)

    // The tab of step `index`.
    function tab(index) {
        return tab_buttons.itemAt(index)
    }
    // Whether one of the tabs holds the keyboard.
    function holds_keyboard() {
        for (let i = 0; i < tab_buttons.count; ++i) {
            if (tab_buttons.itemAt(i) && tab_buttons.itemAt(i).focused)
                return true
        }
        return false
    }

    height: 34
    spacing: 8

    Repeater {
        id: tab_buttons
        model: 2
        delegate: ActionButton {
            id: tab
            required property int index
            objectName: "step_tab" + index
            y: 2
            width: Math.max((tabs.width - tabs.spacing) / 2, 64)
            text: index === 0 ? tabs.t("1 · 官网下载", "1 · Download")
                              : tabs.t("2 · 安装并重启", "2 · Install and restart")
            variant: tabs.step === index ? "primary" : "ghost"
            page_tab: true
            chosen: tabs.step === index
            onClicked: tabs.step_chosen(index)
        }
    }
}
