// Handing the library's devices from the meeting to a venue and back.
#include <gtest/gtest.h>

#include "stand_in_fixture.hpp"
#include "velsor/core/log.hpp"

namespace velsor::rtc {
namespace {

using audio::DeviceSelector;
using Refused = audio::RtcRefusal::Kind;
using testing::kOwnerBound;
using testing::StandInOwner;
using testing::wait_until;

// Keeps each call as text in arrival order, so a test can compare the newest with events.back():
// configure_output(48000, 2) is stored as "configure 48000 2". It offers no mix, so new_mix
// returns null.
class RecordingMonitor final : public audio::OutputMonitor {
 public:
  void configure_output(std::uint32_t rate, std::uint32_t channels) override {
    events.push_back("configure " + std::to_string(rate) + " " + std::to_string(channels));
  }
  void set_output_ready(bool ready) override { events.push_back(ready ? "ready" : "not ready"); }
  std::unique_ptr<audio::OutputMix> new_mix(std::uint32_t, std::uint16_t) override {
    return nullptr;
  }
  std::vector<std::string> events;
};

// A meeting with its SDK output and input open on the stand-in's devices.
struct Meeting : StandInOwner {
  // Kind 0 is an output device and kind 1 an input; the meeting's own device is added first for
  // each. The checks are EXPECT because ASSERT returns from its function, which a constructor does
  // not allow; a stream that fails to open leaves its optional empty.
  Meeting() {
    lib.add_device(0, "spk", "Speakers");
    lib.add_device(0, "venue-spk", "Venue speakers");
    lib.add_device(1, "mic", "Mic");
    lib.add_device(1, "venue-mic", "Venue mic");
    owner = started();
    auto out = owner->open_meeting_output(
        DeviceSelector::by_id("spk"), audio::Playback::create(4800, 0, 0), monitor);
    EXPECT_TRUE(out) << out.error();
    if (out) output.emplace(std::move(*out));
    auto in = owner->open_input(
        DeviceSelector::by_id("mic"), [](audio::CaptureChunk) {}, false);
    EXPECT_TRUE(in) << in.error();
    if (in) input.emplace(std::move(*in));
  }

  // Declaration order matters: members go in reverse, so both streams close before the owner
  // handle drops, and the base destructor then waits for the owner's threads to end.
  std::shared_ptr<RecordingMonitor> monitor = std::make_shared<RecordingMonitor>();
  std::shared_ptr<RtcOwner> owner;
  std::optional<audio::AudioStreamHandle> output;
  std::optional<audio::AudioStreamHandle> input;
};

TEST(RtcVenueHandover, BeginRefusalsAndOwnership) {
  Meeting f;
  auto ignore = [](audio::CaptureChunk) {};
  EXPECT_EQ(f.owner->open_input(DeviceSelector::by_id("mic"), ignore, false).error().kind,
            Refused::input_already_open);
  // The last argument marks a venue input, which is refused until a venue has begun, even on a
  // device the meeting does not use.
  EXPECT_EQ(f.owner->open_input(DeviceSelector::by_id("venue-mic"), ignore, true).error().kind,
            Refused::device_owner_busy);
  // A joined direction blocks begin_venue; after leave() the same call succeeds.
  auto speak = f.owner->join_direction(0, "chan", "tok", 1, 2);
  ASSERT_TRUE(speak);
  EXPECT_EQ(f.owner->begin_venue().error().kind, Refused::device_owner_busy);
  (*speak)->leave();
  auto guard = f.owner->begin_venue();
  ASSERT_TRUE(guard) << guard.error();
  EXPECT_EQ(f.owner->begin_venue().error().kind, Refused::device_owner_busy);
  // Both devices have stopped by the time begin_venue returns, although the meeting still holds
  // its two handles.
  EXPECT_FALSE(f.lib.playing());
  EXPECT_FALSE(f.lib.recording());
  EXPECT_EQ(f.monitor->events.back(), "not ready");
  // The meeting cannot use the devices or its slots meanwhile; the venue can.
  EXPECT_EQ(f.owner->join_direction(1, "chan", "tok", 1, 2).error().text(), "RTC_VENUE_ACTIVE");
  EXPECT_EQ(f.owner
                ->open_meeting_output(
                    DeviceSelector::by_id("spk"), audio::Playback::create(4800, 0, 0), nullptr)
                .error()
                .kind,
            Refused::device_owner_busy);
  EXPECT_TRUE(f.owner->join_venue_output("venue", "tok", 1, 2));
  auto venue_in = f.owner->open_input(DeviceSelector::by_id("venue-mic"), ignore, true);
  ASSERT_TRUE(venue_in) << venue_in.error();
  EXPECT_TRUE(f.lib.recording());
  std::int16_t out[960];
  EXPECT_EQ(f.lib.playout(out, 480), 0);  // the parked renderer does not play
}

TEST(RtcVenueHandover, EndPutsTheMeetingsDevicesBack) {
  log::LogCapture logs;
  Meeting f;
  auto guard = f.owner->begin_venue();
  ASSERT_TRUE(guard) << guard.error();
  {
    // The inner scope closes the venue output before end_venue runs; one left open makes the
    // restore fail.
    auto venue_out = f.owner->open_venue_output(DeviceSelector::by_id("venue-spk"),
                                                audio::Playback::create(4800, 0, 0));
    ASSERT_TRUE(venue_out) << venue_out.error();
    EXPECT_TRUE(f.lib.playing());
  }
  // Taken after the venue output has closed, so the slice below holds only the calls end_venue
  // makes.
  const auto mark = f.lib.call_count();
  RtcOwner::end_venue(std::move(*guard));
  EXPECT_EQ(logs.texts_starting_with("VELSOR_RTC_VENUE"),
            std::vector<std::string>{"VELSOR_RTC_VENUE hardware_restored=true"});
  auto calls = f.lib.calls();
  // The input (1) is selected before the output (0), each with io off, and a single "io 1 1" then
  // turns both on. The comparison is exact, so an extra or reordered call fails it.
  EXPECT_EQ(
      std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(mark), calls.end()),
      (std::vector<std::string>{"io 0 0", "select 1 0", "io 0 0", "select 0 0", "io 1 1"}));
  EXPECT_EQ(f.monitor->events.back(), "ready");
  EXPECT_TRUE(f.owner->join_direction(0, "chan", "tok", 1, 2));
  // Ending a venue that never began changes nothing.
  const auto mark2 = f.lib.call_count();
  // This guard is built by hand from the owner, with no begin_venue behind it.
  RtcOwner::end_venue(VenueHardwareGuard{f.owner});
  EXPECT_EQ(f.lib.call_count(), mark2);
  EXPECT_EQ(logs.texts_starting_with("VELSOR_RTC_VENUE").back(),
            "VELSOR_RTC_VENUE hardware_restored=true");
}

TEST(RtcVenueHandover, ClosingAParkedMeetingStreamDropsIt) {
  Meeting f;
  auto guard = f.owner->begin_venue();
  ASSERT_TRUE(guard) << guard.error();
  // Dropping the handle while parked removes the output from what end_venue restores, so only the
  // microphone comes back and the owner keeps running.
  f.output.reset();  // the meeting's output closes while the venue holds the devices
  RtcOwner::end_venue(std::move(*guard));
  EXPECT_FALSE(f.lib.playing());
  EXPECT_TRUE(f.lib.recording());
  EXPECT_FALSE(f.owner->thread_ended());
}

TEST(RtcVenueHandover, EndFailuresFailTheOwner) {
  struct Case {
    const char* name;
    // The second parameter lets a case keep a stream open after its callback returns.
    std::function<void(Meeting&, std::optional<audio::AudioStreamHandle>&)> during_venue;
  };
  const Case cases[] = {
      {"venue output still open",
       [](Meeting& f, std::optional<audio::AudioStreamHandle>& keep) {
         auto out = f.owner->open_venue_output(DeviceSelector::by_id("venue-spk"),
                                               audio::Playback::create(4800, 0, 0));
         ASSERT_TRUE(out) << out.error();
         keep.emplace(std::move(*out));
       }},
      {"meeting microphone unplugged",
       [](Meeting& f, std::optional<audio::AudioStreamHandle>&) {
         // With "mic" gone from the inputs, end_venue cannot reselect the meeting's microphone.
         f.lib.clear_devices(1);
         f.lib.add_device(1, "venue-mic", "Venue mic");
       }},
  };
  // Each case needs its own meeting, since a failed restore ends the owner's thread, and its own
  // log capture, since the log comparison expects exactly one line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::LogCapture logs;
    Meeting f;
    auto guard = f.owner->begin_venue();
    ASSERT_TRUE(guard) << guard.error();
    std::optional<audio::AudioStreamHandle> keep;
    c.during_venue(f, keep);
    RtcOwner::end_venue(std::move(*guard));
    EXPECT_EQ(logs.texts_starting_with("VELSOR_RTC_VENUE"),
              std::vector<std::string>{"VELSOR_RTC_VENUE hardware_restored=false"});
    EXPECT_TRUE(wait_until([&] { return f.owner->thread_ended(); }, kOwnerBound));
    // Closes the kept stream after its owner's thread has ended; in the microphone case there is
    // nothing to close.
    keep.reset();
  }
}

}  // namespace
}  // namespace velsor::rtc
