/*
 * Holds the small decisions of the settings pages: the refresh action of a tab, the state of a
 * key, which sections and badges a service has, and how two language rows share one direction.
 * Nothing is stored; each answer follows from the arguments. The two rows are views of a single
 * value, so changing either one changes both.
 */
#include "velsor/ui/settings_rules.hpp"

#include "velsor/ui/app_window.hpp"

namespace velsor::ui {

namespace {
// Compared with the tab and service numbers that callers pass in, so these must follow any
// renumbering there.
constexpr int kAudioDevicesTab = 1;
constexpr int kAccountTab = 3;
constexpr int kApiUsageTab = 4;
constexpr int kDoubao = 0;
constexpr int kQwen = 3;
}  // namespace

SettingsRules::HeaderAction SettingsRules::action_of(int tab) {
  if (tab == kAudioDevicesTab) return DeviceRefresh;
  if (tab == kAccountTab || tab == kApiUsageTab) return AccountRefresh;
  return NoHeaderAction;
}

// The two specific statuses win over key_configured, which decides only for the remaining ones.
SettingsRules::KeyStatus SettingsRules::key_state(int status_kind, bool key_configured) {
  if (status_kind == ApiKeyStatus::SavedOnDevice) return KeySavedOnDevice;
  if (status_kind == ApiKeyStatus::ThisRunOnly) return KeyForThisRunOnly;
  return key_configured ? KeyConfigured : KeyMissing;
}

bool SettingsRules::section_shown(int section, int service) {
  switch (section) {
    case WorkspaceField:
      return service == kQwen;
    case KeyGuide:
    case VoiceRow:
      return service == kDoubao || service == kQwen;
    default:
      return false;
  }
}

SettingsRules::ServiceBadge SettingsRules::badge_of(bool available, bool key_configured) {
  if (!available) return ComingSoon;
  return key_configured ? BadgeKeyConfigured : BadgeNotSet;
}

bool SettingsRules::row_selectable(bool available, bool translating, bool venue_running,
                                   bool signed_in) {
  return available && !service_held(translating, venue_running) && signed_in;
}

// Returns the new direction, 1 for English to Chinese and 0 for the reverse, or -1 when the pick
// changes nothing. Row 0 with index 1 wants 1: from direction 0 the answer is 1, from direction 1
// it is -1.
int SettingsRules::pair_choice(int row, int index, int direction_en_to_zh) {
  // I speak English (index 1) means English to Chinese; they speak Chinese (index 0) means the
  // same, since I then speak English.
  const int want = row == 0 ? (index == 1 ? 1 : 0) : (index == 0 ? 1 : 0);
  const int current = direction_en_to_zh != 0 ? 1 : 0;
  return want == current ? -1 : want;
}

// Index 0 is Chinese and 1 is English. For English to Chinese, row 0 gives 1 and row 1 gives 0, so
// the rows never show the same language.
int SettingsRules::pair_row(int row, int direction_en_to_zh) {
  const bool english_to_chinese = direction_en_to_zh != 0;
  return (row == 0) == english_to_chinese ? 1 : 0;
}

QString SettingsRules::caption_of(int row, bool list_mode, const QStringList& labels, int chosen,
                                  int direction_en_to_zh, const QString& chinese_caption,
                                  const QString& english_caption) {
  // In list mode a choice outside the labels, such as -1, gives an empty caption.
  if (list_mode) return chosen >= 0 && chosen < labels.size() ? labels.at(chosen) : QString();
  return pair_row(row, direction_en_to_zh) == 0 ? chinese_caption : english_caption;
}

}  // namespace velsor::ui
