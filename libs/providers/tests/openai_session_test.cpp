// The OpenAI session: checks before connecting, the exact messages, and whole sessions against
// a scripted wss peer.
#include <gtest/gtest.h>

#include "session_harness.hpp"
#include "velsor/core/log.hpp"
#include "velsor/providers/openai_session.hpp"

namespace velsor::providers {
namespace {

using peers::PeerAction;
using peers::WsPeer;
using test::describe_all;
using Strings = std::vector<std::string>;

// One constant serves both purposes: it must appear in the Authorization header and must not
// appear in any captured log line.
constexpr std::string_view kOpenAiKey = "sk-openai-secret-7";

struct OpenAiCheckCase {
  // Used as the suffix of the generated test name, so it must be unique and must not contain
  // spaces or hyphens.
  const char* name;
  std::optional<std::string> key;
  std::optional<std::string> endpoint;
  bool managed;
  std::string target;
  // The whole error text, compared exactly.
  std::string expected;
};

class OpenAiCheckTest : public ::testing::TestWithParam<OpenAiCheckCase> {};

TEST_P(OpenAiCheckTest, RefusesBeforeConnecting) {
  const auto& c = GetParam();
  // An empty endpoint leaves the choice of address to the provider.
  OpenAiProvider provider(c.key, c.endpoint);
  // A managed route to a closed port: the checks must refuse before it is tried.
  if (c.managed)
    provider.set_managed(ManagedRoute{"wss://127.0.0.1:1/gpt-live-1", "t", {}, "m", {}});
  test::Loop loop;
  test::EventLog log(loop);
  // The loop runs the connect task to its end. A refusal comes back as the task's result, so no
  // peer is needed.
  auto result = loop.run(provider.connect({c.target, {}, false}, log.take_sender()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), c.expected);
}

// Targets are matched exactly, including case: EN, en-US and zh-Hans are refused, while en and zh
// get past this check in the later rows and fail for another reason. A general model is caught
// both in the query and in the path.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenAiCheckTest,
    ::testing::Values(
        OpenAiCheckCase{
            "UpperCase", std::string(kOpenAiKey), {}, false, "EN", "unsupported openai target EN"},
        OpenAiCheckCase{"Subtag",
                        std::string(kOpenAiKey),
                        {},
                        false,
                        "en-US",
                        "unsupported openai target en-US"},
        OpenAiCheckCase{"Script",
                        std::string(kOpenAiKey),
                        {},
                        false,
                        "zh-Hans",
                        "unsupported openai target zh-Hans"},
        OpenAiCheckCase{"GeneralModelInQuery",
                        std::string(kOpenAiKey),
                        "wss://h/v1/realtime?model=gpt-live-1",
                        false,
                        "en",
                        "not the translation model"},
        OpenAiCheckCase{"GeneralModelInPath",
                        std::string(kOpenAiKey),
                        "wss://h/v1/realtime/gpt-realtime-2.1",
                        false,
                        "zh",
                        "not the translation model"},
        OpenAiCheckCase{"NoKey", {}, {}, false, "en", "missing api key for OpenAiTranslate"}),
    [](const auto& info) { return info.param.name; });

// Only the part of an endpoint that names its model counts: a host, another parameter or a
// longer model name that merely contains a general model's name is a translation endpoint.
TEST(OpenAiEndpoint, NamesAGeneralModelOnlyWhereTheModelIsWritten) {
  struct Case {
    const char* endpoint;
    bool general;
  };
  // A path segment counts wherever it stands, even when the query names the translation model, but
  // it must match in full: gpt-live-1x does not. The query parameter must be called exactly model,
  // so mymodel is passed over. Text after # is not part of the query, and a string that is no URL
  // names nothing.
  const Case cases[] = {
      {"wss://h/v1/realtime?model=gpt-live-1", true},
      {"wss://h/v1/realtime?beta=1&model=gpt-realtime-2.1", true},
      {"wss://h/v1/realtime/gpt-live-1", true},
      {"wss://h/gpt-realtime-2.1/realtime?model=gpt-realtime-translate", true},
      {std::string_view(openai::kDefaultEndpoint).data(), false},
      {"wss://gpt-realtime-2.1.example/", false},
      {"wss://gpt-live-1/v1/realtime?model=gpt-realtime-translate", false},
      {"wss://h/v1/realtime?model=gpt-realtime-translate&note=gpt-live-1", false},
      {"wss://h/v1/realtime?model=gpt-live-1-translate", false},
      {"wss://h/v1/realtime?mymodel=gpt-live-1", false},
      {"wss://h/v1/gpt-live-1x/realtime", false},
      {"wss://h/v1/realtime#model=gpt-live-1", false},
      {"not a url gpt-live-1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(openai::names_general_model(c.endpoint), c.general) << c.endpoint;
  }
}

TEST(OpenAiMessages, AreCompactWithKeysInByteOrder) {
  // The comparison is on exact text, so it also fixes the key order (session before type) and the
  // absence of spaces.
  EXPECT_EQ(openai::compact(openai::session_update_message("ja")),
            R"({"session":{"audio":{"output":{"language":"ja"}}},"type":"session.update"})");
  // Three bytes make exactly four base64 characters with no padding: 1, 2, 3 becomes AQID.
  const std::array<std::uint8_t, 3> pcm = {1, 2, 3};
  EXPECT_EQ(openai::encode_audio(pcm),
            R"({"audio":"AQID","type":"session.input_audio_buffer.append"})");
  EXPECT_EQ(openai::compact(openai::close_message()), R"({"type":"session.close"})");
}

TEST(OpenAiClassifier, MapsEachServerEvent) {
  // Folds an event into a short string, so that each expectation checks both the kind and its
  // content. s: marks source text and t: translated text.
  auto kind = [](std::string_view frame) -> std::string {
    auto e = openai::parse_server_event(frame);
    if (e.is<ServerEvent::Audio>())
      return "audio:" + std::to_string(e.as<ServerEvent::Audio>().pcm.size());
    if (e.is<ServerEvent::Caption>()) {
      const auto& c = e.as<ServerEvent::Caption>();
      return std::string(c.translated ? "t:" : "s:") + c.text;
    }
    if (e.is<ServerEvent::Closed>()) return "closed";
    if (e.is<ServerEvent::Failure>()) return "failure:" + e.as<ServerEvent::Failure>().text;
    return "ignore";
  };
  // A delta that is not a string still gives an audio event, with zero bytes, and does not fail
  // the session.
  EXPECT_EQ(kind(R"({"type":"session.output_audio.delta","delta":5})"), "audio:0");
  EXPECT_EQ(kind(R"({"type":"session.output_audio.delta","delta":"AQI="})"), "audio:2");
  EXPECT_EQ(kind(R"({"type":"session.input_transcript.delta","delta":"hi"})"), "s:hi");
  // Empty caption text is dropped here, unlike empty audio, so consumers are not sent blank
  // captions.
  EXPECT_EQ(kind(R"({"type":"session.output_transcript.delta","delta":""})"), "ignore");
  // The complete frame becomes the failure text, so details the parser does not know about are
  // kept.
  EXPECT_EQ(kind(R"({"type":"error","x":1})"), R"(failure:{"type":"error","x":1})");
  EXPECT_EQ(kind(R"({"type":"session.closed"})"), "closed");
  EXPECT_EQ(kind(R"({"type":"response.done","response":{"usage":{"total_tokens":1}}})"), "ignore");
  // Valid JSON that is not an object has no type to look up and is ignored rather than treated as
  // an error.
  EXPECT_EQ(kind("[1]"), "ignore");
}

class OpenAiSessionTest : public ::testing::Test {
 protected:
  // Builds a provider aimed at the scripted peer. The environment must be set before connect,
  // since it carries the certificate root and the time limits used there.
  std::unique_ptr<OpenAiProvider> provider_for(const WsPeer& peer) {
    auto p = std::make_unique<OpenAiProvider>(
        std::string(kOpenAiKey),
        "wss://127.0.0.1:" + std::to_string(peer.port()) +
            "/v1/realtime/translations?model=gpt-realtime-translate");
    SessionEnvironment env;
    // The peer runs TLS under the test's own certificate authority, so the handshake depends on
    // this root being supplied.
    env.context.root_bundle = test::session_pki().ca_cert;
    // Sets how long the case with a silent peer takes to fail; the other cases end on a frame or
    // on a dropped connection.
    env.timings.setup_reply = std::chrono::seconds(2);
    env.pumps.drain = std::chrono::milliseconds(300);
    p->set_environment(env);
    return p;
  }
  // Installed before the test body runs, so it covers the complete session, setup included.
  log::LogCapture capture;
  test::Loop loop;
};

TEST_F(OpenAiSessionTest, SetsUpSendsPacketsAndForwardsEventsUntilTheServiceCloses) {
  // Each expect() holds the script until the client has sent a message. The first waits for the
  // session update, the second for an audio packet, so the captions and audio below cannot arrive
  // before the client has sent sound.
  WsPeer peer(test::wss_peer({
      PeerAction::text(R"({"type":"session.updated"})"),  // before created: skipped
      PeerAction::text("not json"),
      PeerAction::text(R"({"type":"session.created"})"),
      PeerAction::expect(),
      PeerAction::text(R"({"type":"session.updated"})"),
      PeerAction::expect(),
      PeerAction::text(R"({"type":"session.input_transcript.delta","delta":"hola"})"),
      PeerAction::text(R"({"type":"session.output_audio.delta","delta":"AQIDBA=="})"),
      PeerAction::text(R"({"type":"session.output_transcript.delta","delta":"hello"})"),
      PeerAction::text(R"({"type":"session.closed"})"),
  }));
  auto provider = provider_for(peer);
  test::EventLog log(loop);
  auto format = loop.run(provider->connect({"en", "es", false}, log.take_sender()));
  ASSERT_TRUE(format) << format.error().to_string();
  EXPECT_EQ(*format, session_input_format(provider_wire::ProviderKind::OpenAiTranslate));
  // A chunk at the wrong rate is refused as a whole, not resampled, and the session carries on:
  // the 24000 Hz chunk after it is accepted.
  auto wrong =
      provider->push_audio({std::make_shared<const std::vector<std::uint8_t>>(10), 16000, 1});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().to_string(), "sample rate 16000 != 24000");
  ASSERT_TRUE(
      provider->push_audio({std::make_shared<const std::vector<std::uint8_t>>(9600, 1), 24000, 1}));
  // The events keep the order of the frames. The base64 delta decodes to the four bytes 1 to 4,
  // and the closing frame becomes an event of its own.
  ASSERT_TRUE(log.wait_for(4));
  EXPECT_EQ(describe_all(log.events()),
            (Strings{"caption:s0:hola", "audio:4@24000", "caption:t0:hello", "closed"}));
  // The update and one audio packet. The packet is compared by length, because 9600 bytes always
  // encode to 12800 base64 characters, whatever mix of silence and pushed audio they hold.
  ASSERT_TRUE(peer.wait_for_messages(2));
  const auto messages = peer.messages();
  EXPECT_EQ(messages[0],
            R"({"session":{"audio":{"output":{"language":"en"}}},"type":"session.update"})");
  // The first packet is 200 ms of 24 kHz PCM (silence may precede the pushed audio).
  EXPECT_EQ(messages[1].size(), openai::encode_audio(std::vector<std::uint8_t>(9600)).size());
  provider->request_stop();
  // The log closes when the session has let go of its event sender, so the writer has finished by
  // then and the peer's last message can be checked.
  ASSERT_TRUE(log.wait_closed());
  ASSERT_TRUE(peer.wait_for_messages(3));
  EXPECT_EQ(peer.messages().back(), R"({"type":"session.close"})");
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find(fmt::format("Authorization: Bearer {}", kOpenAiKey)),
            std::string::npos);
  EXPECT_NE(requests[0].find("/v1/realtime/translations?model=gpt-realtime-translate"),
            std::string::npos);
}

TEST_F(OpenAiSessionTest, SetupFailuresCarryTheirTexts) {
  const std::string error_frame = R"({"type":"error","error":{"message":"nope"}})";
  // A service error gives the full frame as the text, whether it comes before created or after the
  // update. A dropped connection and a silent peer have no frame to quote, so they have fixed
  // texts.
  const std::vector<std::pair<std::vector<PeerAction>, std::string>> cases = {
      {{PeerAction::text(error_frame)}, error_frame},
      {{PeerAction::text(R"({"type":"session.created"})"),
        PeerAction::expect(),
        PeerAction::text(error_frame)},
       error_frame},
      {{PeerAction::drop_connection()}, "socket closed"},
      {{PeerAction::text(R"({"type":"session.created"})"), PeerAction::expect()},
       "openai session setup timed out"},
  };
  for (const auto& [script, expected] : cases) {
    // A new peer for each case, since every script is played from its start.
    WsPeer peer(test::wss_peer(script));
    auto provider = provider_for(peer);
    test::EventLog log(loop);
    auto result = loop.run(provider->connect({"zh", {}, false}, log.take_sender()));
    ASSERT_FALSE(result) << expected;
    EXPECT_EQ(result.error().to_string(), expected);
  }
  // Checked after all the cases, so the logs of every kind of failure are covered at once.
  for (const auto& line : capture.texts())
    EXPECT_EQ(line.find(kOpenAiKey), std::string::npos) << line;
}

TEST_F(OpenAiSessionTest, ManagedRouteSendsTheManagedHeadersAndSkipsTheModelCheck) {
  WsPeer peer(test::wss_peer({PeerAction::text(R"({"type":"session.created"})"),
                              PeerAction::expect(),
                              PeerAction::text(R"({"type":"session.updated"})")}));
  // No key and no endpoint: the managed route provides the address and the token, so the check for
  // a missing key must not stop this connect.
  OpenAiProvider provider(std::nullopt, std::nullopt);
  SessionEnvironment env;
  env.context.root_bundle = test::session_pki().ca_cert;
  provider.set_environment(env);
  provider.set_managed(ManagedRoute{
      "wss://127.0.0.1:" + std::to_string(peer.port()) + "/v1/proxy/openai/realtime?gpt-live-1",
      "acc-token",
      "run-7",
      "meeting",
      api::Direction::Listen});
  test::EventLog log(loop);
  auto result = loop.run(provider.connect({"en", {}, false}, log.take_sender()));
  ASSERT_TRUE(result) << result.error().to_string();
  // The upgrade request shows what the route turned into: its token is the bearer value, and the
  // run, mode and direction each get a header, the direction in lower case.
  const auto request = peer.requests().at(0);
  for (const auto* header : {"Authorization: Bearer acc-token",
                             "X-Velsor-Direction: listen",
                             "X-Velsor-Mode: meeting",
                             "X-Velsor-Session-Run: run-7"}) {
    EXPECT_NE(request.find(header), std::string::npos) << header << "\n" << request;
  }
  provider.request_stop();
  EXPECT_TRUE(log.wait_closed());
}

TEST_F(OpenAiSessionTest, ReconnectStopsTheRunningSessionBeforeTheNewSetUp) {
  // Every connection gets the same script: created, the update, updated.
  WsPeer peer(test::wss_peer({PeerAction::text(R"({"type":"session.created"})"),
                              PeerAction::expect(),
                              PeerAction::text(R"({"type":"session.updated"})")}));
  auto provider = provider_for(peer);
  // Each session gets a log of its own, so the end of the first can be told apart from the end of
  // the second.
  test::EventLog first(loop);
  ASSERT_TRUE(loop.run(provider->connect({"en", {}, false}, first.take_sender())));
  test::EventLog second(loop);
  ASSERT_TRUE(loop.run(provider->reconnect({"de", {}, false}, second.take_sender())));
  // The first session's pumps have ended: its writer sent the close and let go of its channel.
  ASSERT_TRUE(first.wait_closed());
  // Reconnecting opens a second connection; the first one is not used again.
  EXPECT_EQ(peer.accepted(), 2);
  // The close message is searched for, not expected at a fixed place, because messages of the
  // second connection may be recorded around it.
  const auto messages = peer.messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), R"({"type":"session.close"})"),
            messages.end());
  ASSERT_TRUE(
      provider->push_audio({std::make_shared<const std::vector<std::uint8_t>>(9600, 1), 24000, 1}));
  // The audio pushed just before was accepted, so input now goes to the new session, and stopping
  // must end that one too.
  provider->request_stop();
  EXPECT_TRUE(second.wait_closed());
}

}  // namespace
}  // namespace velsor::providers
