// The Gemini session: checks, the exact messages, the classifier, and whole sessions against
// a scripted wss peer.
#include <gtest/gtest.h>

#include "session_harness.hpp"
#include "velsor/core/log.hpp"
#include "velsor/providers/gemini_session.hpp"

namespace velsor::providers {
namespace {

using peers::PeerAction;
using peers::WsPeer;
using test::describe_all;
using Strings = std::vector<std::string>;

// The & and = would split a query string if they were sent raw, which makes this key a test of the
// encoding. It is also distinctive enough to search for in errors and log lines.
constexpr std::string_view kGeminiKey = "AIza-gem&key=x";

TEST(GeminiMessages, AreExact) {
  // The comparison is on text, so it fixes the order of the keys as well as their values. They are
  // sorted by name inside each object.
  EXPECT_EQ(
      gemini::setup_message("de"),
      R"({"setup":{"generationConfig":{"responseModalities":["AUDIO"],"translationConfig":)"
      R"({"echoTargetLanguage":true,"targetLanguageCode":"de"}},"inputAudioTranscription":{},)"
      R"("model":"models/gemini-3.5-live-translate-preview","outputAudioTranscription":{}}})");
  // Bytes 1 and 2 are the bits 000000 010000 0010, padded to three groups of six: A, Q, I, then
  // one = for the absent third byte.
  const std::array<std::uint8_t, 2> two = {1, 2};
  EXPECT_EQ(gemini::audio_message(two),
            R"({"realtimeInput":{"audio":{"data":"AQI=","mimeType":"audio/pcm;rate=16000"}}})");
  // Subtracting the size of an empty message leaves the base64 text alone. 3200 bytes make 1067
  // groups of three, the last one padded, and 1067 times 4 is 4268.
  const std::string silence = gemini::audio_message(std::vector<std::uint8_t>(3200));
  EXPECT_EQ(silence.size() - gemini::audio_message({}).size(), 4268u);
}

TEST(GeminiEndpoint, PercentEncodesTheKeyAndKeepsAnOverride) {
  // In the key, & becomes %26 and = becomes %3D, while the = after "key" stays as the separator.
  EXPECT_EQ(gemini::endpoint_url(std::nullopt, kGeminiKey),
            std::string(gemini::kDefaultEndpoint) + "?key=AIza-gem%26key%3Dx");
  // An override is used as it stands: no key is appended to it.
  EXPECT_EQ(gemini::endpoint_url("wss://x/y", kGeminiKey), "wss://x/y");
}

TEST(GeminiClassifier, YieldsEveryResultOfAFrame) {
  // Flattens the events of one frame into short strings, with s: for source text, t: for
  // translated text and the byte count for audio, so that one comparison checks kind, order and
  // content.
  auto d = [](std::string_view frame) {
    Strings out;
    for (const auto& e : gemini::parse_server_message(frame)) {
      if (e.is<ServerEvent::Caption>()) {
        const auto& c = e.as<ServerEvent::Caption>();
        out.push_back(std::string(c.translated ? "t:" : "s:") + c.text);
      } else if (e.is<ServerEvent::Audio>()) {
        out.push_back("audio:" + std::to_string(e.as<ServerEvent::Audio>().pcm.size()));
      } else if (e.is<ServerEvent::Notice>()) {
        out.push_back("notice:" +
                      std::string(provider_notice_name(e.as<ServerEvent::Notice>().kind)));
      } else {
        out.push_back("other");
      }
    }
    return out;
  };
  // One frame may carry three results. They come out as source, translation, audio, and the four
  // base64 characters AQI= decode to 2 bytes.
  EXPECT_EQ(d(R"({"serverContent":{"inputTranscription":{"text":"a"},)"
              R"("outputTranscription":{"text":"b"},)"
              R"("modelTurn":{"parts":[{"inlineData":{"data":"AQI="}}]}}})"),
            (Strings{"s:a", "t:b", "audio:2"}));
  // An empty transcript gives no caption, and it does not hold back the translation beside it.
  EXPECT_EQ(
      d(R"({"serverContent":{"inputTranscription":{"text":""},"outputTranscription":{"text":"b"}}})"),
      (Strings{"t:b"}));
  // A single base64 character carries 6 bits, less than a byte, so it cannot be decoded. The part
  // is dropped without an event or an error.
  EXPECT_EQ(d(R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"data":"A"}}]}}})"),
            Strings{});
  // When goAway is present, the notice is the sole result and the transcript in the same frame is
  // not reported.
  EXPECT_EQ(
      d(R"({"goAway":{"timeLeft":"5s"},"serverContent":{"inputTranscription":{"text":"a"}}})"),
      (Strings{"notice:goAway"}));
  // A transcript of the very word is a transcript.
  EXPECT_EQ(d(R"({"serverContent":{"inputTranscription":{"text":"goAway"}}})"),
            (Strings{"s:goAway"}));
  EXPECT_EQ(d("not json"), Strings{});
}

// The match is exact, including case and script suffix: zh-Hans passes while plain zh does not,
// and EN is refused although the sessions below connect with en.
TEST(GeminiTargets, AcceptsTheTableOnly) {
  EXPECT_TRUE(gemini::is_target("zh-Hans"));
  EXPECT_TRUE(gemini::is_target("pt-PT"));
  EXPECT_FALSE(gemini::is_target("zh"));
  EXPECT_FALSE(gemini::is_target("cmn-CN"));
  EXPECT_FALSE(gemini::is_target("EN"));
}

class GeminiSessionTest : public ::testing::Test {
 protected:
  // Builds a provider that talks to the scripted peer on this machine. Passing nullopt as the key
  // gives a provider without one, which differs from leaving the argument out.
  std::unique_ptr<GeminiProvider> provider_for(
      const WsPeer& peer, std::optional<std::string> key = std::string(kGeminiKey)) {
    auto p = std::make_unique<GeminiProvider>(
        std::move(key), "wss://127.0.0.1:" + std::to_string(peer.port()) + "/ws/bidi");
    SessionEnvironment env;
    // The peer's certificate comes from the test's own authority, so that authority has to be the
    // trusted root for the TLS handshake to succeed.
    env.context.root_bundle = test::session_pki().ca_cert;
    // Two seconds bound the case in which the peer never answers the set-up, and the drain limit
    // below keeps the stop short.
    env.timings.setup_reply = std::chrono::seconds(2);
    env.pumps.drain = std::chrono::milliseconds(300);
    p->set_environment(env);
    return p;
  }
  // Declared before the loop and therefore destroyed after it, so lines logged while the loop
  // shuts down are still captured.
  log::LogCapture capture;
  test::Loop loop;
};

// The first case has both a bad target and no key, and the target error wins. The last has a good
// target, so the missing key is reported.
TEST_F(GeminiSessionTest, ChecksComeBeforeTheKeyAndTheNetwork) {
  WsPeer peer(test::wss_peer({}));
  const std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> cases = {
      {"zh", std::nullopt, "unsupported gemini target zh"},
      {"cmn-CN", std::string(kGeminiKey), "unsupported gemini target cmn-CN"},
      {"en", std::nullopt, "missing api key for GeminiLiveTranslate"},
  };
  for (const auto& [target, key, expected] : cases) {
    auto provider = provider_for(peer, key);
    test::EventLog log(loop);
    auto result = loop.run(provider->connect({target, {}, false}, log.take_sender()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), expected);
  }
  // No connection was accepted across the three cases, which shows that the refusals come before
  // any network use.
  EXPECT_EQ(peer.accepted(), 0);
}

TEST_F(GeminiSessionTest, SetsUpAndForwardsEveryResultOfAFrame) {
  // The peer waits for the set-up message before it sends anything. The first transcript arrives
  // before setupComplete and must neither fail the set-up nor show up among the events.
  WsPeer peer(test::wss_peer({
      PeerAction::expect(),
      // A transcript that says "error" is not an error.
      PeerAction::text(R"({"serverContent":{"inputTranscription":{"text":"no error here"}}})"),
      PeerAction::text(R"({"setupComplete":{}})"),
      PeerAction::text(R"({"serverContent":{"inputTranscription":{"text":"hallo"},)"
                       R"("outputTranscription":{"text":"hello"},)"
                       R"("modelTurn":{"parts":[{"inlineData":{"data":"AQIDBA=="}}]}}})"),
      PeerAction::text(R"({"goAway":{}})"),
      PeerAction::close_with(1011, "overloaded"),
  }));
  auto provider = provider_for(peer);
  test::EventLog log(loop);
  auto format = loop.run(provider->connect({"en", {}, false}, log.take_sender()));
  ASSERT_TRUE(format) << format.error().to_string();
  EXPECT_EQ(*format, session_input_format(provider_wire::ProviderKind::GeminiLiveTranslate));
  // Five events are due: two captions, one audio block, the notice and the failure. The goAway
  // does not end the session, since the close frame after it is still read and reported.
  ASSERT_TRUE(log.wait_for(5));
  EXPECT_EQ(describe_all(log.events()),
            (Strings{"caption:s2:hallo",
                     "caption:t2:hello",
                     "audio:4@24000",
                     "notice:goAway",
                     "failed:" + close_frame_message(CloseFrame{1011, "overloaded"})}));
  ASSERT_TRUE(peer.wait_for_messages(1));
  EXPECT_EQ(peer.messages()[0], gemini::setup_message("en"));
  // The session has already failed by now, yet a stop must still be accepted and the event log
  // must end up closed.
  provider->request_stop();
  EXPECT_TRUE(log.wait_closed());
}

TEST_F(GeminiSessionTest, SetupFailsOnAnErrorObjectOrAReplyThatIsNotJson) {
  const std::string error_object = R"({"error":{"code":400,"message":"bad"}})";
  // Each script starts by taking the set-up message. The one that does nothing more leaves the
  // provider waiting until the two-second limit set in provider_for.
  const std::vector<std::pair<std::vector<PeerAction>, std::string>> cases = {
      {{PeerAction::expect(), PeerAction::text(error_object)}, error_object},
      // The service speaks JSON only: any other reply fails the set-up with its text.
      {{PeerAction::expect(), PeerAction::text("internal error")}, "internal error"},
      {{PeerAction::expect(), PeerAction::text("Service Unavailable")}, "Service Unavailable"},
      {{PeerAction::expect()}, "gemini session setup timed out"},
      {{PeerAction::expect(), PeerAction::close_with(1008, "denied")},
       close_frame_message(CloseFrame{1008, "denied"})},
  };
  for (const auto& [script, expected] : cases) {
    WsPeer peer(test::wss_peer(script));
    auto provider = provider_for(peer);
    test::EventLog log(loop);
    auto result = loop.run(provider->connect({"en", {}, false}, log.take_sender()));
    ASSERT_FALSE(result) << expected;
    EXPECT_EQ(result.error().to_string(), expected);
    EXPECT_EQ(result.error().to_string().find(kGeminiKey), std::string::npos);
  }
  // The capture belongs to the fixture and spans the whole test, so one pass here covers the lines
  // logged by all the scripts above.
  for (const auto& line : capture.texts())
    EXPECT_EQ(line.find(kGeminiKey), std::string::npos) << line;
}

TEST_F(GeminiSessionTest, StopWritesNothingAndEndsThePumps) {
  // Here setupComplete is true instead of an object, and the set-up still succeeds.
  WsPeer peer(
      test::wss_peer({PeerAction::expect(), PeerAction::text(R"({"setupComplete":true})")}));
  auto provider = provider_for(peer);
  test::EventLog log(loop);
  ASSERT_TRUE(loop.run(provider->connect({"fr", {}, false}, log.take_sender())));
  provider->request_stop();
  // Waiting for the close first means that the pumps have ended before the peer's messages are
  // examined.
  ASSERT_TRUE(log.wait_closed());
  for (const auto& m : peer.messages()) {
    EXPECT_TRUE(m.starts_with(R"({"realtimeInput")") || m.starts_with(R"({"setup")")) << m;
  }
}

}  // namespace
}  // namespace velsor::providers
