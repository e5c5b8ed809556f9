#include "rtc_route.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>

namespace velsor::program::day {

namespace {

using namespace std::chrono_literals;
using managed_run::testing::RunNodeScript;

// How long the node waits for a run's channel before it looks whether it is to stop.
constexpr auto kNodeLook = 500ms;
// How long the node waits for a new meeting channel before it echoes the active channels'
// heartbeats (sent once a second, given up after 3 s without an echo).
constexpr auto kHeartbeatLook = 50ms;
// The node renews a run's lease this often (each grant lasts 6 s).
constexpr auto kLeaseRenewal = 2s;
// The close code of a meeting channel whose room the far end has left.
constexpr std::uint16_t kFarEndLeft = 1000;
// The library hands out one block of a slot's received audio this often.
constexpr auto kBlockLength = 10ms;

// The installation beside the library: the meeting transport on, the library's own audio devices
// off (the program's own devices capture and play, as on an ordinary desk).
void write_installation(const std::filesystem::path& folder, std::string_view bridge) {
  std::ofstream(folder / "rtc-sdk.so") << "sdk";
  std::ofstream(folder / "rtc-desktop.json")
      << R"({"app_id": "0123456789abcdef0123456789abcdef", "bridge_library": ")" << bridge
      << R"(", "sdk_library": "rtc-sdk.so", "meeting_transport": true, "sdk_audio_devices": false})";
  ::setenv("VELSOR_RTC_DESKTOP_CONFIG", (folder / "rtc-desktop.json").c_str(), 1);
}

// A node confirms what the program asks of each of a run's channels: a control channel that
// may be opened again under the same lease, and a meeting channel kept alive by heartbeats and
// resumed after a cut.
peers::UpgradeAnswer capabilities_of(std::string_view target) {
  auto answer = peers::UpgradeAnswer::accept();
  if (target.ends_with("/control")) answer.headers = {{"x-velsor-continuous-control", "1"}};
  if (target.ends_with("/meeting")) answer.headers = {{"x-velsor-meeting-recovery", "1"}};
  return answer;
}

}  // namespace

RtcRoute::RtcRoute(RtcStaging staging, const peers::TestPki& pki)
    : pki_(pki),
      library_(std::make_unique<peers::RtcStandIn>(VELSOR_RTC_STAND_IN_PATH)),
      node_(
          pki.server_cert, pki.server_key,
          [this](const peers::HttpExchange& e) {
            if (is_away()) return peers::HttpAnswer::dropped();
            return script_.answer(e).value_or(peers::HttpAnswer::json(404, "{}"));
          },
          [this](const peers::HttpExchange& e) {
            if (is_away()) return peers::UpgradeAnswer::refused(peers::HttpAnswer::dropped());
            return capabilities_of(e.target);
          }) {
  const auto folder = library_->folder();
  switch (staging) {
    case RtcStaging::library_missing:
      write_installation(folder, "gone-rtc-bridge.so");
      break;
    case RtcStaging::library_broken:
      std::ofstream(folder / "broken-rtc-bridge.so") << "not a library";
      write_installation(folder, "broken-rtc-bridge.so");
      break;
    default:
      write_installation(folder, library_->path().filename().string());
      break;
  }
  controls_ = std::jthread([this](std::stop_token stop) { serve_controls(stop); });
  meetings_served_ = std::jthread([this](std::stop_token stop) { serve_meetings(stop); });
  speech_fed_ = std::jthread([this](std::stop_token stop) { feed_speech(stop); });
}

RtcRoute::~RtcRoute() {
  controls_.request_stop();
  meetings_served_.request_stop();
  speech_fed_.request_stop();
  if (controls_.joinable()) controls_.join();
  if (meetings_served_.joinable()) meetings_served_.join();
  if (speech_fed_.joinable()) speech_fed_.join();
  ::unsetenv("VELSOR_RTC_DESKTOP_CONFIG");
}

start::ManagedNodeRedirect RtcRoute::node_redirect() const {
  return {node_.origin(), pki_.ca_cert};
}

std::size_t RtcRoute::runs_created() const {
  return node_.requests_for(peers::NodePeer::kCreationPath).size();
}

std::size_t RtcRoute::audible_sends(std::uint32_t slot) const {
  const std::string prefix = "send " + std::to_string(slot) + " ";
  std::size_t n = 0;
  for (const auto& call : library_->calls()) {
    if (call.starts_with(prefix) && !call.ends_with(" 0")) ++n;
  }
  return n;
}

std::vector<std::uint32_t> RtcRoute::joined_slots() const {
  std::vector<std::uint32_t> joined;
  for (const auto& call : library_->calls()) {
    const bool join = call.starts_with("join ");
    if (!join && !call.starts_with("leave ")) continue;
    const auto slot = static_cast<std::uint32_t>(std::stoul(call.substr(join ? 5 : 6)));
    std::erase(joined, slot);
    if (join) joined.push_back(slot);
  }
  return joined;
}

void RtcRoute::speech_back(std::uint32_t slot, std::string_view pcm) {
  constexpr std::size_t kSampleBytes = 2;
  const std::size_t samples = pcm.size() / kSampleBytes;
  std::lock_guard lock(mutex_);
  for (std::size_t first = 0; first < samples; first += rtc::kRtcBlockFrames) {
    speech_.at(slot).push_back(peers::RtcStandIn::block(1, [&](std::size_t i) -> std::int16_t {
      const std::size_t at = first + i;
      if (i >= rtc::kRtcBlockFrames || at >= samples) return 0;
      const auto low = static_cast<std::uint8_t>(pcm[kSampleBytes * at]);
      const auto high = static_cast<std::uint8_t>(pcm[kSampleBytes * at + 1]);
      return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    }));
  }
}

void RtcRoute::far_end_leaves() {
  std::lock_guard lock(mutex_);
  for (const auto& meeting : meetings_) meeting->close(kFarEndLeft, "room_closed");
  meetings_.clear();
}

void RtcRoute::node_error(std::string_view code) {
  std::lock_guard lock(mutex_);
  for (const auto& meeting : meetings_) {
    meeting->send_text(fmt::format(R"({{"type":"error","code":"{}"}})", code));
  }
}

void RtcRoute::away(std::chrono::steady_clock::duration length) {
  {
    std::lock_guard lock(mutex_);
    away_until_ = std::chrono::steady_clock::now() + length;
    meetings_.clear();
  }
  for (const auto& path : {peers::NodePeer::control_path(managed_run::testing::kScriptRunId),
                           peers::NodePeer::meeting_path(managed_run::testing::kScriptRunId)}) {
    for (const auto& socket : node_.sockets(path)) socket->kill();
  }
}

bool RtcRoute::is_away() const {
  std::lock_guard lock(mutex_);
  return std::chrono::steady_clock::now() < away_until_;
}

void RtcRoute::serve_controls(std::stop_token stop) {
  const auto path = peers::NodePeer::control_path(managed_run::testing::kScriptRunId);
  for (std::size_t n = 1; !stop.stop_requested(); ++n) {
    std::shared_ptr<peers::NodeSocket> control;
    while (!control) {
      if (stop.stop_requested()) return;
      control = node_.wait_socket(path, n, kNodeLook);
    }
    // Each attach, a recovered channel's too, is bound at the next epoch.
    const auto attach = script_.grant_lease(node_, n, RunNodeScript::kEpochAfterAttach);
    if (attach.starts_with("<")) continue;
    const auto epoch = RunNodeScript::epoch_after(attach);
    for (std::uint64_t seq = 2; !stop.stop_requested() && !control->ended(); ++seq) {
      const auto due = std::chrono::steady_clock::now() + kLeaseRenewal;
      while (!stop.stop_requested() && std::chrono::steady_clock::now() < due) {
        std::this_thread::sleep_for(kNodeLook / 5);
      }
      if (stop.stop_requested() || !script_.renew_lease(node_, seq, n, epoch)) break;
    }
  }
}

void RtcRoute::feed_speech(std::stop_token stop) {
  for (auto due = std::chrono::steady_clock::now(); !stop.stop_requested(); due += kBlockLength) {
    std::this_thread::sleep_until(due);
    // A feeder held up goes on from now, as the room's audio does, instead of catching up.
    due = std::max(due, std::chrono::steady_clock::now() - kBlockLength);
    std::lock_guard lock(mutex_);
    for (std::uint32_t slot = 0; slot < speech_.size(); ++slot) {
      if (speech_[slot].empty()) continue;
      // A slot's translated speech comes on the stream after the recorded one (stream 0).
      library_->queue_block(slot + 1, speech_[slot].front());
      speech_[slot].pop_front();
    }
  }
}

void RtcRoute::serve_meetings(std::stop_token stop) {
  const auto path = peers::NodePeer::meeting_path(managed_run::testing::kScriptRunId);
  // The active meeting channels, whose heartbeats the node echoes.
  std::vector<std::shared_ptr<peers::NodeSocket>> active;
  for (std::size_t n = 1; !stop.stop_requested();) {
    if (auto meeting = node_.wait_socket(path, n, kHeartbeatLook)) {
      ++n;
      if (script_.serve_meeting(*meeting).empty()) {
        active.push_back(meeting);
        std::lock_guard lock(mutex_);
        meetings_.push_back(std::move(meeting));
      }
    }
    std::erase_if(active, [](const auto& meeting) { return meeting->ended(); });
    for (const auto& meeting : active) RunNodeScript::echo_heartbeats(*meeting, {});
  }
}

}  // namespace velsor::program::day
