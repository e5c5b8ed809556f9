pragma Singleton
import QtQml
import Velsor.Native

// The window's one translation mechanism: every text shown in two languages goes through t(),
// which follows the window's interface language state, App.english_ui (written by the start-up
// selection of a built-in language and by the sidebar's language switch alike). Layout that
// depends on the language reads `english`. A text that states a fact of Windows shows its
// counterpart where the program is built for Linux; C++ decides.
QtObject {
    readonly property bool english: App.english_ui

    function t(zh, en) {
        return PlatformTexts.literal(zh, en, english)
    }
}
