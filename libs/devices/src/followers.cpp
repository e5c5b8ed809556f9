/*
 * Keeps three streams alive on threads of their own: speech into the virtual microphone, capture
 * from the meeting bus, and playback on the chosen output. Each follower loops: it checks its
 * stream, reopens it when needed, publishes a status, then parks until the wait runs out or it is
 * woken. The thread and its monitor object share a Shared block, with the status under a mutex and
 * stop as an atomic. Start returns only after the first pass has reported, and destruction sets
 * stop, wakes the thread and joins it.
 */
#include "velsor/devices/followers.hpp"

#include "velsor/core/log.hpp"
#include "velsor/core/text.hpp"
#include "velsor/devices/control_notice.hpp"
#include "velsor/devices/devices.hpp"
#include "velsor/devices/routes.hpp"

namespace velsor::devices {
namespace {

using texts::Notice;
using texts::NoticeKind;

// Whether the opened output device is still among the server's outputs.
bool output_present(const std::string& id, const DeviceContext& context) {
  auto outputs = enumerate(false, context);
  if (!outputs) return true;  // cannot tell: leave the stream to its own state
  for (const auto& device : *outputs) {
    if (device.id == id) return true;
  }
  return false;
}

}  // namespace

// Owned jointly by the monitor, the follower thread and the device watch callback, so none of them
// can outlive it.
struct VirtualMicMonitor::Shared {
  mutable std::mutex status_mutex;
  VirtualMicStatus status;  // written by the follower under status_mutex
  std::atomic<bool> stop{false};
  // Set by the watch callback and cleared by the follower, which then looks whether its device is
  // still there.
  std::atomic<bool> devices_changed{false};
  Parker parker;
  Parker::Unparker unparker = parker.unparker();

  // `name` replaces the device's name when given; a loss or a failed open keeps the last one.
  void publish(bool ready, std::uint32_t rate, std::optional<Notice> error, bool lost,
               std::optional<std::string> name = std::nullopt) {
    // An unchanged status is not published again, so a cable that stays away does not raise the
    // version on every wait. A loss always counts, even if the other values are equal.
    std::lock_guard lock(status_mutex);
    if (status.ready == ready && status.rate == rate && status.error == error && !lost &&
        (!name || *name == status.device_name)) {
      return;
    }
    if (name) status.device_name = std::move(*name);
    status.losses += lost ? 1 : 0;
    // Raised with every published change, so a reader can compare versions instead of all fields.
    status.version += 1;
    log::err("VELSOR_VIRTUAL_MIC ready={} rate={} error={}",
             ready,
             rate,
             text::debug_option(texts::log_text(error)));
    status.ready = ready;
    status.rate = rate;
    status.error = std::move(error);
  }
};

Result<std::unique_ptr<VirtualMicMonitor>> VirtualMicMonitor::start(
    std::shared_ptr<audio::Playback> playback, DeviceContext context,
    platform::DeviceWatchStarter watch) {
  auto shared = std::make_shared<Shared>();
  std::unique_ptr<VirtualMicMonitor> monitor(new VirtualMicMonitor(shared));
  if (watch) {
    // The callback only sets a flag and wakes the follower; listing and reopening stay on the
    // follower's thread.
    auto started = watch([shared] {
      shared->devices_changed.store(true, std::memory_order_release);
      // Woken after the flag is set; the other way round the follower could wake, see no change
      // and park again.
      shared->unparker.unpark();
    });
    // Without a watch the follower still notices an ended stream after each wait.
    if (started) monitor->watch_ = std::move(*started);
  }
  // The follower reports at the end of its first pass, whether or not the cable could be opened: a
  // failed open is a status, not a failed start.
  auto spawned = spawn_ready<bool>(
      "velsor-virtual-mic-follow",
      ReadinessTexts{"virtual microphone monitor exited during initialization",
                     "virtual microphone monitor",
                     "virtual microphone monitor did not start within 15 s"},
      [shared, playback, context](Ready<bool>& ready) {
        std::optional<OpenedOutput> stream;
        while (!shared->stop.load(std::memory_order_acquire)) {
          // Cleared before the devices are listed, so a change that arrives during the listing is
          // kept for the next pass.
          const bool changed = shared->devices_changed.exchange(false, std::memory_order_acq_rel);
          // The server is asked for its outputs only after a reported change; an ended stream is
          // noticed on every pass.
          if (stream && (stream->handle.has_ended() ||
                         (changed && !output_present(stream->handle.device.id, context)))) {
            stream.reset();
            playback->reset();  // queued speech is dropped, never played late elsewhere
            shared->publish(false, 0, Notice(NoticeKind::virtual_mic_endpoint_lost), true);
          }
          // Also entered right after a loss, so a replacement is tried in the same pass. After a
          // failure the next pass tries again.
          if (!stream) {
            auto opened = open_speak_cable_output(playback, context);
            if (opened) {
              // Rate and name are copied out first, because the next step moves the opened output
              // into the stream.
              const std::uint32_t rate = opened->rate;
              std::string name = opened->name;
              stream.emplace(std::move(*opened));
              shared->publish(true, rate, std::nullopt, false, std::move(name));
            } else {
              // Speech queued while no cable is open is dropped on every failed attempt, so it
              // does not pile up until the cable returns.
              playback->reset();
              shared->publish(false, 0, std::move(opened.error()), false);
            }
          }
          // A spawner that gave up waiting leaves nobody to use this follower.
          if (!ready.reported() && !ready.report(true)) break;
          shared->parker.park_timeout(kFollowerWait);
        }
      });
  // On failure the monitor goes out of scope here, and its destructor ends the watch.
  if (!spawned) return std::unexpected(spawned.error());
  monitor->thread_ = std::move(spawned->first);
  return monitor;
}

// The watch goes first, then stop is set before the wake, so that the woken follower sees it and
// leaves its loop.
VirtualMicMonitor::~VirtualMicMonitor() {
  watch_.reset();
  shared_->stop.store(true, std::memory_order_release);
  shared_->unparker.unpark();
  (void)thread_.join();
}

VirtualMicStatus VirtualMicMonitor::status() const {
  std::lock_guard lock(shared_->status_mutex);
  return shared_->status;
}

// State shared by the follower and the chunk consumers. Streams are told apart by generation, a
// counter that moves on whenever a stream is opened or given up.
struct MeetingBusMonitor::Shared {
  mutable std::mutex status_mutex;
  MeetingBusStatus status;  // written by the follower under status_mutex
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  audio::SharedCounter generation;
  Parker parker;
  Parker::Unparker unparker = parker.unparker();

  // The stream the status speaks for while one is open, and the last stream that handed over a
  // chunk: its first chunk can come before the follower has published the stream open.
  std::optional<std::uint64_t> open_stream;
  std::optional<std::uint64_t> delivered_stream;

  // `stream` is the generation of the stream that is open when `ready`.
  void publish(bool ready, std::optional<Notice> error, bool lost,
               std::optional<std::uint64_t> stream = std::nullopt) {
    std::lock_guard lock(status_mutex);
    open_stream = ready ? stream : std::nullopt;
    // True at once when the first chunk came before the open was published: with delivered_stream
    // already 3, publishing stream 3 as ready sets delivering in the same step.
    const bool delivering = open_stream && delivered_stream == open_stream;
    if (status.ready == ready && status.error == error && status.delivering == delivering &&
        !lost) {
      return;
    }
    status.losses += lost ? 1 : 0;
    status.version += 1;
    log::err(
        "VELSOR_MEETING_BUS ready={} error={}", ready, text::debug_option(texts::log_text(error)));
    status.ready = ready;
    status.delivering = delivering;
    status.error = std::move(error);
  }

  // The capture side, once per stream: `stream` handed over its first chunk.
  void first_chunk(std::uint64_t stream) {
    std::lock_guard lock(status_mutex);
    // Recorded even when the stream is not published yet, so that publish finds it later. Only for
    // the open stream does the status change here.
    delivered_stream = stream;
    if (open_stream != stream || status.delivering) return;
    status.delivering = true;
    status.version += 1;
    log::err("VELSOR_MEETING_BUS delivering=true");
  }
};

namespace {

// The consumer of stream `stream` that also tells the follower when the stream's first chunk
// comes while the stream is current.
audio::ChunkOutput noting_first_chunk(std::shared_ptr<MeetingBusMonitor::Shared> shared,
                                      std::uint64_t stream, audio::ChunkOutput output) {
  return [shared = std::move(shared), stream, output = std::move(output), seen = false](
             audio::CaptureChunk chunk) mutable {
    // seen stays false while the stream is not current, so a stale chunk is not reported as the
    // first one.
    if (!seen && meeting_bus_is_current(*shared->stop, *shared->generation, stream)) {
      seen = true;
      shared->first_chunk(stream);
    }
    output(std::move(chunk));
  };
}

}  // namespace

// A stream is current until stop is set or the generation moves on. Chunks of an older stream can
// still arrive after that, and this test tells them apart.
bool meeting_bus_is_current(const std::atomic<bool>& stop,
                            const std::atomic<std::uint64_t>& generation,
                            std::uint64_t stream_generation) {
  return !stop.load(std::memory_order_acquire) &&
         generation.load(std::memory_order_acquire) == stream_generation;
}

// The check is given to the channel output as a callback that holds stop and generation itself, so
// it stays valid after the monitor is gone.
audio::ChunkOutput meeting_bus_chunk_consumer(std::shared_ptr<const std::atomic<bool>> stop,
                                              audio::SharedCounter generation,
                                              std::uint64_t stream_generation,
                                              const MeetingBusTarget& target) {
  return audio::ChunkChannelOutput(
      target.sender,
      "VELSOR_BUS",
      target.gate,
      target.dropped,
      [stop = std::move(stop), generation = std::move(generation), stream_generation] {
        return meeting_bus_is_current(*stop, *generation, stream_generation);
      });
}

// Opens the capture end of the registered listen cable. Each step depends on the one before, and
// the first failure is returned as the notice to show; nothing is opened until route and rates
// have passed.
std::expected<audio::AudioStreamHandle, Notice> open_meeting_bus_capture(
    audio::ChunkOutput output, const DeviceContext& context) {
  const auto refused = [](const audio::ControlFailure& failure) {
    return std::unexpected(control_notice(failure));
  };
  auto routes = context.routes->current_routes();
  if (!routes) return std::unexpected(std::move(routes.error()));
  // A route without a capture id means the cable was not set up, which deserves its own notice
  // rather than one about a missing device.
  if (routes->listen_capture_id.empty()) {
    return std::unexpected(Notice(NoticeKind::meeting_bus_needs_setup));
  }
  auto inputs = enumerate(true, context);
  if (!inputs) return refused(inputs.error());
  auto outputs = enumerate(false, context);
  if (!outputs) return refused(outputs.error());
  auto route = resolve_listen_route(*routes, *inputs, *outputs);
  if (!route) return std::unexpected(std::move(route.error()));
  // Both ends of the cable must agree on the rate: 48000 on one and 44100 on the other is refused
  // before the input is opened.
  if (route->first.default_rate != route->second.default_rate) {
    return std::unexpected(Notice(NoticeKind::receive_cable_rates_differ));
  }
  auto controller = audio_controller(context);
  if (!controller) return refused(controller.error());
  auto opened = controller->open_input(
      audio::DeviceSelector::by_id(route->second.id), std::move(output), context.capture_feed);
  if (!opened) return refused(opened.error());
  return std::move(*opened);
}

Result<std::unique_ptr<MeetingBusMonitor>> MeetingBusMonitor::start(audio::SharedCounter generation,
                                                                    MeetingBusTarget target,
                                                                    DeviceContext context) {
  auto shared = std::make_shared<Shared>();
  shared->generation = std::move(generation);
  auto spawned = spawn_ready<bool>(
      "velsor-meeting-bus-follow",
      ReadinessTexts{"meeting bus monitor exited during initialization",
                     "meeting bus monitor",
                     "meeting bus monitor did not start within 15 s"},
      [shared, target = std::move(target), context](Ready<bool>& ready) {
        std::optional<audio::AudioStreamHandle> stream;
        auto& counter = *shared->generation;
        for (;;) {
          if (shared->stop->load(std::memory_order_acquire)) {
            // Moves the generation on so that chunks still under way from the last stream count as
            // stale.
            counter.fetch_add(1, std::memory_order_acq_rel);
            break;
          }
          if (stream && stream->has_ended()) {
            // Raised before the stream is closed, so that chunks arriving during the close are
            // already refused.
            counter.fetch_add(1, std::memory_order_acq_rel);
            stream.reset();
            shared->publish(false, Notice(NoticeKind::meeting_bus_endpoint_lost), true);
          }
          if (!stream) {
            // The new generation is in force before the open, as chunks may come while it is still
            // running. From 0 the first stream gets 1; its end makes 2, and the next attempt gets
            // 3. A failed attempt uses up its number too.
            const std::uint64_t g = counter.fetch_add(1, std::memory_order_acq_rel) + 1;
            auto opened = open_meeting_bus_capture(
                noting_first_chunk(
                    shared,
                    g,
                    meeting_bus_chunk_consumer(shared->stop, shared->generation, g, target)),
                context);
            if (opened) {
              stream.emplace(std::move(*opened));
              shared->publish(true, std::nullopt, false, g);
            } else {
              shared->publish(false, opened.error(), false);
            }
          }
          // A spawner that gave up waiting leaves nobody to use this follower.
          if (!ready.reported() && !ready.report(true)) break;
          shared->parker.park_timeout(kFollowerWait);
        }
      });
  // The monitor is created only once the follower runs, so a failed start leaves no object to tear
  // down.
  if (!spawned) return std::unexpected(spawned.error());
  std::unique_ptr<MeetingBusMonitor> monitor(new MeetingBusMonitor(shared));
  monitor->thread_ = std::move(spawned->first);
  return monitor;
}

MeetingBusMonitor::~MeetingBusMonitor() {
  // Chunks are refused from here on, without waiting for the follower to wake. When it sees stop
  // it raises the generation once more, which does no harm as only equality is tested.
  shared_->generation->fetch_add(1, std::memory_order_acq_rel);
  shared_->stop->store(true, std::memory_order_release);
  shared_->unparker.unpark();
  (void)thread_.join();
}

MeetingBusStatus MeetingBusMonitor::status() const {
  std::lock_guard lock(shared_->status_mutex);
  return shared_->status;
}

}  // namespace velsor::devices

namespace velsor::devices {

OutputStatus OutputStatus::unavailable() {
  return OutputStatus{};
}

// The device's own name is shown word for word; an empty name gives the notice that no device was
// found.
texts::Notice output_name_notice(const OutputStatus& status) {
  if (status.device_name.empty()) return Notice(NoticeKind::device_not_found);
  return texts::verbatim_notice(status.device_name);
}

// Checks the form only: "default", or "uid:" with at least one character after it. Whether such a
// device exists is found out by resolve_listen_output.
Result<void> validate_output_preference(const std::string& preference) {
  if (preference == "default" || (preference.size() > 4 && preference.starts_with("uid:"))) {
    return {};
  }
  return fail("invalid listen output preference");
}

// Preference and status have separate mutexes, so reading the status does not wait for a change of
// preference.
struct OutputMonitor::Shared {
  mutable std::mutex preference_mutex;
  std::string preference;  // always a valid preference
  mutable std::mutex status_mutex;
  OutputStatus status = OutputStatus::unavailable();  // written by the follower
  std::atomic<bool> stop{false};
  Parker parker;
  Parker::Unparker unparker = parker.unparker();

  // Returns a copy, so the lock is not held while the follower resolves and opens a device.
  std::string current_preference() const {
    std::lock_guard lock(preference_mutex);
    return preference;
  }

  void publish(OutputStatus next) {
    std::lock_guard lock(status_mutex);
    // The version is left out of the comparison, since the caller does not fill it in; it is set
    // just below, and only for a real change.
    if (next.ready == status.ready && next.rate == status.rate &&
        next.preference == status.preference && next.device_id == status.device_id &&
        next.device_name == status.device_name && next.error == status.error) {
      return;
    }
    next.version = status.version + 1;
    log::err("VELSOR_OUTPUT_STATE ready={} device={} rate={} error={}",
             next.ready,
             text::debug_quote(next.device_name),
             next.rate,
             text::debug_option(texts::log_text(next.error)));
    status = std::move(next);
  }
};

// Here monitor is the audio layer's object and may be null; the follower being started is handle.
// An invalid preference is refused before any thread exists.
Result<std::unique_ptr<OutputMonitor>> OutputMonitor::start(
    std::string preference, std::shared_ptr<audio::Playback> playback,
    std::shared_ptr<audio::OutputMonitor> monitor, DeviceContext context) {
  if (auto valid = validate_output_preference(preference); !valid) {
    return std::unexpected(valid.error());
  }
  auto shared = std::make_shared<Shared>();
  shared->preference = std::move(preference);
  auto spawned = spawn_ready<bool>(
      "velsor-output-follow",
      ReadinessTexts{"output monitor exited during initialization",
                     "output monitor",
                     "output monitor did not start within 15 s"},
      [shared, playback, monitor, context](Ready<bool>& ready) {
        std::optional<OpenedOutput> stream;
        // The device as it was when the open stream was made: an output the RTC owner runs
        // reports the owner's 48 kHz stereo, so later changes are judged against the device.
        audio::AudioDevice opened_device;
        // The preference of the last attempt. It starts empty, which is not a valid preference.
        std::string acted_on;
        auto set_ready = [&](bool value) {
          if (monitor) monitor->set_output_ready(value);
        };
        while (!shared->stop.load(std::memory_order_acquire)) {
          const std::string preference = shared->current_preference();
          // Resolved anew on each pass, so with "default" the stream follows when the default
          // device changes.
          auto resolved = resolve_listen_output(preference, context);
          const bool ended = stream && stream->handle.has_ended();
          // The order matters: the tests for a missing stream and a failed resolve come before
          // those that read resolved and opened_device. A default rate of 0 is not taken as a
          // change; 48000 turning into 44100 is.
          const bool reopen = preference != acted_on || !stream || !resolved || ended ||
                              resolved->id != opened_device.id ||
                              (resolved->default_rate != 0 &&
                               resolved->default_rate != opened_device.default_rate) ||
                              resolved->max_channels != opened_device.max_channels;
          if (reopen) {
            set_ready(false);
            acted_on = preference;
            // Queued audio is dropped when the device is gone or the stream ended. Moving to
            // another device while the old stream still runs does not clear the queue here.
            if (stream && (!resolved || ended)) playback->reset();
            // The old stream is closed before the new one is opened, so the two do not draw on the
            // same playback at once.
            stream.reset();
            std::expected<OpenedOutput, Notice> opened =
                resolved ? open_output_stream(resolved->id, playback, monitor, context)
                         : std::expected<OpenedOutput, Notice>(std::unexpected(resolved.error()));
            // Opening can take a while, so stop is checked again before anything is published.
            if (shared->stop.load(std::memory_order_acquire)) break;
            // Without this check the status would name a device the user has already moved away
            // from, and the new choice would wait for the next pass.
            if (shared->current_preference() != preference) {
              // Changed while opening: drop this stream and act on the new choice at once.
              playback->reset();
              continue;
            }
            OutputStatus next = OutputStatus::unavailable();
            next.preference = preference;
            if (opened) {
              // Remembered from the resolved device, not from the opened stream, because later
              // passes compare it with a freshly resolved device.
              opened_device = *resolved;
              next.device_id = resolved->id;
              next.device_name = resolved->name;
              next.rate = opened->rate;
              next.ready = true;
              stream.emplace(std::move(*opened));
            } else {
              set_ready(false);
              playback->reset();
              next.error = opened.error();
            }
            shared->publish(std::move(next));
          }
          // A spawner that gave up waiting leaves nobody to use this follower.
          if (!ready.reported() && !ready.report(true)) break;
          shared->parker.park_timeout(kFollowerWait);
        }
        // Reached on every way out of the loop: the stream is closed first, then the output is
        // marked as not ready.
        stream.reset();
        set_ready(false);
      });
  if (!spawned) return std::unexpected(spawned.error());
  std::unique_ptr<OutputMonitor> handle(new OutputMonitor(shared));
  handle->thread_ = std::move(spawned->first);
  return handle;
}

OutputMonitor::~OutputMonitor() {
  shared_->stop.store(true, std::memory_order_release);
  shared_->unparker.unpark();
  (void)thread_.join();
}

// Returns before the switch has happened; success means only that the preference was accepted. The
// result of the switch appears in status().
Result<void, Notice> OutputMonitor::set_preference(const std::string& preference) {
  if (!validate_output_preference(preference)) {
    return std::unexpected(Notice(NoticeKind::output_preference_invalid));
  }
  {
    std::lock_guard lock(shared_->preference_mutex);
    shared_->preference = preference;
  }
  // Woken after the new value is stored and the lock released. A follower busy opening a device
  // notices the change when it compares preferences afterwards.
  shared_->unparker.unpark();
  return {};
}

// A copy taken under the lock, so its fields belong to one and the same publication.
OutputStatus OutputMonitor::status() const {
  std::lock_guard lock(shared_->status_mutex);
  return shared_->status;
}

}  // namespace velsor::devices
