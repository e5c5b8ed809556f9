import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui

// Texts bound through the runtime text global re-translate when the interface language changes.
TestCase {
    id: test
    name: "RuntimeText"

    Component {
        id: bound_text
        Text {
            property string stored: ""
            text: RuntimeTextGlobal.tr(stored)
        }
    }

    Component {
        id: literal_text
        Text {
            text: Lang.t("Windows 音频路由已就绪", "Windows audio routes ready")
        }
    }

    function init() {
        App.english_ui = false
    }

    function cleanup() {
        App.english_ui = false
    }

    function test_switching_the_language_retranslates_a_bound_text_data() {
        return [
            { tag: "plain row", stored: "余额不足，请充值后重试",
              english: "Insufficient balance. Recharge and try again." },
            { tag: "row with a value", stored: "我说待播：12 秒", english: "Speak queued: 12 s" },
            { tag: "flagged row with an inner text", stored: "保存设置失败：余额不足，请充值后重试",
              english: "Could not save settings: Insufficient balance. Recharge and try again." },
            { tag: "code prefix", stored: "RTC_STATE: 余额不足，请充值后重试",
              english: "RTC_STATE: Insufficient balance. Recharge and try again." },
            { tag: "unknown text", stored: "无此文本", english: "无此文本" },
        ]
    }

    function test_switching_the_language_retranslates_a_bound_text(data) {
        const label = createTemporaryObject(bound_text, test, { stored: data.stored })
        verify(RuntimeTextGlobal.enabled)
        compare(label.text, data.stored)
        App.english_ui = true
        compare(RuntimeTextGlobal.english, true)
        compare(label.text, data.english)
        App.english_ui = false
        compare(label.text, data.stored)
    }

    function test_a_changed_stored_text_is_translated_in_the_current_language() {
        App.english_ui = true
        const label = createTemporaryObject(bound_text, test, { stored: "保存" })
        compare(label.text, "Save")
        label.stored = "停止"
        compare(label.text, "Stop")
    }

    // This suite runs on the Linux build: a text that states a fact of Windows shows its Linux
    // counterpart in both languages, whether the application stored it or the window wrote it.
    function test_a_stored_windows_text_shows_its_linux_counterpart_data() {
        return [
            { tag: "plain row", stored: "请在 Windows 设置中允许桌面应用访问麦克风",
              chinese: "请在系统声音设置或 pavucontrol 中检查麦克风输入设备、音量和静音",
              english: "Check the microphone input device, its volume and mute in Sound settings or pavucontrol." },
            { tag: "flagged row with a Windows text inside",
              stored: "Windows 虚拟声卡配置不可用：驱动已安装；请保存工作并重启 Windows 后打开 Velsor",
              chinese: "PulseAudio 虚拟声卡配置不可用：虚拟线缆已安装；请重启音频服务器（或注销后重新登录）后打开 Velsor",
              english: "PulseAudio virtual device configuration unavailable: The virtual cables are installed. Restart the audio server (or log out and back in) before opening Velsor." },
        ]
    }

    function test_a_stored_windows_text_shows_its_linux_counterpart(data) {
        const label = createTemporaryObject(bound_text, test, { stored: data.stored })
        compare(label.text, data.chinese)
        App.english_ui = true
        compare(label.text, data.english)
    }

    function test_a_window_literal_that_states_windows_shows_its_linux_counterpart() {
        const label = createTemporaryObject(literal_text, test)
        compare(label.text, "音频路由已就绪")
        verify(TestHooks.select_language("en"))
        compare(label.text, "Audio routes ready")
        verify(TestHooks.select_language(""))
        compare(label.text, "音频路由已就绪")
    }
}
