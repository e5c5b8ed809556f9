#pragma once
// Captions leave the drive loop through a sink that never waits: a bounded channel read by a
// forwarding task that may wait for the window and the archive. What cannot be taken at once is
// dropped and counted; a dropped completed text still ends its segment (see offer()).
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "velsor/async/channel.hpp"
#include "velsor/async/common.hpp"
#include "velsor/async/task.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/core/direction.hpp"
#include "velsor/engine/owed_ends.hpp"
#include "velsor/provider-wire/caption.hpp"

namespace velsor::engine {

inline constexpr std::size_t kCaptionQueueCapacity = 64;
inline constexpr std::size_t kCaptionMaxBytes = 16384;
// How long the end of a session lets the forwarding task deliver what is queued.
inline constexpr std::chrono::seconds kCaptionDrainLimit{1};

// A provider's caption with the direction it belongs to.
struct CaptionEntry : provider_wire::CaptionText {
  Direction direction = Direction::Speak;
  // The connection of its session it came over: 0 the first, one more with each reconnection.
  // A new connection starts its own segments: what the old one left unfinished is not finished
  // by the new one's words.
  std::uint32_t connection = 0;

  CaptionEntry() = default;
  CaptionEntry(Direction direction, std::string text, bool translated,
               provider_wire::CaptionKind kind)
      : provider_wire::CaptionText{std::move(text), translated, kind}, direction(direction) {}
  CaptionEntry(Direction direction, provider_wire::CaptionText caption)
      : provider_wire::CaptionText(std::move(caption)), direction(direction) {}
  friend bool operator==(const CaptionEntry&, const CaptionEntry&) = default;
};

using CaptionTarget = async::chan::Sender<CaptionEntry>;
using StopReader = async::watch::Receiver<bool>;

// Moves captions from `captions` into `target` one by one until either channel closes. When the
// stop signal changes, the captions already queued and those still queued until `captions`
// closes are handed on, waiting for room in the target at most kCaptionDrainLimit: a user's stop
// must not lose what the provider has already said, nor what it says while the session ends.
async::Task<void> forward_captions(async::chan::Receiver<CaptionEntry> captions,
                                   CaptionTarget target, StopReader stop);

// One per drive loop; used by the drive loop's task only.
class CaptionSink {
 public:
  // Spawns the forwarding task on `executor`.
  CaptionSink(const async::Executor& executor, CaptionTarget target, StopReader stop);
  // A sink without a channel: every caption is a counted drop.
  CaptionSink() = default;
  CaptionSink(CaptionSink&&) noexcept = default;
  CaptionSink& operator=(CaptionSink&&) noexcept = default;
  // Releases the channel; the forwarding task delivers what is queued and ends.
  ~CaptionSink() = default;

  // Never waits. A completed text that cannot be taken (no room, or longer than
  // kCaptionMaxBytes) is handed on as an empty completed text of its side, ahead of the next
  // caption the channel has room for: the transcript pairs the n-th sentence with the n-th
  // translation, so a lost end would pair every later sentence with the translation of another.
  void offer(Direction source, provider_wire::CaptionText caption);
  // The session reconnected: the captions offered from now on came over its next connection,
  // which ends every open segment itself, so the ends still owed for the old one are let go.
  // Each direction it has carried is handed an empty fragment of the new connection, so the
  // transcript ends what the old one left open now rather than at the direction's next words.
  void next_connection();

  // The end of a session: closes the channel and lets the forwarding task deliver what is
  // queued within `limit`, then aborts it. A stopped session's task hands on what is queued
  // within the same limit, so the session's last captions are not lost.
  async::Task<void> close(async::Duration limit = kCaptionDrainLimit);

  std::uint64_t dropped_events() const { return dropped_events_; }
  // Whether the forwarding task has ended (or there never was one).
  bool forwarding_ended() const { return !pump_ || pump_->is_finished(); }

 private:
  void count_drop();
  // Hands on the ends owed; false when the channel had no room for all of them.
  bool hand_on_owed_ends();

  std::optional<async::chan::Sender<CaptionEntry>> sender_;
  std::optional<async::JoinHandle<void>> pump_;
  std::uint64_t dropped_events_ = 0;
  std::uint32_t connection_ = 0;
  // Per direction: whether a caption of it was offered, over any connection.
  std::array<bool, 2> carried_{};
  // The ends of the completed texts dropped that are still to be handed on.
  OwedEnds owed_ends_;
};

}  // namespace velsor::engine
