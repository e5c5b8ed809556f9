// libFuzzer target: what the meeting socket's task does with one text message from the service:
// it reads it as a `Server` record, and a direction status report is applied to the run's two
// directions (a reporter whose channels hold one event each, as full as the engines leave them).
// The messages of one input are its NUL-separated parts, applied in turn to one reporter, so
// that revisions and lost directions carry from one report to the next. Never a crash, an
// out-of-bounds read or a loop; a lost direction stays lost, and revisions only grow.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "velsor/managed-run/meeting_channel.hpp"

namespace {

using namespace velsor;

providers::ProviderEvent status_event_of(const api::DirectionStatus& status) {
  return providers::ProviderEvent{providers::ProviderEvent::DirectionStatus{status}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  managed_run::rtc_run::DirectionStatusReporter reporter;
  reporter.unavailable = std::make_shared<std::atomic<std::uint8_t>>(0);
  reporter.status_event = &status_event_of;
  auto [speak_tx, speak_rx] = async::chan::bounded<providers::ProviderEvent>(1);
  auto [listen_tx, listen_rx] = async::chan::bounded<providers::ProviderEvent>(1);
  reporter.directions.push_back({Direction::Speak, std::move(speak_tx)});
  reporter.directions.push_back({Direction::Listen, std::move(listen_tx)});
  managed_run::rtc_run::StatusRevisions last{};

  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const std::size_t nul = rest.find('\0');
    providers::SocketRead read{
        providers::SocketRead::Kind::text, std::string(rest.substr(0, nul)), std::nullopt};
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    auto record = managed_run::rtc_run::read_meeting_message(read);
    if (!record) continue;
    const auto* report = std::get_if<api::server::DirectionStatus>(&*record);
    if (report == nullptr) continue;
    const std::uint8_t lost_before = reporter.unavailable->load();
    const auto revisions_before = last;
    (void)managed_run::rtc_run::apply_direction_status(
        reporter, last, report->direction, report->revision, report->status);
    if ((reporter.unavailable->load() & lost_before) != lost_before) std::abort();
    for (std::size_t d = 0; d < last.size(); ++d) {
      if (last[d] < revisions_before[d]) std::abort();
    }
  }
  return 0;
}
