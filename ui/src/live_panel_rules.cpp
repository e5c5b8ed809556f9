#include "velsor/ui/live_panel_rules.hpp"

#include "velsor/catalog/friendly_errors.hpp"

namespace velsor::ui {

bool LivePanelRules::service_ready(bool signed_in, bool key_ready, bool session_failed) {
  return signed_in && key_ready && !session_failed;
}

LivePanelRules::Estimate LivePanelRules::estimate(bool venue_page, bool speak_available,
                                                  bool listen_available, bool has_estimate) {
  if (!venue_page && !speak_available && !listen_available) return SelectAudio;
  return has_estimate ? Minutes : Pending;
}

bool LivePanelRules::billing_choice_allowed(bool signed_in, bool translating, bool venue_running) {
  return signed_in && !translating && !venue_running;
}

bool LivePanelRules::key_settings_allowed(bool card_visible, bool sign_in_pending, bool translating,
                                          bool venue_running) {
  return card_visible && !sign_in_pending && !translating && !venue_running;
}

bool LivePanelRules::carries_code(const QString& text) {
  // A code is two or more upper-case letters, digits or underscores, starting with a letter,
  // that ends the text or is followed by a colon.
  constexpr int kShortestCode = 2;
  int length = 0;
  for (const QChar c : text) {
    const bool letter = c >= QLatin1Char('A') && c <= QLatin1Char('Z');
    const bool digit_or_underscore =
        (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_');
    if (letter || (length > 0 && digit_or_underscore)) {
      ++length;
      continue;
    }
    break;
  }
  if (length < kShortestCode || !text.left(length).contains(QLatin1Char('_'))) return false;
  return length == text.size() || text.at(length) == QLatin1Char(':');
}

QString LivePanelRules::shown_status(const QString& text) {
  if (!carries_code(text)) return text;
  return QString::fromStdString(catalog::friendly_error_text(text.toStdString()));
}

}  // namespace velsor::ui
