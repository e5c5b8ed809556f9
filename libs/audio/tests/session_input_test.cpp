// The session input stage: format checks, packets, gates, keep-alive silence.
#include <gtest/gtest.h>

#include <cmath>

#include "allocations.hpp"
#include "velsor/audio/session_input.hpp"

namespace velsor::audio {
namespace {

// The duration is given as whole seconds plus nanoseconds, so 20 ms is written as 0 and
// 20'000'000.
SessionInputFormat format(std::uint32_t rate, std::uint64_t s, std::uint32_t ns,
                          bool keepalive = false) {
  return SessionInputFormat{s, ns, rate, keepalive};
}

TEST(SessionInputFormat, ValidatesRateAndPacketDuration) {
  struct Case {
    SessionInputFormat f;
    std::optional<std::size_t> bytes;
  };
  // The packet size is rate * duration * 2 bytes: 44100 Hz for 10 ms is 441 samples, 882 bytes.
  // Rates from 8000 to 48000 and durations above zero up to one second pass, both ends included;
  // one nanosecond over a second is refused.
  const Case cases[] = {
      {format(16000, 0, 100'000'000), 3200},
      {format(16000, 0, 20'000'000), 640},
      {format(44100, 0, 10'000'000), 882},
      {format(8000, 1, 0), 16000},
      {format(48000, 0, 1'000'000), 96},
      {format(7999, 0, 20'000'000), std::nullopt},
      {format(48001, 0, 20'000'000), std::nullopt},
      {format(16000, 0, 0), std::nullopt},
      {format(16000, 1, 1), std::nullopt},
      {format(16000, 2, 0), std::nullopt},
      {format(16000, 0, 1), std::nullopt},  // not a whole number of samples
  };
  for (const auto& c : cases) {
    SessionInputState state(Direction::Speak, true);
    // Each case starts from a known format with 10 bytes pending, so it can be seen whether the
    // new format was taken or the old state left alone.
    ASSERT_TRUE(validate_session_input_format(state, format(16000, 0, 20'000'000)));
    state.packetizer.push(std::vector<std::uint8_t>(10));
    auto done = validate_session_input_format(state, c.f);
    if (c.bytes) {
      ASSERT_TRUE(done) << c.f.sample_rate;
      EXPECT_EQ(state.bytes_per_packet, *c.bytes);
      // Accepting a format empties the packetizer, even when the format is the same as before, as
      // in the 640-byte case.
      EXPECT_EQ(state.packetizer.pending_bytes(), 0u);
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), "invalid session input format");
      // A refusal changes nothing, so a stream can go on with its old format and its pending
      // bytes.
      EXPECT_EQ(state.bytes_per_packet, 640u) << "the old format stays";
      EXPECT_EQ(state.packetizer.pending_bytes(), 10u);
    }
  }
}

// The microphone's 20 ms chunks at the device's rate, folded, resampled and cut into 80 ms
// packets: a chunk that completes no packet allocates nothing once the stage has run a while,
// and every packet still comes whole.
TEST(SessionInputState, ChunksBetweenPacketsAllocateNothing) {
  struct Case {
    std::uint16_t channels;
    std::uint32_t rate;
  };
  for (const Case c : {Case{1, 48000}, Case{2, 48000}, Case{2, 44100}, Case{1, 16000}}) {
    SessionInputState state(Direction::Speak, true);
    ASSERT_TRUE(validate_session_input_format(state, format(16000, 0, 80'000'000)));
    // A fiftieth of a second, 20 ms, for all channels together: 2 * 44100 / 50 = 1764 floats.
    std::vector<float> chunk(static_cast<std::size_t>(c.channels) * c.rate / 50);
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      chunk[i] = static_cast<float>(0.3 * std::sin(0.05 * double(i)));
    }
    const SessionChunkView view{chunk, c.channels, Direction::Speak, c.rate, nullptr};
    std::size_t packets = 0;
    // Eight chunks, 160 ms, let the buffers grow to their working size before anything is counted.
    for (int n = 0; n < 8; ++n) packets += state.push_capture(view).size();
    std::size_t quiet_chunks = 0;
    for (int n = 8; n < 48; ++n) {
      std::vector<SessionInputItem> items;
      const auto made = testing::allocations_during([&] { items = state.push_capture(view); });
      packets += items.size();
      for (const auto& item : items) {
        ASSERT_EQ(std::get<SessionPacket>(item).bytes.size(), state.bytes_per_packet);
      }
      // A chunk that completes a packet is not held to zero allocations, since the packet needs
      // storage of its own.
      if (!items.empty()) continue;
      ++quiet_chunks;
      EXPECT_EQ(made, 0u) << c.channels << " channels at " << c.rate << " Hz, chunk " << n;
    }
    // About one chunk in four completes a packet, so some 30 of the 40 measured ones are quiet.
    // Without this check the test could pass with nothing measured.
    EXPECT_GT(quiet_chunks, 20u);
    // 48 chunks of 20 ms make 12 packets of 80 ms, less what the resampler's delay holds back.
    EXPECT_GE(packets, 11u) << c.channels << " channels at " << c.rate << " Hz";
  }
}

TEST(Packetizer, CutsWholePacketsAndKeepsTheRest) {
  Packetizer p(640);
  EXPECT_EQ(p.push(std::vector<std::uint8_t>(1000, 1)).size(), 1u);
  EXPECT_EQ(p.pending_bytes(), 360u);
  // 360 bytes kept plus 280 new ones make exactly 640.
  auto packets = p.push(std::vector<std::uint8_t>(280, 2));
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].size(), 640u);
  // The kept bytes come first: 0 to 359 are from the first push, 360 onward from the second.
  EXPECT_EQ(packets[0][359], 1);
  EXPECT_EQ(packets[0][360], 2);
  EXPECT_EQ(p.pending_bytes(), 0u);
  EXPECT_EQ(p.silence_packet(), std::vector<std::uint8_t>(640, 0));
}

struct Gated : ::testing::Test {
  RunningFlag running = std::make_shared<std::atomic<bool>>(true);
  SharedCounter counter = std::make_shared<std::atomic<std::uint64_t>>(5);
  // The gate is live while the flag is true and the shared counter still holds the 5 noted here; a
  // test ends it by changing either one.
  CaptureGate gate{running, std::make_pair(counter, 5), std::nullopt, 1};
  std::vector<float> stereo = std::vector<float>(2 * 320, 0.5f);  // 20 ms at 16 kHz

  // Passing a null gate gives a chunk that is not tied to any stream.
  SessionChunkView view(const CaptureGate* g, Direction source = Direction::Speak,
                        std::uint32_t rate = 16000) {
    return SessionChunkView{stereo, 2, source, rate, g};
  }
};

TEST_F(Gated, PacketizesLiveChunksOfItsOwnSourceOnly) {
  SessionInputState state(Direction::Speak, true);
  ASSERT_TRUE(validate_session_input_format(state, format(16000, 0, 20'000'000)));
  auto items = state.push_capture(view(&gate));
  ASSERT_EQ(items.size(), 1u);
  const auto& packet = std::get<SessionPacket>(items[0]);
  // 320 stereo frames fold to 320 mono samples of two bytes each, exactly one 20 ms packet.
  ASSERT_EQ(packet.bytes.size(), 640u);
  EXPECT_EQ(packet.bytes[0], 0xff);  // 0.5 → 16383 = 0x3fff, little-endian
  EXPECT_EQ(packet.bytes[1], 0x3f);
  EXPECT_TRUE(state.push_capture(view(&gate, Direction::Listen)).empty())
      << "the other direction's audio";
  // The gate expects 5, so moving the counter on is enough to shut it; the running flag stays
  // true.
  counter->store(6);
  EXPECT_TRUE(state.push_capture(view(&gate)).empty()) << "a superseded gate";
}

TEST_F(Gated, ANewGateResetsThePacketizer) {
  SessionInputState state(Direction::Speak, true);
  // A 30 ms packet is 960 bytes and a chunk gives 640, so one chunk never completes it and leaves
  // bytes that a new gate must clear.
  ASSERT_TRUE(validate_session_input_format(state, format(16000, 0, 30'000'000)));
  EXPECT_TRUE(state.push_capture(view(&gate)).empty());
  EXPECT_EQ(state.packetizer.pending_bytes(), 640u);
  CaptureGate other = gate;
  // Only the token differs, so the token alone marks a new stream.
  other.stream_token = 2;
  // Had the old 640 bytes been kept, the total of 1280 would have completed a packet mixing two
  // streams.
  EXPECT_TRUE(state.push_capture(view(&other)).empty());
  EXPECT_EQ(state.packetizer.pending_bytes(), 640u) << "the old stream's bytes were dropped";
  EXPECT_EQ(state.push_capture(view(&other)).size(), 1u);
  // A gate that dies is dropped at the idle tick.
  running->store(false);
  EXPECT_FALSE(state.idle_tick());
  // Chunks are not needed for this: the tick itself notices that the gate has died.
  EXPECT_FALSE(state.gate);
}

TEST_F(Gated, SendsSilenceOnIdleTicksWithoutAudio) {
  SessionInputState state(Direction::Speak, true);
  ASSERT_TRUE(validate_session_input_format(state, format(16000, 0, 20'000'000, true)));
  state.push_capture(view(nullptr));
  // The first tick only clears the mark that audio arrived. Silence is sent after a full interval
  // without any, so it never doubles real sound.
  EXPECT_FALSE(state.idle_tick()) << "audio since the last tick";
  auto silence = state.idle_tick();
  ASSERT_TRUE(silence);
  EXPECT_EQ(silence->bytes, std::vector<std::uint8_t>(640, 0));
  // A session that is stopping sends no more keep-alive silence, although no audio has come since.
  state.stopping = true;
  EXPECT_FALSE(state.idle_tick());
}

TEST_F(Gated, PassesSamplesOnWithoutPacketsAndLogsThem) {
  // With packets off, no format has to be validated first, and chunks come out as mono floats at
  // the rate they came in.
  SessionInputState state(Direction::Listen, false);
  auto items = state.push_capture(view(nullptr, Direction::Listen, 44100));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(std::get<SessionSamples>(items[0]).samples.size(), 320u);  // no resampling
  EXPECT_EQ(state.sample_logs[1].size(), 320u);
  // In this mode a chunk of the other direction still gives an item, but with no samples, and its
  // log stays empty. With packets on, the same chunk gives no item at all.
  auto other = state.push_capture(view(nullptr, Direction::Speak));
  ASSERT_EQ(other.size(), 1u);
  EXPECT_TRUE(std::get<SessionSamples>(other[0]).samples.empty());
  EXPECT_TRUE(state.sample_logs[0].empty());
}

TEST_F(Gated, ResamplesToTheProvidersRate) {
  SessionInputState state(Direction::Speak, true);
  ASSERT_TRUE(validate_session_input_format(state, format(16000, 0, 20'000'000)));
  std::vector<float> chunk(2 * 960, 0.25f);  // 20 ms of 48 kHz stereo
  std::size_t packets = 0;
  for (int i = 0; i < 50; ++i) {
    packets +=
        state.push_capture(SessionChunkView{chunk, 2, Direction::Speak, 48000, nullptr}).size();
  }
  // Each chunk is two whole 480-frame blocks and becomes 320 samples, 640 bytes, so every call
  // gives one packet and nothing is left over.
  EXPECT_EQ(packets, 50u);  // one second in, one second of 20 ms packets out
}

}  // namespace
}  // namespace velsor::audio
