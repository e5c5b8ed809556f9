// Connection slots: join, leave, renewal, sending, status and received audio.
#include <algorithm>
#include <limits>

#include "owner_state.hpp"

namespace velsor::rtc {
namespace {

// Runs joins, leaves, token renewal, sending, status queries and reads of received audio as owner
// calls on the shared RtcOwnerState, which pass them on to s.bridge. A slot's generation ties
// these together: a join stores a fresh number in the slot and hands it to the RtcConnection, 0
// marks a free slot, and leave acts only while the numbers still match. Once the last slot is
// freed, leave sets idle, and the next join rebuilds the library instance before using it.
struct Joined {
  std::uint32_t slot = 0;
  std::uint64_t generation = 0;
};

RtcResult<> check_slot(std::uint32_t slot) {
  if (slot >= kRtcSlots) return rtc_fail("RTC_DIRECTION");
  return {};
}

// After the last slot was left the library instance is made anew before the next join, and
// the devices chosen before are selected again by their ids.
RtcResult<> restart_if_idle(RtcOwnerState& s) {
  if (!s.idle) return {};
  if (std::any_of(s.slots.begin(), s.slots.end(), [](const SlotState& slot) {
        return slot.generation != 0;
      })) {
    return rtc_fail("RTC_RESTART_ACTIVE");
  }
  for (SlotState& slot : s.slots) slot.queue.clear();
  if (auto created = s.bridge.recreate(); !created) return rtc_fail(created.error());
  auto reselect = [&](RtcDeviceKind kind, const std::optional<std::string>& label) -> RtcResult<> {
    if (!label) return {};
    // Only the id outlives the old instance. The list is read again because select takes an index,
    // and a device at index 2 before may be at index 0 now.
    auto list = s.bridge.devices(kind);
    if (!list) return rtc_fail(list.error());
    auto it = std::find_if(
        list->begin(), list->end(), [&](const RtcDevice& d) { return d.id == *label; });
    if (it == list->end()) return rtc_fail("RTC_DEVICE_MISSING_OR_AMBIGUOUS");
    if (const std::int32_t r = s.bridge.select(kind, it->index); r != 0) {
      return rtc_fail(RtcBridgeError{"RTC_SELECT", r});
    }
    return {};
  };
  if (auto r = reselect(RtcDeviceKind::recording, s.recording_label); !r) return r;
  if (auto r = reselect(RtcDeviceKind::playout, s.playout_label); !r) return r;
  if (s.input) s.input->sink.mark_discontinuity();
  if (auto r = apply_device_io(s); !r) return std::unexpected(rtc_error(r.error()));
  // Cleared last: a failure above leaves idle set, so the next join goes through the whole restart
  // again, starting with another new instance.
  s.idle = false;
  return {};
}

RtcResult<Joined> join_slot(RtcOwnerState& s, std::optional<std::uint32_t> direction_slot,
                            const std::string& channel, const std::string& token, std::uint32_t uid,
                            std::uint32_t gateway_uid) {
  // While a venue run holds the meeting hardware in s.saved, slots below kRtcFirstVenueSlot stay
  // closed. A venue join arrives without a direction_slot and passes.
  if (direction_slot && *direction_slot < kRtcFirstVenueSlot && s.saved) {
    return rtc_fail("RTC_VENUE_ACTIVE");
  }
  // Has to precede the bridge join: recreating the instance afterwards would throw away the
  // connection just made.
  if (auto r = restart_if_idle(s); !r) return std::unexpected(r.error());
  std::uint32_t slot = 0;
  if (direction_slot) {
    slot = *direction_slot;
  } else {
    // kRtcSlots is one past the last slot and stands for none found. If the first venue slot is
    // taken and the next is free, the loop stops at that next one.
    slot = kRtcSlots;
    for (std::uint32_t i = kRtcFirstVenueSlot; i < kRtcSlots; ++i) {
      if (s.slots[i].generation == 0) {
        slot = i;
        break;
      }
    }
    if (slot == kRtcSlots) return rtc_fail("RTC_VENUE_CAPACITY");
  }
  // Refusing at the maximum keeps the increment from wrapping to 0, which would mark a joined slot
  // as free. With the counter at max - 1 that number is still given out; the join after it fails
  // here.
  if (s.join_counter == std::numeric_limits<std::uint64_t>::max()) {
    return rtc_fail("RTC_CONNECTION_EXHAUSTED");
  }
  const std::uint64_t generation = s.join_counter++;
  // An inner NUL would end the text early for a reader of C strings. The generation is already
  // spent at this point; the gap does not matter, because generations are only compared for
  // equality.
  if (channel.find('\0') != std::string::npos || token.find('\0') != std::string::npos) {
    return rtc_fail(RtcBridgeError{"RTC_STRING", -1});
  }
  if (const std::int32_t r = s.bridge.join(slot, channel, token, uid, gateway_uid); r != 0) {
    return rtc_fail(RtcBridgeError{"RTC_JOIN", r});
  }
  // A slot joined before is taken over: its old holder's leave no longer matches.
  s.slots[slot].reset(generation);
  return Joined{slot, generation};
}

}  // namespace

void RtcConnection::leave() {
  if (released_.exchange(true)) return;
  const std::uint32_t slot = slot_;
  const std::uint64_t generation = generation_;
  (void)call_owner<void>(*owner_, [slot, generation](RtcOwnerState& s) -> Result<void> {
    SlotState& state = s.slots[slot];
    // Say slot 1 was joined as generation 4 and then again as 5: the holder of 4 finds 5 here and
    // must not disconnect its successor.
    if (state.generation != generation) return {};  // a stale holder: nothing to do
    // Generation 0 has to be stored before the all_of below, or this slot would still count as
    // occupied and idle would not become true.
    state.reset(0);
    if (const std::int32_t r = s.bridge.leave(slot); r != 0) {
      return fail(RtcBridgeError{"RTC_LEAVE", r}.text());
    }
    s.idle = std::all_of(
        s.slots.begin(), s.slots.end(), [](const SlotState& x) { return x.generation == 0; });
    return {};
  });
}

RtcResult<std::shared_ptr<RtcConnection>> RtcOwner::join_direction(std::uint32_t slot,
                                                                   const std::string& channel,
                                                                   const std::string& token,
                                                                   std::uint32_t uid,
                                                                   std::uint32_t gateway_uid) {
  if (auto r = check_slot(slot); !r) return std::unexpected(r.error());
  auto joined = call_owner<Joined>(*this, [=](RtcOwnerState& s) {
    return join_slot(s, slot, channel, token, uid, gateway_uid);
  });
  if (!joined) return std::unexpected(joined.error());
  return std::make_shared<RtcConnection>(shared_from_this(), joined->generation, joined->slot);
}

RtcResult<std::shared_ptr<RtcConnection>> RtcOwner::join_venue_output(const std::string& channel,
                                                                      const std::string& token,
                                                                      std::uint32_t uid,
                                                                      std::uint32_t gateway_uid) {
  auto joined = call_owner<Joined>(*this, [=](RtcOwnerState& s) {
    return join_slot(s, std::nullopt, channel, token, uid, gateway_uid);
  });
  if (!joined) return std::unexpected(joined.error());
  return std::make_shared<RtcConnection>(shared_from_this(), joined->generation, joined->slot);
}

Result<void> RtcOwner::renew(std::uint32_t slot, const std::string& token, const LeaseView& lease,
                             std::shared_ptr<const Clock> lease_clock) {
  if (auto r = check_slot(slot); !r) return fail(r.error().text());
  return call_owner<void>(
      *this, [slot, token, lease, lease_clock](RtcOwnerState& s) -> Result<void> {
        const Clock& clock = lease_clock ? *lease_clock : *s.clock;
        // The lease is judged inside the owner call, close to the library call, rather than when
        // the caller asked. A free slot has no connection whose token could be renewed and gets
        // the same error as a lapsed lease.
        if (!lease::ClientLease::is_current(lease, clock.now()) || s.slots[slot].generation == 0) {
          return fail("RTC_RENEW_REVOKED");
        }
        if (token.empty() || token.size() > kRtcMaxTokenBytes) {
          return fail(RtcBridgeError{"RTC_TOKEN", -1}.text());
        }
        if (token.find('\0') != std::string::npos)
          return fail(RtcBridgeError{"RTC_STRING", -1}.text());
        if (const std::int32_t r = s.bridge.renew(slot, token); r != 0) {
          return fail(RtcBridgeError{"RTC_RENEW", r}.text());
        }
        return {};
      });
}

namespace {

Result<bool> send_on(RtcOwnerState& s, std::uint32_t slot, const std::vector<std::int16_t>& samples,
                     std::uint32_t rate, std::uint64_t timestamp_ms) {
  if (samples.size() > kRtcMaxSendSamples) {
    return fail(RtcBridgeError{"RTC_SEND_LENGTH", -1}.text());
  }
  const std::int32_t r = s.bridge.send(
      slot, samples.data(), static_cast<std::uint32_t>(samples.size()), rate, timestamp_ms);
  if (r == 0) return true;
  // A result of 1 is an answer and not a failure, so callers get false; the remaining codes become
  // an RTC_SEND error that carries the number.
  if (r == 1) return false;
  return fail(RtcBridgeError{"RTC_SEND", r}.text());
}

}  // namespace

Result<bool> RtcOwner::send(std::uint32_t slot, std::vector<std::int16_t> samples,
                            std::uint32_t sample_rate, std::uint64_t timestamp_ms,
                            const LeaseView& lease, std::shared_ptr<const Clock> lease_clock) {
  if (auto r = check_slot(slot); !r) return fail(r.error().text());
  return call_owner<bool>(
      *this,
      [slot, samples = std::move(samples), sample_rate, timestamp_ms, lease, lease_clock](
          RtcOwnerState& s) -> Result<bool> {
        const Clock& clock = lease_clock ? *lease_clock : *s.clock;
        if (!lease::ClientLease::is_current(lease, clock.now())) {
          return fail("RTC_INPUT_REVOKED");
        }
        return send_on(s, slot, samples, sample_rate, timestamp_ms);
      });
}

Result<bool> RtcOwner::send_preparation(std::uint32_t slot, std::vector<std::int16_t> samples,
                                        std::uint32_t sample_rate, std::uint64_t timestamp_ms) {
  if (auto r = check_slot(slot); !r) return fail(r.error().text());
  // No lease is asked for here, so only silence may pass: {0, 0, 1} is refused before the owner is
  // involved, while an empty vector has no non-zero sample and goes on.
  if (std::any_of(samples.begin(), samples.end(), [](std::int16_t v) { return v != 0; })) {
    return fail("RTC_PREPARATION_NOT_SILENT");
  }
  return call_owner<bool>(
      *this, [slot, samples = std::move(samples), sample_rate, timestamp_ms](RtcOwnerState& s) {
        return send_on(s, slot, samples, sample_rate, timestamp_ms);
      });
}

Result<bool> RtcOwner::connection_status(std::uint32_t slot) {
  if (auto r = check_slot(slot); !r) return fail(r.error().text());
  return call_owner<bool>(*this, [slot](RtcOwnerState& s) -> Result<bool> {
    const std::int32_t r = s.bridge.status(slot);
    if (r == 1) return true;
    if (r == 0 || r == 2) return false;
    return fail(RtcBridgeError{"RTC_STATUS", r}.text());
  });
}

Result<std::optional<RtcAudioBlock>> RtcOwner::take_received(std::uint32_t slot) {
  if (auto r = check_slot(slot); !r) return fail(r.error().text());
  return call_owner<std::optional<RtcAudioBlock>>(
      *this, [slot](RtcOwnerState& s) -> Result<std::optional<RtcAudioBlock>> {
        // Draining comes first so that the failure and the queue read below are current. A
        // recorded failure wins over blocks still queued, and reading it does not clear it.
        if (auto drained = drain_slot(s, slot); !drained) return fail(drained.error().text());
        SlotState& state = s.slots[slot];
        if (state.failure) return fail(state.failure->text());
        // An empty optional inside a successful result means no audio yet, which keeps an empty
        // queue apart from an error. With two blocks queued and no more arriving, three calls give
        // block, block, nothing.
        if (state.queue.empty()) return std::optional<RtcAudioBlock>();
        RtcAudioBlock block = state.queue.front();
        state.queue.pop_front();
        return std::optional<RtcAudioBlock>(block);
      });
}

}  // namespace velsor::rtc
