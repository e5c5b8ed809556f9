pragma Singleton
import QtQml
import Velsor.Native

// Translatable texts of the window: the form of the selected built-in language. Index 1 is
// English; index 0 and any other index show the text as written (Chinese).
QtObject {
    readonly property int index: App.language_index

    function t(zh, en) {
        return index === 1 ? en : zh
    }
}
