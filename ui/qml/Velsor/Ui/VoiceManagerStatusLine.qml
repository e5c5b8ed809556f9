import QtQuick
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// The voice manager's status line: what its last query or choice came to, as VoiceLibraryRules
// names it; hidden while there is nothing to say.
TextLabel {
    // The voice manager whose state the line tells.
    required property Item library

    objectName: "voice_manager_status"
    readonly property int sentence: VoiceLibraryRules.status(library.voice_manager_state)
    visible: sentence !== VoiceLibraryRules.NoStatus
    Layout.fillWidth: true
    Layout.preferredHeight: implicitHeight
    font_size: 12
    wrap: "word-wrap"
    color: Theme.text_muted
    text: {
        switch (sentence) {
        case VoiceLibraryRules.VoicesSynced:
            return Lang.t("音色已同步", "Voices synced")
        case VoiceLibraryRules.VoiceNotCreated:
            return Lang.t("音色尚未创建", "This voice hasn't been created")
        case VoiceLibraryRules.VoiceTraining:
            return Lang.t("音色训练中，请稍后再次查询", "Voice training is in progress; query again later")
        case VoiceLibraryRules.TrainingFailed:
            return Lang.t("音色训练失败；当前选择未改变", "Voice training failed; your selection was kept")
        case VoiceLibraryRules.VoiceIncompatible:
            return Lang.t("音色尚不兼容当前同传模型",
                          "This voice isn't compatible with the current translation model")
        default:
            return Lang.t("已保存音色选择", "Voice selection saved")
        }
    }
}
