#include "rtc_route.hpp"

#include <stdlib.h>

#include <chrono>
#include <fstream>

namespace velsor::program::day {

namespace {

using namespace std::chrono_literals;

// How long the node waits for a run's channel before it looks whether it is to stop.
constexpr auto kNodeLook = 500ms;
// The node renews a run's lease this often (each grant lasts 6 s).
constexpr auto kLeaseRenewal = 2s;
// The close code of a meeting channel whose room the far end has left.
constexpr std::uint16_t kFarEndLeft = 1000;

// The installation beside the library: the meeting transport on, the library's own audio devices
// off (the program's own devices capture and play, as on an ordinary desk).
void write_installation(const std::filesystem::path& folder, std::string_view bridge) {
  std::ofstream(folder / "rtc-sdk.so") << "sdk";
  std::ofstream(folder / "rtc-desktop.json")
      << R"({"app_id": "0123456789abcdef0123456789abcdef", "bridge_library": ")" << bridge
      << R"(", "sdk_library": "rtc-sdk.so", "meeting_transport": true, "sdk_audio_devices": false})";
  ::setenv("VELSOR_RTC_DESKTOP_CONFIG", (folder / "rtc-desktop.json").c_str(), 1);
}

}  // namespace

RtcRoute::RtcRoute(RtcStaging staging, const peers::TestPki& pki)
    : pki_(pki),
      library_(std::make_unique<peers::RtcStandIn>(VELSOR_RTC_STAND_IN_PATH)),
      node_(pki.server_cert, pki.server_key, [this](const peers::HttpExchange& e) {
        return script_.answer(e).value_or(peers::HttpAnswer::json(404, "{}"));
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
  serving_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

RtcRoute::~RtcRoute() {
  serving_.request_stop();
  if (serving_.joinable()) serving_.join();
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

void RtcRoute::far_end_leaves() {
  std::lock_guard lock(mutex_);
  for (const auto& meeting : meetings_) meeting->close(kFarEndLeft, "room_closed");
  meetings_.clear();
}

void RtcRoute::serve(std::stop_token stop) {
  for (std::size_t run = 1; !stop.stop_requested(); ++run) serve_run(stop, run);
}

// The node's side of the run-th run: its control channel's lease, its meeting made active, and
// the lease renewed until the run ends (its control channel closes) or the node stops.
void RtcRoute::serve_run(std::stop_token stop, std::size_t run) {
  const auto control_path = peers::NodePeer::control_path(managed_run::testing::kScriptRunId);
  std::shared_ptr<peers::NodeSocket> control;
  while (!control) {
    if (stop.stop_requested()) return;
    control = node_.wait_socket(control_path, run, kNodeLook);
  }
  if (script_.grant_lease(node_, run).starts_with("<")) return;
  std::shared_ptr<peers::NodeSocket> meeting;
  if (!script_.activate_meeting(node_, run, &meeting).empty()) return;
  {
    std::lock_guard lock(mutex_);
    meetings_.push_back(meeting);
  }
  for (std::uint64_t seq = 2; !stop.stop_requested() && !control->ended(); ++seq) {
    const auto due = std::chrono::steady_clock::now() + kLeaseRenewal;
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < due) {
      std::this_thread::sleep_for(kNodeLook / 5);
    }
    if (stop.stop_requested() || !script_.renew_lease(node_, seq, run)) break;
  }
}

}  // namespace velsor::program::day
