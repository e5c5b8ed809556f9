import QtQuick
import Velsor.Native
import Velsor.Ui

// A few texts of the runtime text table as the window shows them: in the interface language and
// the interface font (a service's code stays ahead of its words).
Rectangle {
    id: probe
    width: 720
    height: 132
    color: "#fafafa"

    component ProbeLine: Text {
        objectName: "probe_line"
        font.family: App.ui_font_family
        font.pixelSize: Theme.text_size_lead
        color: "#1f1f1f"
    }

    Column {
        x: 16
        y: 14
        spacing: 10
        ProbeLine { text: Lang.t("我说待播：12 秒", "Speak queued: 12 s") }
        ProbeLine {
            text: Lang.t("保存设置失败：余额不足，请充值后重试",
                         "Could not save settings: Insufficient balance. Recharge and try again.")
        }
        ProbeLine {
            text: Lang.t("RTC_STATE: 音频处理暂时繁忙，请稍后重试",
                         "RTC_STATE: Audio processing is temporarily busy. Please try again shortly.")
        }
    }
}
