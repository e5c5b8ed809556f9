#include "velsor/ui/settings_page_rules.hpp"

#include "velsor/ui/app_window.hpp"

namespace velsor::ui {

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
      // is missing; with the own devices whenever anything is. While the audio server is away
      // the devices come back with it, and an installation would only fail to reach it.
      return s.devices_missing && !s.audio_server_away && (!s.window_ready || s.cable_mic_missing);
    case DoubaoManagerButton:
      return s.voice_options_busy;
    case VoiceNoticeLine:
      return s.translating || s.has_voice_notice;
    default:
      return false;
  }
}

SettingsPageRules::NoticeKind SettingsPageRules::voice_notice(bool translating, int stored_kind) {
  if (translating) return StopTranslationFirst;
  switch (stored_kind) {
    case VoiceNotice::Clear:
    // The hint from a translation that has since stopped no longer applies, and the saved
    // voice itself is fine.
    case VoiceNotice::LockedWhileTranslating:
      return NoNotice;
    case VoiceNotice::SaveFailed:
      return SaveFailed;
    default:
      return VoiceUnavailable;
  }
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
