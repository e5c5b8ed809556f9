// The library's own devices: reading and choosing them, the SDK output and the playout callback.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "stand_in_fixture.hpp"

namespace velsor::rtc {
namespace {

using audio::DeviceSelector;
using Refused = audio::RtcRefusal::Kind;
using testing::kOwnerBound;
using testing::StandInOwner;
using testing::wait_until;

constexpr std::uint32_t kPlayout = 0;

std::shared_ptr<audio::Playback> open_ring() {
  // No start threshold: what is written plays at once.
  return audio::Playback::create(48000, 0, 0);
}

// A name shared by two devices is as unusable as an absent one: "Speakers" fits spk-a and spk-b
// and is reported missing, while either id picks its device. The id selector "Speakers" fails too,
// because it is not matched against names.
TEST(RtcDevices, SelectionByIdOrNameMustFindExactlyOne) {
  struct Case {
    DeviceSelector selector;
    std::string outcome;  // the chosen id, or none: refused as missing
  };
  const Case cases[] = {
      {DeviceSelector::by_name("Speakers"), ""},
      {DeviceSelector::by_id("spk-b"), "spk-b"},
      {DeviceSelector::by_id("spk-a"), "spk-a"},
      {DeviceSelector::by_name("Headset"), "hs"},
      {DeviceSelector::by_name("Absent"), ""},
      {DeviceSelector::by_id("Speakers"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector.debug_text());
    StandInOwner f;
    f.lib.add_device(kPlayout, "spk-a", "Speakers");
    f.lib.add_device(kPlayout, "spk-b", "Speakers");
    f.lib.add_device(kPlayout, "hs", "Headset");
    auto owner = f.started();
    auto stream = owner->open_meeting_output(c.selector, open_ring(), nullptr);
    if (c.outcome.empty()) {
      ASSERT_FALSE(stream);
      // The refusal comes before any select, which is why the count stays 0 and the owner's thread
      // goes on.
      EXPECT_EQ(stream.error(), (audio::RtcRefusal{Refused::device_missing, std::nullopt, {}}));
      EXPECT_EQ(f.lib.count("select"), 0u);
      EXPECT_FALSE(owner->thread_ended());
    } else {
      ASSERT_TRUE(stream) << stream.error();
      EXPECT_EQ(stream->device.id, c.outcome);
      EXPECT_TRUE(stream->device.is_output);
      EXPECT_EQ(stream->rate, 48000u);
      EXPECT_EQ(stream->channels, 2);
      EXPECT_TRUE(f.lib.playing());
    }
  }
}

// Counts of 257 and -1 are refused, with the number kept as native. Unreadable text gives -1 with
// its own step, so the step tells a failed export from bad text. An id of 256 bytes is too long to
// be read with its NUL; one of 255 still fits.
TEST(RtcDevices, DeviceListFailures) {
  struct Case {
    const char* name;
    std::function<void(const peers::RtcStandIn&)> script;
    // The library's result and the listing step that failed.
    std::int32_t native;
    const char* step;
  };
  const Case cases[] = {
      {"count above 256",
       [](const auto& lib) { lib.set_result("devices", 257); },
       257,
       "RTC_DEVICES"},
      {"negative count", [](const auto& lib) { lib.set_result("devices", -1); }, -1, "RTC_DEVICES"},
      {"device export fails",
       [](const auto& lib) {
         lib.add_device(kPlayout, "a", "A");
         lib.set_result("device", -3);
       },
       -3,
       "RTC_DEVICE"},
      {"256 bytes without NUL",
       [](const auto& lib) { lib.add_device(kPlayout, std::string(256, 'x'), "A"); },
       -1,
       "RTC_DEVICE_TEXT"},
      {"name not UTF-8",
       [](const auto& lib) { lib.add_device(kPlayout, "a", "\xff\xfe"); },
       -1,
       "RTC_DEVICE_TEXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInOwner f;
    c.script(f.lib);
    auto owner = f.started();
    auto stream = owner->open_meeting_output(DeviceSelector::by_id("a"), open_ring(), nullptr);
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error(), (audio::RtcRefusal{Refused::device_list_failed, c.native, c.step}));
  }
  // A 255-byte text with its NUL is read whole.
  StandInOwner f;
  const std::string id(255, 'y');
  f.lib.add_device(kPlayout, id, "A");
  auto owner = f.started();
  auto stream = owner->open_meeting_output(DeviceSelector::by_id(id), open_ring(), nullptr);
  ASSERT_TRUE(stream) << stream.error();
  EXPECT_EQ(stream->device.id, id);
}

// Unlike a missing device, a select the library refuses is final for the owner: the caller gets
// code -9 and the thread ends. The end is awaited within kOwnerBound because it need not have
// happened when the call returns.
TEST(RtcDevices, AFailedSelectFailsTheOwner) {
  StandInOwner f;
  f.lib.add_device(kPlayout, "a", "A");
  f.lib.set_result("select", -9);
  auto owner = f.started();
  auto stream = owner->open_meeting_output(DeviceSelector::by_id("a"), open_ring(), nullptr);
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error(), (audio::RtcRefusal{Refused::device_select_failed, -9, {}}));
  EXPECT_TRUE(wait_until([&] { return owner->thread_ended(); }, kOwnerBound));
}

TEST(RtcDevices, AnInputTheLibraryCannotRecordFromLeavesNoInputAndTheOwnerRunning) {
  StandInOwner f;
  f.lib.add_device(kPlayout, "a", "A");
  f.lib.add_device(1, "mic", "Mic");
  auto owner = f.started();
  auto output = owner->open_meeting_output(DeviceSelector::by_id("a"), open_ring(), nullptr);
  ASSERT_TRUE(output) << output.error();
  // Only the recording switch is made to fail; the output opened above is there to show that
  // playout is kept.
  f.lib.set_result("io record", -4);
  auto ignore = [](audio::CaptureChunk) {};
  auto refused = owner->open_input(DeviceSelector::by_id("mic"), ignore, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (audio::RtcRefusal{Refused::device_switch_failed, -4, {}}));
  // The owner goes on: its output still plays, and the next request tries again.
  EXPECT_FALSE(owner->thread_ended());
  EXPECT_TRUE(f.lib.playing());
  EXPECT_FALSE(f.lib.recording());
  f.lib.clear_result("io record");
  // Opening the same device now succeeds, which shows that the failed attempt left no input
  // registered.
  auto input = owner->open_input(DeviceSelector::by_id("mic"), ignore, false);
  ASSERT_TRUE(input) << input.error();
  EXPECT_TRUE(f.lib.recording());
  EXPECT_TRUE(f.lib.playing());
}

TEST(RtcDevices, OutputOwnershipRules) {
  StandInOwner f;
  f.lib.add_device(kPlayout, "a", "A");
  auto owner = f.started();
  // No begin_venue has run, so the venue side may not open an output on this owner.
  EXPECT_EQ(owner->open_venue_output(DeviceSelector::by_id("a"), open_ring()).error().kind,
            Refused::device_owner_busy);
  auto first = owner->open_meeting_output(DeviceSelector::by_id("a"), open_ring(), nullptr);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(
      owner->open_meeting_output(DeviceSelector::by_id("a"), open_ring(), nullptr).error().kind,
      Refused::output_already_open);
  EXPECT_TRUE(f.lib.playing());
  // Releasing the handle closes the stream and switches playout off.
  { audio::AudioStreamHandle release = std::move(*first); }
  EXPECT_FALSE(f.lib.playing());
  std::int16_t out[960];
  EXPECT_EQ(f.lib.playout(out, 480), 0);
  EXPECT_TRUE(owner->open_meeting_output(DeviceSelector::by_id("a"), open_ring(), nullptr));
}

TEST(RtcDevices, TheAudioEnginesViewOfTheOwner) {
  StandInOwner f;
  f.lib.add_device(kPlayout, "a", "A");
  std::shared_ptr<audio::RtcOwner> owner = f.started();
  ASSERT_TRUE(owner);
  auto same = owner->renewed();
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->get(), owner.get());
  auto ring = open_ring();
  auto stream = owner->open_output(DeviceSelector::by_id("a"), ring, nullptr);
  ASSERT_TRUE(stream) << stream.error();
  EXPECT_EQ(ring->format()->rate, 48000u);
  EXPECT_EQ(ring->format()->channels, 2);
  EXPECT_EQ(audio::output_latency(*stream).error(), "native output latency unavailable");
}

TEST(RtcPlayoutCallback, ArgumentsAndSilence) {
  StandInOwner f;
  f.lib.add_device(kPlayout, "a", "A");
  auto owner = f.started();
  std::int16_t out[960];
  // With 7 in the buffer the checks can tell a call that wrote zeros from one that wrote nothing.
  std::fill(std::begin(out), std::end(out), std::int16_t{7});
  // Another frame count: -1 and nothing written.
  EXPECT_EQ(f.lib.playout(out, 441), -1);
  EXPECT_TRUE(std::all_of(std::begin(out), std::end(out), [](auto v) { return v == 7; }));
  EXPECT_EQ(f.lib.playout(nullptr, 480), -1);
  EXPECT_EQ(f.lib.playout_with(nullptr, out, 480), -1);
  // No renderer: silence, nothing taken.
  EXPECT_EQ(f.lib.playout(out, 480), 0);
  EXPECT_TRUE(std::all_of(std::begin(out), std::end(out), [](auto v) { return v == 0; }));

  auto ring = open_ring();
  auto stream = owner->open_meeting_output(DeviceSelector::by_id("a"), ring, nullptr);
  ASSERT_TRUE(stream) << stream.error();
  // Filled again because the silent call above left zeros, which would let the next check pass
  // even if nothing were written.
  std::fill(std::begin(out), std::end(out), std::int16_t{7});
  EXPECT_EQ(f.lib.playout(out, 480), 0);  // an empty ring plays silence
  EXPECT_TRUE(std::all_of(std::begin(out), std::end(out), [](auto v) { return v == 0; }));
  // Only the one call since the stream opened is counted; the earlier ones, refused or silent,
  // came before this status existed.
  EXPECT_EQ(stream->status->requested_frames.load(), 480u);
  EXPECT_EQ(stream->status->callbacks.load(), 1u);
}

// Finite samples are limited to -1..1, multiplied by 32767 and rounded: 1.5 becomes 1.0 and plays
// 32767, and -3.0 plays -32767, so the negative end stops short of -32768. NaN and infinity are
// replaced by 0 instead of being limited. -0.5 gives -16383.5 and rounds to -16384.
TEST(RtcPlayoutCallback, SampleConversion) {
  struct Case {
    float sample;
    std::int16_t played;
  };
  const Case cases[] = {
      {1.5f, 32767},
      {1.0f, 32767},
      {-1.0f, -32767},
      {-3.0f, -32767},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 0},
      {0.5f, 16384},  // 16383.5 rounds away from zero
      {-0.5f, -16384},
      {0.0f, 0},
  };
  StandInOwner f;
  f.lib.add_device(kPlayout, "a", "A");
  auto owner = f.started();
  auto ring = open_ring();
  auto stream = owner->open_meeting_output(DeviceSelector::by_id("a"), ring, nullptr);
  ASSERT_TRUE(stream) << stream.error();
  std::vector<float> samples;
  for (const auto& c : cases) samples.push_back(c.sample);
  ASSERT_EQ(ring->push(samples, ring->generation()).count, samples.size());
  std::int16_t out[960];
  EXPECT_EQ(f.lib.playout(out, 480), static_cast<std::int32_t>(samples.size()));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].sample);
    // A mono sample fills both channels of its frame: sample 6, the 0.5, is found at out[12] and
    // out[13].
    EXPECT_EQ(out[2 * i], cases[i].played);
    EXPECT_EQ(out[2 * i + 1], cases[i].played);
  }
  // Nine samples fill out[0] to out[17]; out[18] is the first value past them and must be silence.
  EXPECT_EQ(out[2 * std::size(cases)], 0);
  EXPECT_EQ(stream->status->played_frames.load(), samples.size());
}

}  // namespace
}  // namespace velsor::rtc
