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
}
