#pragma once
// What the account tab and the community tab show, decided on the window's typed state: which
// sections of the account tab exist, which note the service mode row shows and whether its
// switch works, which status the QR frame and its refresh button show, and whether a tab lays
// its own scroll bar over its content. QML binds to the answers and keeps the texts.

#include <QObject>

namespace velsor::ui {

// Stateless: every function is pure, so any thread may call it; QML calls it on the UI thread.
class AccountTabRules : public QObject {
  Q_OBJECT

 public:
  // The account tab's sections, top to bottom.
  enum Section : int {
    IdentityCard = 0,
    SignInRow,
    SignInMethodsHeading,
    GoogleLinkRow,
    PhoneLinkRow,
    BalanceHeading,
    BalanceRow,
    ServiceModeHeading,
    ServiceModeRow,
    ApiUsageRow,
    ServicesKeysRow,
    AccountInfoHeading,
    AccountInfoRow,
    SignOutRow,
    TokenUsageHeading,
    TokenUsageIntro,
    TokenUsageGap,
    TokenUsageEmpty,
    TokenUsageRows,
    UsageRecordsNote,
    ManagedUsageHeading,
    ManagedUsageRow,
    RechargeLink,
    NoticeLine,
  };
  Q_ENUM(Section)

  // The note under the service mode row's title.
  enum ModeNote : int { StopFirstNote = 0, ManagedNote = 1, PersonalNote = 2 };
  Q_ENUM(ModeNote)

  // What the QR frame's placeholder and the refresh button say.
  enum QrStatus : int { QrIdle = 0, QrLoading = 1, QrFailed = 2 };
  Q_ENUM(QrStatus)

  // The account tab's inputs a section's presence depends on.
  struct TabState {
    bool signed_in = false;
    bool usage_view = false;
    bool managed_mode = true;
    bool has_usage_rows = false;
    bool has_pending_link = false;
    bool has_notice = false;
  };

  explicit AccountTabRules(QObject* parent = nullptr) : QObject(parent) {}

  // Whether `section` exists; an unknown section never does.
  static bool shows(int section, const TabState& state);
  // A running translation wins over the mode: it must stop before the mode can change.
  static ModeNote mode_note(bool session_active, bool managed_mode);
  // The mode switch works while no sign-in step and no translation runs.
  static bool mode_switchable(bool account_busy, bool session_active);
  // A link row's button works while nothing is linked and no sign-in step runs.
  static bool link_enabled(bool linked, bool account_busy);
  // Loading wins over a failure.
  static QrStatus qr_status(bool loading, bool failed);
  // A tab lays its own bar over content strictly taller than what it shows, once the window
  // is ready.
  static bool own_scroll_bar(bool window_ready, double content_height, double visible_height);

  Q_INVOKABLE bool section_shown(int section, bool signed_in, bool usage_view, bool managed_mode,
                                 bool has_usage_rows, bool has_pending_link,
                                 bool has_notice) const {
    return shows(
        section,
        {signed_in, usage_view, managed_mode, has_usage_rows, has_pending_link, has_notice});
  }
  Q_INVOKABLE int mode_note_of(bool session_active, bool managed_mode) const {
    return mode_note(session_active, managed_mode);
  }
  Q_INVOKABLE bool mode_switch_enabled(bool account_busy, bool session_active) const {
    return mode_switchable(account_busy, session_active);
  }
  Q_INVOKABLE bool link_button_enabled(bool linked, bool account_busy) const {
    return link_enabled(linked, account_busy);
  }
  Q_INVOKABLE int qr_status_of(bool loading, bool failed) const {
    return qr_status(loading, failed);
  }
  Q_INVOKABLE bool shows_own_scroll_bar(bool window_ready, double content_height,
                                        double visible_height) const {
    return own_scroll_bar(window_ready, content_height, visible_height);
  }
};

}  // namespace velsor::ui
