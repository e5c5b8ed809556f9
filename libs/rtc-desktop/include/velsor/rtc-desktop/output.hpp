#pragma once
// The RTC output of one direction of a managed run: blocks received on the direction's
// connection slot wait in a short pending queue (20 blocks, 200 ms) and move into the
// direction's RTC playback buffer, which plays on the output device; for the speak direction
// they also feed the user's speak monitor. It also checks that the run's output records belong
// to it. Owned by the running direction; every call comes from its media loop.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "velsor/api/control_ids.hpp"
#include "velsor/audio/playback.hpp"
#include "velsor/core/clock.hpp"
#include "velsor/core/result.hpp"
#include "velsor/rtc-desktop/library_abi.hpp"
#include "velsor/rtc-desktop/playback.hpp"

namespace velsor::rtc {

using api::Direction;

inline constexpr std::size_t kRtcOutputPendingBlocks = 20;
inline constexpr std::uint32_t kMaxServerBufferMs = 60000;

// What the output reads of the run's output records (the control channel's reader fills these
// from its wire records).
struct OutputDeliveryView {
  std::string run_id;
  std::uint64_t generation = 0;
  Direction direction = Direction::Speak;
  std::uint64_t policy_epoch = 0;
};
struct OutputSpanView {
  OutputDeliveryView delivery;
  std::uint64_t transport_epoch = 0;
};
struct OutputCaptionView {
  std::string text;
  std::string side;
  std::string phase;
};
struct OutputBeginView {
  OutputDeliveryView delivery;
};
struct OutputGenerationEndView {};
struct OutputSenderEndView {};
using OutputControlView =
    std::variant<OutputCaptionView, OutputBeginView, OutputGenerationEndView, OutputSenderEndView>;

// The speak monitor as the RTC output uses it: a source of its own playback, which the output
// replaces whenever the monitor moved on.
class RtcMonitorPort {
 public:
  virtual ~RtcMonitorPort() = default;
  // Moves on whenever the monitor is reset or reconfigured.
  virtual std::uint64_t generation() const = 0;
  // Attaches `source` as what the monitor plays, for monitor generation `generation`; an error
  // text when the monitor is off, has moved on or does not run at 48 kHz.
  virtual Result<void> attach_source(std::uint64_t generation,
                                     std::shared_ptr<RtcPlayback> source) = 0;
  // The attached source, if any.
  virtual std::shared_ptr<RtcPlayback> source() const = 0;
  virtual void detach_source() = 0;
  virtual void reset() = 0;
};

// The output's playback and the generation the RTC playback was attached under.
struct RtcOutputAttachment {
  std::shared_ptr<audio::Playback> playback;
  std::uint64_t generation = 0;
};

struct RtcOutputStats {
  std::uint64_t received_frames = 0;
  std::uint64_t audible_received_frames = 0;
  std::uint64_t rendered_frames = 0;
};

class RtcOutput {
 public:
  RtcOutput(std::string run_id, std::uint64_t generation, Direction direction,
            std::shared_ptr<RtcPlayback> playback, const Clock& clock = system_clock());

  // Attaches `rtc` as the renderer of `output`: "RTC_OUTPUT_UNAVAILABLE" before the output has a
  // format, "RTC_OUTPUT_REQUIRES_48K" at another rate, or the playback's attach error in its words.
  static RtcResult<RtcOutputAttachment> open(const std::shared_ptr<RtcPlayback>& rtc,
                                             const std::shared_ptr<audio::Playback>& output);
  // Whether the output's playback is still the one the attachment was made for.
  static bool is_current(const RtcOutputAttachment& attachment);
  // The service's reported buffer under the attachment's generation (at most 60000 ms).
  static bool set_server_buffer(const RtcOutputAttachment& attachment, std::uint32_t buffered_ms);

  // Feeds received blocks to the speak monitor too; "RTC_MONITOR_DIRECTION" for listen, which
  // then keeps no monitor.
  RtcResult<> open_monitor(std::shared_ptr<RtcMonitorPort> monitor,
                           std::uint64_t monitor_generation, LeaseView lease);
  // Queues one received block; the oldest pending block is dropped when 20 wait.
  Result<void> push_block(const RtcAudioBlock& block, const LeaseView& lease);
  // Moves pending blocks into the playback buffer until it is full.
  Result<void> flush();
  Result<void> check_span(const OutputSpanView& span) const;
  // A caption's texts, nothing, or "RTC_OUTPUT_SCOPE".
  Result<std::optional<OutputCaptionView>> check_control(const OutputControlView& control) const;

  RtcOutputStats stats() const;
  std::uint64_t monitor_rendered() const;
  std::uint64_t monitor_audible() const;
  std::size_t pending_blocks() const { return pending_.size(); }
  std::uint64_t dropped_frames() const { return dropped_frames_; }

 private:
  struct Pending {
    LeaseView lease;
    RtcAudioBlock block;
    std::uint64_t consumed = 0;
  };
  struct MonitorAttachment {
    std::shared_ptr<RtcMonitorPort> monitor;
    LeaseView lease;
    std::uint64_t generation = 0;
    std::shared_ptr<RtcPlayback> playback;
  };

  bool in_scope(const OutputDeliveryView& delivery) const;
  void detach_monitor_playback();
  Result<void> feed_monitor(const RtcAudioBlock& block);

  std::string run_id_;
  std::uint64_t generation_;
  std::deque<Pending> pending_;
  std::shared_ptr<RtcPlayback> playback_;
  std::uint64_t received_frames_ = 0;
  std::uint64_t audible_received_frames_ = 0;
  std::uint64_t dropped_frames_ = 0;
  std::uint64_t drop_events_ = 0;
  std::optional<MonitorAttachment> monitor_;
  std::uint64_t monitor_rendered_ = 0;
  std::uint64_t monitor_audible_ = 0;
  Direction direction_;
  const Clock* clock_;
};

}  // namespace velsor::rtc
