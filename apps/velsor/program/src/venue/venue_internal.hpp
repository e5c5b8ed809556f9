#pragma once
// What the venue controllers' files share among themselves. UI thread only.
#include "velsor/account/admission.hpp"
#include "venue/venue_controllers.hpp"

namespace velsor::program::venue_detail {

// Whether the shared status says a run is starting, live or draining.
bool venue_busy(const VenueController& c);
// True while the program uses the managed service (the service-mode flag says not personal).
bool managed_now(const VenueContext& vc);
// Whether the personal key of `provider` (Qwen's is the DashScope key) is present and not blank.
bool venue_key_ready(const providers::ProviderCredentials& keys,
                     provider_wire::ProviderKind provider);
// How the account would take a venue start with these settings and keys now (`view`: the
// account view, none when signed out).
account::StartRefusal venue_admission(const std::optional<api::Profile>& view, bool personal,
                                      const app::Settings& settings,
                                      const providers::ProviderCredentials& keys);
// The page refresh from the current settings.
void refresh_page(const VenueContext& vc, VenueController& c, ui::AppWindow& w);
// venue_running, venue_state and venue_session_visible from a fresh snapshot.
void show_venue_stage(const VenueController& c, ui::AppWindow& w);
// The status tick's look at a start that waits for its devices (none: nothing), `problem` being
// what the venue's validation finds now: it goes on once they are back, and fails with the words
// of a start without them once its wait is over or the server has stayed long enough.
void look_for_venue_devices(const VenueContext& vc, VenueController& c, ui::AppWindow& w,
                            const std::optional<Notice>& problem);
// Stops the venue (and ends a start that waits for its devices): a new generation at stage Stopped,
// the Stop command, and the archive record brought up to date (its failure becomes the notice).
void stop_venue_run(const VenueContext& vc, VenueController& c);
// The archive mirroring under the archive's lock; nothing without an archive.
platform::IoResult<void> mirror_archive(const VenueContext& vc, VenueController& c);
// Registers start_venue, stop_venue, page_selected and export_venue_record, and the venue's
// finish when the event loop ends.
void install_venue_run_callbacks(const VenueContext& vc, ui::AppWindow& window, VenueController& c);

}  // namespace velsor::program::venue_detail
