#pragma once
// The audio catalogue: enumerating the devices, detecting the cables and listing the
// capturable applications can take seconds, so the "velsor-audio-catalog" worker builds
// catalogues on request and the window takes the newest finished one on a timer. Requests are
// numbered by one growing counter; a result answers only the newest request, and every older
// one is dropped (by the worker before sending, or by the window after receiving).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/window_text.hpp"
#include "devices/devices_context.hpp"
#include "velsor/core/channel.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/devices/audio_sources.hpp"
#include "velsor/devices/cables.hpp"
#include "velsor/devices/devices.hpp"
#include "velsor/engine_loop/ui_poster.hpp"
#include "velsor/platform/device_watch.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::program {

struct DeviceServices;

inline constexpr std::chrono::milliseconds kCatalogResultsPeriod{50};
inline constexpr std::chrono::seconds kCatalogRefreshPeriod{2};
inline constexpr std::string_view kCatalogWorkerName = "velsor-audio-catalog";

struct AudioCatalog {
  std::vector<devices::audio_sources::MicSource> microphones;
  std::vector<devices::audio_sources::ListenSource> listen_sources;
  std::vector<devices::DeviceEntry> outputs;
  devices::CableDetection detection;
  std::optional<std::string> default_microphone;
  std::optional<std::string> default_output;
};

// A catalogue, or why none was built: a step's notice, the audio server's own words as its reason.
using CatalogResult = std::expected<AudioCatalog, texts::Notice>;

struct AudioCatalogMessage {
  CatalogResult catalog;
  std::uint64_t request = 0;
};

// Whether the worker was asked to stop; a build looks at it between its steps.
using CatalogStopped = std::function<bool()>;
// Builds one catalogue; blocking. Runs on the worker thread only.
using AudioCatalogBuilder = std::function<CatalogResult(const CatalogStopped& stopped)>;

// One step of a build: adds its part to the catalogue, or fails the build with its notice.
using CatalogStep = std::function<std::expected<void, texts::Notice>(AudioCatalog&)>;
// Runs `steps` in order into one catalogue, stopping at the first failure; once `stopped` reads
// true between two steps, the partial work is dropped (catalog_build_stopped).
CatalogResult build_catalog(const std::vector<CatalogStep>& steps, const CatalogStopped& stopped);

// What a catalogue is read from, one blocking read per part, each run on the worker thread. The
// default devices are read by their own listing: one that failed is that failure, never "no
// default" (the server away for a moment would otherwise move a meeting off the default
// microphone for one pass).
struct CatalogReads {
  std::function<devices::DetectResult()> detect;
  std::function<audio::ControlResult<std::vector<devices::audio_sources::MicSource>>()> microphones;
  std::function<audio::ControlResult<std::optional<std::string>>()> default_microphone;
  std::function<Result<std::vector<devices::audio_sources::ListenSource>,
                       devices::audio_host::ProcessListFailure>()>
      listen_sources;
  std::function<audio::ControlResult<std::vector<devices::DeviceEntry>>()> outputs;
  std::function<audio::ControlResult<std::optional<std::string>>()> default_output;
};

// The parts in the order the reads are listed, stopping at the first failure or at a stop.
AudioCatalogBuilder device_catalog_builder(CatalogReads reads);
// The process's devices, cables and the applications `applications` follows (the program's own
// process `own_pid` left out; none while it follows nothing).
AudioCatalogBuilder device_catalog_builder(
    std::shared_ptr<const devices::audio_host::ApplicationList> applications,
    std::uint32_t own_pid);

// The window's handle of the worker. Dropping it stops the worker and waits for it (the step of
// a build under way finishes first; the rest of the build is dropped).
class AudioCatalogWorker {
 public:
  struct Wake {};
  struct Shared {
    std::atomic<std::uint64_t> request_counter{0};
    // The newest request the worker has answered; equal to request_counter while no build is
    // owed.
    std::atomic<std::uint64_t> answered{0};
    std::atomic<bool> stop{false};
  };

  AudioCatalogWorker(std::shared_ptr<Shared> shared, chan::Sender<Wake> wake,
                     chan::Receiver<AudioCatalogMessage> results, JoinHandle thread)
      : shared_(std::move(shared)),
        wake_(std::move(wake)),
        results_(std::move(results)),
        thread_(std::move(thread)) {}
  ~AudioCatalogWorker();
  AudioCatalogWorker(const AudioCatalogWorker&) = delete;
  AudioCatalogWorker& operator=(const AudioCatalogWorker&) = delete;

  // UI thread. The new request id, or `catalog_worker_closed`; the counter moves either way. Calls
  // the request hook after it.
  Result<std::uint64_t, Notice> request();
  // UI thread. What every request calls (the window starts its results timer with it).
  void set_request_hook(std::function<void()> hook) { request_hook_ = std::move(hook); }
  // UI thread. The newest result that answers the newest request; older ones are dropped.
  std::optional<AudioCatalogMessage> take_latest();
  // Any thread. A request is waiting for its catalogue.
  bool build_owed() const;
  std::uint64_t current_request() const;

 private:
  std::shared_ptr<Shared> shared_;
  std::optional<chan::Sender<Wake>> wake_;
  chan::Receiver<AudioCatalogMessage> results_;
  JoinHandle thread_;
  std::function<void()> request_hook_;
};

// Starts the worker. The error is the system's refusal of its thread.
Result<std::shared_ptr<AudioCatalogWorker>, ThreadRefusal> spawn_audio_catalog_worker(
    AudioCatalogBuilder build);

inline Result<std::uint64_t, Notice> request_audio_catalog(AudioCatalogWorker& worker) {
  return worker.request();
}
inline std::optional<AudioCatalogMessage> take_latest_audio_catalog(AudioCatalogWorker& worker) {
  return worker.take_latest();
}

// Every 2 s: asks for a new catalogue while the virtual devices are missing and the routes
// follow the detection, unless a catalogue is still being built for an earlier request; and
// follows the application list as its need stands.
void catalog_refresh_tick(const DevicesContext& dc, ui::AppWindow* window);
// Whether a catalogue or a detection failed because the audio server's devices could not be read
// at all: the server is away, or does not answer. A list of applications that cannot be read says
// nothing of the devices. Any thread.
bool devices_unreadable(const Notice& error);
// UI thread. The applications are followed while the window's source picker is open or an
// application is the chosen source (`dc.devices.source_picker_shown`, the settings' listen
// source), and not otherwise. A helper that could not start is logged; the catalogue then has
// no applications to offer.
void follow_application_need(const DevicesContext& dc);
// Every 50 ms: applies the newest finished catalogue to the window, the settings, the device
// view and the followers, and runs a start that waited for it.
void apply_audio_catalog(const DevicesContext& dc, DeviceServices& s, ui::AppWindow* window);

// Starts the worker (a refused thread is shown with the thread-refused notice and the window runs
// without one) and the two timers, children of the application.
void install_audio_catalog(const DevicesContext& dc, ui::AppWindow& window,
                           AudioCatalogBuilder build);
void install_audio_catalog(const DevicesContext& dc, ui::AppWindow& window);
// Follows the capturable applications while they are needed (follow_application_need, on every
// opening and closing of the source picker), and asks through `poster` for a new catalogue with
// each new list.
void install_application_follower(const DevicesContext& dc, ui::AppWindow& window,
                                  std::shared_ptr<engine_loop::UiPoster> poster);
// Asks through `poster` for a new catalogue whenever the audio server says a device came or
// went, so that the lists follow a device no follower holds (the idle microphone, a headset
// plugged in during a meeting). The watch is started off the window's thread (a server that does
// not answer holds a start for seconds) and started again on the refresh period while it does not
// hear the server.
void install_device_list_watch(
    const DevicesContext& dc, ui::AppWindow& window, std::shared_ptr<engine_loop::UiPoster> poster,
    platform::DeviceWatchStarter starter = &platform::start_pulse_device_watch);

}  // namespace velsor::program
