/*
 * Chooses which list of voices a picker or page offers, from the row that opened it or the page's
 * kind, and from the meeting's service.
 */
#include "velsor/ui/voice_rules.hpp"

#include "velsor/ui/app_window.hpp"

namespace velsor::ui {

bool VoiceRules::offers_voices(int service) {
  return service == ServiceKind::Doubao || service == ServiceKind::Qwen;
}

// The service counts for the two meeting rows only; there, anything but Doubao gets Qwen's modes,
// whereas page_voice gives other services ServiceDefault.
VoiceRules::VoiceList VoiceRules::picker_list(int opener, int meeting_service) {
  switch (opener) {
    case VenueRow:
      return VenueTargets;
    case SettingsDoubaoRow:
      return DoubaoOptions;
    case SettingsMeetingRow:
    case MeetingPageRow:
      return meeting_service == ServiceKind::Doubao ? DoubaoOptions : QwenModes;
    default:
      // The Qwen row, and any opener the window does not know, show Qwen's modes.
      return QwenModes;
  }
}

VoiceRules::VoiceList VoiceRules::page_voice(bool venue_page, int meeting_service) {
  if (venue_page) return VenueTargets;
  switch (meeting_service) {
    case ServiceKind::Doubao:
      return DoubaoOptions;
    case ServiceKind::Qwen:
      return QwenModes;
    default:
      return ServiceDefault;
  }
}

}  // namespace velsor::ui
