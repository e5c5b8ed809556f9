// The Doubao session: the checks before connecting, the exact StartSession, and whole sessions
// against a scripted wss peer speaking the service's protobuf events (events in order, packets
// and silence, stop, reconnect, failures and their time-outs, the key kept out of every text).
#include <gtest/gtest.h>

#include <regex>

#include "session_harness.hpp"
#include "velsor/core/env.hpp"
#include "velsor/core/log.hpp"
#include "velsor/peers/doubao_peer.hpp"
#include "velsor/provider-wire/doubao.hpp"
#include "velsor/providers/doubao_session.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::providers {
namespace {

namespace dp = peers::doubao;
using peers::PeerAction;
using peers::WsPeer;
using test::describe_all;
using Strings = std::vector<std::string>;

// Tests search for this exact string in log lines and error texts, so it has to be distinctive
// enough not to turn up there by chance.
constexpr std::string_view kDoubaoKey = "dbk-secret-7f3a";
constexpr std::string_view kPath = "/api/v4/ast/v2/translate";
// How many messages a test reads at most while it waits for a packet (silence goes out at 12.5
// a second, so this is a generous bound, not a timing).
constexpr int kMessageBound = 300;

// Fills the whole chunk with one value, so a test can tell from a received packet which push its
// bytes came from. Use a non-zero value for audio that must be recognised: packets_of counts an
// all-zero packet as silence.
PcmChunk bytes(std::size_t n, std::uint8_t value) {
  return std::make_shared<const std::vector<std::uint8_t>>(n, value);
}

// The state is Ready whatever the argument, so model_type alone decides whether the clone is
// usable: 5 is accepted and yields a session voice, while 4 is refused as not ready in
// RefusesBeforeConnecting.
DoubaoClonedVoice ready_clone(std::uint32_t model_type = 5) {
  return {DoubaoPrepaidSlot{"S_voice1"}, "S_voice1", DoubaoVoiceState::Ready, model_type, {}};
}

// The run, mode and direction given here come back as the X-Velsor headers that the managed access
// test looks for, and the token as the bearer value. Change them together with that test.
ManagedRoute managed_route(std::uint16_t port, std::string token = "acc-token-9") {
  return {"wss://127.0.0.1:" + std::to_string(port) + "/v1/proxy/doubao/realtime",
          std::move(token),
          "run-3",
          "meeting",
          api::Direction::Speak};
}

// The messages the peer recorded, by event.
Strings events_of(const Strings& messages) {
  Strings out;
  for (const auto& m : messages) {
    // A message without an event number still gets an entry, "none", so the result keeps the
    // length and order of the messages and its last entry describes the last message.
    auto code = dp::event_of(m);
    out.push_back(code ? std::to_string(*code) : "none");
  }
  return out;
}

// Shared ground for the session tests: a loop that runs the coroutines, a log capture that is
// searched for secrets, and a variable map the provider reads instead of the real environment. A
// test usually builds a scripted peer, gets a provider pointed at it, connects with the sender of
// an EventLog, and then compares the events and the messages the peer recorded.
class DoubaoSessionTest : public ::testing::Test {
 protected:
  // Points the provider at the peer's local port and installs the default environment. A test that
  // needs other timings calls set_environment again before it connects.
  std::unique_ptr<DoubaoProvider> provider_for(
      const WsPeer& peer, std::optional<std::string> key = std::string(kDoubaoKey)) {
    auto p = std::make_unique<DoubaoProvider>(
        std::move(key), "wss://127.0.0.1:" + std::to_string(peer.port()) + std::string(kPath));
    p->set_environment(environment());
    return p;
  }
  // Returns a fresh value on each call, so a test can alter one timing without touching the
  // others. The variables are shared through a pointer to env_, so setting one there reaches
  // sessions of providers already built with this environment.
  SessionEnvironment environment() {
    SessionEnvironment env;
    // The peer speaks TLS with a certificate made for the tests, so the client has to be given the
    // matching root for the handshake to pass.
    env.context.root_bundle = test::session_pki().ca_cert;
    env.context.env = &env_;
    // Bounds the wait for the answer to StartSession. It is generous because most tests expect the
    // answer; the NoAnswer case, which sits the limit out, shortens it.
    env.timings.setup_reply = std::chrono::seconds(3);
    // Bounds how long the reader goes on after a stop. Peers that send nothing more would
    // otherwise hold up each test's wait for the log to close.
    env.pumps.drain = std::chrono::milliseconds(300);
    return env;
  }
  // Tests that use a managed token pass it here, since the default looks for the API key alone. A
  // hit prints the whole offending line.
  void expect_no_secret_in_logs(std::string_view secret = kDoubaoKey) {
    for (const auto& line : capture.texts()) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }

  // Declared first and so destroyed last: environments hand out a pointer to this map, and the
  // loop that runs the sessions is gone before it.
  MapEnv env_;
  log::LogCapture capture;
  test::Loop loop;
};

// ---- checks before connecting ----------------------------------------------------------------

struct DoubaoCheckCase {
  const char* name;
  // Written as target language, optional source language, bilingual flag. An absent source stands
  // for zh, so {"en", {}, false} asks for zh to en.
  SessionRequest request;
  std::optional<DoubaoClonedVoice> clone;
  std::optional<std::string> voice;
  bool managed;
  // Empty means that no key is configured, which is what the missing key cases and the managed
  // case need.
  std::optional<std::string> key;
  std::optional<std::string> endpoint;  // replaces the peer's
  // The complete error text. A text that starts with "missing" also makes the test expect the
  // MissingKey kind; the others expect Protocol.
  std::string expected;
};

// Pins both the texts and the order of the checks. Several rows break two rules at once, and the
// expected text shows which check has to come first.
TEST_F(DoubaoSessionTest, RefusesBeforeConnecting) {
  // The query string after the path makes sure the endpoint is recognised by its path and not by
  // comparing the whole address.
  const std::string dialogue = "wss://127.0.0.1:1/api/v3/realtime/dialogue?x=1";
  // SameLanguage asks for zh with the source left out, which means zh to zh and is refused. An
  // empty source is a value of its own and does not fall back to zh. The "bogus" voice and the
  // absent key in the two LanguagesBefore rows must stay unreported, because the language pair is
  // judged first. CloneWithManagedAccess has no key either, yet the conflict with the voice is
  // what it reports.
  const std::vector<DoubaoCheckCase> cases = {
      {"SameLanguage",
       {"zh", {}, false},
       {},
       {},
       false,
       std::string(kDoubaoKey),
       {},
       "unsupported doubao speech language/voice combination"},
      {"EmptySourceIsNotZh",
       {"en", "", false},
       {},
       {},
       false,
       std::string(kDoubaoKey),
       {},
       "unsupported doubao speech language/voice combination"},
      {"LanguagesBeforeTheVoice",
       {"ja", {}, false},
       {},
       "bogus",
       false,
       std::string(kDoubaoKey),
       {},
       "unsupported doubao speech language/voice combination"},
      {"LanguagesBeforeTheKey",
       {"ja", "en", false},
       {},
       {},
       false,
       {},
       {},
       "unsupported doubao speech language/voice combination"},
      {"BilingualWithABuiltInVoice",
       {"en", "zh", true},
       {},
       "zh_female_vv_uranus_bigtts",
       false,
       std::string(kDoubaoKey),
       {},
       "doubao fixed voices require a zh or en target"},
      {"BilingualWithAClone",
       {"en", {}, true},
       ready_clone(),
       {},
       false,
       std::string(kDoubaoKey),
       {},
       "doubao fixed voices require a zh or en target"},
      {"CloneWithManagedAccess",
       {"en", {}, false},
       ready_clone(),
       {},
       true,
       {},
       {},
       "personal cloned voice cannot be used with the Velsor managed service"},
      {"CloneNotReady",
       {"en", {}, false},
       ready_clone(4),
       {},
       false,
       std::string(kDoubaoKey),
       {},
       "The Doubao cloned voice is not ready for translation"},
      {"UnknownBuiltInVoice",
       {"en", {}, false},
       {},
       "zh_female_other",
       false,
       std::string(kDoubaoKey),
       {},
       "unsupported doubao voice"},
      {"NoKey", {"en", {}, false}, {}, {}, false, {}, {}, "missing api key for DoubaoAst"},
      {"NoKeyWithAVoice",
       {"en", {}, false},
       {},
       "zh_male_jingqiangkanye_emo_mars_bigtts",
       false,
       {},
       {},
       "missing api key for DoubaoAst"},
      {"DialogueEndpoint",
       {"en", {}, false},
       {},
       {},
       false,
       std::string(kDoubaoKey),
       dialogue,
       "dialogue endpoint is not the translation product"},
  };
  // One peer with an empty script serves all the cases. It is there to count connections: the
  // check after the loop finds any case that got as far as connecting.
  WsPeer peer(test::wss_peer({}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built by hand because provider_for has no way to replace the endpoint.
    auto provider = std::make_unique<DoubaoProvider>(
        c.key,
        c.endpoint.value_or("wss://127.0.0.1:" + std::to_string(peer.port()) + std::string(kPath)));
    provider->set_environment(environment());
    provider->set_cloned_voice(c.clone);
    provider->set_voice(c.voice);
    if (c.managed) provider->set_managed(managed_route(peer.port()));
    test::EventLog log(loop);
    // The sender moves into the provider here, so the log can close only when the provider side
    // has let go of it. That is what the wait_closed check below relies on.
    auto result = loop.run(provider->connect(c.request, log.take_sender()));
    // ASSERT and not EXPECT, because the lines below read result.error(), which exists only on
    // failure.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), c.expected);
    EXPECT_EQ(result.error().kind(),
              c.expected.starts_with("missing") ? EngineError::Kind::MissingKey
                                                : EngineError::Kind::Protocol);
    // The failed attempt leaves an input without a writer.
    auto pushed = provider->push_audio({bytes(320, 0), 16000, 1});
    // The text differs from "provider session already closed", which is what a push gets after a
    // session has run and stopped. Here no writer was ever started.
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().to_string(), "provider audio writer not started");
    // The set-up sent nothing and started no task.
    EXPECT_TRUE(log.wait_closed());
    // A refusal is reported through the result of connect alone and not a second time as an event.
    EXPECT_TRUE(log.events().empty());
  }
  EXPECT_EQ(peer.accepted(), 0);
}

TEST(DoubaoEndpoint, DefaultsAndRefusesTheDialogueProduct) {
  auto url = doubao::endpoint_url(std::nullopt);
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "wss://openspeech.bytedance.com/api/v4/ast/v2/translate");
  EXPECT_EQ(url->size(), 54u);
  EXPECT_EQ(doubao::endpoint_url("wss://h/x").value(), "wss://h/x");
  auto refused = doubao::endpoint_url("wss://h/api/v3/realtime/dialogue");
  ASSERT_FALSE(refused);
  // Compares the whole error with its notice, while the table of refusals above compares the text
  // and kind only.
  EXPECT_EQ(refused.error(),
            EngineError::protocol("dialogue endpoint is not the translation product")
                .with_notice(texts::Notice(texts::NoticeKind::doubao_dialogue_endpoint)));
}

// The flag decides before the languages do: ja from zh is refused without it and becomes zhen in
// both directions with it. Without the flag only zh to en and en to zh are accepted among these
// rows.
TEST(DoubaoLanguages, BilingualIsZhenBothWays) {
  const std::vector<std::pair<SessionRequest, std::optional<std::pair<std::string, std::string>>>>
      cases = {
          {{"en", {}, false}, std::pair{"zh", "en"}},
          {{"zh", "en", false}, std::pair{"en", "zh"}},
          {{"ja", "zh", true}, std::pair{"zhen", "zhen"}},
          {{"en", "en", false}, std::nullopt},
          {{"ja", "zh", false}, std::nullopt},
          {{"en", "", false}, std::nullopt},
      };
  for (const auto& [request, expected] : cases) {
    auto got = doubao::session_languages(request);
    // Has to stop the test on a mismatch, since *expected below may be read only when both sides
    // hold a value.
    ASSERT_EQ(got.has_value(), expected.has_value()) << request.target_language;
    if (got) {
      EXPECT_EQ(std::pair(got->source, got->target), *expected);
    }
  }
}

// ---- whole sessions --------------------------------------------------------------------------

std::string uuid_of(const std::string& start_session) {
  // The path {1, 6} means field 6 inside field 1. A message without it gives an empty string, so
  // the caller's comparison fails with a readable message instead of an exception.
  return dp::bytes_at(start_session, {1, 6}).value_or("");
}

TEST_F(DoubaoSessionTest, SetsUpAndForwardsEveryServerEventInOrder) {
  // The peer sends fourteen messages and nine events come out. Five leave no trace: the early
  // subtitle, SessionStarted itself, the 651 without text, event 653 and the text frame. The
  // subtitle numbers map to the caption tags as 651 to s1, 652 to s2, 654 to t1 and 655 to t2.
  // Missing text is dropped for 651 but gives an empty caption for 652.
  WsPeer peer(test::wss_peer({
      PeerAction::expect(),
      // Events before SessionStarted are skipped.
      PeerAction::binary(dp::subtitle(651, "early")),
      PeerAction::binary(dp::event(dp::kSessionStarted)),
      PeerAction::binary(dp::tts_audio("\x01\x02\x03\x04")),
      PeerAction::binary(dp::subtitle(651, std::nullopt)),  // nothing
      PeerAction::binary(dp::subtitle(651, "你")),
      PeerAction::binary(dp::subtitle(652, std::nullopt)),  // empty caption
      PeerAction::binary(dp::subtitle(654, "hel")),
      PeerAction::binary(dp::subtitle(655, "hello")),
      PeerAction::binary(dp::subtitle(655, "\xff\xfe")),  // not UTF-8: empty caption
      PeerAction::binary(dp::usage({{"total_tokens", 12.0F}, {"input_audio_tokens", 5.0F}})),
      PeerAction::binary(dp::usage({{"unknown_tokens", 1.0F}})),
      PeerAction::binary(dp::event(653)),
      PeerAction::text("not a doubao frame"),
      PeerAction::binary(dp::event(dp::kSessionFinished)),
  }));
  auto provider = provider_for(peer);
  test::EventLog log(loop);
  auto format = loop.run(provider->connect({"en", {}, false}, log.take_sender()));
  ASSERT_TRUE(format) << format.error().to_string();
  // The 80 ms fix the packet size used in the tests below: 16000 samples a second times 0.08 s is
  // 1280 samples, and at two bytes each that is 2560 bytes.
  EXPECT_EQ(*format, (SessionInputFormat{std::chrono::milliseconds(80), 16000, 16000, true}));
  ASSERT_TRUE(log.wait_for(9));
  EXPECT_EQ(describe_all(log.events()),
            (Strings{"audio:4@16000",
                     "caption:s1:你",
                     "caption:s2:",
                     "caption:t1:hel",
                     "caption:t2:hello",
                     "caption:t2:",
                     "usage:",
                     "notice:usage_unavailable",
                     "closed"}));
  const auto events = log.events();
  // Index 6 is the "usage:" entry of the list above. The description leaves the numbers out, so
  // they are checked here. The second usage message holds no known counter and became the
  // usage_unavailable notice instead.
  const auto& usage = events[6].as<ProviderEvent::Usage>().usage;
  EXPECT_EQ(usage.total_tokens, 12.0);
  EXPECT_EQ(usage.input_audio_tokens, 5.0);
  // The description shows only the size and the rate, so the bytes themselves are compared
  // separately.
  EXPECT_EQ(*events[0].as<ProviderEvent::Audio>().pcm, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  // Without the diagnostics variable there is no diagnostics line.
  EXPECT_TRUE(capture.texts_starting_with("VELSOR_DOUBAO_TTS").empty());

  // The exact StartSession, with a fresh version-4 session id.
  ASSERT_TRUE(peer.wait_for_messages(1));
  // The script starts with expect, so the first recorded message is the one the client sent on its
  // own, before the peer said anything.
  const std::string start = peer.messages()[0];
  const std::string id = uuid_of(start);
  EXPECT_TRUE(std::regex_match(
      id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  // The session id is random, so it is read back from the message and put into the expected one;
  // everything else is then compared byte for byte. The request names only en, and zh is filled in
  // as the source.
  const auto expected =
      provider_wire::doubao_wire::start_session(id, "zh", "en", std::nullopt, "macos");
  EXPECT_EQ(start, std::string(expected.begin(), expected.end()));
  EXPECT_EQ(dp::bytes_at(start, {1, 4}), "volc.service_type.10053");
  EXPECT_EQ(dp::bytes_at(start, {3, 3}), "macos");
  EXPECT_EQ(dp::bytes_at(start, {6, 1}), "s2s");
  // With no voice chosen the field must be absent altogether, not present and empty.
  EXPECT_EQ(dp::bytes_at(start, {6, 4}), std::nullopt);  // no voice fields

  const auto request = peer.requests().at(0);
  EXPECT_TRUE(request.starts_with(std::string("GET ") + std::string(kPath))) << request;
  // The upgrade request is the one place where the key belongs. The log check at the end of the
  // test makes sure it stays there.
  EXPECT_NE(request.find(fmt::format("X-Api-Key: {}", kDoubaoKey)), std::string::npos) << request;
  EXPECT_NE(request.find("X-Api-Resource-Id: volc.service_type.10053"), std::string::npos);

  // SessionFinished ends the reader only: the writer goes on until the stop.
  auto wrong_rate = provider->push_audio({bytes(3200, 1), 48000, 1});
  // The wrong rate is refused for this push alone. The next push, at 16000, is accepted, so the
  // refusal must not close the session.
  ASSERT_FALSE(wrong_rate);
  EXPECT_EQ(wrong_rate.error(), EngineError::sample_rate_mismatch(48000, 16000));
  EXPECT_TRUE(provider->push_audio({bytes(2560, 7), 16000, 1}));
  provider->request_stop();
  ASSERT_TRUE(log.wait_closed());
  // The count is still nine: after a Closed event the stop adds neither a second Closed nor a
  // failure.
  EXPECT_EQ(log.events().size(), 9u);
  expect_no_secret_in_logs();
}

// Samples are two bytes long, but the service may cut its audio anywhere. An odd byte at the end
// of a chunk has to be carried over to the front of the next one, or the samples after it would be
// split in the wrong place.
TEST_F(DoubaoSessionTest, TranslatedSpeechKeepsWholeSamples) {
  // Switches on the diagnostics line that the test above expects to be absent.
  env_.set("VELSOR_AUDIO_DIAGNOSTICS", "1");
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::size_t> sizes;
    std::string line;
  };
  // In the first row "abcde" gives four bytes and holds back "e", then "fgh" becomes "efgh", and
  // "ijkl" passes unchanged. odd_chunks counts the received chunks of odd length, here five and
  // three bytes, so 2. In the last row "a" alone gives no event at all, and "b" completes it to
  // one event of two bytes. trailing_byte is true only where a byte is left without a partner at
  // the end.
  const std::vector<Case> cases = {
      {{"abcde", "fgh", "ijkl"}, {4, 4, 4}, "VELSOR_DOUBAO_TTS odd_chunks=2 trailing_byte=false"},
      {{"abcde", "fgh"}, {4, 4}, "VELSOR_DOUBAO_TTS odd_chunks=2 trailing_byte=false"},
      {{"abcde"}, {4}, "VELSOR_DOUBAO_TTS odd_chunks=1 trailing_byte=true"},
      {{"a", "b"}, {2}, "VELSOR_DOUBAO_TTS odd_chunks=2 trailing_byte=false"},
  };
  for (const auto& c : cases) {
    // The check at the end of the round expects exactly one diagnostics line, so the lines of
    // earlier rounds have to go.
    capture.clear();
    std::vector<PeerAction> script = {PeerAction::expect(),
                                      PeerAction::binary(dp::event(dp::kSessionStarted))};
    for (const auto& chunk : c.chunks) script.push_back(PeerAction::binary(dp::tts_audio(chunk)));
    script.push_back(PeerAction::binary(dp::event(dp::kSessionFinished)));
    WsPeer peer(test::wss_peer(script));
    auto provider = provider_for(peer);
    test::EventLog log(loop);
    ASSERT_TRUE(loop.run(provider->connect({"zh", "en", false}, log.take_sender())));
    // One more than the audio events, for the Closed event that SessionFinished brings.
    ASSERT_TRUE(log.wait_for(c.sizes.size() + 1));
    std::string joined;
    const auto events = log.events();
    ASSERT_EQ(events.size(), c.sizes.size() + 1);
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      const auto& audio = events[i].as<ProviderEvent::Audio>();
      EXPECT_EQ(audio.pcm->size(), c.sizes[i]);
      joined.append(audio.pcm->begin(), audio.pcm->end());
    }
    EXPECT_TRUE(events.back().is<ProviderEvent::Closed>());
    // The bytes come through in order; only a last odd byte is held back.
    std::string all;
    for (const auto& chunk : c.chunks) all += chunk;
    // Clearing the lowest bit rounds the length down to an even number: 5 becomes 4, and 8 stays
    // 8.
    EXPECT_EQ(joined, all.substr(0, all.size() & ~std::size_t{1}));
    // Read without a further wait after the Closed event, so the session has to write this line
    // before it sends Closed.
    EXPECT_EQ(capture.texts_starting_with("VELSOR_DOUBAO_TTS"), Strings{c.line});
    provider->request_stop();
    EXPECT_TRUE(log.wait_closed());
  }
}

// The non-silent packets of the recorded TaskRequests, and whether every other one was silence
// of the packet size.
struct Packets {
  std::vector<std::string> audio;
  // Stays true when there was no silence at all, so a caller that relies on it has to check the
  // count of silent packets too.
  bool silence_well_formed = true;
  std::size_t silence = 0;
};
Packets packets_of(const Strings& messages) {
  Packets out;
  for (const auto& m : messages) {
    auto audio = dp::task_audio(m);
    // StartSession and FinishSession carry no audio and are passed over.
    if (!audio) continue;
    // An empty payload also lands in this branch, because nothing in it differs from zero. The
    // size check below then marks it as malformed.
    if (audio->find_first_not_of('\0') == std::string::npos) {
      ++out.silence;
      out.silence_well_formed = out.silence_well_formed && audio->size() == 2560;
    } else {
      out.audio.push_back(*audio);
    }
  }
  return out;
}

TEST_F(DoubaoSessionTest, CutsAudioIntoWholePacketsAndFillsPausesWithSilence) {
  WsPeer peer(test::wss_peer({PeerAction::expect(),
                              PeerAction::binary(dp::event(dp::kSessionStarted)),
                              dp::await_finish()}));
  auto provider = provider_for(peer);
  test::EventLog log(loop);
  ASSERT_TRUE(loop.run(provider->connect({"en", {}, false}, log.take_sender())));
  // 1000 + 1560 bytes make one packet; 7000 bytes make two more and leave 1880 pending.
  ASSERT_TRUE(provider->push_audio({bytes(1000, 1), 16000, 1}));
  ASSERT_TRUE(provider->push_audio({bytes(1560, 2), 16000, 1}));
  ASSERT_TRUE(provider->push_audio({bytes(7000, 3), 16000, 1}));
  // Silence follows the pause: wait until the peer has some after the audio.
  for (int i = 0; i < kMessageBound; ++i) {
    // Takes a new snapshot each round, since silence keeps arriving while the test looks.
    auto got = packets_of(peer.messages());
    // Both conditions are needed. Silence after the third audio packet shows that the 1880 pending
    // bytes were neither padded out nor sent when the pause began.
    if (got.audio.size() == 3 && got.silence >= 2) break;
    // Waits for one message more than are there now, so the loop moves with the traffic and needs
    // no sleep. If the peer goes quiet, the assertion ends the test.
    ASSERT_TRUE(peer.wait_for_messages(peer.messages().size() + 1));
  }
  provider->request_stop();
  ASSERT_TRUE(peer.wait_for_ended(1));
  ASSERT_TRUE(log.wait_closed());
  // This peer sends nothing after SessionStarted, and a stop asked for by the client is not
  // reported as an event of its own.
  EXPECT_TRUE(log.events().empty());

  const auto messages = peer.messages();
  const auto got = packets_of(messages);
  // Counted again after the stop: the pending 1880 bytes are not flushed by it either.
  ASSERT_EQ(got.audio.size(), 3u);
  // The first packet spans two pushes, which shows that the packets are cut from one continuous
  // stream and not from each push by itself.
  EXPECT_EQ(got.audio[0], std::string(1000, '\1') + std::string(1560, '\2'));
  EXPECT_EQ(got.audio[1], std::string(2560, '\3'));
  EXPECT_EQ(got.audio[2], std::string(2560, '\3'));
  EXPECT_TRUE(got.silence_well_formed);
  // Each TaskRequest is the codec's message for its packet.
  for (const auto& m : messages) {
    if (auto audio = dp::task_audio(m)) {
      const auto expected =
          provider_wire::doubao_wire::task_request(provider_wire::doubao_wire::view(*audio));
      EXPECT_EQ(m, std::string(expected.begin(), expected.end()));
    }
  }
  // Exactly one FinishSession, the last message: nothing follows it.
  const auto codes = events_of(messages);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "102"), 1);
  // The stop must also end the silence; a silent packet sent late would stand after FinishSession
  // and fail here.
  EXPECT_EQ(codes.back(), "102");
  // The protobuf bytes in full: 0x10 is the tag of field 2 as a varint, and 0x66 is 102.
  // FinishSession therefore carries its event number and nothing else, not even the session id.
  EXPECT_EQ(messages.back(), std::string("\x10\x66"));
  auto after = provider->push_audio({bytes(2560, 0), 16000, 1});
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().to_string(), "provider session already closed");
}

TEST_F(DoubaoSessionTest, VoicesGoIntoStartSession) {
  struct Case {
    const char* name;
    std::optional<DoubaoClonedVoice> clone;
    std::optional<std::string> voice;
    std::optional<provider_wire::doubao_wire::DoubaoSessionVoice> expected;
  };
  // The expected voice holds the id, the model name that goes with it and whether it is a clone.
  // The two built-in voices need different model names, so the name has to follow from the id. An
  // empty id counts as no choice and leaves the voice fields out.
  const std::vector<Case> cases = {
      // A cloned voice wins over a built-in id, which is then not even checked.
      {"Clone",
       ready_clone(),
       "not-a-voice",
       provider_wire::doubao_wire::DoubaoSessionVoice{"S_voice1", "seed-icl-2.0", true}},
      {"Vv",
       {},
       "zh_female_vv_uranus_bigtts",
       provider_wire::doubao_wire::DoubaoSessionVoice{
           "zh_female_vv_uranus_bigtts", "seed-tts-2.0", false}},
      {"Mars",
       {},
       "zh_male_jingqiangkanye_emo_mars_bigtts",
       provider_wire::doubao_wire::DoubaoSessionVoice{
           "zh_male_jingqiangkanye_emo_mars_bigtts", "seed-tts-1.0", false}},
      {"EmptyIsTheDefault", {}, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WsPeer peer(
        test::wss_peer({PeerAction::expect(), PeerAction::binary(dp::event(dp::kSessionStarted))}));
    auto provider = provider_for(peer);
    provider->set_cloned_voice(c.clone);
    provider->set_voice(c.voice);
    test::EventLog log(loop);
    auto result = loop.run(provider->connect({"zh", "en", false}, log.take_sender()));
    ASSERT_TRUE(result) << result.error().to_string();
    ASSERT_TRUE(peer.wait_for_messages(1));
    const auto start = peer.messages()[0];
    // The request names zh as the target and en as the source, while start_session takes the
    // source first, hence "en", "zh".
    const auto expected =
        provider_wire::doubao_wire::start_session(uuid_of(start), "en", "zh", c.expected, "macos");
    EXPECT_EQ(start, std::string(expected.begin(), expected.end()));
    // Field 7 inside field 6 is the clone mark. For built-in voices it has to be absent, not sent
    // as zero.
    EXPECT_EQ(dp::varint_at(start, {6, 7}),
              c.clone ? std::optional<std::uint64_t>(1) : std::nullopt);
    provider->request_stop();
    EXPECT_TRUE(log.wait_closed());
  }
}

TEST_F(DoubaoSessionTest, ManagedAccessSendsTheManagedHeadersAndMasksTheToken) {
  const std::string token = "acc-token-9";
  // The scripted failure repeats the token in its text, as a service might, so the test can see it
  // replaced on the way to the error.
  WsPeer peer(
      test::wss_peer({PeerAction::expect(),
                      PeerAction::binary(dp::session_failed(401, "token acc-token-9 expired"))}));
  // Neither a key nor an endpoint is given: the managed route alone has to supply the address and
  // the credentials.
  DoubaoProvider provider(std::nullopt, std::nullopt);
  provider.set_environment(environment());
  provider.set_managed(managed_route(peer.port(), token));
  test::EventLog log(loop);
  auto result = loop.run(provider.connect({"zh", "en", false}, log.take_sender()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            EngineError::protocol("doubao session failed (401): token <redacted> expired"));
  const auto request = peer.requests().at(0);
  EXPECT_TRUE(request.starts_with("GET /v1/proxy/doubao/realtime")) << request;
  for (const auto* header : {"Authorization: Bearer acc-token-9",
                             "X-Velsor-Direction: speak",
                             "X-Velsor-Mode: meeting",
                             "X-Velsor-Session-Run: run-3"}) {
    EXPECT_NE(request.find(header), std::string::npos) << header << "\n" << request;
  }
  // Managed access replaces the service's own key header and does not add to it.
  EXPECT_EQ(request.find("X-Api-Key"), std::string::npos) << request;
  expect_no_secret_in_logs(token);
}

TEST_F(DoubaoSessionTest, SetupFailuresCarryTheirTextsWithoutTheKey) {
  struct Case {
    const char* name;
    // Holds the script as well as faults below the script, such as a stalled connection or a
    // refused upgrade.
    peers::WsPeerOptions options;
    std::string expected;
    EngineError::Kind kind;
    // Short only where the case waits the limit out: where the connection or the answer should
    // come, the fixture's longer limits stand, else a handshake slowed by a loaded machine would
    // read as the case's own time-out.
    std::optional<std::chrono::milliseconds> connect_limit;
    // Empty keeps the three seconds of the fixture.
    std::optional<std::chrono::milliseconds> setup_reply;
  };
  // The stall is an option of the peer and not a step of its script, because this case has to hang
  // before any message can be exchanged.
  auto stalled = test::wss_peer({});
  stalled.stall = true;
  auto rejected = test::wss_peer({});
  // The doubled braces are format escapes, so the body is a JSON object with the key inside its
  // error text. Showing that body unmasked would reveal the key.
  rejected.reject = std::make_pair(401u, fmt::format(R"({{"error":"bad key {}"}})", kDoubaoKey));
  // A failure the service states in a SessionFailed message is a Protocol error. Closed, dropped
  // or silent connections are Network errors. The two time-outs have different texts, so one can
  // tell whether the connection or the answer was late.
  const std::vector<Case> cases = {
      {"SessionFailed",
       test::wss_peer({PeerAction::expect(),
                       PeerAction::binary(dp::session_failed(
                           45000001, fmt::format("key {} denied", kDoubaoKey)))}),
       "doubao session failed (45000001): key <redacted> denied",
       EngineError::Kind::Protocol,
       std::nullopt,
       std::nullopt},
      {"CloseFrame",
       test::wss_peer({PeerAction::expect(), PeerAction::close_with(1008, "denied")}),
       close_frame_message(CloseFrame{1008, "denied"}),
       EngineError::Kind::Network,
       std::nullopt,
       std::nullopt},
      {"Dropped",
       test::wss_peer({PeerAction::expect(), PeerAction::drop_connection()}),
       "closed before SessionStarted",
       EngineError::Kind::Network,
       std::nullopt,
       std::nullopt},
      {"NoAnswer",
       test::wss_peer({PeerAction::expect()}),
       "doubao session setup timed out",
       EngineError::Kind::Network,
       std::nullopt,
       std::chrono::seconds(1)},
      {"ConnectStalls",
       stalled,
       "provider connection timed out",
       EngineError::Kind::Network,
       std::chrono::milliseconds(500),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WsPeer peer(c.options);
    auto provider = provider_for(peer);
    auto env = environment();
    // The changes go into a copy, which then replaces the environment that provider_for installed.
    // This has to happen before connect.
    if (c.setup_reply) env.timings.setup_reply = *c.setup_reply;
    if (c.connect_limit) env.timings.connect_limit = *c.connect_limit;
    provider->set_environment(env);
    test::EventLog log(loop);
    auto result = loop.run(provider->connect({"en", {}, false}, log.take_sender()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), c.expected);
    EXPECT_EQ(result.error().kind(), c.kind);
    EXPECT_TRUE(log.wait_closed());
    // Failures during the set-up come back through connect only; the same failures in a running
    // session arrive as events, as the next test shows.
    EXPECT_TRUE(log.events().empty());
  }
  // A refused upgrade whose body echoes the key.
  WsPeer peer(rejected);
  auto provider = provider_for(peer);
  test::EventLog log(loop);
  auto result = loop.run(provider->connect({"en", {}, false}, log.take_sender()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string().find(kDoubaoKey), std::string::npos)
      << result.error().to_string();
  // The person is sent to the key of the service that refused it.
  EXPECT_EQ(texts::render(result.error().notice(), true),
            "Doubao Interpreter refused the API key (HTTP 401); in Settings, check that the key "
            "belongs to Doubao Interpreter and was pasted whole");
  expect_no_secret_in_logs();
}

TEST_F(DoubaoSessionTest, RunningSessionFailuresAreReported) {
  struct Case {
    const char* name;
    // Played right after SessionStarted, so connect has already succeeded when the failure comes.
    std::vector<PeerAction> after_start;
    std::string expected;
  };
  // The same masking applies as during the set-up. When SessionFailed brings no code or message,
  // the text falls back to the bare event name.
  const std::vector<Case> cases = {
      {"SessionFailed",
       {PeerAction::binary(dp::session_failed(7, fmt::format("quota of {} used up", kDoubaoKey)))},
       "failed:doubao session failed (7): quota of <redacted> used up"},
      {"SessionFailedWithoutMeta",
       {PeerAction::binary(dp::event(dp::kSessionFailed))},
       "failed:doubao SessionFailed"},
      {"CloseFrame",
       {PeerAction::close_with(1011, "overloaded")},
       "failed:" + close_frame_message(CloseFrame{1011, "overloaded"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PeerAction> script = {PeerAction::expect(),
                                      PeerAction::binary(dp::event(dp::kSessionStarted))};
    script.insert(script.end(), c.after_start.begin(), c.after_start.end());
    WsPeer peer(test::wss_peer(script));
    auto provider = provider_for(peer);
    test::EventLog log(loop);
    ASSERT_TRUE(loop.run(provider->connect({"en", {}, false}, log.take_sender())));
    ASSERT_TRUE(log.wait_for(1));
    EXPECT_EQ(describe_all(log.events()), Strings{c.expected});
    provider->request_stop();
    ASSERT_TRUE(log.wait_closed());
    // Looked at again once the tasks have let go: neither the stop nor the end of the writer may
    // add a second event to the failure.
    EXPECT_EQ(log.events().size(), 1u);
  }
  expect_no_secret_in_logs();
}

// The service ends the session with 1011 and resets the connection once the client has answered
// its close (no TLS close_notify): the close is what the session reports, once, whatever the
// socket writer and the reader run into after it. The race is short, so it runs several times.
TEST_F(DoubaoSessionTest, ACloseFrameFollowedByAResetIsReportedAsTheClose) {
  constexpr int kRounds = 10;
  const Strings expected{"failed:" + close_frame_message(CloseFrame{1011, "overloaded"})};
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // The second expect makes the peer wait for a packet, so the writer is known to be running
    // before the close arrives.
    WsPeer peer(test::wss_peer({PeerAction::expect(),
                                PeerAction::binary(dp::event(dp::kSessionStarted)),
                                PeerAction::expect(),
                                PeerAction::close_then_reset(1011, "overloaded")}));
    auto provider = provider_for(peer);
    test::EventLog log(loop);
    ASSERT_TRUE(loop.run(provider->connect({"en", {}, false}, log.take_sender())));
    // Audio keeps the socket writer busy while the peer closes.
    for (int i = 0; i < 50 && peer.ended() == 0; ++i) {
      (void)provider->push_audio({bytes(2560, 3), 16000, 1});
    }
    // The pushes above ignore their results, because the close may shut the session at any moment
    // and a refused push is then normal.
    ASSERT_TRUE(log.wait_for(1));
    provider->request_stop();
    ASSERT_TRUE(log.wait_closed());
    // Compared only after the log has closed, so a later write or read error caused by the reset
    // would show up as an extra entry.
    EXPECT_EQ(describe_all(log.events()), expected);
  }
}

TEST_F(DoubaoSessionTest, ALostConnectionIsAFailure) {
  WsPeer peer(test::wss_peer({PeerAction::expect(),
                              PeerAction::binary(dp::event(dp::kSessionStarted)),
                              PeerAction::drop_connection()}));
  auto provider = provider_for(peer);
  test::EventLog log(loop);
  ASSERT_TRUE(loop.run(provider->connect({"en", {}, false}, log.take_sender())));
  // The reader sees the end of the stream (quietly) or a reset; the writer's next write fails.
  ASSERT_TRUE(log.wait_for(1));
  provider->request_stop();
  ASSERT_TRUE(log.wait_closed());
  // Which side notices the loss first is open, so the test accepts either text but nothing else,
  // and in particular no Closed event.
  for (const auto& e : describe_all(log.events())) {
    EXPECT_TRUE(e == "failed:provider write failed" || e == "failed:doubao read failed") << e;
  }
}

TEST_F(DoubaoSessionTest, AStalledSocketTimesTheWriteOut) {
  // The peer stops reading after SessionStarted; the audio fills the socket's buffers.
  WsPeer peer(test::wss_peer({PeerAction::expect(),
                              PeerAction::binary(dp::event(dp::kSessionStarted)),
                              PeerAction::hold()}));
  auto provider = provider_for(peer);
  auto env = environment();
  // Short, because this test waits the deadline out.
  env.pumps.write_deadline = std::chrono::milliseconds(300);
  provider->set_environment(env);
  test::EventLog log(loop);
  ASSERT_TRUE(loop.run(provider->connect({"en", {}, false}, log.take_sender())));
  // 128 chunks of 256 KiB make 32 MiB, meant to be far more than the socket buffers on both ends
  // take while the peer is not reading.
  constexpr std::size_t kChunk = 256 * 1024;
  for (int i = 0; i < 128; ++i) {
    // Once the timed-out write has closed the session, pushes are refused and there is no point in
    // going on.
    if (!provider->push_audio({bytes(kChunk, 5), 16000, 1})) break;
  }
  ASSERT_TRUE(log.wait_for(1));
  EXPECT_EQ(describe_all(log.events()), Strings{"failed:provider write timed out"});
  // The failing write raised the closed flag: the session is over for the engine too.
  auto after = provider->push_audio({bytes(2560, 0), 16000, 1});
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().to_string(), "provider session already closed");
  ASSERT_TRUE(log.wait_closed());
  // The peer is still parked in its hold step and has to be let go before it is destroyed.
  peer.release();
}

TEST_F(DoubaoSessionTest, AClosingServiceAfterAStopIsANormalEnd) {
  WsPeer peer(test::wss_peer({PeerAction::expect(),
                              PeerAction::binary(dp::event(dp::kSessionStarted)),
                              dp::await_finish(),
                              PeerAction::binary(dp::usage({{"total_tokens", 3.0F}})),
                              PeerAction::close_with(1000, "bye")}));
  auto provider = provider_for(peer);
  auto env = environment();
  // Far above the fixture's 300 ms, so that the reader is still listening when the usage message
  // and the close arrive.
  env.pumps.drain = std::chrono::seconds(10);  // the close ends the reader, not the drain
  provider->set_environment(env);
  test::EventLog log(loop);
  ASSERT_TRUE(loop.run(provider->connect({"en", {}, false}, log.take_sender())));
  // Sends FinishSession, which the peer's script waits for before it goes on to the usage message
  // and the close.
  provider->request_stop();
  ASSERT_TRUE(log.wait_closed());
  // What the service still sent after the stop arrives; its close is no failure.
  EXPECT_EQ(describe_all(log.events()), Strings{"usage:"});
}

TEST_F(DoubaoSessionTest, AStopDuringTheSetUpEndsTheConnectionAtThePeer) {
  // The hold keeps SessionStarted back until release is called, which leaves connect suspended in
  // the middle of the set-up.
  WsPeer peer(test::wss_peer({PeerAction::expect(),
                              PeerAction::hold(),
                              PeerAction::binary(dp::event(dp::kSessionStarted)),
                              dp::await_finish()}));
  auto provider = provider_for(peer);
  test::EventLog log(loop);
  // Runs connect on the loop and returns at once with a future. The blocking loop.run used
  // elsewhere would leave no chance to call request_stop meanwhile.
  auto connecting = boost::asio::co_spawn(loop.strand(),
                                          provider->connect({"en", {}, false}, log.take_sender()),
                                          boost::asio::use_future);
  // StartSession is out; the set-up waits for SessionStarted.
  ASSERT_TRUE(peer.wait_for_messages(1));
  // Must come before the release; the other way round the set-up could finish first and the test
  // would show an ordinary stop.
  provider->request_stop();
  peer.release();
  // Checked with a bound first, because get() on a connect that never finishes would block for
  // good.
  ASSERT_EQ(connecting.wait_for(test::kBound), std::future_status::ready);
  // The stop does not turn the set-up into a failure: connect still succeeds, and the session then
  // ends straight away.
  EXPECT_TRUE(connecting.get());
  // The session does not run on: FinishSession reaches the peer and the connection ends.
  ASSERT_TRUE(peer.wait_for_ended(1));
  ASSERT_TRUE(log.wait_closed());
  EXPECT_EQ(events_of(peer.messages()).back(), "102");
  EXPECT_FALSE(provider->push_audio({bytes(2560, 0), 16000, 1}));
}

TEST_F(DoubaoSessionTest, DroppingTheProviderEndsItsSession) {
  WsPeer peer(test::wss_peer({PeerAction::expect(),
                              PeerAction::binary(dp::event(dp::kSessionStarted)),
                              dp::await_finish()}));
  auto provider = provider_for(peer);
  test::EventLog log(loop);
  ASSERT_TRUE(loop.run(provider->connect({"en", {}, false}, log.take_sender())));
  // Nothing calls request_stop here, so destroying the provider has to do the same work, including
  // the FinishSession message.
  provider.reset();
  ASSERT_TRUE(peer.wait_for_ended(1));
  ASSERT_TRUE(log.wait_closed());
  EXPECT_EQ(events_of(peer.messages()).back(), "102");
}

TEST_F(DoubaoSessionTest, ReconnectStopsTheRunningSessionAndStartsAFreshOne) {
  // The script is played afresh for each connection, so both sessions get their own SessionStarted
  // and their own wait for FinishSession.
  WsPeer peer(test::wss_peer({PeerAction::expect(),
                              PeerAction::binary(dp::event(dp::kSessionStarted)),
                              dp::await_finish()}));
  auto provider = provider_for(peer);
  test::EventLog first(loop);
  ASSERT_TRUE(loop.run(provider->connect({"en", {}, false}, first.take_sender())));
  test::EventLog second(loop);
  ASSERT_TRUE(loop.run(provider->reconnect({"zh", "en", false}, second.take_sender())));
  // The first session's tasks saw their flag: FinishSession went out and they let go.
  ASSERT_TRUE(first.wait_closed());
  ASSERT_TRUE(peer.wait_for_ended(1));
  EXPECT_EQ(peer.accepted(), 2);
  // Replacing a session is not reported to its old listener, neither as a failure nor as a normal
  // end.
  EXPECT_TRUE(first.events().empty());
  // The new session runs with a flag of its own.
  ASSERT_TRUE(provider->push_audio({bytes(2560, 9), 16000, 1}));
  for (int i = 0; i < kMessageBound; ++i) {
    // The peer keeps the messages of both connections in one list. The first session pushed no
    // audio, so a packet that is not silent can only belong to the second.
    const auto got = packets_of(peer.messages());
    if (!got.audio.empty()) break;
    ASSERT_TRUE(peer.wait_for_messages(peer.messages().size() + 1));
  }
  EXPECT_EQ(packets_of(peer.messages()).audio, Strings{std::string(2560, '\x09')});
  provider->request_stop();
  ASSERT_TRUE(second.wait_closed());
  // Counts both connections, so the second has to end at the peer as well, not just on the
  // client's side.
  ASSERT_TRUE(peer.wait_for_ended(2));
}

}  // namespace
}  // namespace velsor::providers
