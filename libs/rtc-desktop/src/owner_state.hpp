#pragma once
// The owner thread's state and the steps its commands are made of. Everything here runs on the
// owner thread only, except the playout slot, which the library's playout callback also reaches
// (it only ever try-locks it).
#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "bridge.hpp"
#include "velsor/audio/output_renderer.hpp"
#include "velsor/audio/stream_status.hpp"
#include "velsor/core/guarded.hpp"
#include "velsor/rtc-desktop/owner.hpp"

namespace velsor::rtc {

// Where recorded audio goes while an SDK input is open.
struct InputAttachment {
  audio::CaptureSink sink;
  std::shared_ptr<audio::StreamStatus> status;
};

// The renderer the playout callback plays; the callback's context points at it.
struct PlayoutSlot {
  Guarded<std::unique_ptr<audio::OutputRenderer>> renderer;
};

// What begin_venue took away from the meeting, for end_venue to put back.
struct SavedMeetingHardware {
  std::unique_ptr<audio::OutputRenderer> renderer;
  std::shared_ptr<audio::OutputMonitor> monitor;  // the renderer's speak monitor
  std::optional<InputAttachment> input;
  std::optional<std::string> recording_label;
  std::optional<std::string> playout_label;
};

struct SlotState {
  std::uint64_t generation = 0;  // 0 = free
  std::deque<RtcAudioBlock> queue;
  std::uint64_t dropped = 0;  // saturating
  std::optional<RtcBridgeError> failure;

  // Invariant: a free or re-joined slot carries no audio, drops or failure of an earlier join.
  void reset(std::uint64_t new_generation) {
    generation = new_generation;
    queue.clear();
    dropped = 0;
    failure.reset();
  }
};

struct RtcOwnerState {
  RtcOwnerState(RtcBridge bridge, std::shared_ptr<PlayoutSlot> playout, const Clock& clock)
      : bridge(std::move(bridge)), playout(std::move(playout)), clock(&clock) {}

  std::optional<SavedMeetingHardware> saved;
  RtcBridge bridge;
  std::array<SlotState, kRtcSlots> slots;
  std::optional<InputAttachment> input;  // present = input mode attached
  std::shared_ptr<PlayoutSlot> playout;
  // The speak monitor of the renderer in the playout slot (owner thread only).
  std::shared_ptr<audio::OutputMonitor> playout_monitor;
  std::optional<std::string> recording_label;
  std::optional<std::string> playout_label;
  std::uint64_t join_counter = 1;
  bool failed = false;
  bool stop = false;
  bool idle = false;
  const Clock* clock;
};

// ---- Steps used by the commands (owner thread) ----

// Marks the owner failed: the input is taken away, both stream statuses show the error,
// recording and playout go off and the thread ends after the current command.
void fail_owner(RtcOwnerState& state);
// Switches the library's recording and playout to what is attached now.
audio::RtcOwnerResult<void> apply_device_io(RtcOwnerState& state);
// Selects the one device of `kind` that `selector` names.
audio::RtcOwnerResult<audio::AudioDevice> select_sdk_device(RtcOwnerState& state,
                                                            RtcDeviceKind kind,
                                                            const audio::DeviceSelector& selector);
// One pump: recorded audio, received audio per slot, tick. The error fails the owner.
BridgeResult<> pump(RtcOwnerState& state);
// Moves up to 20 received blocks of a joined, healthy slot into its queue.
BridgeResult<> drain_slot(RtcOwnerState& state, std::uint32_t slot);

// The library's playout callback; `context` is the PlayoutSlot.
extern "C" std::int32_t rtc_playout_callback(void* context, std::int16_t* out,
                                             std::uint32_t frames);

// A device refusal as the slots' callers see the layer's failures: the same code, result and
// words.
inline RtcError rtc_error(const audio::RtcRefusal& refusal) {
  return RtcError{std::string(audio::refusal_code(refusal.kind)), refusal.native, refusal.words};
}

// Why a command did not reach the owner thread's state.
enum class OwnerGone : std::uint8_t { failed, closed };

// The owner's own failure in the error type of a command's result.
template <class E>
E owner_failure(OwnerGone gone) {
  using Kind = audio::RtcRefusal::Kind;
  const bool failed = gone == OwnerGone::failed;
  if constexpr (std::is_same_v<E, audio::RtcRefusal>) {
    return audio::RtcRefusal{failed ? Kind::owner_failed : Kind::owner_closed, std::nullopt, {}};
  } else {
    const std::string_view code =
        audio::refusal_code(failed ? Kind::owner_failed : Kind::owner_closed);
    if constexpr (std::is_same_v<E, RtcError>) {
      return RtcError{std::string(code), std::nullopt, {}};
    } else {
      return E(code);
    }
  }
}

// Calls `fn(state)` on the owner thread and waits for its result; the owner failed without
// calling it when the owner has failed, closed when the thread is gone, in the error type `fn`
// reports in.
template <class T, class Fn,
          class E = typename std::invoke_result_t<Fn&, RtcOwnerState&>::error_type>
Result<T, E> call_owner(RtcOwner& owner, Fn fn) {
  auto [tx, rx] = oneshot::channel<Result<T, E>>();
  RtcOwner::Command command = [fn = std::move(fn), tx = std::move(tx)](RtcOwnerState& s) mutable {
    if (s.failed) {
      tx.send(std::unexpected(owner_failure<E>(OwnerGone::failed)));
      return;
    }
    tx.send(fn(s));
  };
  if (!owner.post(std::move(command))) return std::unexpected(owner_failure<E>(OwnerGone::closed));
  auto reply = rx.recv();
  if (!reply) return std::unexpected(owner_failure<E>(OwnerGone::closed));
  return std::move(*reply);
}

}  // namespace velsor::rtc
