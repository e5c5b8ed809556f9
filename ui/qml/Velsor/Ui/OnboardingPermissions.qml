import QtQuick
import Velsor.Native

// The permissions step's box: the microphone, which the program needs and whose settings page
// it can open, and the system audio, which needs no permission. It checks nothing itself.
CardBox {
    id: root

    signal open_microphone_settings

    InfoCard {
        objectName: "microphone_row"
        width: root.width - 2
        icon: "mic"
        title: Lang.t("麦克风", "Microphone")
        badge: Lang.t("必需", "Required")
        description: Lang.t("翻译你自己讲话", "Translates what you say")
        action_text: Lang.t("打开麦克风权限设置", "Open microphone settings")
        onAction_clicked: root.open_microphone_settings()
    }

    InfoCard {
        objectName: "system_audio_row"
        width: root.width - 2
        icon: "monitor"
        title: Lang.t("系统录音", "System audio recording")
        badge: Lang.t("无需授权", "No permission needed")
        description: Lang.t("Windows 系统或应用音频使用环回采集，不需要麦克风权限。",
                            "Windows system or per-app audio uses loopback capture and does not require microphone permission.")
        divider: false
    }
}
