#pragma once
// The microphone follower: one "velsor-microphone-follow" thread keeps the user's selected
// microphone open and hands its 20 ms chunks to the Speak direction. It acts on selection
// requests, each numbered by a shared generation counter, and only ever on the newest one: work
// and audio of an older generation are dropped, never delivered.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "velsor/audio/capture.hpp"
#include "velsor/audio/controller.hpp"
#include "velsor/core/channel.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/devices/devices.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::devices {

// How long the follower waits for a request before it checks its stream again.
inline constexpr std::chrono::milliseconds kFollowerWait{750};

struct MicrophoneStatus {
  std::optional<std::string> selection;
  // Why the selection is not open, as the window names it; the log records it in English
  // (texts::log_text).
  std::optional<texts::Notice> error;
  std::uint64_t generation = 0;
  std::uint64_t losses = 0;
  std::uint64_t version = 0;
  bool ready = false;
  // With the error: more than one device answers to the selection, and retrying it cannot help.
  bool ambiguous = false;

  friend bool operator==(const MicrophoneStatus&, const MicrophoneStatus&) = default;
};

// Opens the selected microphone for the follower; the default opens it through the shared
// device context (open_speak_input).
using MicrophoneOpener = std::function<Result<audio::AudioStreamHandle, SpeakInputRefusal>(
    const std::string& selection, audio::ChunkOutput)>;

class MicrophoneMonitor {
 public:
  // The shared parts of the handle and the follower thread.
  struct Shared {
    std::mutex status_mutex;
    MicrophoneStatus status;  // written under status_mutex only
    std::atomic<bool> stop{false};
    audio::SharedCounter generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  };
  using Request = std::pair<std::optional<std::string>, std::uint64_t>;

  // Starts the follower and returns after its first pass. `chunks` is the Speak direction's
  // capture channel. Errors: "microphone monitor: {}", "microphone monitor exited during
  // initialization".
  static Result<std::unique_ptr<MicrophoneMonitor>> start(audio::ChunkTrySend chunks,
                                                          MicrophoneOpener opener = {});
  // Stops and joins the follower; reports and chunks of the current generation become stale.
  ~MicrophoneMonitor();
  MicrophoneMonitor(const MicrophoneMonitor&) = delete;
  MicrophoneMonitor& operator=(const MicrophoneMonitor&) = delete;

  // Any thread (the window, start-up). The selection's generation, or `microphone_worker_closed`
  // when the follower is gone (the status then already shows the new selection).
  Result<std::uint64_t, texts::Notice> select(std::optional<std::string> selection);
  // Any thread.
  MicrophoneStatus status() const;
  // The follower thread only: stores `record` unless `generation` is stale.
  static void publish(Shared& shared, std::uint64_t generation, MicrophoneStatus record, bool lost);

 private:
  MicrophoneMonitor(std::shared_ptr<Shared> shared, chan::Sender<Request> requests)
      : shared_(std::move(shared)), requests_(std::move(requests)) {}

  std::shared_ptr<Shared> shared_;
  std::optional<chan::Sender<Request>> requests_;
  JoinHandle thread_;
};

}  // namespace velsor::devices
