#pragma once
// What the settings window and its translation tab show, decided on the window's typed state:
// the header action of each tab, whether a tab entry asks for an account refresh, the key
// state line, which provider sections follow the selected service, how a service row reads and
// whether it can be chosen, what a choice in the fixed Chinese/English pair changes, and when a
// counted Tab press gives the keyboard to the close button. QML binds to the answers and keeps
// the texts.

#include <QObject>
#include <QString>
#include <QStringList>

namespace velsor::ui {

// Stateless: every function is pure, so any thread may call it; QML calls it on the UI thread.
class SettingsRules : public QObject {
  Q_OBJECT

 public:
  // The button at the right end of the settings header.
  enum HeaderAction : int { NoHeaderAction = 0, DeviceRefresh = 1, AccountRefresh = 2 };
  Q_ENUM(HeaderAction)

  // The line under the API key title.
  enum KeyStatus : int {
    KeySavedOnDevice = 0,
    KeyForThisRunOnly = 1,
    KeyConfigured = 2,
    KeyMissing = 3
  };
  Q_ENUM(KeyStatus)

  // The badge of a service row.
  enum ServiceBadge : int { ComingSoon = 0, BadgeKeyConfigured = 1, BadgeNotSet = 2 };
  Q_ENUM(ServiceBadge)

  // The provider sections below the key card, in column order.
  enum ProviderSection : int { WorkspaceField = 0, KeyGuide = 1, VoiceRow = 2 };
  Q_ENUM(ProviderSection)

  explicit SettingsRules(QObject* parent = nullptr) : QObject(parent) {}

  static constexpr int kTabCount = 6;
  static constexpr int kServiceCount = 4;

  static HeaderAction action_of(int tab);
  // The key card's line from `api_key_status_kind` (the window's ApiKeyStatus): the two outcomes of
  // a key save name themselves; every other status falls back to the service's key flag.
  static KeyStatus key_state(int status_kind, bool key_configured);
  static bool section_shown(int section, int service);
  static ServiceBadge badge_of(bool available, bool key_configured);
  static bool row_selectable(bool available, bool translating, bool venue_running, bool signed_in);
  // The meeting's service is held while a translation runs (the meeting's or the venue's): it
  // looks unavailable and says why until the translation stops.
  static bool service_held(bool translating, bool venue_running) {
    return translating || venue_running;
  }
  // A choice in the fixed pair: row 0 is the language I speak, row 1 theirs; index 0 Chinese,
  // 1 English. The direction (0 zh→en, 1 en→zh) it sets, or −1 when it changes nothing.
  static int pair_choice(int row, int index, int direction_en_to_zh);
  // The entry of the fixed pair that a meeting language list shows as chosen (0 Chinese, 1
  // English): my language is English in direction 1, theirs is then Chinese.
  static int pair_row(int row, int direction_en_to_zh);
  // What a meeting language list shows as chosen: with the service's list, the label of the
  // list's chosen entry (empty when it lies outside the labels); with the fixed pair, the
  // caption of the pair entry `pair_row` gives.
  static QString caption_of(int row, bool list_mode, const QStringList& labels, int chosen,
                            int direction_en_to_zh, const QString& chinese_caption,
                            const QString& english_caption);
  // A Tab press that no control of the settings window took, counted by the window: a forward
  // one gives the keyboard to the close button while no region of a tab walks Tab itself
  // (`focus_zone` 0). A count reset to 0 (the window closed) or below is not a press.
  static bool tab_reaches_close_button(int tab_key_count, bool shift, int focus_zone) {
    return tab_key_count > 0 && !shift && focus_zone == 0;
  }

  Q_INVOKABLE int header_action(int tab) const { return action_of(tab); }
  // The Account and API usage entries ask for a refresh of a signed-in account.
  Q_INVOKABLE bool entry_refreshes_account(int tab, bool signed_in) const {
    return signed_in && action_of(tab) == AccountRefresh;
  }
  // The Account, API usage and Contact us entries also (re)open the window.
  // The account's tabs (from Account on) keep the settings window open when chosen while it
  // closes.
  static bool reopens_window(int tab) { return tab >= 3 && tab < kTabCount; }
  Q_INVOKABLE bool entry_reopens_window(int tab) const { return reopens_window(tab); }
  Q_INVOKABLE bool tab_moves_to_close_button(int tab_key_count, bool shift, int focus_zone) const {
    return tab_reaches_close_button(tab_key_count, shift, focus_zone);
  }
  Q_INVOKABLE int key_status(int status_kind, bool key_configured) const {
    return key_state(status_kind, key_configured);
  }
  Q_INVOKABLE bool provider_section(int section, int service) const {
    return section_shown(section, service);
  }
  Q_INVOKABLE int service_badge(bool available, bool key_configured) const {
    return badge_of(available, key_configured);
  }
  Q_INVOKABLE bool service_selectable(bool available, bool translating, bool venue_running,
                                      bool signed_in) const {
    return row_selectable(available, translating, venue_running, signed_in);
  }
  Q_INVOKABLE bool service_held_while(bool translating, bool venue_running) const {
    return service_held(translating, venue_running);
  }
  Q_INVOKABLE int fixed_pair_choice(int row, int index, int direction_en_to_zh) const {
    return pair_choice(row, index, direction_en_to_zh);
  }
  Q_INVOKABLE int fixed_pair_row(int row, int direction_en_to_zh) const {
    return pair_row(row, direction_en_to_zh);
  }
  Q_INVOKABLE QString language_caption(int row, bool list_mode, const QStringList& labels,
                                       int chosen, int direction_en_to_zh,
                                       const QString& chinese_caption,
                                       const QString& english_caption) const {
    return caption_of(
        row, list_mode, labels, chosen, direction_en_to_zh, chinese_caption, english_caption);
  }
  // The voice row's note says the voice is cloned live: Doubao's clone mode, or Qwen's live
  // clone chosen as its voice.
  Q_INVOKABLE bool voice_cloned(int service, bool qwen_clone_chosen, bool doubao_clone_mode) const {
    return service == 0 ? doubao_clone_mode : qwen_clone_chosen;
  }
};

}  // namespace velsor::ui
