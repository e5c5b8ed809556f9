#pragma once
// The venue page's controllers: the device catalogue and session workers they start, the page
// refresh with its pickers and outputs editor, the settings edits, start validation, start and
// stop, the 150 ms status timer that copies the shared venue status into the window and mirrors
// the venue's captions into the archive, and the export of the venue record.
//
// Everything here runs on the UI thread; the two workers are reached only through their
// handles (the catalogue's snapshot channel, the session worker's commands and shared status).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/settings_bridge.hpp"
#include "velsor/account/service.hpp"
#include "velsor/api/profile.hpp"
#include "velsor/app/session_archive.hpp"
#include "velsor/app/settings.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/audio/control_failure.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/engine_loop/runtime_threads.hpp"
#include "velsor/engine_loop/ui_poster.hpp"
#include "velsor/pickers/venue_choices.hpp"
#include "velsor/providers/provider_factory.hpp"
#include "velsor/start/venue_managed.hpp"
#include "velsor/texts/device_names.hpp"
#include "velsor/venue/catalog.hpp"
#include "velsor/venue/run.hpp"
#include "velsor/venue/session.hpp"
#include "venue/venue_context.hpp"

namespace velsor::ui {
class AppWindow;
}  // namespace velsor::ui

namespace velsor::program {

inline constexpr std::chrono::milliseconds kVenueStatusInterval{150};
// The most outputs a venue has: output 1 and 31 additional ones.
inline constexpr std::size_t kVenueMaxOutputs = 32;

// Where the venue's archive record stands: the session it writes, the transcript revision last
// copied into it, and whether it has been closed.
struct VenueArchiveLink {
  std::optional<std::string> session;
  std::uint64_t revision = 0;
  bool finished = false;
};

// One additional output's row of the outputs editor.
struct VenueOutputRow {
  std::vector<pickers::DeviceOption> speakers;
  int speaker_index = -1;
  int language_index = -1;
  // The row's speaker is one the catalogue lists now (not unplugged, not unchosen).
  bool speaker_found = false;
};

// What the page shows and the handlers choose from. UI thread only.
struct VenueView {
  // The key of the last venue run whose failure notice was raised.
  std::string failure_shown;
  venue::DeviceCatalog catalog;
  // The name every catalogue of this run gave each device, by id: a chosen device the catalogue
  // no longer lists is shown not connected by the name it had. Only grows, as each catalogue is
  // shown.
  texts::ListedDeviceNames listed_device_names;
  // Why the last catalogue pass failed, until one succeeds.
  std::optional<audio::ControlFailure> catalog_error;
  // (value, label) lists of the pickers, in the order the window shows them.
  std::vector<pickers::DeviceOption> captures;
  std::vector<pickers::DeviceOption> speakers;
  std::vector<std::pair<std::string, std::string>> services;
  std::vector<std::pair<std::string, std::string>> sources;
  std::vector<std::pair<std::string, std::string>> targets;
  std::vector<std::pair<std::string, std::string>> voices;
  std::vector<VenueOutputRow> rows;
  // The page's current problem; none when empty.
  Notice notice;
  std::optional<std::string> settings_signature;
  std::optional<std::string> rows_signature;
  VenueArchiveLink archive;
  std::optional<std::pair<venue::VenueStage, std::uint64_t>> last_shown;
  // The generation and transcript revision whose caption rows the window shows.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> caption_marker;
  // When a Start pressed while the devices came back after the audio server went away was
  // pressed; none while no start waits. Set by that Start, cleared by the status tick that
  // starts it or gives it up and by every stop.
  std::optional<std::chrono::steady_clock::time_point> start_waits_since;
  // The capture and output 1's speaker a running venue opened ("uid:" references), from its
  // Start until the run is over: a system default is taken at Start and kept for the run, so the
  // page names the devices the venue uses, not the system's default of the moment. Set by a
  // Start as it hands the run to the worker, cleared by the status tick once the worker is not
  // starting, live or draining (also after a start the worker refused).
  std::optional<std::pair<std::string, std::string>> run_devices;
  // The personal keys the last run was started with, set by the Start that hands it to the
  // worker: the page no longer says that a key was refused once the person has replaced it.
  providers::ProviderCredentials run_keys;
};

// What one output's translation session is built from.
struct VenueSessionPlan {
  provider_wire::ProviderKind kind = provider_wire::ProviderKind::DoubaoAst;
  providers::ProviderCredentials keys;
  providers::ProviderOptions options;
  bool primary = false;
  // The managed service's provider proxy and its access token; absent with personal keys.
  std::optional<std::pair<std::string, std::string>> managed;
};
using VenueSessionBuilder =
    std::function<Result<std::unique_ptr<providers::TranslationProvider>, providers::EngineError>(
        const VenueSessionPlan&)>;

// What the venue controllers are built on; the program gives the real ones, tests stand-ins.
struct VenuePorts {
  venue::CatalogSources catalog;
  // Starts the device catalogue's worker on `catalog`; the system's refusal of its thread.
  std::function<Result<venue::CatalogWorker, ThreadRefusal>(venue::CatalogSources)> start_catalog =
      [](venue::CatalogSources sources) { return venue::spawn_catalog_worker(std::move(sources)); };
  venue::VenueRun run;
  venue::PlaybackPolicy policy;
  // settings.toml.
  SettingsSaver save;
  // Where exported subtitles go.
  Result<std::filesystem::path> export_dir = std::filesystem::path();
  VenueSessionBuilder build_session;
  std::chrono::milliseconds status_interval = kVenueStatusInterval;
  // The clock a start that waits for its devices counts its wait by.
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  // Where the venue's account check reaches the window from its own thread.
  std::shared_ptr<engine_loop::UiPoster> poster;
  // The account check of a started venue: how long it waits between reads of the account and
  // how it reads it.
  async::Duration account_check_period = engine_loop::kVenueAccountRefreshPeriod;
  std::function<async::Task<account::AccountResult<api::Profile>>(account::AccountService)>
      account_refresh;
  // Output 1's transport with the managed service.
  std::function<Result<start::VenueManagedStart, providers::EngineError>(start::VenueManagedInputs)>
      managed_start = start::make_venue_managed_start;
};

// The account check of the running venue: its thread and the stop that ends it. Dropping it
// stops the check and waits for its thread, which ends at once (a read under way is abandoned).
// Held and dropped on the UI thread.
class VenueAccountCheck {
 public:
  VenueAccountCheck(async::watch::Sender<bool> stop, velsor::JoinHandle thread)
      : stop_(std::move(stop)), thread_(std::move(thread)) {}
  VenueAccountCheck(const VenueAccountCheck&) = delete;
  VenueAccountCheck& operator=(const VenueAccountCheck&) = delete;
  ~VenueAccountCheck();

 private:
  async::watch::Sender<bool> stop_;
  velsor::JoinHandle thread_;
};

// The controllers' shared state; lives in the program as long as the window.
struct VenueController {
  VenuePorts ports;
  std::unique_ptr<venue::VenueSessionWorker> worker;
  std::optional<venue::CatalogWorker> catalog;
  VenueView view;
  // Raised by every start and stop.
  std::shared_ptr<std::atomic<std::uint64_t>> jobs =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  // Gives back the managed venue's hold on its start slot (a start under way is then
  // cancelled); empty when the last start was not a managed one.
  std::function<void()> release_live_run;
  // The check of the venue that runs now; none between runs. Invariant: it is dropped (and its
  // thread ended) by every stop and start, and as soon as the status shows the run ended on its
  // own. Last, so that it goes first, before the worker and the catalogue.
  std::unique_ptr<VenueAccountCheck> account_check;
};

// Output `output`'s caption list: its captions paired into what was said and its translation.
std::unique_ptr<venue::CaptionList> venue_caption_list(const venue::VenueOutputRequest& output);

// The real catalogue, run, store, folder, sessions and account check of the program.
VenuePorts real_venue_ports(const VenueContext& vc, std::shared_ptr<engine_loop::UiPoster> poster);

// Starts the two workers, fills the page, registers the venue callbacks and starts the status
// timer. A worker that cannot be started leaves the page as it is and is logged. UI thread,
// once.
void install_venue(const VenueContext& vc, ui::AppWindow& window, VenuePorts ports);
void install_venue(const VenueContext& vc, ui::AppWindow& window,
                   std::shared_ptr<engine_loop::UiPoster> poster);

// The account check of the venue that just started: with an account service it raises the venue
// job counter and starts a thread that reads the account every period until the check is dropped
// (c.account_check); a read that finds the sign-in lost stops the venue through the window (when
// it still runs and the counter still holds that value) with the venue_access_lost notice, any
// other failed read is logged as deferred. Nothing without an account service. UI thread.
void spawn_venue_account_check(VenueController& c, ui::AppWindow& window,
                               const std::optional<account::AccountService>& account);

// ---- Rules of the page (pure) ----

// The catalogue's capture or playback devices as a picker list.
pickers::DeviceList venue_capture_list(const venue::DeviceCatalog& catalog);
pickers::DeviceList venue_speaker_list(const venue::DeviceCatalog& catalog);

// The resolved speaker ids of the venue's outputs in output order, or the first problem.
std::expected<std::vector<std::string>, Notice> validate_venue_outputs(
    const app::VenueSettings& effective, const venue::DeviceCatalog& catalog);

struct VenueValidation {
  const app::VenueSettings& venue;
  const app::Settings& settings;
  const providers::ProviderCredentials& keys;
  const venue::DeviceCatalog& catalog;
  const std::optional<audio::ControlFailure>& catalog_error;
  bool managed = false;
  // The window's workspace-error indicator (0: the Qwen workspace entry is accepted).
  int workspace_state = 0;
};
// The first reason the venue cannot start, or none.
std::optional<Notice> validate_venue(const VenueValidation& v);

// The speaker options of additional output `row`: its own choice stays, the devices other
// outputs use are left out. Its choice, when not listed, is named as `listed` keeps it.
std::vector<pickers::DeviceOption> venue_row_speaker_options(
    const app::VenueSettings& venue, std::size_t row, const venue::DeviceCatalog& catalog,
    bool english, const texts::ListedDeviceNames& listed = {});

// The swapped (source, target) when the effective venue can speak it; Doubao only.
std::optional<std::pair<std::string, std::string>> venue_swap_available(
    const app::VenueSettings& venue);

// The text the status timer compares to decide whether the page needs a refresh. `english` is
// the window's language, which the page's labels follow, not the stored one: the window switches
// before the settings are saved.
std::string venue_settings_signature(const app::Settings& settings, bool managed, bool english);

// Copies the run's captions into the venue's archive record and closes the record once the run
// has ended. A failed step is retried on the next call. The caller holds the archive's lock.
platform::IoResult<void> sync_venue_archive(VenueArchiveLink& link,
                                            const venue::VenueStatus& status,
                                            app::SessionArchive& archive);

// The page refresh. UI thread.
void refresh_venue_view(ui::AppWindow& window, VenueView& view, const app::Settings& settings,
                        bool managed);

// One status timer tick. UI thread.
void venue_status_tick(const VenueContext& vc, ui::AppWindow& window);

}  // namespace velsor::program
