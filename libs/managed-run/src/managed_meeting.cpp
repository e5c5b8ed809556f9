#include "velsor/managed-run/managed_meeting.hpp"

// g++ 12 mistakes asio's coroutine frame allocation, once inlined, for a mismatched new and
// delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "velsor/account/managed_node_provider.hpp"
#include "velsor/account/node_session.hpp"
#include "velsor/account/regions.hpp"
#include "velsor/account/run_errors.hpp"
#include "velsor/async/task.hpp"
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

}  // namespace

ManagedMeeting::ManagedMeeting(ManagedMeetingSetup setup) : setup_(std::move(setup)) {}

ManagedMeeting::~ManagedMeeting() {
  request_stop();
}

std::shared_ptr<providers::TranslationProvider> ManagedMeeting::installed() const {
  std::lock_guard lock(mutex_);
  return transport_;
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

async::Task<providers::SetupResult> ManagedMeeting::connect_steps(providers::SessionRequest request,
                                                                  providers::EventSender events) {
  // The node step and the route; its failure is the connect's.
  const RouteStep step{setup_.account,
                       setup_.slot,
                       setup_.released,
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
  auto built = build();
  if (!built) co_return std::unexpected(std::move(built.error()));
  std::shared_ptr<providers::TranslationProvider> transport = std::move(*built);
  {
    std::lock_guard lock(mutex_);
    // Invariant: set once, here; only the object's end lets go of it.
    transport_ = transport;
  }
  // A stop that came while the transport was being built reaches it now.
  if (closed_.load(std::memory_order_acquire)) transport->request_stop();
  auto connecting = transport->connect(std::move(request), std::move(events));
  co_return co_await std::move(connecting);
}

async::Task<providers::SetupResult> ManagedMeeting::reconnect(providers::SessionRequest request,
                                                              providers::EventSender events) {
  if (closed_.load(std::memory_order_acquire)) {
    co_return std::unexpected(meeting_error(texts::NoticeKind::translation_stopped));
  }
  auto transport = installed();
  if (!transport)
    co_return std::unexpected(meeting_error(texts::NoticeKind::translation_not_started));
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
  account::give_back_hold(*setup_.slot, *setup_.released);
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
