/*
 * Keeps the state that the directions of one RTC run share, and lets each direction's handle
 * start, feed and stop that run. The first handle to connect claims the start and runs it through
 * a hook; the others register, then wait for the outcome it publishes. Stopping gives back the
 * holds and the live-run token once, whoever asks first. A lost direction is cut out of the
 * running entries without ending the run, which fails only when no direction is left.
 */
#include "velsor/managed-run/rtc_meeting.hpp"

#include "velsor/account/run_errors.hpp"
#include "velsor/managed-run/run_codes.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "velsor/core/text.hpp"
#include "velsor/core/url.hpp"
#include "velsor/managed-run/input_queue.hpp"
#include "velsor/managed-run/preparation.hpp"

// g++ 12 pairs the coroutine frame's sized operator delete with the wrong allocation function
// in long coroutines and warns falsely; the frame is allocated and freed by Asio's own pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace velsor::managed_run {
namespace {

// A request must equal the scope in all of its fields; one changed field means the caller wants
// another run than the one this meeting was made for.
bool matches(const DirectionScope& scope, std::uint8_t direction,
             const DirectionStartRequest& request) {
  return scope.direction == direction && scope.second_byte == request.second_byte &&
         scope.second_text == request.second_text && scope.first_text == request.first_text &&
         scope.first_byte == request.first_byte;
}

}  // namespace

bool SetOnceFailure::set(providers::EngineError failure) {
  std::lock_guard lock(mutex_);
  // The first failure wins. False tells the caller that an earlier one is kept and its own was
  // dropped.
  if (failure_) return false;
  failure_ = std::move(failure);
  return true;
}

std::optional<providers::EngineError> SetOnceFailure::get() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

providers::EngineError SetOnceFailure::get_or(std::string_view fallback) const {
  // Tests and reads under one lock, so a failure set at the same moment is either returned whole
  // or not seen at all.
  std::lock_guard lock(mutex_);
  return failure_ ? *failure_ : run_code_error(fallback);
}

void DirectionHolds::add(std::uint32_t direction, std::function<void()> give_back) {
  // Empty holds are never stored, so the give-back loops can call what they find without a test.
  if (!give_back) return;
  std::lock_guard lock(mutex_);
  held_.emplace_back(direction, std::move(give_back));
}

void DirectionHolds::give_back(std::uint32_t direction) {
  std::vector<std::function<void()>> taken;
  {
    std::lock_guard lock(mutex_);
    // Taken out under the lock, so that each hold goes back once whoever else gives back.
    for (auto it = held_.begin(); it != held_.end();) {
      if (it->first == direction) {
        taken.push_back(std::move(it->second));
        it = held_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Called after the lock is released, so a hold may itself use this object without blocking on
  // the mutex. A second give_back for the same direction finds nothing and does nothing.
  for (auto& hold : taken) hold();
}

void DirectionHolds::give_back_all() {
  std::vector<std::pair<std::uint32_t, std::function<void()>>> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(held_);
  }
  for (auto& [direction, hold] : taken) hold();
}

// Only the sending ends of the two watches are kept; waiters get a receiver through subscribe. The
// empty start_outcome means "not decided yet". The clock is held by pointer and must outlive the
// meeting.
RtcMeeting::RtcMeeting(account::AccountService account_service, account::AccountScope account_scope,
                       std::vector<DirectionScope> direction_scopes, RtcMeetingHooks run_hooks,
                       const Clock& run_clock)
    : account(std::move(account_service)),
      scope(std::move(account_scope)),
      scopes(std::move(direction_scopes)),
      hooks(std::move(run_hooks)),
      clock(&run_clock),
      started_directions(async::watch::channel<std::uint8_t>(0).first),
      start_outcome(async::watch::channel<StartOutcome>(std::nullopt).first) {}

RtcMeeting::~RtcMeeting() {
  release_live_run_once();
}

void RtcMeeting::release_live_run_once() {
  // The exchange lets exactly one caller pass, be it a handle, the stop hook, a failed start or
  // the destructor, so the token cannot be given back twice.
  if (stopped.exchange(true, std::memory_order_acq_rel)) return;
  holds->give_back_all();
  if (hooks.release_live_run) hooks.release_live_run();
}

std::int64_t unix_ms(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch())
      .count();
}

Result<std::shared_ptr<RtcMeeting>, providers::EngineError> create_rtc_meeting(
    RtcMeetingSetup setup, std::vector<DirectionScope> scopes) {
  // Every refusal gives the live-run token back at once.
  auto refuse = [&](providers::EngineError error)
      -> Result<std::shared_ptr<RtcMeeting>, providers::EngineError> {
    if (setup.hooks.release_live_run) setup.hooks.release_live_run();
    return std::unexpected(std::move(error));
  };
  if (scopes.empty()) return refuse(run_code_error(kDirectionScope));
  // The voice is looked up once, by first_byte, for the whole run; scopes that disagree on it
  // cannot share a meeting.
  const std::uint8_t first_byte = scopes.front().first_byte;
  for (const DirectionScope& s : scopes) {
    if (s.first_byte != first_byte) return refuse(run_code_error(kStartScopeChanged));
  }
  auto account_scope = setup.account.current_account_scope();
  if (!account_scope) return refuse(account::account_run_error(account_scope.error()));
  auto owner =
      setup.rtc_owner
          ? setup.rtc_owner()
          : rtc::RtcResult<std::shared_ptr<rtc::RtcOwner>>(rtc::rtc_fail("RTC_NOT_CONFIGURED"));
  if (!owner) return refuse(rtc_run_error(owner.error()));
  auto voice = setup.voice_for
                   ? setup.voice_for(first_byte)
                   : Result<std::optional<std::string>, providers::EngineError>(std::nullopt);
  if (!voice) return refuse(std::move(voice.error()));

  // From here the hooks belong to the meeting and `refuse` would find them moved away. A check
  // that can fail therefore has to stand above this line. The meeting's destructor now gives the
  // token back.
  auto meeting = std::make_shared<RtcMeeting>(std::move(setup.account),
                                              std::move(*account_scope),
                                              std::move(scopes),
                                              std::move(setup.hooks),
                                              *setup.clock);
  meeting->provider = setup.provider;
  meeting->voice = std::move(*voice);
  meeting->source_option = std::move(setup.source_option);
  meeting->request_id = new_request_id();
  meeting->owner = std::move(*owner);
  meeting->shared_handle = std::move(setup.shared_handle);
  return meeting;
}

Result<std::vector<RequestDirection>, providers::EngineError> create_request_directions(
    const std::vector<DirectionScope>& scopes, const std::optional<std::string>& source_option) {
  std::vector<RequestDirection> out;
  out.reserve(scopes.size());
  for (const DirectionScope& s : scopes) {
    std::string source;
    // A scope's own text comes first. Without it, the mere presence of source_option selects
    // "auto", its value not being used here; with neither, the request is refused.
    if (s.second_text) {
      source = *s.second_text;
    } else if (source_option) {
      source = "auto";
    } else {
      return std::unexpected(run_code_error(kSourceLanguage));
    }
    out.push_back(RequestDirection{s.direction, s.first_text, std::move(source)});
  }
  return out;
}

Result<std::string> endpoint_from_node(std::string_view base_address) {
  auto parsed = url::parse(base_address);
  if (!parsed) return fail("RTC_ENDPOINT");
  // https turns into wss and http into ws. Other schemes are refused, also an address that is wss
  // already.
  if (parsed->scheme == "https") {
    parsed->scheme = "wss";
  } else if (parsed->scheme == "http") {
    parsed->scheme = "ws";
  } else {
    return fail("RTC_ENDPOINT");
  }
  return parsed->serialize();
}

std::string new_request_id() {
  auto id = text::Uuid::new_v4();
  if (id) return id->hyphenated();
  // Without the system's random source the id still has to be well-formed and unique within
  // this process: a counter stands in.
  static std::atomic<std::uint64_t> fallback{0};
  const auto n = fallback.fetch_add(1) + 1;
  // The first fallback id ends in 000000000001. The mask keeps 48 bits, which is twelve hex
  // digits, so the last group never grows too long.
  return fmt::format("00000000-0000-4000-8000-{:012x}", n & 0xffffffffffffULL);
}

bool is_plain_code(std::string_view code) {
  return code.size() <= kMaxServiceCodeChars && std::all_of(code.begin(), code.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
         });
}

// Takes what has already arrived, up to a fixed number of records, and never waits. An empty
// channel is a success. It serves the phases before readiness is announced, so an Active record
// fails here, whereas wait_ready takes it as its success.
Result<void, providers::EngineError> check_preparation(MeetingEventReceiver& events) {
  for (int taken = 0; taken < kPreparationRecordsPerCheck; ++taken) {
    auto item = events.try_recv();
    if (!item) {
      if (item.error() == chan::RecvError::closed) {
        return std::unexpected(run_code_error(kControlChannelClosed));
      }
      return {};
    }
    if (!item->has_value()) return std::unexpected(item->error());
    const auto& record = **item;
    if (std::holds_alternative<api::server::Preparing>(record)) continue;
    if (std::holds_alternative<api::server::Stopped>(record))
      return std::unexpected(run_code_error(kPreparationStopped));
    if (const auto* error = std::get_if<api::server::Error>(&record)) {
      // A code that is not plain falls through to the general failure instead of being passed on.
      if (is_plain_code(error->code)) return std::unexpected(run_code_error(error->code));
    }
    return std::unexpected(run_code_error(kPreparationFailed));
  }
  return {};
}

Result<void, providers::EngineError> mark_direction_lost(std::vector<RunningEntry>& entries,
                                                         const LostDirectionContext& context,
                                                         std::uint32_t direction) {
  // Checked first, because the index is used below for a bit and for the slots array.
  if (direction > kListen) return std::unexpected(run_code_error("RTC_OUTPUT_SCOPE"));
  // The previous bits tell a repeated call from a wrong one. When no entry is found, a bit that
  // was already set means the loss was handled earlier; an unset one means the direction does not
  // belong to the run.
  const std::uint8_t before =
      context.unavailable->fetch_or(direction_bit(direction), std::memory_order_acq_rel);
  auto it = std::find_if(entries.begin(), entries.end(), [&](const RunningEntry& e) {
    return e.direction == direction;
  });
  if (it == entries.end()) {
    if ((before & direction_bit(direction)) != 0) return {};
    return std::unexpected(run_code_error("RTC_OUTPUT_SCOPE"));
  }
  // Moved out before the erase destroys the entry, since the announcement at the end still needs
  // it.
  providers::EventSender sender = std::move(it->events);
  entries.erase(it);  // releases the direction's output; the others keep their order
  {
    auto list = context.connections->lock();
    if (list.was_poisoned()) return std::unexpected(run_code_error("RTC_STATE"));
    for (const auto& connection : list->connections) {
      if (connection && connection->slot() == context.slots[direction]) connection->leave();
    }
  }
  // The other direction may go on: the lost one's holds go back now, not with the run.
  if (context.holds) context.holds->give_back(direction);
  if (context.announce) context.announce(std::move(sender), direction);
  return {};
}

Result<void, providers::EngineError> poll_direction_leases(std::vector<RunningEntry>& entries,
                                                           const LostDirectionContext& context) {
  const std::uint8_t bits = context.unavailable->load(std::memory_order_acquire);
  // Another task may set the bits; this turns a set bit into the actual clean-up. The bits stay
  // set, so later polls call mark_direction_lost again and get a plain success. One lost direction
  // beside a live one is no failure.
  for (std::uint32_t d : {kSpeak, kListen}) {
    if ((bits & direction_bit(d)) == 0) continue;
    if (auto lost = mark_direction_lost(entries, context, d); !lost) return lost;
  }
  if (entries.empty()) return std::unexpected(run_code_error("RTC_ALL_DIRECTIONS_UNAVAILABLE"));
  return {};
}

RtcDirectionHandle::RtcDirectionHandle(std::shared_ptr<RtcMeeting> meeting, std::uint8_t direction,
                                       std::function<void()> hold)
    : meeting_(std::move(meeting)), direction_(direction) {
  // The hold is kept by the meeting, not by the handle, so it goes back with whichever comes
  // first: the direction's loss, this handle's stop or the end of the run.
  meeting_->holds->add(direction_, std::move(hold));
}

RtcDirectionHandle::~RtcDirectionHandle() {
  request_stop();
}

void RtcDirectionHandle::request_stop() {
  meeting_->holds->give_back(direction_);
  // The hold is returned in either case, but a direction that is already lost must not stop the
  // run, which may go on for the other one.
  if (meeting_->direction_unavailable(direction_)) return;
  meeting_->release_live_run_once();
  if (meeting_->hooks.request_run_stop) meeting_->hooks.request_run_stop(*meeting_);
}

async::Task<Result<void, providers::EngineError>> RtcDirectionHandle::connect(
    DirectionStartRequest request, providers::EventSender events) {
  RtcMeeting& m = *meeting_;
  // A handle connects once: a second call on it is answered as cancelled, as is a call after the
  // run was stopped.
  if (started_.load(std::memory_order_acquire) || m.run_stop->load(std::memory_order_acquire)) {
    co_return std::unexpected(run_code_error(kStartCancelled));
  }
  const bool known = std::any_of(m.scopes.begin(), m.scopes.end(), [&](const DirectionScope& s) {
    return matches(s, direction_, request);
  });
  if (!known) co_return std::unexpected(run_code_error("RTC_START_SCOPE_CHANGED"));
  // Set only after the scope check, so a request refused for its scope does not use up the handle.
  started_.store(true, std::memory_order_release);
  {
    auto slots = m.direction_slots.lock();
    if (slots.was_poisoned()) co_return std::unexpected(run_code_error("RTC_STATE"));
    auto& slot = (*slots)[direction_];
    if (slot) co_return std::unexpected(run_code_error("RTC_DIRECTION_ALREADY_STARTED"));
    slot = std::move(events);
  }
  // The sender is stored before the bit is published: the start waits for the bits and then reads
  // the senders. Returning true wakes the watchers.
  m.started_directions.send_if_modified([&](std::uint8_t& bits) {
    bits = static_cast<std::uint8_t>(bits | direction_bit(direction_));
    return true;
  });

  // The start runs inside the claiming handle's coroutine and waits there for the other
  // directions' bits. Each handle must therefore have registered above before it comes to wait for
  // the outcome.
  if (!m.start_claimed.exchange(true, std::memory_order_acq_rel)) {
    Result<void, providers::EngineError> outcome;
    Result<void, providers::EngineError> started = std::unexpected(run_code_error(kStartCancelled));
    if (m.hooks.run_start) {
      auto start = m.hooks.run_start(meeting_);
      started = co_await std::move(start);
    }
    // A stop that arrived during the start turns its success into a cancellation, while a failed
    // start keeps its own error.
    if (started && !m.run_stop->load(std::memory_order_acquire)) {
      outcome = {};
    } else {
      m.release_live_run_once();
      if (m.hooks.request_run_stop) m.hooks.request_run_stop(m);
      outcome = std::unexpected(started ? run_code_error(kStartCancelled) : started.error());
    }
    m.start_outcome.send(StartOutcome(std::move(outcome)));
  }
  auto watcher = m.start_outcome.subscribe();
  StartOutcome seen = watcher.borrow();
  while (!seen) {
    auto changed = co_await watcher.changed();
    // Read before the closed state is judged, so an outcome sent just before the sender went is
    // still taken.
    seen = watcher.borrow();
    if (!changed && !seen) co_return std::unexpected(run_code_error(kStartCancelled));
  }
  if (!*seen) co_return std::unexpected(seen->error());
  // The run as a whole may have started while this direction was lost on the way; only this handle
  // then reports an error.
  if (m.direction_unavailable(direction_)) {
    co_return std::unexpected(direction_unavailable_error(direction_ == kSpeak));
  }
  co_return Result<void, providers::EngineError>{};
}

async::Task<Result<void, providers::EngineError>> RtcDirectionHandle::reconnect(
    DirectionStartRequest request, providers::EventSender events) {
  request_stop();
  auto connected = connect(std::move(request), std::move(events));
  co_return co_await std::move(connected);
}

Result<void, providers::EngineError> RtcDirectionHandle::push_audio(
    const providers::AudioChunk& chunk) {
  return push_input(*meeting_, direction_, chunk);
}

async::Task<Result<void, providers::EngineError>> RtcDirectionHandle::send_audio(
    providers::AudioChunk chunk) {
  // Sending can suspend, so it gets a shared pointer to the meeting, while push_input finishes
  // within the call and takes a reference.
  auto sent = send_input(meeting_, direction_, std::move(chunk));
  co_return co_await std::move(sent);
}

}  // namespace velsor::managed_run
