/*
 * Stateless rules that turn sign-in, audio and session flags into what the panel shows or permits.
 */
#include "velsor/ui/live_panel_rules.hpp"

namespace velsor::ui {

bool LivePanelRules::service_ready(bool signed_in, bool key_ready, bool session_failed) {
  return signed_in && key_ready && !session_failed;
}

LivePanelRules::Estimate LivePanelRules::estimate(bool venue_page, bool speak_available,
                                                  bool listen_available, bool has_estimate) {
  // Outside the venue page, having neither direction available wins even over an existing
  // estimate; one direction is enough to reach Minutes or Pending. The venue page never yields
  // SelectAudio.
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

}  // namespace velsor::ui
