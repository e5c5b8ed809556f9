import QtQuick
import Velsor.Native
import Velsor.Ui

// The widgets that react to the pointer and the keyboard, each named "state:<label>", for the
// screenshot tool's state sheet: every one idle, under the pointer, pressed and focused.
Rectangle {
    color: Theme.background
    implicitWidth: 760
    implicitHeight: 900

    Component.onCompleted: AnimationClock.frozen = true

    Column {
        x: 20
        y: 20
        spacing: 20

        NavIcon {
            objectName: "state:01 NavIcon"
            width: 180
            icon: "clock"
            label: Lang.t("历史记录", "History")
        }
        MenuButton {
            objectName: "state:02 MenuButton"
            width: content_width
            label: Lang.t("我说", "I speak")
            value: "English"
        }
        SelectField {
            objectName: "state:03 SelectField"
            width: 180
            label: Lang.t("麦克风", "Microphone")
            detail: "USB"
        }
        Repeater {
            model: ["primary", "secondary", "dark", "danger", "danger-ghost", "ghost", "link"]
            ActionButton {
                required property string modelData
                required property int index
                objectName: "state:" + (10 + index) + " ActionButton " + modelData
                width: 110
                variant: modelData
                text: Lang.t("确定", "OK")
            }
        }
        ActionButton {
            objectName: "state:20 ActionButton icon (clear)"
            width: 30
            height: 30
            icon: "close"
        }
        TextField {
            objectName: "state:21 TextField"
            width: 180
            placeholder: Lang.t("搜索", "Search")
            show_search_icon: true
        }
        ThemedScrollBar {
            objectName: "state:22 ThemedScrollBar"
            height: 90
            maximum: 300
            page_size: 100
            value: -150
        }
    }
}
