import QtQuick
import Velsor.Native

// The virtual-device step's box: the virtual microphone with its install state, and the
// built-in meeting audio capture, which needs no device of its own. Display only.
CardBox {
    id: root

    InfoCard {
        objectName: "virtual_mic_row"
        width: root.width - 2
        title: App.virtual_devices_missing ? Lang.t("虚拟麦克风", "Virtual microphone") : App.virtual_mic_name
        title_monospace: true
        description: Lang.t("会议软件里的麦克风", "Microphone in meeting apps")
        // A virtual microphone the audio server does not list while it is away comes back with it.
        status: App.install_requested ? Lang.t("安装中", "Installing")
              : App.virtual_devices_missing && App.audio_server_away ? Lang.t("等待音频设备", "Waiting for audio devices")
              : App.virtual_devices_missing ? Lang.t("未配置", "Not configured") : Lang.t("已就绪", "Ready")
        status_ok: !App.virtual_devices_missing
    }

    InfoCard {
        objectName: "capture_row"
        width: root.width - 2
        title: Lang.t("内置会议音频采集", "Built-in meeting audio capture")
        description: Lang.t("选择会议应用或系统声音，无需虚拟扬声器",
                            "Choose the meeting app or system audio; no virtual speaker needed")
        status: Lang.t("已包含", "Included")
        status_ok: true
        divider: false
    }
}
