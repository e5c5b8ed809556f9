import QtQuick
import Velsor.Native
import Velsor.Ui

// A few runtime texts as the window shows them: written in Chinese by the application, shown
// through the runtime text global in the interface language and the interface font.
Rectangle {
    id: probe
    width: 720
    height: 132
    color: "#fafafa"

    component ProbeLine: Text {
        required property string stored
        objectName: "probe_line"
        text: RuntimeTextGlobal.tr(stored)
        font.family: App.ui_font_family
        font.pixelSize: 18
        color: "#1f1f1f"
    }

    Column {
        x: 16
        y: 14
        spacing: 10
        ProbeLine { stored: "我说待播：12 秒" }
        ProbeLine { stored: "保存设置失败：余额不足，请充值后重试" }
        ProbeLine { stored: "RTC_STATE: 音频处理暂时繁忙，请稍后重试" }
    }
}
