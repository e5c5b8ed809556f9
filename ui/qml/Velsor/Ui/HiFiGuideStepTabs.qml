import QtQuick
import Velsor.Native
import Velsor.Ui

// The Hi-Fi Cable guide's two step tabs, 8 px apart, sharing the row's width equally (each at
// least 64 px): the current step's tab in the primary look, the other plain. A tab makes its
// step the current one.
Row {
    id: tabs

    // The guide's language, which its texts are chosen by.
    property bool english: false

    function t(zh, en) {
        return PlatformTexts.literal(zh, en, english)
    }

    property int step: 0

    signal step_chosen(int index)

    height: 34
    spacing: 8

    Repeater {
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
            onClicked: tabs.step_chosen(index)
        }
    }
}
