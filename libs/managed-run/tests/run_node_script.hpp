#pragma once
// The node's side of one managed run as a node plays it when all goes well, for tests and
// benchmarks that drive a run through the local node peer: it answers the creation (one channel
// per direction), the creation query and the stop, grants the lease on the control channel and
// makes the meeting channel active once the client is ready. Free of the test framework: a step
// that does not come reports it through its result.
#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/api/run_replies.hpp"
#include "velsor/core/direction.hpp"
#include "velsor/core/json_write.hpp"
#include "velsor/peers/node_peer.hpp"

namespace velsor::managed_run::testing {

inline constexpr std::string_view kScriptRunId = "run-1";
inline constexpr std::uint64_t kScriptGeneration = 4;
inline constexpr std::string_view kScriptRuntimeId = "rt-1";
// The app id of the created run: the stand-in installation's, in other letter case.
inline constexpr std::string_view kScriptAppId = "0123456789ABCDEF0123456789ABCDEF";

class RunNodeScript {
 public:
  // What the node does at each step of a run.
  bool refuse_creation = false;
  bool answer_ready = true;
  // The run reports the state of each direction on its meeting socket.
  bool direction_status = false;
  // Called on the node's thread when the creation arrives, before it is answered.
  std::function<void()> on_creation;
  // The directions the created run has a channel for.
  std::vector<Direction> directions{Direction::Speak, Direction::Listen};

  // The node's reply to a creation: the run with one channel per direction.
  api::Created created(bool with_direction_status) const {
    api::Created c;
    c.protocol_version = 1;
    c.identity = {{opaque(std::string(kScriptRunId)), kScriptGeneration},
                  opaque(std::string(kScriptRuntimeId)),
                  opaque(client_instance())};
    c.app_id = std::string(kScriptAppId);
    for (auto d : directions) c.channels.push_back({d, "room", "join", 10, 20, 3});
    c.continuous_playback = true;
    c.maximum_run_ms = 3'600'000;
    c.direction_status = with_direction_status;
    return c;
  }

  // Answers the run's HTTPS requests; none for a path that is not the run's.
  std::optional<peers::HttpAnswer> answer(const peers::HttpExchange& e) {
    if (e.target == peers::NodePeer::kCreationPath) {
      if (refuse_creation) return peers::HttpAnswer::json(409, R"({"code":"NODE_FULL"})");
      if (on_creation) on_creation();
      {
        std::lock_guard lock(mutex_);
        client_instance_ = match(e.body, R"re("client_instance_id":"([^"]+)")re");
      }
      return peers::HttpAnswer::json(200, json::to_json(created(direction_status)));
    }
    if (e.target == peers::NodePeer::kCreationQueryPath) {
      const std::string create_id = match(e.body, R"re("create_id":"([^"]+)")re");
      if (create_id.empty()) return peers::HttpAnswer::json(400, "{}");
      api::CreationStatus status{1, opaque(create_id), std::nullopt};
      status.run = api::QueryStatus{created(false).identity, std::nullopt};
      return peers::HttpAnswer::json(200, json::to_json(status));
    }
    if (e.target.ends_with("/stop")) {
      // The stop asked for is the one recorded: the client counts no other as confirmed.
      const std::string stop_id = match(e.body, R"re("stop_id":"([^"]+)")re");
      return peers::HttpAnswer::json(
          200,
          fmt::format(
              R"({{"run":{{"run_id":"{}","generation":{}}},"stop_id":"{}","stop_recorded":true,)"
              R"("stop_applied":true,"usage_finalized":true}})",
              kScriptRunId,
              kScriptGeneration,
              stop_id));
    }
    return std::nullopt;
  }

  // The client instance id the start chose, read from the creation request.
  std::string client_instance() const {
    std::lock_guard lock(mutex_);
    return client_instance_;
  }

  std::string identity_json() const {
    return fmt::format(
        R"({{"run":{{"run_id":"{}","generation":{}}},"runtime_instance_id":"{}","client_instance_id":"{}"}})",
        kScriptRunId,
        kScriptGeneration,
        kScriptRuntimeId,
        client_instance());
  }
  std::string scope_json(std::uint64_t epoch) const {
    return fmt::format(R"({{"identity":{},"control_epoch":{}}})", identity_json(), epoch);
  }

  // The epoch a grant names to bind whatever the attach asks for: the one after the attach's
  // expected epoch, as a node raises it at every attach (a recovered channel's too).
  static constexpr std::uint64_t kEpochAfterAttach = 0;
  // The epoch a node binds `attach` at: the one after the epoch it expects; 0 when it names none.
  static std::uint64_t epoch_after(const std::string& attach) {
    const std::string expected = match(attach, R"re("expected_control_epoch":([0-9]+))re");
    return expected.empty() ? 0 : std::stoull(expected) + 1;
  }

  // The node's side of the `n`-th control connection until the lease is granted at `epoch`
  // (kEpochAfterAttach: the epoch after the one the attach expects); the attach frame it read,
  // or a text that starts with "<" naming the step that did not come.
  std::string grant_lease(const peers::NodePeer& node, std::size_t n = 1,
                          std::uint64_t epoch = 1) const {
    auto control = node.wait_socket(peers::NodePeer::control_path(kScriptRunId), n);
    if (!control) return "<no control socket>";
    auto attach = control->read();
    if (!attach) return "<no attach>";
    if (epoch == kEpochAfterAttach) epoch = epoch_after(*attach);
    control->send_text(fmt::format(
        R"({{"type":"bound","protocol_version":1,"scope":{},"phase":"active","remaining_ms":6000}})",
        scope_json(epoch)));
    control->send_text(
        fmt::format(R"({{"type":"challenge","scope":{},"challenge_seq":1}})", scope_json(epoch)));
    if (!control->read()) return "<no renewal>";
    control->send_text(
        fmt::format(R"({{"type":"renewed","scope":{},"challenge_seq":1,"remaining_ms":6000}})",
                    scope_json(epoch)));
    return std::move(*attach);
  }

  // One more grant of the lease on the `n`-th control connection, as the node renews it every
  // few seconds: challenge `seq`, the client's renewal, renewed for 6 s. False when the client
  // did not answer.
  bool renew_lease(const peers::NodePeer& node, std::uint64_t seq, std::size_t n = 1,
                   std::uint64_t epoch = 1) const {
    auto control = node.wait_socket(peers::NodePeer::control_path(kScriptRunId), n);
    if (!control) return false;
    control->send_text(fmt::format(
        R"({{"type":"challenge","scope":{},"challenge_seq":{}}})", scope_json(epoch), seq));
    for (;;) {
      auto frame = control->read();
      if (!frame) return false;
      if (frame->find(R"("type":"renew")") != std::string::npos) break;
    }
    control->send_text(
        fmt::format(R"({{"type":"renewed","scope":{},"challenge_seq":{},"remaining_ms":6000}})",
                    scope_json(epoch),
                    seq));
    return true;
  }

  // The node's side of the meeting channel until the run is active: empty when it went as
  // planned, else what did not.
  // `n` counts the run's meeting connections from 1, for tests that make one run after another.
  // `keep`, when given, holds the meeting socket open after the activation (dropping it closes
  // the meeting).
  std::string activate_meeting(const peers::NodePeer& node, std::size_t n = 1,
                               std::shared_ptr<peers::NodeSocket>* keep = nullptr) const {
    auto meeting = node.wait_socket(peers::NodePeer::meeting_path(kScriptRunId), n);
    if (keep) *keep = meeting;
    if (!meeting) return "no meeting socket";
    auto resume = meeting->read();
    if (!resume) return "no resume";
    return activate_after_resume(*meeting, *resume);
  }

  // The node's side of a meeting channel whose client opened it again after a cut, the
  // channel's first frame not yet read: a node answers the resume at once with the run active,
  // without preparing again. Otherwise as activate_meeting.
  std::string serve_meeting(peers::NodeSocket& meeting) const {
    auto resume = meeting.read();
    if (!resume) return "no resume";
    if (resume->find(R"("resume_after":)") != std::string::npos) {
      if (resume->find(client_instance()) == std::string::npos) return "resume of another client";
      meeting.send_text(R"({"type":"active"})");
      return {};
    }
    return activate_after_resume(meeting, *resume);
  }

  // Answers each heartbeat the client sent on an active meeting channel within `bound` with its
  // echo, as a node keeps the channel alive; the client's other frames are read and left.
  static void echo_heartbeats(peers::NodeSocket& meeting, std::chrono::milliseconds bound) {
    for (auto frame = meeting.read(bound); frame;
         frame = meeting.read(std::chrono::milliseconds(0))) {
      if (frame->find(R"("type":"heartbeat")") == std::string::npos) continue;
      const std::string nonce = match(*frame, R"re("nonce":([0-9]+))re");
      meeting.send_text(fmt::format(R"({{"type":"heartbeat","nonce":{}}})", nonce));
    }
  }

 private:
  std::string activate_after_resume(peers::NodeSocket& meeting, const std::string& resume) const {
    if (resume.find(client_instance()) == std::string::npos) return "resume of another client";
    meeting.send_text(R"({"type":"preparing"})");
    auto ready = meeting.read();
    if (!ready) return "no ready";
    if (ready->find(R"("type":"ready")") == std::string::npos) return "not ready: " + *ready;
    if (answer_ready) meeting.send_text(R"({"type":"active"})");
    return {};
  }

  static api::OpaqueId opaque(std::string text) {
    return *api::parse_opaque_session_media_id(std::move(text));
  }
  static std::string match(const std::string& body, const char* pattern) {
    std::smatch found;
    if (!std::regex_search(body, found, std::regex(pattern))) return {};
    return found[1];
  }

  mutable std::mutex mutex_;
  std::string client_instance_;
};

}  // namespace velsor::managed_run::testing
