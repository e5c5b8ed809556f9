#include "velsor/ui/settings_page_rules.hpp"

#include "velsor/ui/app_window.hpp"

namespace velsor::ui {

const QString& SettingsPageRules::save_failed_notice() {
  static const QString notice = QStringLiteral("音色设置保存失败，请重试");
  return notice;
}

bool SettingsPageRules::shows(int block, const PageState& s) {
  switch (block) {
    case SpeakerVolume:
    case CableMicCard:
    case DonationwareNote:
    case HiFiCableCard:
      return s.window_ready;
    case SourcePicker:
      return !s.initial_loading;
    case FixedMeetingRoute:
      return s.initial_loading;
    case CableMicDetail:
      return s.window_ready && s.has_mic_detail;
    case OwnMicCard:
    case OwnBusCard:
      return !s.window_ready;
    case InstallVirtualDevices:
      // With the cable set-up the button offers itself only while the cable microphone itself
      // is missing; with the own devices whenever anything is.
      return s.devices_missing && (!s.window_ready || s.cable_mic_missing);
    case DoubaoManagerButton:
      return s.voice_options_busy;
    case VoiceNoticeLine:
      return s.translating || s.has_voice_notice;
    default:
      return false;
  }
}

SettingsPageRules::NoticeKind SettingsPageRules::voice_notice(bool translating,
                                                              const QString& stored_notice) {
  if (translating) return StopTranslationFirst;
  if (stored_notice.isEmpty()) return NoNotice;
  // Byte for byte: a notice that differs by a space is another notice.
  return stored_notice == save_failed_notice() ? SaveFailed : VoiceUnavailable;
}

bool SettingsPageRules::cable_actions_enabled(bool translating, bool venue_running,
                                              bool preparing) {
  return !translating && !venue_running && !preparing;
}

bool SettingsPageRules::detection_enabled(bool refreshing, bool preparing) {
  return !refreshing && !preparing;
}

bool SettingsPageRules::voice_clone_chosen(int service, bool doubao_clone, bool other_clone) {
  return service == ServiceKind::Doubao ? doubao_clone : other_clone;
}

}  // namespace velsor::ui
