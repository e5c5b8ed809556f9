#pragma once
// What the meeting socket's tests share: a live client lease, the run's identity, wire texts of
// the service's records, and scripted meeting peers on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velsor/async/runtime.hpp"
#include "velsor/core/env.hpp"
#include "velsor/lease/client_lease.hpp"
#include "velsor/managed-run/meeting_channel.hpp"
#include "velsor/peers/ws_peer.hpp"

namespace velsor::managed_run::meeting_test {

using namespace std::chrono_literals;
using rtc_run::MeetingControlInputs;
using rtc_run::MeetingRecovery;

inline api::Identity meeting_identity() {
  api::Identity identity;
  identity.run.run_id = *api::parse_opaque_session_media_id("run-7");
  identity.run.generation = 3;
  identity.runtime_instance_id = *api::parse_opaque_session_media_id("rt-1");
  identity.client_instance_id = *api::parse_opaque_session_media_id("client-1");
  return identity;
}

// A client lease taken through attach, bound, renewed and activated: its cell is valid for
// about 6 s from the moment it is made.
class LiveLease {
 public:
  LiveLease() : lease_(kIdentity, false, std::chrono::steady_clock::now()) {
    const auto now = std::chrono::steady_clock::now();
    auto attach = lease_.attach(now, 4);
    EXPECT_TRUE(attach.has_value());
    const lease::Scope scope{kIdentity, 5};  // one above the epoch the attach expected
    EXPECT_TRUE(lease_.on_bound(now, attach->token, {1, scope, lease::LeasePhase::active, 6000}));
    EXPECT_TRUE(lease_.on_challenge(now, attach->token, {scope, 1}));
    EXPECT_TRUE(lease_.on_renewed(now, attach->token, {scope, 1, 6000}));
    auto held = lease_.observe(now);
    EXPECT_TRUE(held.has_value());
    EXPECT_TRUE(lease_.activate(now, *held));
  }
  std::shared_ptr<const lease::LeaseCell> cell() const { return lease_.cell(); }
  void revoke() { lease_.invalidate(); }

 private:
  inline static const lease::Identity kIdentity{{"run-7", 3}, "rt-1", "client-1"};
  lease::ClientLease lease_;
};

// Wire texts of the service's meeting records.
inline std::string active_text() {
  return R"({"type":"active"})";
}
inline std::string stopped_text() {
  return R"({"type":"stopped"})";
}
inline std::string preparing_text() {
  return R"({"type":"preparing"})";
}
inline std::string error_text(std::string_view code) {
  return fmt::format(R"({{"type":"error","code":"{}"}})", code);
}
inline std::string heartbeat_text(std::uint64_t nonce) {
  return fmt::format(R"({{"type":"heartbeat","nonce":{}}})", nonce);
}
inline std::string client_heartbeat_text(std::uint64_t nonce) {
  return api::encode_client_message(api::client_message::Heartbeat{nonce});
}
inline std::string output_buffer_text() {
  return R"({"type":"output_buffer","direction":"listen","buffered_ms":40})";
}
inline std::string status_text(std::string_view direction, std::uint64_t revision,
                               std::string_view status) {
  return fmt::format(R"({{"type":"direction_status","direction":"{}","revision":{},"status":{}}})",
                     direction,
                     revision,
                     status);
}

// A meeting peer that confirms recovery in its upgrade reply (or not) and plays `script`.
inline std::unique_ptr<peers::WsPeer> meeting_peer(std::vector<peers::PeerAction> script,
                                                   bool confirms_recovery = true) {
  peers::WsPeerOptions options;
  if (confirms_recovery) options.reply_headers = {{"x-velsor-meeting-recovery", "1"}};
  options.script = std::move(script);
  return std::make_unique<peers::WsPeer>(std::move(options));
}

inline std::string meeting_url(const peers::WsPeer& peer) {
  return fmt::format("ws://127.0.0.1:{}/v1/rtc/runs/run-7/meeting", peer.port());
}

// Connects to the peers in turn, one per call (the last one again once they are used up), and
// counts the calls. No proxy is looked up.
struct PeerConnect {
  std::vector<peers::WsPeer*> peers{};
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::vector<providers::HeaderList>> headers =
      std::make_shared<std::vector<providers::HeaderList>>();
  std::function<void()> on_connect{};  // called as each connect begins

  rtc_run::MeetingConnect connect() const {
    return [peers = peers, calls = calls, headers = headers, on_connect = on_connect](
               std::string, providers::HeaderList list) {
      static const MapEnv no_proxy;
      const int n = calls->fetch_add(1);
      headers->push_back(list);
      if (on_connect) on_connect();
      auto* peer = peers.at(std::min<std::size_t>(n, peers.size() - 1));
      providers::ConnectContext context;
      context.env = &no_proxy;
      return rtc_run::meeting_socket_connect(context)(meeting_url(*peer), std::move(list));
    };
  }
};

// Recovery timings short enough for tests; the ratios of the real ones are kept.
inline MeetingTimings quick_timings() {
  MeetingTimings t;
  t.heartbeat_period = 100ms;
  t.silence_limit = 300ms;
  t.write_limit = 1s;
  t.delivery_limit = 1s;
  t.heal_limit = 4s;
  t.attempt_limit = 1s;
  t.attempt_pause = 60ms;
  return t;
}

}  // namespace velsor::managed_run::meeting_test
