/*
 * Takes decoded audio blocks for one run and direction and passes them to a playback. push_block
 * checks a block and its lease, feeds a copy to the monitor if one is open, and puts the block in
 * a short pending queue; flush then moves that queue into the playback as far as there is room.
 * The static calls work on an attachment, which ties a device output to the generation it had when
 * the renderer was attached.
 */
#include "velsor/rtc-desktop/output.hpp"

#include <algorithm>

#include "velsor/core/drop_counter.hpp"
#include "velsor/core/log.hpp"

namespace velsor::rtc {
namespace {

constexpr std::uint64_t kBlockFrames = kRtcBlockFrames;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares before it adds, so the sum never wraps: UINT64_MAX - 3 plus 5 gives UINT64_MAX, where
  // plain addition would give 1.
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace

RtcOutput::RtcOutput(std::string run_id, std::uint64_t generation, Direction direction,
                     std::shared_ptr<RtcPlayback> playback, const Clock& clock)
    : run_id_(std::move(run_id)),
      generation_(generation),
      playback_(std::move(playback)),
      direction_(direction),
      clock_(&clock) {}

RtcResult<RtcOutputAttachment> RtcOutput::open(const std::shared_ptr<RtcPlayback>& rtc,
                                               const std::shared_ptr<audio::Playback>& output) {
  auto format = output->format();
  if (!format) return rtc_fail("RTC_OUTPUT_UNAVAILABLE");
  if (format->rate != kRtcBlockRate) return rtc_fail("RTC_OUTPUT_REQUIRES_48K");
  // The attach uses the generation that came with the format, and the same value goes into the
  // attachment, where is_current later compares it.
  if (auto attached = output->attach_renderer(format->generation, rtc); !attached) {
    return rtc_passed_on(attached.error());
  }
  return RtcOutputAttachment{output, format->generation};
}

bool RtcOutput::is_current(const RtcOutputAttachment& attachment) {
  return attachment.playback->generation() == attachment.generation;
}

bool RtcOutput::set_server_buffer(const RtcOutputAttachment& attachment,
                                  std::uint32_t buffered_ms) {
  return attachment.playback->report_server_buffer(attachment.generation, buffered_ms);
}

RtcResult<> RtcOutput::open_monitor(std::shared_ptr<RtcMonitorPort> monitor,
                                    std::uint64_t monitor_generation, LeaseView lease) {
  // The old source has to be detached while monitor_ still holds its port. The totals start again
  // from zero on each call, also when Listen is refused below.
  if (monitor_) detach_monitor_playback();
  monitor_.reset();
  monitor_rendered_ = 0;
  monitor_audible_ = 0;
  if (direction_ == Direction::Listen) return rtc_fail("RTC_MONITOR_DIRECTION");
  monitor_ = MonitorAttachment{std::move(monitor), std::move(lease), monitor_generation, nullptr};
  return {};
}

void RtcOutput::detach_monitor_playback() {
  if (!monitor_ || !monitor_->playback) return;
  // The counts are saved before the playback is released, so the totals do not jump: 4800 saved
  // plus 960 live reads as 5760 before and after. A second call finds no playback and adds
  // nothing.
  monitor_rendered_ = saturating_add(monitor_rendered_, monitor_->playback->rendered_frames());
  monitor_audible_ = saturating_add(monitor_audible_, monitor_->playback->audible_frames());
  monitor_->monitor->detach_source();
  monitor_->playback.reset();
}

Result<void> RtcOutput::feed_monitor(const RtcAudioBlock& block) {
  MonitorAttachment& m = *monitor_;
  // A port that has moved on to another generation is no error: the source is detached and the
  // main output goes on. monitor_ stays set, so its totals can still be read.
  if (m.monitor->generation() != m.generation) {
    detach_monitor_playback();
    return {};
  }
  // The monitor's playback is made by the first block that needs it, and made again after it has
  // closed.
  if (!m.playback || m.playback->is_closed()) {
    detach_monitor_playback();
    auto created = RtcPlayback::create(m.lease, *clock_);
    if (!created) return fail(created.error().text());
    if (auto attached = m.monitor->attach_source(m.generation, *created); !attached) {
      return attached;
    }
    // Stored only after the port has accepted the source; on a refusal m.playback stays null and
    // the new playback is released.
    m.playback = std::move(*created);
  }
  // When the port holds another source by now, the block is skipped for the monitor without an
  // error.
  if (m.monitor->source() == m.playback && !m.playback->is_closed()) {
    auto taken = m.playback->enqueue(m.lease, block.samples, kRtcBlockFrames);
    if (!taken) return std::unexpected(taken.error());
    if (*taken < kRtcBlockFrames) {
      // The monitor fell behind: start it afresh rather than let it drift.
      m.monitor->reset();
      detach_monitor_playback();
    }
  }
  return {};
}

Result<void> RtcOutput::push_block(const RtcAudioBlock& block, const LeaseView& lease) {
  if (block.sample_rate != kRtcBlockRate || block.channels != 1 ||
      block.frames != kRtcBlockFrames) {
    return fail("RTC_DECODE_FORMAT");
  }
  if (!lease::ClientLease::is_current(lease, clock_->now())) return fail("RTC_OUTPUT_REVOKED");
  if (pending_.size() >= kRtcOutputPendingBlocks) {
    // Only the part not yet handed over counts as dropped: a 480-frame block with 200 consumed
    // adds 280.
    dropped_frames_ = saturating_add(dropped_frames_, kBlockFrames - pending_.front().consumed);
    pending_.pop_front();
    drop_events_ = saturating_add(drop_events_, 1);
    if (is_drop_log_count(drop_events_)) {
      log::err("VELSOR_RTC_QUALITY direction={} dropped_output_frames={}",
               direction_name(direction_),
               dropped_frames_);
    }
  }
  if (monitor_) {
    // A monitor error leaves here, before the block is counted as received or queued for the main
    // playback.
    if (auto fed = feed_monitor(block); !fed) return fed;
  }
  received_frames_ = saturating_add(received_frames_, kBlockFrames);
  const bool audible = std::any_of(
      block.samples, block.samples + kRtcBlockFrames, [](std::int16_t s) { return s != 0; });
  if (audible) audible_received_frames_ = saturating_add(audible_received_frames_, kBlockFrames);
  // The lease is kept with its block because flush checks it again, possibly much later.
  pending_.push_back(Pending{lease, block, 0});
  return {};
}

Result<void> RtcOutput::flush() {
  while (!pending_.empty()) {
    Pending& oldest = pending_.front();
    // On a lost lease this entry and those behind it stay queued.
    if (!lease::ClientLease::is_current(oldest.lease, clock_->now())) {
      return fail("RTC_OUTPUT_REVOKED");
    }
    auto taken = playback_->enqueue(oldest.lease,
                                    oldest.block.samples + oldest.consumed,
                                    static_cast<std::size_t>(kBlockFrames - oldest.consumed));
    if (!taken) return std::unexpected(taken.error());
    if (*taken == 0) break;  // the buffer is full; the entry waits
    // A partial take leaves the entry at the front. If 300 of 480 frames are taken, the next pass
    // offers the remaining 180 from offset 300.
    oldest.consumed += *taken;
    if (oldest.consumed >= kBlockFrames) pending_.pop_front();
  }
  return {};
}

bool RtcOutput::in_scope(const OutputDeliveryView& delivery) const {
  return delivery.run_id == run_id_ && delivery.generation == generation_ &&
         delivery.direction == direction_ && delivery.policy_epoch == 1;
}

Result<void> RtcOutput::check_span(const OutputSpanView& span) const {
  if (!in_scope(span.delivery) || span.transport_epoch != 1) return fail("RTC_OUTPUT_SCOPE");
  return {};
}

Result<std::optional<OutputCaptionView>> RtcOutput::check_control(
    const OutputControlView& control) const {
  // A caption comes back as the value. An empty optional means the control was accepted but
  // carries no caption.
  if (const auto* caption = std::get_if<OutputCaptionView>(&control)) {
    return std::optional<OutputCaptionView>(*caption);
  }
  if (const auto* begin = std::get_if<OutputBeginView>(&control)) {
    if (!in_scope(begin->delivery)) return fail("RTC_OUTPUT_SCOPE");
  }
  return std::optional<OutputCaptionView>();
}

RtcOutputStats RtcOutput::stats() const {
  std::uint64_t rendered = 0;
  // Once the playback is closed, rendered reads 0, while the two received counts keep their
  // values.
  if (playback_ && !playback_->is_closed() && playback_->stats()) {
    rendered = playback_->rendered_frames();
  }
  return RtcOutputStats{received_frames_, audible_received_frames_, rendered};
}

std::uint64_t RtcOutput::monitor_rendered() const {
  if (!monitor_) return 0;
  const std::uint64_t current = monitor_->playback ? monitor_->playback->rendered_frames() : 0;
  // Saved counts of earlier monitor playbacks plus the live one.
  return saturating_add(monitor_rendered_, current);
}

std::uint64_t RtcOutput::monitor_audible() const {
  if (!monitor_) return 0;
  const std::uint64_t current = monitor_->playback ? monitor_->playback->audible_frames() : 0;
  return saturating_add(monitor_audible_, current);
}

}  // namespace velsor::rtc
