/*
 * Decides what picking a row in a device, voice, language or service list means, and works out
 * where a row ends up when others are inserted or removed. The functions keep no state and change
 * nothing: the caller passes in what is running and acts on the enum value it gets back, which is
 * either a kind of choice or a refusal. Inside them the order of the checks matters, because an
 * earlier branch takes cases that a later one would answer differently.
 */
#include "velsor/ui/picker_rules.hpp"

#include <algorithm>

#include "velsor/ui/voice_rules.hpp"

namespace velsor::ui {

namespace {

// An empty list has no valid row: with rows at 0 even index 0 is outside.
bool outside(int index, int rows) {
  return index < 0 || index >= rows;
}

constexpr int kServiceCount = 4;
// The fixed rows of the two voice lists; saved voices follow them.
constexpr int kDoubaoFixedOptions = 3;
constexpr int kQwenFixedModes = 7;

}  // namespace

// The lock below compares kinds by number, so it covers each kind from IncomingAudio upwards.
// Where a new kind is placed in the enum decides whether it is locked while the meeting runs.
PickerRules::DeviceChoice PickerRules::device(int index, const DeviceState& s) {
  if (outside(index, s.rows)) return DeviceRefused;
  // The incoming-audio and meeting-speaker rows change the meeting's routing: never while
  // something runs on it.
  if (s.anchored && s.kind >= IncomingAudio &&
      (s.translating || s.venue_running || s.audio_preparing)) {
    return DeviceRefused;
  }
  if (s.anchored && s.kind == MeetingSpeaker) {
    return index == 0 && s.bus_row_first ? MeetingBusSource : HeadphoneCapture;
  }
  if (s.anchored && (s.kind == OutputSpeakerField || s.kind == OutputLanguageField)) {
    return s.kind == OutputSpeakerField ? VenueOutputSpeaker : VenueOutputLanguage;
  }
  // Anchored pickers of the remaining kinds also come through here and are answered like pickers
  // without an anchor.
  if (s.venue) {
    if (s.venue_running) return DeviceRefused;
    return s.input ? VenueCapture : VenueSpeaker;
  }
  if (s.input) return Microphone;
  return s.output_row ? Output : Source;
}

PickerRules::VoiceChoice PickerRules::voice(int index, int rows, int list, bool translating,
                                            bool venue_running) {
  if (outside(index, rows)) return VoiceRefused;
  switch (list) {
    case VoiceRules::VenueTargets:
      return venue_running ? VoiceRefused : VenueTarget;
    case VoiceRules::DoubaoOptions:
      if (translating) return VoiceRefused;
      // Rows 0 to 2 are fixed options, so row 3 is the first saved voice.
      return index < kDoubaoFixedOptions ? DoubaoOption : SavedVoice;
    case VoiceRules::QwenModes:
      if (translating) return VoiceRefused;
      return index < kQwenFixedModes ? QwenMode : SavedVoice;
    default:
      return VoiceRefused;
  }
}

PickerRules::LanguageChoice PickerRules::language(int index, const LanguageState& s) {
  if (s.route) {
    if (!s.route_lists || s.translating || outside(index, s.rows)) return LanguageRefused;
    return RouteLanguage;
  }
  if (s.venue) {
    if (s.venue_running || outside(index, s.rows)) return LanguageRefused;
    return VenueLanguage;
  }
  // A negative side_value refuses the row in list mode too, since this check comes before that
  // branch.
  if (s.translating || outside(index, s.rows) || s.side_value < 0) return LanguageRefused;
  if (s.list_mode) return MeetingLanguage;
  return s.direction == s.side_value ? DirectionKept : Direction;
}

PickerRules::ServiceChoice PickerRules::service(int index, bool available, bool for_venue,
                                                bool translating, bool venue_running,
                                                bool signed_in) {
  if (index < 0 || index >= kServiceCount || !available || translating || venue_running ||
      !signed_in) {
    return ServiceRefused;
  }
  return for_venue ? VenueService : MeetingService;
}

// Rows first to last are the new ones. With 2 to 4 inserted, old row 2 becomes 5 and row 1 stays.
int PickerRules::row_after_insertion(int row, int first, int last) {
  return row >= first ? row + (last - first + 1) : row;
}

// With rows 2 to 4 removed, row 6 becomes 3 and row 1 stays. A removed row gives way to the one
// now at first, or to the last one left: with count at 2 the answer is 1. An empty list gives 0,
// not -1.
int PickerRules::row_after_removal(int row, int first, int last, int count) {
  if (row > last) return row - (last - first + 1);
  if (row < first) return row;
  return std::max(std::min(first, count - 1), 0);
}

bool PickerRules::in_live_panel(int kind) {
  switch (kind) {
    case PanelMicrophone:
    case PanelSpeaker:
    case IncomingAudio:
    case MeetingSpeaker:
    case OutputSpeakerField:
    case OutputLanguageField:
      return true;
    default:
      return false;
  }
}

}  // namespace velsor::ui
