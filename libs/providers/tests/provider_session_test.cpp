// The provider seam: managed request headers, fixed input formats, and the per-attempt audio
// slot (rate check, stops before, during and after a set-up).
#include <gtest/gtest.h>

#include "velsor/providers/provider_session.hpp"

namespace velsor::providers {
namespace {

// One row of the header test. The name becomes part of the GoogleTest test name, so it must be
// unique and made of letters, digits or underscores.
struct HeaderCase {
  const char* name;
  ManagedRoute route;
  HeaderList expected;
};

class ManagedHeadersTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ManagedHeadersTest, ListsTheHeadersInOrder) {
  EXPECT_EQ(provider_request_headers(GetParam().route), GetParam().expected);
}

// Without a run there are five headers; with one, X-Velsor-Session-Run is added at the end. The
// token " t " is passed on untrimmed, which gives two spaces after Bearer. The client version and
// build are literals, so changing either in the client means updating both rows.
INSTANTIATE_TEST_SUITE_P(
    Routes, ManagedHeadersTest,
    ::testing::Values(HeaderCase{"ListenMeetingNoRun",
                                 ManagedRoute{"wss://m/v1/proxy/qwen/realtime",
                                              "tok",
                                              std::nullopt,
                                              "meeting",
                                              api::Direction::Listen},
                                 {{"Authorization", "Bearer tok"},
                                  {"X-Velsor-Direction", "listen"},
                                  {"X-Velsor-Mode", "meeting"},
                                  {"x-velsor-client-version", "0.1.8"},
                                  {"x-velsor-client-build", "2026102801"}}},
                      HeaderCase{
                          "SpeakWithRun",
                          ManagedRoute{"wss://m/", " t ", "run-1", "venue", api::Direction::Speak},
                          {{"Authorization", "Bearer  t "},
                           {"X-Velsor-Direction", "speak"},
                           {"X-Velsor-Mode", "venue"},
                           {"x-velsor-client-version", "0.1.8"},
                           {"x-velsor-client-build", "2026102801"},
                           {"X-Velsor-Session-Run", "run-1"}}}),
    [](const auto& info) { return info.param.name; });

TEST(SessionInputFormat, EachKindHasItsPacketAndRates) {
  using std::chrono::milliseconds;
  // Whole formats are compared, so no field can drift unnoticed. At 16000 samples a second,
  // Doubao's 80 ms packet holds 1280 samples.
  EXPECT_EQ(session_input_format(provider_wire::ProviderKind::DoubaoAst),
            (SessionInputFormat{milliseconds(80), 16000, 16000, true}));
  EXPECT_EQ(session_input_format(provider_wire::ProviderKind::GeminiLiveTranslate),
            (SessionInputFormat{milliseconds(100), 16000, 24000, true}));
  EXPECT_EQ(session_input_format(provider_wire::ProviderKind::OpenAiTranslate),
            (SessionInputFormat{milliseconds(200), 24000, 24000, true}));
  EXPECT_EQ(session_input_format(provider_wire::ProviderKind::QwenLiveTranslate),
            (SessionInputFormat{milliseconds(100), 16000, 24000, true}));
}

AudioChunk chunk(std::uint32_t rate) {
  // The same 320 bytes whatever the rate, since the slot tests depend on the rate and not on the
  // sound.
  return {std::make_shared<const std::vector<std::uint8_t>>(320, 1), rate, 1};
}

// Folds success and failure into one string, so a single comparison covers both and a mismatch
// prints the actual error.
std::string error_of(const Result<void, EngineError>& r) {
  return r ? "ok" : r.error().to_string();
}

// No attempt has begun, so both pushes must fail. The first could fail for two reasons and must
// name the rate; the second has the right rate and gets to the missing writer.
TEST(SessionSlot, RefusesAWrongRateBeforeAnythingElse) {
  SessionSlot slot;
  EXPECT_EQ(error_of(slot.push(chunk(48000), 16000)), "sample rate 48000 != 16000");
  EXPECT_EQ(error_of(slot.push(chunk(16000), 16000)), "provider audio writer not started");
}

TEST(SessionSlot, ConfirmedAttemptTakesAudioUntilStopped) {
  SessionSlot slot;
  auto attempt = slot.begin_attempt();
  // The receiving end is never read but stays in scope, so the channel remains open while the push
  // is made.
  auto [tx, rx] = async::chan::bounded<PcmChunk>(kPcmChannelCapacity);
  slot.attach(attempt, std::move(tx));
  EXPECT_EQ(error_of(slot.push(chunk(24000), 24000)), "ok");
  slot.request_stop();
  // Differs from the error for a slot that never started, so a caller can tell a finished session
  // from one not yet ready.
  EXPECT_EQ(error_of(slot.push(chunk(24000), 24000)), "provider session already closed");
}

TEST(SessionSlot, StopDuringTheSetUpSurvivesTheWritersAttach) {
  SessionSlot slot;
  auto attempt = slot.begin_attempt();
  // Comes between begin_attempt and attach, when there is no writer to close yet. The attempt has
  // to remember the stop, or the later attach would open a session that was already cancelled.
  slot.request_stop();
  auto [tx, rx] = async::chan::bounded<PcmChunk>(kPcmChannelCapacity);
  slot.attach(attempt, std::move(tx));
  EXPECT_TRUE(attempt.input->closed()->load());
}

TEST(SessionSlot, NewAttemptStopsThePreviousOneAndDroppingStopsTheLast) {
  // Declared outside the block so that the closed flags can still be read once the slot is gone.
  SessionSlot::Attempt first;
  SessionSlot::Attempt second;
  {
    SessionSlot slot;
    first = slot.begin_attempt();
    auto [tx, rx] = async::chan::bounded<PcmChunk>(kPcmChannelCapacity);
    slot.attach(first, std::move(tx));
    EXPECT_FALSE(first.input->closed()->load());
    // Beginning again is enough to close the earlier attempt, with no call to request_stop.
    second = slot.begin_attempt();
    EXPECT_TRUE(first.input->closed()->load());
    EXPECT_FALSE(second.input->closed()->load());
    // A late attach of the replaced attempt cannot reopen it.
    auto [tx2, rx2] = async::chan::bounded<PcmChunk>(kPcmChannelCapacity);
    slot.attach(first, std::move(tx2));
    EXPECT_TRUE(first.input->closed()->load());
  }
  // This attempt never had a writer attached, so its flag can only have been set by the
  // destruction of the slot.
  EXPECT_TRUE(second.input->closed()->load());
}

}  // namespace
}  // namespace velsor::providers
