// The application capture's 16-bit form: the record format it insists on, and its mix of
// several streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "linux/pulse_pcm16.hpp"

namespace velsor::platform {
namespace {

TEST(PulsePcm16, RecordSpecIsTheFormTheHostHandsOn) {
  EXPECT_EQ(kPcm16RecordSpec.rate, 48000u);
  EXPECT_EQ(kPcm16RecordSpec.channels, 1);
  EXPECT_EQ(pa_sample_size(&kPcm16RecordSpec), sizeof(std::int16_t));
  EXPECT_TRUE(check_record_spec(kPcm16RecordSpec));
}

// A server that records in another form than asked fails the capture and says what it gave.
TEST(PulsePcm16, AnotherRecordFormIsRefusedByName) {
  struct Case {
    pa_sample_spec given;
    std::string named;
  };
  const std::vector<Case> cases = {
      {{PA_SAMPLE_FLOAT32LE, 48000, 1}, "float32le 1ch 48000Hz"},
      {{PA_SAMPLE_S16NE, 48000, 2}, "2ch 48000Hz"},
      {{PA_SAMPLE_S16NE, 44100, 1}, "1ch 44100Hz"},
      {{PA_SAMPLE_S16RE, 48000, 1}, "1ch 48000Hz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    const auto checked = check_record_spec(c.given);
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().find("audio server records the stream as "), std::string::npos);
    EXPECT_NE(checked.error().find(c.named), std::string::npos) << checked.error();
    EXPECT_NE(checked.error().find(", not as 16-bit mono at 48000 Hz"), std::string::npos);
  }
}

// Several streams are summed and each sum is clamped once, at the end, as the streams' samples
// would add up in the air: a loud pair cancelled by a third stream stays as loud as it was.
TEST(PulsePcm16, SumsAreClampedOnceAfterEveryStream) {
  struct Case {
    std::string name;
    std::vector<std::vector<std::int16_t>> streams;
    std::vector<std::int16_t> mixed;
  };
  const std::vector<Case> cases = {
      {"adds", {{1000, -2000, 3}, {500, 500, -3}}, {1500, -1500, 0}},
      {"clamps_high", {{30000, 32767}, {30000, 1}}, {32767, 32767}},
      {"clamps_low", {{-30000, -32768}, {-30000, -1}}, {-32768, -32768}},
      {"clamps_once", {{30000, -30000}, {30000, -30000}, {-30000, 30000}}, {30000, -30000}},
      // A stream shorter than the mix gives what it has; the rest is the others' alone.
      {"short_stream", {{100, 200, 300}, {1}}, {101, 200, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int32_t> sums(c.mixed.size(), 0);
    for (const auto& stream : c.streams) add_to_sums(stream, sums);
    std::vector<std::int16_t> out(c.mixed.size(), 7);
    clamp_sums(sums, out);
    EXPECT_EQ(out, c.mixed);
  }
}

}  // namespace
}  // namespace velsor::platform
