pragma Singleton
import QtQml
import Velsor.Native

// Translatable texts of the window: the form of the selected built-in language. Index 1 is
// English; index 0 and any other index show the text as written (Chinese). A text that states a
// fact of Windows shows its counterpart where the program is built for Linux; C++ decides.
QtObject {
    readonly property int index: App.language_index

    function t(zh, en) {
        return PlatformTexts.literal(zh, en, index)
    }
}
