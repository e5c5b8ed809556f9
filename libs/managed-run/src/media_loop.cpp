/*
 * Drives one RTC run to its end in a single coroutine: a pulse, the audio input and the meeting's
 * records feed one loop, and each handler returns a Step that lets it go on or ends it. The pulse
 * moves received audio from the owner to the outputs, input blocks go to the owner, and captions
 * pass the output's check and the segment tracking before they reach the engine loop. A lost
 * direction leaves the other one running. Handlers run one at a time, so the loop's own members
 * need no lock. Once the loop breaks, finish reports the settled outcome and clears the entries.
 */
#include "velsor/managed-run/media_loop.hpp"

#include <algorithm>

#include "velsor/account/run_errors.hpp"
#include "velsor/async/select.hpp"
#include "velsor/async/time.hpp"
#include "velsor/core/drop_counter.hpp"
#include "velsor/core/log.hpp"
#include "velsor/engine/owed_ends.hpp"
#include "velsor/managed-run/run_codes.hpp"
#include "velsor/provider-wire/caption_segments.hpp"

// g++ 12 pairs the coroutine frame's sized operator delete with the wrong allocation function
// in long coroutines and warns falsely; the frame is allocated and freed by Asio's own pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace velsor::managed_run {
namespace {

// The run's end: none = ended normally, else its failure.
using Outcome = std::optional<providers::EngineError>;
// What handling one source gives: go on (none), or end the run with the outcome.
using Step = std::optional<Outcome>;

Step go_on() {
  return std::nullopt;
}
// The outer optional is set and the inner one is empty: run leaves its loop on the outer and reads
// the inner as no failure. A bare std::nullopt here would mean go on instead.
Step end_normally() {
  return Step(Outcome());
}
Step end_with(providers::EngineError error) {
  return Step(Outcome(std::move(error)));
}
Step end_with(std::string_view code) {
  return end_with(run_code_error(code));
}
Step end_with(const account::AccountError& failure) {
  return end_with(account::account_run_error(failure));
}

// Adapts the RTC owner to the interface the loop uses, adding the same lease clock to both calls
// that carry a lease, so that callers need not know of it.
class RtcOwnerMedia final : public MediaOwner {
 public:
  RtcOwnerMedia(std::shared_ptr<rtc::RtcOwner> owner, std::shared_ptr<const Clock> lease_clock)
      : owner_(std::move(owner)), lease_clock_(std::move(lease_clock)) {}
  // The loop reads three answers: true for a block submitted, false for one not submitted while
  // the connection recovers, and an error that costs the direction.
  Result<bool> send(std::uint32_t slot, std::vector<std::int16_t> samples,
                    std::uint32_t sample_rate, std::uint64_t timestamp_ms,
                    const rtc::LeaseView& lease) override {
    return owner_->send(slot, std::move(samples), sample_rate, timestamp_ms, lease, lease_clock_);
  }
  // An empty optional means that nothing is waiting now, which ends the pulse's reading of that
  // slot; only an error counts as a failure.
  Result<std::optional<rtc::RtcAudioBlock>> take_received(std::uint32_t slot) override {
    return owner_->take_received(slot);
  }
  Result<void> renew(std::uint32_t slot, const std::string& token,
                     const rtc::LeaseView& lease) override {
    return owner_->renew(slot, token, lease, lease_clock_);
  }

 private:
  std::shared_ptr<rtc::RtcOwner> owner_;
  std::shared_ptr<const Clock> lease_clock_;
};

rtc::OutputDeliveryView delivery_view(const api::OutputDelivery& d) {
  return rtc::OutputDeliveryView{
      d.run.run_id.text(), d.run.generation, d.direction, d.policy_epoch};
}

// The side and phase words chosen here are compared again in deliver and caption_kind, so both
// ends must change together. The last branch takes every alternative not named above it, so a new
// kind of control would pass as a sender end unless it gets its own branch.
rtc::OutputControlView control_view(const api::OutputControl& control) {
  return std::visit(
      [](const auto& c) -> rtc::OutputControlView {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, api::output_control::Caption>) {
          return rtc::OutputCaptionView{
              c.caption.text,
              c.caption.side == api::CaptionSide::translation ? "translation" : "source",
              c.caption.phase == api::CaptionPhase::final      ? "final"
              : c.caption.phase == api::CaptionPhase::snapshot ? "snapshot"
                                                               : "delta"};
        } else if constexpr (std::is_same_v<T, api::output_control::Begin>) {
          return rtc::OutputBeginView{delivery_view(c.delivery)};
        } else if constexpr (std::is_same_v<T, api::output_control::GenerationEnd>) {
          return rtc::OutputGenerationEndView{};
        } else {
          return rtc::OutputSenderEndView{};
        }
      },
      control);
}

// The engine's caption kind of a caption phase: fragment, subtitle, completed text.
provider_wire::CaptionKind caption_kind(std::string_view phase) {
  // Whatever is neither final nor snapshot counts as a fragment, which matches the "delta" that
  // control_view gives.
  if (phase == "final") return provider_wire::CaptionKind::completed;
  if (phase == "snapshot") return provider_wire::CaptionKind::snapshot;
  return provider_wire::CaptionKind::fragment;
}

class MediaLoop {
 public:
  explicit MediaLoop(MediaLoopInputs in)
      : in_(std::move(in)),
        lost_{in_.unavailable, in_.connections, in_.slots, in_.announce_direction_lost, in_.holds},
        next_credential_check_(in_.clock->now()) {}

  // Meant for one call per object, since finish empties the entries. While a handler is awaited no
  // other source is looked at, so a slow caption also holds back the pulse and the input.
  async::Task<Outcome> run() {
    async::Interval pulse(kMediaPulse, async::MissedTick::skip);
    Outcome outcome;
    for (;;) {
      auto next = async::select(async::Order::random,
                                async::tick(pulse),
                                async::recv(in_.input),
                                async::recv(in_.events));
      auto got = co_await std::move(next);
      Step step;
      switch (got.index()) {
        case 0:
          step = tick();
          break;
        case 1:
          step = on_input(std::move(std::get<1>(got)));
          break;
        default: {
          auto handled = on_event(std::move(std::get<2>(got)));
          step = co_await std::move(handled);
          break;
        }
      }
      if (step) {
        outcome = std::move(*step);
        break;
      }
    }
    // A stop the user asked for is never a failure: what ended the run after it (the meeting
    // channel or the control channel closing as the stop reaches the node, a source gone with
    // the run) is the stop's own doing, whichever source the loop happened to look at first.
    if (outcome && in_.stop->load(std::memory_order_acquire)) outcome.reset();
    // Comes after the reset above, so a run the user stopped records no first failure and sends no
    // Failed event to the engine loops.
    auto finished = finish(outcome);
    co_await std::move(finished);
    co_return outcome;
  }

 private:
  // The pointer leads into in_.entries and holds only until that container changes, so it must not
  // be kept across a call to lose. Null means the direction is not running.
  RunningEntry* entry_of(std::uint32_t direction) {
    auto it = std::find_if(in_.entries.begin(), in_.entries.end(), [&](const RunningEntry& e) {
      return e.direction == direction;
    });
    return it == in_.entries.end() ? nullptr : &*it;
  }
  // The mask is also handed to lost_, so it is read afresh on each call. Handlers ask this before
  // entry_of, so that late traffic for a lost direction is ignored rather than taken for a scope
  // error.
  bool unavailable(std::uint32_t direction) const {
    return (in_.unavailable->load(std::memory_order_acquire) & direction_bit(direction)) != 0;
  }
  // Marks `direction` lost; ends the run when that fails or no direction is left.
  Step lose(std::uint32_t direction) {
    if (auto lost = mark_direction_lost(in_.entries, lost_, direction); !lost) {
      return end_with(std::move(lost.error()));
    }
    if (in_.entries.empty()) return end_with("RTC_ALL_DIRECTIONS_UNAVAILABLE");
    return go_on();
  }
  void log_native_failure(std::string_view operation, const std::string& cause) const {
    log::err("VELSOR_RTC_NATIVE_OPERATION unix_ms={} operation={} cause={}",
             unix_ms(*in_.clock),
             operation,
             cause);
  }

  // The checks that can end the whole run come before any audio is moved, and the same reading of
  // the clock serves the deadline, the lease and the credential check.
  Step tick() {
    if (in_.stop->load(std::memory_order_acquire)) return end_normally();
    if (auto same = in_.account.ensure_same_account(in_.scope); !same)
      return end_with(same.error());
    const auto now = in_.clock->now();
    if (now >= next_credential_check_) {
      // Set before the token is asked for, so a failed request is not repeated on the next pulse
      // but waits a whole interval. The run goes on with the old token meanwhile.
      next_credential_check_ = now + kCredentialCheckInterval;
      if (auto token = in_.account.valid_access_token()) {
        if (auto step = keep_credential(*token)) return step;
      }
    }
    if (now >= in_.session_deadline) return end_with("RTC_SESSION_LIMIT");
    // The lease taken here covers every block pushed in this pulse; without one no received audio
    // reaches an output.
    auto lease = lease::ClientLease::acquire(in_.lease, now);
    if (!lease) return end_with(lease_ended(now));
    if (auto polled = poll_direction_leases(in_.entries, lost_); !polled) {
      return end_with(std::move(polled.error()));
    }
    // Failed directions are gathered first and lost after the loop, because lose hands in_.entries
    // over to be changed, which must not happen while it is being iterated.
    std::vector<std::uint32_t> failed;
    for (RunningEntry& entry : in_.entries) {
      if (!rtc::RtcOutput::is_current(entry.output.attachment)) {
        return end_with("RTC_OUTPUT_DEVICE_CHANGED");
      }
      bool receive_failed = false;
      // The bound keeps one direction with a long backlog from holding up the other and the rest
      // of the loop; what is left waits for the next pulse.
      for (int i = 0; i < kReceivedBlocksPerPulse; ++i) {
        auto block = in_.owner->take_received(in_.slots[entry.direction]);
        if (!block) {
          log_native_failure("RTC_RECEIVE", block.error());
          failed.push_back(entry.direction);
          receive_failed = true;
          break;
        }
        if (!*block) break;
        if (auto pushed = entry.output.output->push_block(**block, *lease); !pushed) {
          return end_with(pushed.error());
        }
      }
      // Skips only the flush of the failed direction. The other directions still get their blocks
      // and their flush in this pulse.
      if (receive_failed) continue;
      if (auto flushed = entry.output.output->flush(); !flushed) return end_with(flushed.error());
    }
    for (std::uint32_t direction : failed) {
      // If both directions failed, the first call goes on and the second finds none left and ends
      // the run.
      if (auto step = lose(direction)) return step;
    }
    return go_on();
  }

  // A lease that ran out of time was not renewed while the network, or the machine asleep,
  // kept the service away: a lost connection, which a new run takes the meeting on from. One
  // dropped before its time (the service refused or stopped the run) ends the meeting.
  providers::EngineError lease_ended(Clock::Monotonic::time_point now) const {
    providers::EngineError ended = run_code_error("RTC_LEASE_EXPIRED");
    // Uses the same moment at which acquire failed, so both judge the same time. The reason is set
    // here because as_lost_connection does not list this code; finish leaves a reason already set
    // as it is. Without a lease object the plain error stands.
    if (in_.lease && in_.lease->lapsed(now)) {
      return std::move(ended).with_reason(providers::FailureReason::connection_lost);
    }
    return ended;
  }

  Step keep_credential(const std::string& token) {
    {
      // The control channel and the stored access token change under one lock, so a holder of the
      // lock does not see one new and the other old. The block ends before the token slot is
      // locked, so the two locks are not held together.
      auto list = in_.connections->lock();
      // A poisoned list is passed over and the run goes on, whereas a poisoned token slot below
      // ends it.
      if (!list.was_poisoned()) {
        if (list->control && !list->control->set_credential(token)) {
          return end_with("RTC_CONTROL_CREDENTIAL");
        }
        list->access_token = token;
      }
    }
    auto slot = in_.token_slot->lock();
    if (slot.was_poisoned()) return end_with("RTC_STATE");
    *slot = token;
    return go_on();
  }

  Step on_input(std::optional<RtcInputEntry> item) {
    // A closed input channel is a normal end, unlike a closed event channel, which on_event turns
    // into a failure.
    if (!item) return end_normally();
    const std::uint32_t d = item->direction;
    // Comes before the lease check, so a block still queued for a lost direction is dropped even
    // when its lease is stale. The bound comes first because the mask is asked only about known
    // directions.
    if (d <= kListen && unavailable(d)) return go_on();
    if (!lease::ClientLease::is_current(item->lease, in_.clock->now())) {
      // This code is among those as_lost_connection knows, so finish marks it as a lost connection
      // if it has no reason yet.
      return end_with("RTC_INPUT_REVOKED");
    }
    if (d > kListen || entry_of(d) == nullptr) return end_with("RTC_INPUT_SCOPE");
    const std::vector<std::uint8_t>& bytes = *item->block;
    // Two bytes make one sample, low byte first: 0x34 0x12 gives 0x1234, or 4660, and 0xFF 0xFF
    // gives -1. The division rounds down, so an odd last byte is left out: 5 bytes give 2 samples.
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i]) |
                                             static_cast<std::uint16_t>(bytes[2 * i + 1]) << 8);
    }
    auto sent =
        in_.owner->send(in_.slots[d], std::move(samples), kInputRate, timestamp_[d], item->lease);
    if (!sent) {
      log_native_failure("RTC_SEND", sent.error());
      return lose(d);
    }
    if (*sent) {
      // Only a change of state is logged and recorded. Sends answering true, false, false, true
      // give one recovering and one recovered line, the latter with two frames' worth of samples
      // added to the count.
      if (recovering_[d]) {
        log::err("VELSOR_RTC_NETWORK direction={} state=recovered unsubmitted_frames={}",
                 d,
                 unsubmitted_[d]);
        record_connection(true, d);
        recovering_[d] = false;
      }
    } else {
      unsubmitted_[d] += kInputFrameSamples;
      if (!recovering_[d]) {
        log::err("VELSOR_RTC_NETWORK direction={} state=recovering", d);
        record_connection(false, d);
        recovering_[d] = true;
      }
    }
    // Moves on for unsubmitted blocks too, so the timestamps keep the gap and audio sent after a
    // recovery is not stamped as if it followed directly.
    timestamp_[d] += kInputFrameMs;
    return go_on();
  }

  void record_connection(bool recovered, std::uint32_t direction) const {
    if (!in_.client_events) return;
    account::client_events::connection_changed(
        *in_.client_events, recovered, direction == kSpeak ? Direction::Speak : Direction::Listen);
  }

  // The item lives in this coroutine's frame and the handlers below take references into it, so
  // each of them must be awaited before this one returns.
  async::Task<Step> on_event(std::optional<MeetingEvent> item) {
    if (!item) co_return end_with("RTC_CONTROL_CLOSED");
    if (!item->has_value()) co_return end_with(std::move(item->error()));
    auto handled = on_record(**item);
    co_return co_await std::move(handled);
  }

  async::Task<Step> on_record(const api::Server& record) {
    if (const auto* buffer = std::get_if<api::server::OutputBuffer>(&record)) {
      // Checked before the direction is looked up, so an excessive value ends the run even for a
      // direction that is not running, while an acceptable one for such a direction is ignored.
      if (buffer->buffered_ms > kMaxBufferedMs) co_return end_with("RTC_BUFFER_SCOPE");
      if (RunningEntry* entry = entry_of(static_cast<std::uint32_t>(buffer->direction))) {
        (void)rtc::RtcOutput::set_server_buffer(entry->output.attachment, buffer->buffered_ms);
      }
      co_return go_on();
    }
    if (const auto* page = std::get_if<api::server::OutputPage>(&record)) {
      auto delivered = on_page(page->page);
      co_return co_await std::move(delivered);
    }
    if (const auto* renew = std::get_if<api::server::RenewToken>(&record)) {
      co_return on_renewal(*renew);
    }
    if (const auto* control = std::get_if<api::server::Control>(&record)) {
      auto delivered = deliver(static_cast<std::uint32_t>(control->direction), control->event);
      co_return co_await std::move(delivered);
    }
    if (const auto* span = std::get_if<api::server::Span>(&record)) {
      const auto d = static_cast<std::uint32_t>(span->span.delivery.direction);
      if (unavailable(d)) co_return go_on();
      RunningEntry* entry = entry_of(d);
      if (entry == nullptr) co_return end_with("RTC_OUTPUT_SCOPE");
      auto checked = entry->output.output->check_span(
          rtc::OutputSpanView{delivery_view(span->span.delivery), span->span.transport_epoch});
      if (!checked) co_return end_with("RTC_OUTPUT_SCOPE");
      co_return go_on();
    }
    if (std::holds_alternative<api::server::Stopped>(record)) {
      co_return end_with("RTC_SERVER_STOPPED");
    }
    if (const auto* error = std::get_if<api::server::Error>(&record)) {
      // These two codes cost one direction and the run goes on with the other; any other code ends
      // it.
      if (error->code == "RTC_SPEAK_UNAVAILABLE") co_return lose(kSpeak);
      if (error->code == "RTC_LISTEN_UNAVAILABLE") co_return lose(kListen);
      // Only a code that passes this test is handed on as the run's failure; other text from the
      // service is replaced by the general code.
      if (is_plain_code(error->code)) co_return end_with(error->code);
      co_return end_with("RTC_CONTROL_STATE");
    }
    // Direction status, heartbeats, turns and the preparation's records have no place here.
    co_return end_with("RTC_CONTROL_STATE");
  }

  async::Task<Step> on_page(const api::OutputEventPage& page) {
    if (!in_.pages_enabled || page.identity != in_.identity || !page.validate()) {
      co_return end_with("RTC_EVENT_GAP");
    }
    const std::uint64_t cursor = in_.output_cursor->load(std::memory_order_acquire);
    // With the cursor at 10, a page after 10 through 14 is delivered and moves it to 14. The same
    // page again is skipped, and a page after 12 through 16 is a gap, since it does not start
    // where the cursor stands.
    if (page.through <= cursor) co_return go_on();
    if (page.after_sequence != cursor) co_return end_with("RTC_EVENT_GAP");
    // The missed captions are given up: the cursor jumps to the page's end without delivering
    // anything, so the next page can follow on.
    if (page.snapshot_required) {
      log::err("VELSOR_RTC_QUALITY caption_gap_after={} through={}", cursor, page.through);
      in_.output_cursor->store(page.through, std::memory_order_release);
      co_return go_on();
    }
    for (const api::OutputEvent& event : page.events) {
      auto delivered = deliver(static_cast<std::uint32_t>(event.direction), event.control);
      // An event that ends the run leaves the cursor where it was, before the whole page, even if
      // earlier events of the page were delivered.
      if (auto step = co_await std::move(delivered)) co_return step;
    }
    // Released after the events, so that a reader of the cursor sees them delivered.
    in_.output_cursor->store(page.through, std::memory_order_release);
    co_return go_on();
  }

  async::Task<Step> deliver(std::uint32_t direction, const api::OutputControl& control) {
    if (unavailable(direction)) co_return go_on();
    RunningEntry* entry = entry_of(direction);
    if (entry == nullptr) co_return end_with("RTC_OUTPUT_SCOPE");
    // Every control goes through the output's check, begin and end records too, since it follows
    // their order; only an accepted caption goes on to the segment tracking.
    auto caption = entry->output.output->check_control(control_view(control));
    if (!caption) co_return end_with("RTC_OUTPUT_SCOPE");
    if (!*caption) co_return go_on();
    provider_wire::CaptionText text{
        (*caption)->text, (*caption)->side == "translation", caption_kind((*caption)->phase)};
    const Direction d = direction == kListen ? Direction::Listen : Direction::Speak;
    const auto* control_caption = std::get_if<api::output_control::Caption>(&control);
    if (control_caption == nullptr || !follow_segment(d, control_caption->caption)) {
      co_return go_on();
    }
    // The sender is passed by value, so hand_on's frame keeps its own across the waits and does
    // not depend on the entry.
    auto handed = hand_on(entry->events, d, std::move(text));
    co_return co_await std::move(handed);
  }

  // False for a caption of a segment its service ended without the final (its late final above
  // all); a caption of the next segment owes that segment's end first.
  bool follow_segment(Direction d, const api::OutputCaption& caption) {
    const bool translated = caption.side == api::CaptionSide::translation;
    using Step = provider_wire::CaptionSegments::Step;
    const Step step = segments_[index_of(d)].follow(
        translated, caption.segment_id.text(), caption.phase == api::CaptionPhase::final);
    // Such a caption is left out silently: it is not counted as dropped and no end is owed for it.
    if (step == Step::let_go) return false;
    if (step == Step::goes_on_after_owed_end) owed_ends_.owe(d, translated);
    return true;
  }

  // What became of an event offered to an engine loop.
  enum class Handed : std::uint8_t { taken, timed_out, closed };

  // The ends owed for the direction, then the caption, each waiting for room in its engine
  // loop's channel at most the limit. What still finds none is dropped and counted; a dropped
  // completed text's end is owed in its place.
  async::Task<Step> hand_on(providers::EventSender events, Direction d,
                            provider_wire::CaptionText caption) {
    // Read before the caption is moved into the send, because the timeout branch still needs both.
    const bool translated = caption.translated;
    const provider_wire::CaptionKind kind = caption.kind;
    Handed handed = Handed::taken;
    while (handed == Handed::taken) {
      auto end = owed_ends_.next(d);
      if (!end) break;
      auto sending = send_within_limit(events, *end);
      handed = co_await std::move(sending);
      // An end is crossed off only once it was taken, so one that timed out stays owed and is
      // tried again before the direction's next caption.
      if (handed == Handed::taken) owed_ends_.handed_on(d, *end);
    }
    // After an owed end timed out the caption is not tried at all, as it would overtake that end;
    // it is counted as lost below.
    if (handed == Handed::taken) {
      auto sending = send_within_limit(events, std::move(caption));
      handed = co_await std::move(sending);
    }
    if (handed == Handed::closed) co_return end_with("RTC_EVENT_CLOSED");
    if (handed == Handed::timed_out) {
      // The engine loop took nothing for the whole limit: the caption goes, counted.
      owed_ends_.lost(d, translated, kind);
      if (auto count = dropped_captions_[index_of(d)].record()) {
        log::err("VELSOR_RTC_QUALITY direction={} dropped_captions={}", index_of(d), *count);
      }
    }
    co_return go_on();
  }

  async::Task<Handed> send_within_limit(providers::EventSender& events,
                                        provider_wire::CaptionText caption) {
    auto sending = async::timeout(in_.engine_event_limit,
                                  events.send(providers::ProviderEvent{std::move(caption)}));
    auto sent = co_await std::move(sending);
    // The outer result is empty when the time ran out; the inner one tells whether the channel
    // took the event or was closed. A timeout drops one caption, a closed channel ends the run.
    if (!sent) co_return Handed::timed_out;
    co_return *sent ? Handed::taken : Handed::closed;
  }

  Step on_renewal(const api::server::RenewToken& renew) {
    if (auto same = in_.account.ensure_same_account(in_.scope); !same)
      return end_with(same.error());
    if (in_.stop->load(std::memory_order_acquire)) return end_normally();
    const auto d = static_cast<std::uint32_t>(renew.direction);
    if (unavailable(d)) return go_on();
    const std::uint32_t current = in_.expiries[d];
    // The new expiry must be later than the current one, and that test must stand before the
    // subtraction, which would wrap around in unsigned arithmetic. With the current expiry at
    // 1000, a renewal to 1000 is refused and one to 1060 is a step of 60 seconds.
    const bool in_scope = entry_of(d) != nullptr && !renew.token.empty() &&
                          renew.token.size() <= kMaxMediaTokenBytes &&
                          renew.expires_at_unix > current &&
                          renew.expires_at_unix - current <= kMaxRenewalStepSeconds;
    if (!in_scope) return end_with("RTC_RENEW_SCOPE");
    auto lease = lease::ClientLease::acquire(in_.lease, in_.clock->now());
    if (!lease) return end_with("RTC_RENEW_REVOKED");
    // The stored expiry moves only after the owner took the token, so the next renewal is measured
    // from one that is in force. A refusal costs the direction, not the run.
    if (auto renewed = in_.owner->renew(in_.slots[d], renew.token, *lease); !renewed) {
      return lose(d);
    }
    in_.expiries[d] = renew.expires_at_unix;
    log::err("VELSOR_RTC_RENEW direction={} accepted=true", d);
    return go_on();
  }

  async::Task<void> finish(const Outcome& outcome) {
    std::optional<providers::EngineError> failure;
    if (outcome) {
      // The reason is settled before the failure is recorded, logged or sent, so the engine loops
      // and first_failure get the same error.
      failure = as_lost_connection(*outcome);
      if (in_.first_failure) in_.first_failure->set(*failure);
      log::err("VELSOR_RTC_FAILURE unix_ms={} cause={}", unix_ms(*in_.clock), failure->to_string());
    }
    if (in_.request_run_stop) in_.request_run_stop();
    for (RunningEntry& entry : in_.entries) {
      const rtc::RtcOutputStats stats = entry.output.output->stats();
      log::err(
          "VELSOR_RTC_SUMMARY target={} direction={} decoded_frames={} nonzero_frames={} "
          "callback_handed_frames={} monitor_handed_frames={} monitor_nonzero_handed_frames={}",
          entry.direction <= kListen ? in_.targets[entry.direction] : std::string(),
          entry.direction,
          stats.received_frames,
          stats.audible_received_frames,
          stats.rendered_frames,
          entry.output.output->monitor_rendered(),
          entry.output.output->monitor_audible());
      // Sent to each direction still running, one after another, each with its own limit, so an
      // engine loop that takes nothing delays the end but cannot block it.
      if (failure) {
        // A closed channel is ignored; a full one is given up after the limit.
        auto sending = async::timeout(in_.engine_event_limit,
                                      entry.events.send(providers::ProviderEvent{
                                          providers::ProviderEvent::Failed::of(*failure)}));
        (void)co_await std::move(sending);
      }
    }
    // An ended run renders nothing more: its playbacks are free for the run that takes the
    // directions back.
    for (RunningEntry& entry : in_.entries) {
      const rtc::RtcOutputAttachment& attached = entry.output.attachment;
      if (attached.playback) attached.playback->detach_renderer(attached.generation);
    }
    in_.entries.clear();
  }

  // Must stay the first member: lost_ and next_credential_check_ are initialized from in_ after
  // the constructor's argument has been moved into it.
  MediaLoopInputs in_;
  LostDirectionContext lost_;
  // Starts at the time of construction, so the first pulse already checks the credential.
  Clock::Monotonic::time_point next_credential_check_;
  std::array<std::uint64_t, 2> timestamp_{kFirstInputTimestampMs, kFirstInputTimestampMs};
  // Samples not submitted, summed over the whole run: a recovery logs the count but does not reset
  // it.
  std::array<std::uint64_t, 2> unsubmitted_{0, 0};
  std::array<bool, 2> recovering_{false, false};
  std::array<DropCounter, 2> dropped_captions_;
  // The completed texts the engine loops never took, or the service never sent, whose ends are
  // still to be handed on.
  engine::OwedEnds owed_ends_;
  // Per direction: the segments its captions name.
  std::array<provider_wire::CaptionSegments, 2> segments_;
};

}  // namespace

std::shared_ptr<MediaOwner> media_owner(std::shared_ptr<rtc::RtcOwner> owner,
                                        std::shared_ptr<const Clock> lease_clock) {
  return std::make_shared<RtcOwnerMedia>(std::move(owner), std::move(lease_clock));
}

// The loop object lives in this coroutine's frame and run works on it, so the task is awaited
// here. Handing it back unawaited would leave it with a destroyed object.
async::Task<std::optional<providers::EngineError>> media_loop(MediaLoopInputs inputs) {
  MediaLoop loop(std::move(inputs));
  auto ran = loop.run();
  co_return co_await std::move(ran);
}

}  // namespace velsor::managed_run
