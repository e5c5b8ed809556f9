#pragma once
// The RTC owner: one "velsor-rtc-audio" thread per owner holds the loaded RTC media library and
// every piece of state that goes with it (connection slots, received audio, the library's audio
// devices, the playout renderer). Every public operation is a command: the calling thread hands
// it to the owner thread over a bounded channel (32) and blocks until the one reply comes.
// Between commands the thread pumps the library every 10 ms (recorded audio, received audio,
// tick), never catching up on missed pumps.
//
// The devices and streams refuse typed (audio::RtcRefusal: a kind, the library's result, the
// words of the failing layer); the start and the joins, which a run decides on, report typed too
// (RtcError); the other commands fail with texts: an upper-case code ("RTC_OWNER_CLOSED"), or
// "CODE:native" where the library answered `native` (-1 when the failure is not a library
// result).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velsor/audio/capture.hpp"
#include "velsor/audio/controller.hpp"
#include "velsor/audio/device.hpp"
#include "velsor/audio/monitor_port.hpp"
#include "velsor/audio/playback.hpp"
#include "velsor/audio/rtc_owner.hpp"
#include "velsor/core/channel.hpp"
#include "velsor/core/clock.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/lease/client_lease.hpp"
#include "velsor/rtc-desktop/library_abi.hpp"
#include "velsor/rtc-desktop/rtc_error.hpp"

namespace velsor::rtc {

// A holder's view of the run's client lease: the shared cell and the generation it was granted.
using LeaseView = lease::LeaseHolder;

// How long the owner thread waits between two pumps of the library.
inline constexpr std::chrono::milliseconds kRtcPumpInterval{10};
// Blocks taken from one stream in one pump.
inline constexpr int kRtcPollsPerPump = 20;
// Commands that may wait for the owner thread before a caller blocks in send.
inline constexpr std::size_t kRtcCommandCapacity = 32;
// Received blocks kept per slot (one second); the oldest goes first.
inline constexpr std::size_t kRtcSlotQueueBlocks = 100;
// Bytes of a renewal token.
inline constexpr std::size_t kRtcMaxTokenBytes = 4096;

// What loading the library needs: the library to load, the path its create call is handed and
// the application identity. Shared by an owner and every owner thread started again for it.
struct RtcLoader {
  std::filesystem::path bridge_library;
  std::filesystem::path sdk_library;
  std::string app_id;
};

struct RtcOwnerOptions {
  // Pump deadlines and lease checks read this clock. Shared: an owner thread may outlive every
  // handle of its owner for a moment, and reads it until it ends.
  std::shared_ptr<const Clock> clock{std::shared_ptr<const Clock>(), &system_clock()};
};

enum class RtcDeviceKind : std::uint32_t { playout = 0, recording = 1 };

// One of the library's devices, read from its device list.
struct RtcDevice {
  std::string id;
  std::string name;
  std::uint32_t index = 0;
};

class RtcOwner;

// One joined connection slot. Dropping the last holder leaves the slot; a slot taken over by a
// later join is not left by the old holder.
class RtcConnection {
 public:
  RtcConnection(std::shared_ptr<RtcOwner> owner, std::uint64_t generation, std::uint32_t slot)
      : owner_(std::move(owner)), generation_(generation), slot_(slot) {}
  RtcConnection(const RtcConnection&) = delete;
  RtcConnection& operator=(const RtcConnection&) = delete;
  ~RtcConnection() { leave(); }

  // Leaves the slot once, however many times it is called; errors are discarded. Any thread;
  // blocks until the owner thread has served it.
  void leave();

  std::uint32_t slot() const { return slot_; }
  std::uint64_t generation() const { return generation_; }
  const std::shared_ptr<RtcOwner>& owner() const { return owner_; }

 private:
  std::shared_ptr<RtcOwner> owner_;
  std::uint64_t generation_;
  std::uint32_t slot_;
  std::atomic<bool> released_{false};
};

// A venue's hold on the library's devices, from begin_venue until end_venue.
struct VenueHardwareGuard {
  std::shared_ptr<RtcOwner> owner;
};

struct RtcOwnerState;

class RtcOwner final : public audio::RtcOwner, public std::enable_shared_from_this<RtcOwner> {
 public:
  using Command = std::move_only_function<void(RtcOwnerState&)>;

  // Starts an owner thread that loads the library and reports ready; the load's failure
  // (RTC_BRIDGE_ABI with -1, …), RTC_THREAD_START or RTC_THREAD_CLOSED otherwise. Any thread;
  // blocks while the thread starts.
  static RtcResult<std::shared_ptr<RtcOwner>> start(std::filesystem::path bridge_library,
                                                    std::filesystem::path sdk_library,
                                                    std::string app_id,
                                                    RtcOwnerOptions options = {});
  static RtcResult<std::shared_ptr<RtcOwner>> spawn(std::shared_ptr<const RtcLoader> loader,
                                                    RtcOwnerOptions options = {});
  // `owner` while its thread runs; after it ended, a new owner thread for the same values.
  static RtcResult<std::shared_ptr<RtcOwner>> ensure_running(
      const std::shared_ptr<RtcOwner>& owner);

  RtcOwner(const RtcOwner&) = delete;
  RtcOwner& operator=(const RtcOwner&) = delete;
  // Asks the thread to stop and lets it finish on its own (it is not waited for).
  ~RtcOwner() override;

  // Whether the owner thread has ended. Any thread.
  bool thread_ended() const { return ended_->load(std::memory_order_acquire); }

  // ---- Devices and streams. Any thread; each blocks until the owner thread replies. ----

  // Opens the library's playout device as the meeting's output: the playback is set to 48 kHz
  // stereo and becomes what the library's playout callback plays. Releasing the handle closes it.
  audio::RtcOwnerResult<audio::AudioStreamHandle> open_meeting_output(
      const audio::DeviceSelector& selector, std::shared_ptr<audio::Playback> playback,
      std::shared_ptr<audio::OutputMonitor> monitor);
  // The same for a venue that holds the devices (begin_venue), without a monitor.
  audio::RtcOwnerResult<audio::AudioStreamHandle> open_venue_output(
      const audio::DeviceSelector& selector, std::shared_ptr<audio::Playback> playback);
  // Opens the library's recording device: recorded audio goes, 48 kHz mono, through a capture
  // worker to `output`. `venue`: opened for a venue that holds the devices.
  audio::RtcOwnerResult<audio::AudioStreamHandle> open_input(const audio::DeviceSelector& selector,
                                                             audio::ChunkOutput output,
                                                             bool venue) override;
  // Closes the SDK output (input false) or input (input true); stream handles call it once.
  Result<void> close_stream(bool venue, bool input);

  // ---- Connection slots. Any thread; each blocks until the owner thread replies. ----

  // Joins `slot` (0 speak, 1 listen); "RTC_DIRECTION" for 34 or above.
  RtcResult<std::shared_ptr<RtcConnection>> join_direction(std::uint32_t slot,
                                                           const std::string& channel,
                                                           const std::string& token,
                                                           std::uint32_t uid,
                                                           std::uint32_t gateway_uid);
  // Joins the first free venue slot (2..33).
  RtcResult<std::shared_ptr<RtcConnection>> join_venue_output(const std::string& channel,
                                                              const std::string& token,
                                                              std::uint32_t uid,
                                                              std::uint32_t gateway_uid);
  // `lease_clock` is the clock the lease runs on (none: the owner's own clock); the lease is
  // checked on it on the owner thread, just before the library call.
  Result<void> renew(std::uint32_t slot, const std::string& token, const LeaseView& lease,
                     std::shared_ptr<const Clock> lease_clock = nullptr);
  // Taken (true) or not taken (false) by the library.
  Result<bool> send(std::uint32_t slot, std::vector<std::int16_t> samples,
                    std::uint32_t sample_rate, std::uint64_t timestamp_ms, const LeaseView& lease,
                    std::shared_ptr<const Clock> lease_clock = nullptr);
  // A silent frame sent while a run starts, before any lease exists.
  Result<bool> send_preparation(std::uint32_t slot, std::vector<std::int16_t> samples,
                                std::uint32_t sample_rate, std::uint64_t timestamp_ms);
  Result<bool> connection_status(std::uint32_t slot);
  // The oldest received block of the slot, or none.
  Result<std::optional<RtcAudioBlock>> take_received(std::uint32_t slot);

  // ---- Venue hand-over. Any thread; blocking. ----

  // Parks the meeting's SDK output and input; the venue opens its own streams next. Refused as
  // the devices held (a meeting's run or another venue), recording and playout not switched off
  // by the library, the playout slot unusable, or the owner failed or closed.
  audio::RtcOwnerResult<VenueHardwareGuard> begin_venue();
  // Puts the meeting's devices back; logs "VELSOR_RTC_VENUE hardware_restored={}".
  static void end_venue(VenueHardwareGuard guard);

  // ---- audio::RtcOwner ----
  audio::RtcOwnerResult<std::shared_ptr<audio::RtcOwner>> renewed() override;
  audio::RtcOwnerResult<audio::AudioStreamHandle> open_output(
      const audio::DeviceSelector& selector, std::shared_ptr<audio::Playback> playback,
      std::shared_ptr<audio::OutputMonitor> monitor) override;

  // Hands `command` to the owner thread; false when the thread is gone. Blocks while 32
  // commands wait. Internal to the bridge.
  bool post(Command command);
  const Clock& clock() const { return *options_.clock; }

 private:
  struct Token {};

 public:
  RtcOwner(Token, chan::Sender<Command> commands, std::shared_ptr<std::atomic<bool>> ended,
           std::shared_ptr<const RtcLoader> loader, JoinHandle thread, RtcOwnerOptions options);

 private:
  audio::RtcOwnerResult<audio::AudioStreamHandle> open_output_with(
      const audio::DeviceSelector& selector, std::shared_ptr<audio::Playback> playback,
      std::shared_ptr<audio::OutputMonitor> monitor, bool venue);

  chan::Sender<Command> commands_;
  std::shared_ptr<std::atomic<bool>> ended_;
  std::shared_ptr<const RtcLoader> loader_;
  JoinHandle thread_;
  RtcOwnerOptions options_;
};

}  // namespace velsor::rtc
