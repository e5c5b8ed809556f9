#pragma once
// The door through which captured audio enters a running translation session. Capture threads
// offer chunks without ever waiting; the engine opens a fresh channel for every run, so a drive
// loop never sees audio of an earlier run.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "velsor/async/channel.hpp"
#include "velsor/audio/session_input.hpp"

namespace velsor::engine {

// One element of a session's capture channel.
struct CaptureChunk {
  std::vector<float> samples;  // interleaved
  std::uint16_t channels = 1;
  Direction source = Direction::Speak;
  std::uint32_t sample_rate = 0;
  // Present on meeting-route chunks; venue chunks carry none.
  std::optional<audio::CaptureGate> gate;
};

using CaptureReceiver = async::chan::Receiver<CaptureChunk>;

enum class CaptureSendOutcome { Sent, Full, Closed, Stale };

// Shared by every capture producer of one direction and by the engine. try_send and restart may
// be called from any thread at any time; one lock orders them and neither waits for the
// consumer while holding it.
class CaptureSender {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using Generation = std::pair<std::shared_ptr<std::atomic<std::uint64_t>>, std::uint64_t>;

  // Creates the first channel (`capacity` chunks, at least one) and hands back its receiver.
  static std::pair<std::shared_ptr<CaptureSender>, CaptureReceiver> create(std::size_t capacity);

  // Any thread. Never waits. The chunk is dropped in every outcome but Sent.
  CaptureSendOutcome try_send(CaptureChunk chunk, std::optional<Instant> captured_at,
                              const std::optional<Generation>& generation);

  // Any thread (the engine, when it starts a session). Opens a new channel of the same capacity;
  // the old one closes for its receiver once it has drained.
  CaptureReceiver restart();

  // Any thread. The instant the current channel was opened.
  Instant started_at() const;

  explicit CaptureSender(std::size_t capacity);

 private:
  mutable std::mutex lock_;
  std::size_t capacity_;
  std::optional<async::chan::Sender<CaptureChunk>> channel_;
  Instant started_at_;
};

}  // namespace velsor::engine
