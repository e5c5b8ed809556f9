#pragma once
// The run's input queue: captured 10 ms blocks of both directions on their way to the RTC
// media library. The direction handles put blocks on it after checking the run and taking a
// ticket of the client lease; the running task empties it towards the RTC owner.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "velsor/async/channel.hpp"
#include "velsor/managed-run/rtc_meeting.hpp"

namespace velsor::managed_run {

// Entries per direction of the run: 200 ms of input.
inline constexpr std::size_t kInputBlocksPerDirection = 20;
// One block: 160 samples of 16-bit mono PCM at 16 kHz.
inline constexpr std::uint32_t kInputRate = 16000;
inline constexpr std::size_t kInputBlockBytes = 320;
// How long send audio waits for room, and how often it looks at the run meanwhile.
inline constexpr std::chrono::seconds kInputWaitLimit{2};
inline constexpr std::chrono::milliseconds kInputRecheck{20};

// One admitted block: the caller's buffer (not copied), its direction and its lease ticket.
struct RtcInputEntry {
  providers::PcmChunk block;
  std::uint32_t direction = kSpeak;
  rtc::LeaseView lease;
};
using InputQueueReceiver = async::chan::Receiver<RtcInputEntry>;

// A queue for `directions` directions (20 entries each). The run start publishes the sending
// end with publish_input_queue and hands the receiving end to the running task.
std::pair<InputQueueSender, InputQueueReceiver> make_input_queue(std::size_t directions);
// Any thread.
void publish_input_queue(RtcMeeting& meeting, InputQueueSender sender);

// What an admitted block may go on with: a sending end and a lease ticket.
struct PreparedInput {
  InputQueueSender sender;
  rtc::LeaseView lease;
};

// The checks before a block may be queued (unavailable direction, stopped run, format, control
// state and lease, queue); none when the block is to be dropped because the lease ran out of
// time. Any thread.
//
// A lease that ran out of time (no renewal reached it while the network, or the machine asleep,
// kept the service away) ends the run on the running task's next turn as a lost connection,
// which every direction hears of and goes on from on a new run. A block offered meanwhile is
// dropped, as the node would take none under that lease: refused, its direction would end its
// session on its own before the run's loss reached it.
Result<std::optional<PreparedInput>, providers::EngineError> prepare_input(
    RtcMeeting& meeting, std::uint32_t direction, const providers::AudioChunk& chunk);
// Whether a block admitted under `lease` may still be queued: false when it is to be dropped,
// the lease having run out of time since. Any thread.
Result<bool, providers::EngineError> check_input_open(RtcMeeting& meeting, std::uint32_t direction,
                                                      const rtc::LeaseView& lease);

// The handle's audio operations, for `direction` of `meeting`.
Result<void, providers::EngineError> push_input(RtcMeeting& meeting, std::uint32_t direction,
                                                const providers::AudioChunk& chunk);
async::Task<Result<void, providers::EngineError>> send_input(std::shared_ptr<RtcMeeting> meeting,
                                                             std::uint32_t direction,
                                                             providers::AudioChunk chunk);

}  // namespace velsor::managed_run
