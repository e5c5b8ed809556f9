pragma Singleton
import QtQml
import Velsor.Native

// Texts that the application stores (in Chinese) shown in the interface language. tr() reads
// the backend's enabled flag, language and revision, so a binding that calls it follows all
// three: installing the lookup or switching the language re-evaluates every such text.
QtObject {
    readonly property bool english: RuntimeTextBackend.english
    readonly property bool enabled: RuntimeTextBackend.enabled

    function tr(text) {
        if (!RuntimeTextBackend.enabled)
            return text
        void RuntimeTextBackend.revision
        void RuntimeTextBackend.english
        return RuntimeTextBackend.tr(text)
    }
}
