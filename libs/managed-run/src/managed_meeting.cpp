#include "velsor/managed-run/managed_meeting.hpp"

// g++ 12 mistakes asio's coroutine frame allocation, once inlined, for a mismatched new and
// delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "velsor/account/managed_node_provider.hpp"
#include "velsor/account/node_session.hpp"
#include "velsor/account/regions.hpp"
#include "velsor/account/run_errors.hpp"
#include "velsor/async/task.hpp"
#include "velsor/managed-run/control_session.hpp"
#include "velsor/managed-run/meeting_channel.hpp"
#include "velsor/managed-run/run_codes.hpp"
#include "velsor/managed-run/run_state.hpp"

namespace velsor::managed_run {

namespace {

providers::EngineError meeting_error(std::string_view code) {
  return run_code_error(code);
}

providers::EngineError meeting_error(texts::NoticeKind kind) {
  return providers::EngineError::noticed(texts::Notice(kind));
}

// The codes of a run that ended, or of a new run not asked for, because the network was gone:
// its meeting or control channel closed or silent past its healing, its lease lapsed before the
// channel was back, its input revoked with that lease, or the node, the creation request or the
// media unreachable. A write the socket failed is a lost socket as a silent one is: the meeting
// channel that cannot heal it (its lease ran out while the machine slept) ends the run by it.
constexpr std::array<std::string_view, 12> kNetworkGoneCodes{kMeetingClosed,
                                                             kControlTimeout,
                                                             kControlWrite,
                                                             kRecoveryTimeout,
                                                             kRecoveryRevoked,
                                                             kControlRecoveryFailed,
                                                             kControlEnded,
                                                             kControlConnectFailed,
                                                             kMediaConnect,
                                                             "RTC_INPUT_REVOKED",
                                                             "RTC_CREATE_FAILED",
                                                             "RTC_CREATE_READ"};

}  // namespace

providers::EngineError as_lost_connection(providers::EngineError error) {
  if (error.reason() != providers::FailureReason::unclassified) return error;
  const bool gone = std::ranges::find(kNetworkGoneCodes, std::string_view(error.code())) !=
                        kNetworkGoneCodes.end() ||
                    error.notice().kind() == texts::NoticeKind::session_connect_failed;
  if (!gone) return error;
  return std::move(error).with_reason(providers::FailureReason::connection_lost);
}

ManagedMeeting::ManagedMeeting(ManagedMeetingSetup setup) : setup_(std::move(setup)) {
  hold_ = MeetingHold{setup_.slot, setup_.released};
}

ManagedMeeting::~ManagedMeeting() {
  request_stop();
}

std::shared_ptr<providers::TranslationProvider> ManagedMeeting::installed() const {
  std::lock_guard lock(mutex_);
  return transport_;
}

MeetingHold ManagedMeeting::held() const {
  std::lock_guard lock(mutex_);
  return hold_;
}

async::Task<providers::SetupResult> ManagedMeeting::connect(providers::SessionRequest request,
                                                            providers::EventSender events) {
  if (closed_.load(std::memory_order_acquire) ||
      connecting_.exchange(true, std::memory_order_acq_rel)) {
    co_return std::unexpected(meeting_error(texts::NoticeKind::session_closed_or_started));
  }
  auto steps = connect_steps(std::move(request), std::move(events));
  auto outcome = co_await std::move(steps);
  // A connect that failed before it installed a transport may be made again.
  if (!outcome && !installed()) connecting_.store(false, std::memory_order_release);
  co_return outcome;
}

async::Task<Result<std::shared_ptr<providers::TranslationProvider>, providers::EngineError>>
ManagedMeeting::install_on(MeetingHold hold) {
  // The node step and the route; its failure is the connect's.
  const RouteStep step{setup_.account,
                       hold.slot,
                       hold.released,
                       setup_.provider,
                       setup_.client_events,
                       setup_.choose_node};
  auto settling = settle_route(step);
  const auto settled = co_await std::move(settling);
  if (!settled) co_return std::unexpected(settled.error());
  const bool rtc = *settled;
  if (closed_.load(std::memory_order_acquire)) {
    co_return std::unexpected(meeting_error(texts::NoticeKind::translation_stopped));
  }

  const TransportBuilder& build = rtc ? setup_.build_rtc : setup_.build_websocket;
  if (!build) co_return std::unexpected(meeting_error(kRtcState));
  auto built = build(hold);
  if (!built) co_return std::unexpected(std::move(built.error()));
  std::shared_ptr<providers::TranslationProvider> transport = std::move(*built);
  {
    std::lock_guard lock(mutex_);
    // Invariant: set by connect, and replaced by a reconnect only once the RTC run the old
    // transport was on is over; the hold is the one the installed transport runs on.
    transport_ = transport;
    rtc_ = rtc;
    hold_ = std::move(hold);
  }
  // A stop that came while the transport was being built reaches it (and its hold) now.
  if (closed_.load(std::memory_order_acquire)) request_stop();
  co_return transport;
}

async::Task<providers::SetupResult> ManagedMeeting::connect_steps(providers::SessionRequest request,
                                                                  providers::EventSender events) {
  auto installing = install_on(held());
  auto transport = co_await std::move(installing);
  if (!transport) co_return std::unexpected(std::move(transport.error()));
  auto connecting = (*transport)->connect(std::move(request), std::move(events));
  co_return co_await std::move(connecting);
}

async::Task<providers::SetupResult> ManagedMeeting::renew_steps(providers::SessionRequest request,
                                                                providers::EventSender events) {
  if (!setup_.take_hold) co_return std::unexpected(meeting_error(kRtcState));
  auto hold = setup_.take_hold();
  if (!hold) co_return std::unexpected(std::move(hold.error()));
  const auto give_back = [hold = *hold] { account::give_back_hold(*hold.slot, *hold.released); };
  auto installing = install_on(*hold);
  auto transport = co_await std::move(installing);
  if (!transport) {
    give_back();
    co_return std::unexpected(as_lost_connection(std::move(transport.error())));
  }
  auto connecting = (*transport)->connect(std::move(request), std::move(events));
  auto connected = co_await std::move(connecting);
  if (!connected) co_return std::unexpected(as_lost_connection(std::move(connected.error())));
  co_return connected;
}

async::Task<providers::SetupResult> ManagedMeeting::reconnect(providers::SessionRequest request,
                                                              providers::EventSender events) {
  if (closed_.load(std::memory_order_acquire)) {
    co_return std::unexpected(meeting_error(texts::NoticeKind::translation_stopped));
  }
  std::shared_ptr<providers::TranslationProvider> transport;
  bool rtc = false;
  {
    std::lock_guard lock(mutex_);
    transport = transport_;
    rtc = rtc_;
  }
  if (!transport)
    co_return std::unexpected(meeting_error(texts::NoticeKind::translation_not_started));
  // An RTC run that is over cannot take the direction back: a new run is asked for. The old
  // run's own stop goes on and releases it at the node.
  if (rtc && transport->restores_by_reconnecting()) {
    transport->request_stop();
    const MeetingHold old = held();
    account::give_back_hold(*old.slot, *old.released);
    auto renewing = renew_steps(std::move(request), std::move(events));
    co_return co_await std::move(renewing);
  }
  auto reconnecting = transport->reconnect(std::move(request), std::move(events));
  co_return co_await std::move(reconnecting);
}

Result<void, providers::EngineError> ManagedMeeting::push_audio(providers::AudioChunk chunk) {
  auto transport = installed();
  if (!transport) return std::unexpected(meeting_error(texts::NoticeKind::translation_not_started));
  return transport->push_audio(std::move(chunk));
}

async::Task<Result<void, providers::EngineError>> ManagedMeeting::send_audio(
    providers::AudioChunk chunk) {
  auto transport = installed();
  if (!transport)
    co_return std::unexpected(meeting_error(texts::NoticeKind::translation_not_started));
  auto sending = transport->send_audio(std::move(chunk));
  co_return co_await std::move(sending);
}

bool ManagedMeeting::restores_by_reconnecting() const {
  auto transport = installed();
  return !transport || transport->restores_by_reconnecting();
}

bool ManagedMeeting::flush_input_on_connect() const {
  auto transport = installed();
  return !transport || transport->flush_input_on_connect();
}

void ManagedMeeting::request_stop() {
  closed_.store(true, std::memory_order_release);
  if (auto transport = installed()) transport->request_stop();
  const MeetingHold hold = held();
  account::give_back_hold(*hold.slot, *hold.released);
}

Result<void, providers::EngineError> check_direction_scopes(
    const std::vector<DirectionScope>& scopes, std::uint8_t direction) {
  const auto refuse = [] { return std::unexpected(run_code_error(kDirectionScope)); };
  if (scopes.empty() || scopes.size() > 2) return refuse();
  if (scopes.size() == 2 && scopes[0].direction == scopes[1].direction) return refuse();
  const bool own = std::ranges::any_of(
      scopes, [direction](const DirectionScope& s) { return s.direction == direction; });
  if (!own) return refuse();
  return {};
}

}  // namespace velsor::managed_run
