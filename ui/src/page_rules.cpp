/*
 * Derives titles, notices and readiness from the current page and the platform, sign-in and audio
 * flags, without keeping state.
 */
#include "velsor/ui/page_rules.hpp"

#include "velsor/ui/app_window.hpp"

namespace velsor::ui {

bool PageRules::sign_in_screen(bool sign_in_required, bool signed_in) {
  return sign_in_required && !signed_in;
}

PageRules::Title PageRules::title(bool sign_in_required, bool signed_in, int page) {
  // The sign-in screen takes precedence over the page, so a venue page still gets SignInTitle
  // until the user is signed in.
  if (sign_in_screen(sign_in_required, signed_in)) return SignInTitle;
  return page == WindowPage::Venue ? VenueTitle : MeetingTitle;
}

bool PageRules::start_shortcut(int page) {
  return page == WindowPage::Meeting || page == WindowPage::Venue;
}

bool PageRules::meeting_example(bool splash_visible, bool windows, int page) {
  return (splash_visible || windows) && page != WindowPage::Venue;
}

bool PageRules::headphone_route(bool windows, int page, bool bus_verified, bool source_is_bus) {
  // A verified bus is not enough: with another source selected this stays true.
  return windows && page != WindowPage::Venue && (!bus_verified || !source_is_bus);
}

bool PageRules::meeting_bus_notice(bool windows, bool bus_missing, int page, bool translating) {
  return windows && bus_missing && page != WindowPage::Venue && !translating;
}

bool PageRules::audio_ready(const AudioState& s) {
  if (s.page == WindowPage::Venue) return s.venue_capture_found && s.venue_outputs_valid;
  // A ready listen route suffices on its own; otherwise all four bus conditions must hold.
  return s.listen_route_ready ||
         (s.windows && s.source_is_bus && !s.bus_missing && s.output_available);
}

bool PageRules::access_ready(bool managed, int page, bool venue_service_ready,
                             bool personal_key_ready) {
  // Managed access skips both checks; otherwise only the current page's own credential counts.
  return managed || (page == WindowPage::Venue ? venue_service_ready : personal_key_ready);
}

}  // namespace velsor::ui
