#pragma once
// The live panel's decisions on typed window state: when a ready mark may show, which
// estimated-time text the balance row shows, whether the billing and key actions may run now,
// how a status text that carries a raw failure code is shown, and the venue output numbers.
// QML binds to the answers and keeps the texts.

#include <QObject>
#include <QString>

namespace velsor::ui {

// Stateless: every function is pure, so any thread may call it; QML calls it on the UI thread.
class LivePanelRules : public QObject {
  Q_OBJECT

 public:
  // What the balance row's estimated-time value shows.
  enum Estimate : int { SelectAudio = 0, Minutes = 1, Pending = 2 };
  Q_ENUM(Estimate)

  // The additional venue outputs are numbered after the first one, which the panel sets above.
  static constexpr int kFirstListedOutput = 2;

  explicit LivePanelRules(QObject* parent = nullptr) : QObject(parent) {}

  // The service row is ready only for a signed-in user whose service can start and whose
  // last session did not fail: a signed-out user has no service, a failed one needs a look.
  static bool service_ready(bool signed_in, bool key_ready, bool session_failed);
  // The meeting page needs a direction with audio before an estimate means anything; the
  // venue page always has its input.
  static Estimate estimate(bool venue_page, bool speak_available, bool listen_available,
                           bool has_estimate);
  // The billing mode may change only while signed in and nothing runs.
  static bool billing_choice_allowed(bool signed_in, bool translating, bool venue_running);
  // The personal key's settings open only while the card stands and nothing else is under way.
  static bool key_settings_allowed(bool card_visible, bool sign_in_pending, bool translating,
                                   bool venue_running);
  static int output_number(int row) { return row + kFirstListedOutput; }

  Q_INVOKABLE bool is_service_ready(bool signed_in, bool key_ready, bool session_failed) const {
    return service_ready(signed_in, key_ready, session_failed);
  }
  Q_INVOKABLE int estimate_of(bool venue_page, bool speak_available, bool listen_available,
                              bool has_estimate) const {
    return estimate(venue_page, speak_available, listen_available, has_estimate);
  }
  Q_INVOKABLE bool may_choose_billing(bool signed_in, bool translating, bool venue_running) const {
    return billing_choice_allowed(signed_in, translating, venue_running);
  }
  Q_INVOKABLE bool may_open_key_settings(bool card_visible, bool sign_in_pending, bool translating,
                                         bool venue_running) const {
    return key_settings_allowed(card_visible, sign_in_pending, translating, venue_running);
  }
  Q_INVOKABLE int number_of_output(int row) const { return output_number(row); }
};

}  // namespace velsor::ui
