import QtQuick
import Velsor.Native

// Why a voice choice cannot change or was not kept: the hint to stop translating first
// (muted) while a translation runs, else the stored notice's kind as a save failure or an
// unusable voice (red), on one line cut with "…" where it does not fit. The host keeps it only
// while there is something to say.
TextLabel {
    id: notice

    readonly property int kind: SettingsPageRules.voice_notice_of(App.translating, App.voice_settings_notice_kind)

    objectName: "voice_notice"
    height: implicitHeight
    font_size: 12
    overflow: "elide"
    color: kind === SettingsPageRules.StopTranslationFirst ? Theme.text_muted : Theme.danger
    text: {
        switch (kind) {
        case SettingsPageRules.StopTranslationFirst:
            return Lang.t("翻译中不能更改音色，请先停止翻译", "Stop translation before changing voices")
        case SettingsPageRules.SaveFailed:
            return Lang.t("音色设置保存失败，请重试", "Couldn't save the voice setting; try again")
        case SettingsPageRules.VoiceUnavailable:
            return Lang.t("已保存的音色不可用，请重新选择", "The saved voice is unavailable; choose another voice")
        }
        return ""
    }
}
