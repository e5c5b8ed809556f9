// The Qwen session: its checks before connecting, its endpoint, and whole sessions against a
// scripted wss peer (set-up order, the exact update, events in order, stop, failure masking).
#include <gtest/gtest.h>

#include <regex>

#include "session_harness.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/text.hpp"
#include "velsor/provider-wire/qwen.hpp"
#include "velsor/providers/qwen_session.hpp"

namespace velsor::providers {
namespace {

using peers::PeerAction;
using peers::WsPeer;
using test::describe_all;
using Strings = std::vector<std::string>;

constexpr std::string_view kQwenKey = "sk-qwen-secret-42";

QwenCloneRecord clone(std::string id, QwenRegion region = QwenRegion::intl,
                      std::string workspace = "") {
  return {{std::move(id), std::string(qwen::kModel), std::nullopt}, {region, std::move(workspace)}};
}

// ---- checks before connecting ----------------------------------------------------------------

struct QwenCheckCase {
  const char* name;
  std::function<void(QwenProvider&)> configure;
  SessionRequest request;
  std::optional<std::string> key;
  std::optional<QwenRegion> region;
  std::string expected;
  std::optional<std::string> voice = std::nullopt;
};

class QwenCheckTest : public ::testing::TestWithParam<QwenCheckCase> {};

TEST_P(QwenCheckTest, RefusesBeforeConnecting) {
  const auto& c = GetParam();
  QwenProvider provider(c.key, std::nullopt, c.region, c.voice, std::nullopt);
  if (c.configure) c.configure(provider);
  test::Loop loop;
  test::EventLog log(loop);
  auto result = loop.run(provider.connect(c.request, log.take_sender()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), c.expected);
  // A failed set-up leaves a fresh audio input without a writer.
  auto pushed =
      provider.push_audio({std::make_shared<const std::vector<std::uint8_t>>(320, 0), 16000, 1});
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().to_string(), "provider audio writer not started");
}

ManagedRoute route() {
  return {"wss://127.0.0.1:1/", "tok", std::nullopt, "meeting", {}};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QwenCheckTest,
    ::testing::Values(
        QwenCheckCase{"TargetNotSpoken",
                      {},
                      {"yue", {}, false},
                      std::string(kQwenKey),
                      QwenRegion::intl,
                      "unsupported qwen target language for selected output mode"},
        QwenCheckCase{"SourceUnknown",
                      {},
                      {"en", "zh-CN", false},
                      std::string(kQwenKey),
                      QwenRegion::intl,
                      "unsupported qwen input language"},
        QwenCheckCase{"LastSpokenTargetNeedsAKey",
                      {},
                      {"fa", "yue", false},
                      std::nullopt,
                      QwenRegion::intl,
                      "missing api key for QwenLiveTranslate"},
        QwenCheckCase{"VoiceCaseMatters",
                      {},
                      {"en", {}, false},
                      std::string(kQwenKey),
                      QwenRegion::intl,
                      "unsupported qwen voice",
                      "tina"},
        QwenCheckCase{"ManagedWithClone",
                      [](QwenProvider& p) {
                        p.set_managed(route());
                        p.set_cloned_voice(clone("my-voice"));
                      },
                      {"en", {}, false},
                      std::nullopt,
                      QwenRegion::intl,
                      "personal cloned voice cannot be used with the Velsor managed service"},
        QwenCheckCase{"RealtimeAndClone",
                      [](QwenProvider& p) {
                        p.set_realtime_clone(true);
                        p.set_cloned_voice(clone("my-voice"));
                      },
                      {"en", {}, false},
                      std::string(kQwenKey),
                      QwenRegion::intl,
                      "qwen realtime and pre-created voice modes cannot be combined"},
        QwenCheckCase{"CloneWithoutRegion",
                      [](QwenProvider& p) { p.set_cloned_voice(clone("my-voice")); },
                      {"en", {}, false},
                      std::string(kQwenKey),
                      std::nullopt,
                      "qwen region is not selected"},
        QwenCheckCase{"CloneNamedLikeABuiltInVoice",
                      [](QwenProvider& p) { p.set_cloned_voice(clone("Tina")); },
                      {"en", {}, false},
                      std::string(kQwenKey),
                      QwenRegion::intl,
                      "The Qwen cloned voice ID is invalid"},
        QwenCheckCase{
            "CloneFromAnotherRegion",
            [](QwenProvider& p) { p.set_cloned_voice(clone("v1", QwenRegion::beijing)); },
            {"en", {}, false},
            std::string(kQwenKey),
            QwenRegion::intl,
            "The Qwen cloned voice's region or workspace does not match the current configuration"},
        QwenCheckCase{"NoRegionNoEndpoint",
                      {},
                      {"en", {}, false},
                      std::string(kQwenKey),
                      std::nullopt,
                      "qwen region is not selected"}),
    [](const auto& info) { return info.param.name; });

TEST(QwenEndpoint, FollowsRegionWorkspaceAndOverride) {
  const std::string query = "/api-ws/v1/realtime?model=qwen3.8-livetranslate-flash-realtime";
  EXPECT_EQ(QwenProvider({}, "ws-1", QwenRegion::intl, {}, {}).realtime_url().value(),
            "wss://ws-1" + std::string(qwen::kIntlWorkspaceSuffix) + query);
  EXPECT_EQ(QwenProvider({}, "", QwenRegion::beijing, {}, {}).realtime_url().value(),
            "wss://" + std::string(qwen::kBeijingHost) + query);
  EXPECT_EQ(QwenProvider({}, "-ws", QwenRegion::intl, {}, {}).realtime_url().error().to_string(),
            "invalid qwen workspace id");
  EXPECT_EQ(QwenProvider({}, {}, {}, {}, "wss://x/y?z").realtime_url().value(), "wss://x/y?z");
}

// ---- workspace and cloned-voice checks --------------------------------------------------------

TEST(QwenWorkspace, ParsesBareIdsAndBeijingWorkspaceUrls) {
  const std::string host = "abc-1" + std::string(qwen::kBeijingWorkspaceSuffix);
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"  abc-1 ", "abc-1"},
      {"Abc", std::nullopt},
      {std::string(63, 'a'), std::string(63, 'a')},
      {std::string(64, 'a'), std::nullopt},
      {"-abc", std::nullopt},
      {host, "abc-1"},
      {"https://" + host + "/api/v1?x=1", "abc-1"},
      {"wss://" + host + ":443/", "abc-1"},
      {"https://" + host + ":8443/", std::nullopt},
      {"https://u@" + host + "/", std::nullopt},
      {"http://" + host + "/", std::nullopt},
      {"https://abc-1" + std::string(qwen::kIntlWorkspaceSuffix), std::nullopt},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(qwen::parse_workspace_id(input), expected) << input;
  }
}

TEST(QwenClonedVoice, ChecksInOrder) {
  const QwenVoiceScope intl{QwenRegion::intl, "ws"};
  auto text = [](const std::optional<VoiceEnrollmentError>& e) {
    return e ? e->to_string() : std::string("ok");
  };
  EXPECT_EQ(text(qwen::validate_cloned_voice(clone("v.1_a-B", QwenRegion::intl, "ws"), intl)),
            "ok");
  EXPECT_EQ(text(qwen::validate_cloned_voice(clone("Tina", QwenRegion::intl, "BAD"), intl)),
            "invalid qwen voice workspace");
  EXPECT_EQ(text(qwen::validate_cloned_voice(clone("default", QwenRegion::intl, "ws"), intl)),
            "invalid qwen cloned voice id");
  EXPECT_EQ(
      text(qwen::validate_cloned_voice(clone(std::string(257, 'a'), QwenRegion::intl, "ws"), intl)),
      "invalid qwen cloned voice id");
  auto other_model = clone("v1", QwenRegion::intl, "ws");
  other_model.voice.target_model = "qwen3-other";
  EXPECT_EQ(text(qwen::validate_cloned_voice(other_model, intl)),
            "qwen cloned voice model does not match");
  EXPECT_EQ(text(qwen::validate_cloned_voice(clone("v1", QwenRegion::beijing, "ws"), intl)),
            "qwen cloned voice workspace or region does not match");
}

// ---- the classifier ---------------------------------------------------------------------------

TEST(QwenClassifier, MapsEachServerEvent) {
  auto d = [](std::string_view frame) {
    ServerEvent e = qwen::parse_server_event(frame);
    ProviderEvent::Caption c;
    if (e.is<ServerEvent::Caption>()) {
      const auto& cap = e.as<ServerEvent::Caption>();
      return std::string("caption:") + (cap.translated ? "t" : "s") +
             std::to_string(std::to_underlying(cap.kind)) + ":" + cap.text;
    }
    if (e.is<ServerEvent::Audio>())
      return "audio:" + std::to_string(e.as<ServerEvent::Audio>().pcm.size());
    if (e.is<ServerEvent::Notice>())
      return "notice:" + std::string(provider_notice_name(e.as<ServerEvent::Notice>().kind));
    if (e.is<ServerEvent::Failure>()) return std::string("failure");
    if (e.is<ServerEvent::Closed>()) return std::string("closed");
    if (e.is<ServerEvent::Usage>()) return "usage:" + e.as<ServerEvent::Usage>().response_id;
    return std::string("ignore");
  };
  EXPECT_EQ(d(R"({"type":"response.audio_transcript.done"})"), "caption:t2:");
  EXPECT_EQ(d(R"({"type":"response.text.delta","delta":""})"), "ignore");
  EXPECT_EQ(d(R"({"type":"conversation.item.input_audio_transcription.delta","delta":"hi"})"),
            "caption:s0:hi");
  EXPECT_EQ(d(R"({"type":"response.audio.delta","delta":"!!"})"), "audio:0");
  EXPECT_EQ(d(R"({"type":"response.audio.delta","delta":"AQID"})"), "audio:3");
  EXPECT_EQ(d(R"({"type":"response.done","response":{"id":"r"}})"), "notice:usage_unavailable");
  EXPECT_EQ(d(R"({"type":"response.done","response":{"id":"r9","usage":{"total_tokens":3}}})"),
            "usage:r9");
  EXPECT_EQ(d(R"({"type":"session.finished"})"), "closed");
  EXPECT_EQ(d(R"({"type":"error"})"), "failure");
  EXPECT_EQ(d("not json"), "ignore");
}

// ---- whole sessions against the peer ----------------------------------------------------------

std::string created() {
  return R"({"type":"session.created"})";
}
std::string updated(std::string_view voice) {
  return fmt::format(
      R"({{"type":"session.updated","session":{{"audio":{{"input":{{"turn_detection":{{"type":"server_vad","silence_duration_ms":500}}}},"output":{{"voice":"{}"}}}}}}}})",
      voice);
}

class QwenSessionTest : public ::testing::Test {
 protected:
  std::unique_ptr<QwenProvider> provider_for(const WsPeer& peer) {
    auto p = std::make_unique<QwenProvider>(
        std::string(kQwenKey),
        std::nullopt,
        std::nullopt,
        std::nullopt,
        "wss://127.0.0.1:" + std::to_string(peer.port()) +
            "/api-ws/v1/realtime?model=qwen3.8-livetranslate-flash-realtime");
    SessionEnvironment env;
    env.context.root_bundle = test::session_pki().ca_cert;
    env.timings.setup_reply = std::chrono::seconds(3);
    env.pumps.drain = std::chrono::milliseconds(300);
    p->set_environment(env);
    return p;
  }

  void expect_no_key_in_logs() {
    for (const auto& line : capture.texts()) {
      EXPECT_EQ(line.find(kQwenKey), std::string::npos) << line;
    }
  }

  log::LogCapture capture;
  test::Loop loop;
};

TEST_F(QwenSessionTest, SetsUpInOrderAndForwardsEventsUntilAnError) {
  WsPeer peer(test::wss_peer({
      PeerAction::text(updated("X")),  // before session.created: ignored
      PeerAction::text(created()),
      PeerAction::expect(),
      PeerAction::text(updated("Other")),  // a system voice needs no echo
      PeerAction::expect(),
      PeerAction::text(R"({"type":"input_audio_buffer.speech_started"})"),
      PeerAction::text(
          R"({"type":"conversation.item.input_audio_transcription.completed","transcript":"你好"})"),
      PeerAction::text(R"({"type":"response.audio_transcript.delta","delta":"Hel"})"),
      PeerAction::text(R"({"type":"response.audio.delta","delta":"AQIDBA=="})"),
      PeerAction::text(
          R"({"type":"response.done","response":{"id":"resp_1","usage":{"total_tokens":9}}})"),
      PeerAction::text(R"({"type":"response.done","response":{"id":"resp_2"}})"),
      PeerAction::text(fmt::format(R"({{"type":"error","message":"bad key {}"}})", kQwenKey)),
  }));
  auto provider = provider_for(peer);
  test::EventLog log(loop);
  auto format = loop.run(provider->connect({"en", "zh", false}, log.take_sender()));
  ASSERT_TRUE(format) << format.error().to_string();
  EXPECT_EQ(*format, session_input_format(provider_wire::ProviderKind::QwenLiveTranslate));
  // A voiced chunk lets the peer go on and starts the latency probe.
  std::vector<std::uint8_t> loud(3200);
  for (std::size_t i = 0; i < loud.size(); i += 2) loud[i + 1] = (i / 2) % 2 ? 0x40 : 0xC0;
  ASSERT_TRUE(
      provider->push_audio({std::make_shared<const std::vector<std::uint8_t>>(loud), 16000, 1}));
  ASSERT_TRUE(log.wait_for(6));
  EXPECT_EQ(describe_all(log.events()),
            (Strings{"caption:s2:你好",
                     "caption:t0:Hel",
                     "audio:4@24000",
                     "usage:resp_1",
                     "notice:usage_unavailable",
                     R"(failed:{"type":"error","message":"bad key <redacted>"})"}));
  ASSERT_TRUE(peer.wait_for_messages(2));
  EXPECT_EQ(peer.messages()[0], provider_wire::qwen::session_update_message("en", "Tina"));
  // Packets of 100 ms at 16 kHz (silence may come before the pushed audio).
  EXPECT_EQ(peer.messages()[1].size(),
            provider_wire::qwen::append_audio_json(std::vector<std::uint8_t>(3200)).size());
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find(fmt::format("Authorization: Bearer {}", kQwenKey)), std::string::npos);
  const auto config = capture.texts_starting_with("VELSOR_QWEN_CONFIG ");
  ASSERT_EQ(config.size(), 1u);
  EXPECT_TRUE(std::regex_match(config[0],
                               std::regex(R"(VELSOR_QWEN_CONFIG session=\d+ turn_detection=)"
                                          R"(server_vad silence_duration_ms=Some\(500\) )"
                                          R"(builtin_voice=true)")))
      << config[0];
  EXPECT_EQ(capture.texts_starting_with("VELSOR_QWEN_LATENCY ").size(), 3u);
  provider->request_stop();
  expect_no_key_in_logs();
}

// A side's item ends with its final. When the service sends the next item's captions without
// the open one's final, that final's place is taken by an empty one, so that each translation
// stays beside its own sentence; the late captions of an item ended that way give nothing.
TEST_F(QwenSessionTest, AnItemWhoseFinalNeverCameIsEndedByTheNextOne) {
  enum class Side : std::uint8_t { said, translated };
  // A caption frame of the side, its final when `ends`, naming the item unless it is empty.
  const auto frame = [](Side side, bool ends, std::string_view text, std::string_view item) {
    static constexpr std::string_view kTypes[2][2] = {
        {"conversation.item.input_audio_transcription.delta",
         "conversation.item.input_audio_transcription.completed"},
        {"response.audio_transcript.delta", "response.audio_transcript.done"}};
    const std::string named = item.empty() ? "" : fmt::format(R"("item_id":"{}",)", item);
    return PeerAction::text(fmt::format(R"({{"type":"{}",{}"{}":"{}"}})",
                                        kTypes[side == Side::said ? 0 : 1][ends ? 1 : 0],
                                        named,
                                        ends ? "transcript" : "delta",
                                        text));
  };
  const auto delta = [&](Side side, std::string_view text, std::string_view item) {
    return frame(side, false, text, item);
  };
  const auto final_text = [&](Side side, std::string_view text, std::string_view item) {
    return frame(side, true, text, item);
  };
  using enum Side;
  struct Case {
    const char* what;
    std::vector<PeerAction> frames;
    Strings delivered;
  };
  const std::vector<Case> cases = {
      {"a sentence without its final",
       {delta(said, "One", "a"),
        final_text(translated, "一。", "x"),
        delta(said, "Two", "b"),
        final_text(said, "Two.", "b"),
        final_text(translated, "二。", "y")},
       {"caption:s0:One",
        "caption:t2:一。",
        "caption:s2:",
        "caption:s0:Two",
        "caption:s2:Two.",
        "caption:t2:二。"}},
      {"a translation without its final",
       {final_text(said, "One.", "a"),
        delta(translated, "一", "x"),
        final_text(said, "Two.", "b"),
        final_text(translated, "二。", "y")},
       {"caption:s2:One.", "caption:t0:一", "caption:s2:Two.", "caption:t2:", "caption:t2:二。"}},
      {"the late final of a sentence already ended",
       {delta(said, "One", "a"),
        delta(said, "Two", "b"),
        final_text(said, "One.", "a"),
        delta(said, "!", "a"),
        final_text(said, "Two.", "b")},
       {"caption:s0:One", "caption:s2:", "caption:s0:Two", "caption:s2:Two."}},
      {"frames that name no item",
       {delta(said, "One", ""),
        final_text(said, "One.", ""),
        delta(said, "Two", ""),
        final_text(said, "Two.", "")},
       {"caption:s0:One", "caption:s2:One.", "caption:s0:Two", "caption:s2:Two."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<PeerAction> script{PeerAction::text(created()),
                                   PeerAction::expect(),
                                   PeerAction::text(updated("Tina")),
                                   PeerAction::expect()};
    script.insert(script.end(), c.frames.begin(), c.frames.end());
    // The end of the session: every caption went before it.
    script.push_back(PeerAction::text(R"({"type":"session.finished"})"));
    Strings delivered = c.delivered;
    delivered.emplace_back("closed");
    WsPeer peer(test::wss_peer(std::move(script)));
    auto provider = provider_for(peer);
    test::EventLog log(loop);
    ASSERT_TRUE(loop.run(provider->connect({"en", "zh", false}, log.take_sender())));
    ASSERT_TRUE(
        provider->push_audio({std::make_shared<const std::vector<std::uint8_t>>(3200), 16000, 1}));
    // Every event up to the session's end.
    std::size_t seen = 1;
    while (log.wait_for(seen) && test::describe(log.events().back()) != "closed") ++seen;
    EXPECT_EQ(describe_all(log.events()), delivered);
    provider->request_stop();
  }
}

TEST_F(QwenSessionTest, SetupErrorIsMaskedAndRealtimeCloneNeedsItsEcho) {
  struct Case {
    std::vector<PeerAction> script;
    bool realtime_clone;
    std::string expected;
    // What a person reads of the run's own failure, in Chinese and English; empty where the
    // service's or the connection's words are told instead.
    std::string chinese = {};
    std::string english = {};
  };
  const std::string unconfirmed_zh = "翻译服务没有确认所选音色，请重试或改用系统音色";
  const std::string unconfirmed_en =
      "The translation service did not confirm the chosen voice; try again or choose a system "
      "voice";
  const std::vector<Case> cases = {
      {{PeerAction::text(fmt::format(R"({{"type":"error","key":"{}"}})", kQwenKey))},
       false,
       R"({"type":"error","key":"<redacted>"})"},
      {{PeerAction::text(created()), PeerAction::expect(), PeerAction::text(updated("Tina"))},
       true,
       "qwen selected voice mode was not confirmed by server",
       unconfirmed_zh,
       unconfirmed_en},
      {{PeerAction::text(created()),
        PeerAction::expect(),
        PeerAction::text(R"({"type":"session.updated"})")},
       true,
       "qwen selected voice mode was not confirmed by server",
       unconfirmed_zh,
       unconfirmed_en},
      {{PeerAction::text(created()), PeerAction::expect(), PeerAction::drop_connection()},
       false,
       "socket closed"},
      {{PeerAction::text(created()), PeerAction::expect()}, false, "qwen session setup timed out"},
  };
  for (const auto& c : cases) {
    WsPeer peer(test::wss_peer(c.script));
    auto provider = provider_for(peer);
    provider->set_realtime_clone(c.realtime_clone);
    test::EventLog log(loop);
    auto result = loop.run(provider->connect({"en", {}, false}, log.take_sender()));
    ASSERT_FALSE(result) << c.expected;
    EXPECT_EQ(result.error().to_string(), c.expected);
    EXPECT_EQ(texts::render(result.error().notice(), false), c.chinese) << c.expected;
    EXPECT_EQ(texts::render(result.error().notice(), true), c.english) << c.expected;
  }
  expect_no_key_in_logs();
}

TEST_F(QwenSessionTest, RealtimeCloneSendsTheCloneUpdateAndAcceptsTheDefaultEcho) {
  WsPeer peer(test::wss_peer(
      {PeerAction::text(created()), PeerAction::expect(), PeerAction::text(updated("default"))}));
  auto provider = provider_for(peer);
  provider->set_realtime_clone(true);
  test::EventLog log(loop);
  auto result = loop.run(provider->connect({"ja", {}, false}, log.take_sender()));
  ASSERT_TRUE(result) << result.error().to_string();
  ASSERT_TRUE(peer.wait_for_messages(1));
  EXPECT_EQ(peer.messages()[0], provider_wire::qwen::clone_session_update_message("ja"));
  provider->request_stop();
  EXPECT_TRUE(log.wait_closed());
}

// A provider that sends the client's own update back as its confirmation (as the day's peer
// does) confirms a saved cloned voice: the voice asked for is the voice echoed.
TEST_F(QwenSessionTest, SavedCloneIsConfirmedByTheUpdateSentBack) {
  WsPeer peer(test::wss_peer({PeerAction::text(created()),
                              PeerAction::expect(),
                              PeerAction::echo_last("\"session.update\"", "\"session.updated\"")}));
  QwenProvider provider(std::string(kQwenKey),
                        std::nullopt,
                        QwenRegion::intl,
                        std::nullopt,
                        "wss://127.0.0.1:" + std::to_string(peer.port()) + "/realtime");
  SessionEnvironment env;
  env.context.root_bundle = test::session_pki().ca_cert;
  env.timings.setup_reply = std::chrono::seconds(3);
  provider.set_environment(env);
  provider.set_cloned_voice(clone("qwen-tts-vc-mine"));
  test::EventLog log(loop);
  auto result = loop.run(provider.connect({"zh", {}, false}, log.take_sender()));
  ASSERT_TRUE(result) << result.error().to_string();
  ASSERT_TRUE(peer.wait_for_messages(1));
  EXPECT_EQ(peer.messages()[0],
            provider_wire::qwen::session_update_message("zh", "qwen-tts-vc-mine"));
  provider.request_stop();
  EXPECT_TRUE(log.wait_closed());
}

TEST_F(QwenSessionTest, StopSendsTheFinishMessageAndEndsBothPumps) {
  WsPeer peer(test::wss_peer(
      {PeerAction::text(created()), PeerAction::expect(), PeerAction::text(updated("Tina"))}));
  auto provider = provider_for(peer);
  test::EventLog log(loop);
  ASSERT_TRUE(loop.run(provider->connect({"en", {}, false}, log.take_sender())));
  provider->request_stop();
  ASSERT_TRUE(log.wait_closed());
  ASSERT_TRUE(peer.wait_for_messages(2));
  EXPECT_EQ(peer.messages().back(), provider_wire::qwen::finish_message());
  auto pushed =
      provider->push_audio({std::make_shared<const std::vector<std::uint8_t>>(3200, 0), 16000, 1});
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().to_string(), "provider session already closed");
}

TEST_F(QwenSessionTest, StopDuringTheSetUpIsNotLost) {
  WsPeer peer(test::wss_peer(
      {PeerAction::text(created()), PeerAction::expect(), PeerAction::text(updated("Tina"))}));
  auto provider = provider_for(peer);
  test::EventLog log(loop);
  auto connecting = boost::asio::co_spawn(loop.strand(),
                                          provider->connect({"en", {}, false}, log.take_sender()),
                                          boost::asio::use_future);
  // The update is out: the set-up is waiting for session.updated (or has just finished).
  ASSERT_TRUE(peer.wait_for_messages(1));
  provider->request_stop();
  ASSERT_EQ(connecting.wait_for(test::kBound), std::future_status::ready);
  // Either way the session ends: its pumps let go of the engine's channel.
  ASSERT_TRUE(log.wait_closed());
}

TEST_F(QwenSessionTest, DroppingTheProviderEndsItsSession) {
  WsPeer peer(test::wss_peer(
      {PeerAction::text(created()), PeerAction::expect(), PeerAction::text(updated("Tina"))}));
  auto provider = provider_for(peer);
  test::EventLog log(loop);
  ASSERT_TRUE(loop.run(provider->connect({"en", {}, false}, log.take_sender())));
  provider.reset();
  ASSERT_TRUE(log.wait_closed());
  ASSERT_TRUE(peer.wait_for_messages(2));
  EXPECT_EQ(peer.messages().back(), provider_wire::qwen::finish_message());
}

}  // namespace
}  // namespace velsor::providers
