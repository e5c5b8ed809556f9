import QtQuick
import Velsor.Native

// Two muted lines under a voice picker: what the chosen voice (Doubao's option, or another
// service's mode) is, and how the chosen kind of voice behaves.
Column {
    id: lines

    readonly property bool doubao: App.meeting_service_index === ServiceKind.Doubao
    readonly property int chosen: doubao ? App.voice_option_index : App.voice_mode_index
    readonly property bool clone_chosen: SettingsPageRules.clone_chosen(
        App.meeting_service_index, App.voice_clone_available, App.voice_picker_enabled)

    function row_text(list, index) {
        if (!list || index < 0 || index >= list.count)
            return ""
        void list.revision
        const row = list.get(index)
        return row === undefined || row === null ? "" : String(row)
    }

    TextLabel {
        objectName: "voice_description"
        width: lines.width
        height: implicitHeight
        font_size: 12
        wrap: "word-wrap"
        color: Theme.text_muted
        text: lines.chosen < 0
              ? Lang.t("已保存的音色不可用，请重新选择", "The saved voice is unavailable; choose another voice")
              : lines.row_text(lines.doubao ? App.voice_option_details : App.voice_modes, lines.chosen)
    }
    TextLabel {
        objectName: "voice_kind_note"
        width: lines.width
        height: implicitHeight
        font_size: 12
        wrap: "word-wrap"
        color: Theme.text_muted
        text: lines.clone_chosen
              ? Lang.t("按每路输入实时克隆说话人音色，无需预先创建",
                       "Clone each input speaker in real time; no pre-created voice is needed")
              : Lang.t("切换后请重新开始翻译；两路译声使用同一音色",
                       "Restart translation after switching; both directions share one voice")
    }
}
