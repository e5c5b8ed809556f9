// Handing the library's devices from the meeting to a venue run and back.
#include "owner_state.hpp"
#include "velsor/core/log.hpp"

namespace velsor::rtc {

// Lends the meeting's device state to a venue run and puts it back. begin_venue switches device io
// off, moves renderer, monitor and input into s.saved and returns a guard that holds the owner;
// end_venue takes that guard, selects the saved devices again, returns the parts and applies
// device io. s.saved doubles as the mark of a running venue: a second begin is refused while it is
// set, and an end without it does nothing.
audio::RtcOwnerResult<VenueHardwareGuard> RtcOwner::begin_venue() {
  using Kind = audio::RtcRefusal::Kind;
  auto begun = call_owner<void>(*this, [](RtcOwnerState& s) -> audio::RtcOwnerResult<void> {
    if (s.saved || s.slots[0].generation != 0 || s.slots[1].generation != 0) {
      return audio::rtc_refused(Kind::device_owner_busy);
    }
    if (const std::int32_t r = s.bridge.io(false, false); r != 0) {
      return audio::rtc_refused(Kind::device_switch_failed, r);
    }
    std::unique_ptr<audio::OutputRenderer> renderer;
    {
      auto slot = s.playout->renderer.lock();
      if (slot.was_poisoned()) return audio::rtc_refused(Kind::render_state);
      renderer = std::move(*slot);
    }
    SavedMeetingHardware saved;
    // The monitor is kept only together with a renderer. This test has to come before renderer is
    // moved into saved below, which leaves the pointer null.
    saved.monitor = renderer ? std::move(s.playout_monitor) : nullptr;
    s.playout_monitor.reset();
    if (saved.monitor) saved.monitor->set_output_ready(false);
    saved.renderer = std::move(renderer);
    saved.input = std::move(s.input);
    s.input.reset();
    saved.recording_label = s.recording_label;
    saved.playout_label = s.playout_label;
    s.saved = std::move(saved);
    return {};
  });
  if (!begun) return std::unexpected(begun.error());
  return VenueHardwareGuard{shared_from_this()};
}

void RtcOwner::end_venue(VenueHardwareGuard guard) {
  if (!guard.owner) return;
  auto ended = call_owner<void>(*guard.owner, [](RtcOwnerState& s) -> Result<void> {
    if (!s.saved) return {};
    SavedMeetingHardware saved = std::move(*s.saved);
    s.saved.reset();
    bool renderer_open = false;
    {
      auto slot = s.playout->renderer.lock();
      if (slot.was_poisoned()) return fail("RTC_RENDER_STATE");
      renderer_open = *slot != nullptr;
    }
    // The venue's own streams must be closed by now. Putting the saved ones over an open stream
    // would drop it, so the owner is failed instead.
    if (s.input || renderer_open) {
      fail_owner(s);
      return fail("RTC_VENUE_STREAM_STILL_OPEN");
    }
    auto reselect = [&](RtcDeviceKind kind, const std::optional<std::string>& label) {
      return select_sdk_device(s, kind, audio::DeviceSelector::by_id(*label));
    };
    // Nothing is selected for a side that had no open stream, even if a label was saved. reselect
    // dereferences the label, so it must be present.
    if (saved.input && saved.recording_label) {
      if (auto r = reselect(RtcDeviceKind::recording, saved.recording_label); !r) {
        fail_owner(s);
        return fail(r.error().text());
      }
    }
    if (saved.renderer && saved.playout_label) {
      if (auto r = reselect(RtcDeviceKind::playout, saved.playout_label); !r) {
        fail_owner(s);
        return fail(r.error().text());
      }
    }
    if (saved.input) {
      saved.input->sink.mark_discontinuity();
      s.input = std::move(saved.input);
    }
    if (saved.renderer && saved.monitor) saved.monitor->set_output_ready(true);
    {
      auto slot = s.playout->renderer.lock();
      if (slot.was_poisoned()) return fail("RTC_RENDER_STATE");
      *slot = std::move(saved.renderer);
    }
    s.playout_monitor = std::move(saved.monitor);
    if (auto io = apply_device_io(s); !io) {
      fail_owner(s);
      return fail(io.error().text());
    }
    return {};
  });
  log::err("VELSOR_RTC_VENUE hardware_restored={}", ended.has_value());
}

}  // namespace velsor::rtc
