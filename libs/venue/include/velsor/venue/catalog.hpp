#pragma once
// The venue's device catalogue worker: a "velsor-venue-catalog" thread that lists the physical
// microphones and speakers for the venue's pickers in passes, so the window never enumerates
// devices itself. A pass runs every 2 s, or sooner on a refresh request; requests that pile up
// during a pass cause one more pass, not one each.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velsor/core/channel.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/devices/devices.hpp"

namespace velsor::venue {

inline constexpr std::string_view kCatalogThreadName = "velsor-venue-catalog";
// The longest wait between two passes.
inline constexpr std::chrono::milliseconds kCatalogPassInterval{2000};

struct DeviceCatalog {
  std::vector<devices::DeviceEntry> inputs;
  std::vector<devices::DeviceEntry> outputs;
  std::optional<std::string> default_microphone;
  std::optional<std::string> default_listen_output;
};
// One pass: the catalogue, or how the first listing that failed failed (the default devices'
// lookups among them: a pass never holds a default it could not read).
using CatalogSnapshot = audio::ControlResult<DeviceCatalog>;

// Where a pass gets its lists; the real ones by default, stand-ins in tests. Each blocks.
struct CatalogSources {
  std::function<audio::ControlResult<std::vector<devices::DeviceEntry>>()> inputs = [] {
    return devices::list_physical_inputs();
  };
  std::function<audio::ControlResult<std::vector<devices::DeviceEntry>>()> outputs = [] {
    return devices::list_physical_outputs();
  };
  std::function<audio::ControlResult<std::optional<std::string>>()> default_microphone = [] {
    return devices::listed_default_microphone_id();
  };
  std::function<audio::ControlResult<std::optional<std::string>>()> default_listen_output = [] {
    return devices::listed_default_listen_output();
  };
};

// One pass over `sources`.
CatalogSnapshot take_catalog(const CatalogSources& sources);

// The controller's ends of a running worker, held on the UI thread. Dropping it sets the stop
// flag and lets go of both channels, which wakes the worker at once; it then waits for the worker
// (at most the enumeration under way).
class CatalogWorker {
 public:
  CatalogWorker(CatalogWorker&&) noexcept = default;
  CatalogWorker& operator=(CatalogWorker&&) noexcept = delete;
  ~CatalogWorker();

  // The snapshots of the passes, oldest first; read by the controller's timer.
  chan::Receiver<CatalogSnapshot>& snapshots() { return *snapshots_; }
  // Asks for a pass now.
  void refresh() {
    if (refresh_) (void)refresh_->try_send(std::monostate{});
  }
  // While the pickers are not shown the worker makes no timed passes, only those a refresh asks
  // for; wanting them again asks for a pass at once. UI thread.
  void set_passes_wanted(bool wanted) {
    const bool was = !paused_->exchange(!wanted);
    if (wanted && !was) refresh();
  }

 private:
  friend Result<CatalogWorker, ThreadRefusal> spawn_catalog_worker(CatalogSources,
                                                                   std::chrono::milliseconds);
  CatalogWorker(chan::Receiver<CatalogSnapshot> snapshots, chan::Sender<std::monostate> refresh)
      : snapshots_(std::move(snapshots)), refresh_(std::move(refresh)) {}

  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> paused_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<chan::Receiver<CatalogSnapshot>> snapshots_;
  std::optional<chan::Sender<std::monostate>> refresh_;
  velsor::JoinHandle thread_;
};

// Starts the worker; the error is the system's refusal when the thread cannot be started.
Result<CatalogWorker, ThreadRefusal> spawn_catalog_worker(
    CatalogSources sources = {}, std::chrono::milliseconds interval = kCatalogPassInterval);

}  // namespace velsor::venue
