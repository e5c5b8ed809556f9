#pragma once
// The venue's device checks before a session starts (the chosen microphone exists, every output
// has its own present speaker) and the venue view that the window reads while a session runs.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velsor/audio/capture.hpp"
#include "velsor/core/result.hpp"
#include "velsor/devices/devices.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::devices::venue_session {

struct VenueOutputDevice {
  std::string speaker_id;
};

using DeviceLister = std::function<audio::ControlResult<std::vector<DeviceEntry>>()>;

// `input_value` is "uid:" followed by a device id, or a device name (compared exactly). Stops at
// the first problem, which is what the operator reads: the microphone or a speaker is missing,
// two outputs share a speaker, or the devices could not be listed (with the listing's error).
std::expected<void, texts::Notice> check_devices_with(const std::string& input_value,
                                                      const std::vector<VenueOutputDevice>& outputs,
                                                      const DeviceLister& list_inputs,
                                                      const DeviceLister& list_outputs);
// Blocks on device enumeration.
std::expected<void, texts::Notice> check_devices(
    const std::string& input_value, const std::vector<VenueOutputDevice>& outputs,
    const DeviceContext& context = DeviceContext::process());

// One venue output as the window shows it.
struct VenueOutputState {
  std::string language;      // target language code
  std::string speaker_name;  // the physical speaker it plays on
  std::string status;        // short status text
  std::string caption;       // the latest translated caption
  std::optional<std::string> error;
  friend bool operator==(const VenueOutputState&, const VenueOutputState&) = default;
};

// What the window reads, rebuilt from the outputs (in output order) on every change.
struct VenueView {
  std::vector<VenueOutputState> outputs;
  std::string status_text;      // "{language} · {speaker}: {status}" per output
  std::string transcript_text;  // "{language}: {caption}" per output with a caption
  std::shared_ptr<const std::vector<std::string>> languages;
  std::shared_ptr<const std::vector<std::string>> statuses;
  std::shared_ptr<const std::vector<std::string>> errors;  // empty text for an output without one
  std::uint64_t revision = 0;
};

// Shared between the venue session and the window; the window's timer reads the view under the
// mutex and notices changes by `revision`.
struct VenueViewHandle {
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<VenueView> view = std::make_shared<VenueView>();
  audio::SharedCounter session_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// Venue session loop. Replaces output `index` (always within the list) unless the session of
// `generation` is no longer the running one; rebuilds the derived texts and lists.
void update_output(const VenueViewHandle& handle, std::uint64_t generation, std::size_t index,
                   VenueOutputState state);

}  // namespace velsor::devices::venue_session
