import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui

// The window's literals follow the interface language and the platform the program is built for.
TestCase {
    id: test
    name: "WindowLiterals"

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

    // This suite runs on the Linux build: a literal that states a fact of Windows shows its
    // Linux counterpart in both languages.
    function test_a_window_literal_that_states_windows_shows_its_linux_counterpart() {
        const label = createTemporaryObject(literal_text, test)
        compare(label.text, "音频路由已就绪")
        verify(TestHooks.select_language("en"))
        compare(label.text, "Audio routes ready")
        verify(TestHooks.select_language(""))
        compare(label.text, "音频路由已就绪")
    }
}
