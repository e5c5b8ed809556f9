// The provider factory: each kind takes its own key and its options, checked at connect
// against a wss peer.
#include <gtest/gtest.h>

#include <functional>

#include "session_harness.hpp"
#include "velsor/providers/failure_notice.hpp"
#include "velsor/providers/provider_factory.hpp"
#include "velsor/test/readable_text.hpp"

namespace velsor::providers {
namespace {

using peers::PeerAction;
using peers::WsPeer;

// Four values, none contained in another, so that searching a recorded request for one key cannot
// hit a different one. The last field, the Qwen workspace, stays unset; a case that needs one
// builds its own credentials.
const ProviderCredentials kEveryKey{"d-key-1", "g-key-2", "o-key-3", "q-key-4", std::nullopt};

// A request that passes every kind's own checks.
SessionRequest request_for(provider_wire::ProviderKind kind) {
  // The first field is the target language and the second the source. Doubao gets the pair en from
  // zh, while the other kinds get no source at all. A test that uses this request can therefore
  // put a refusal down to its credentials or options and not to the languages.
  if (kind == provider_wire::ProviderKind::DoubaoAst) return {"en", "zh", false};
  return {"en", std::nullopt, false};
}

// The credentials with only `kind`'s own key, or with every key but it.
ProviderCredentials only(provider_wire::ProviderKind kind, bool own) {
  // Starts with every key unset and never fills the workspace, so the result carries provider keys
  // and nothing else.
  ProviderCredentials c;
  const auto pick = [&](provider_wire::ProviderKind k, const std::optional<std::string>& key) {
    // Comparing the match with `own` serves both uses. With kind Gemini and own true, just g-key-2
    // is kept. With own false, Doubao gives false == false and keeps d-key-1, while Gemini gives
    // true == false and becomes nullopt.
    return (k == kind) == own ? key : std::nullopt;
  };
  c.doubao = pick(provider_wire::ProviderKind::DoubaoAst, kEveryKey.doubao);
  c.gemini = pick(provider_wire::ProviderKind::GeminiLiveTranslate, kEveryKey.gemini);
  c.openai = pick(provider_wire::ProviderKind::OpenAiTranslate, kEveryKey.openai);
  c.dashscope = pick(provider_wire::ProviderKind::QwenLiveTranslate, kEveryKey.dashscope);
  return c;
}

// Runs one whole session attempt for each call of connect: build, connect, stop, wait for the
// events to end. The provider and its event log are new on every call, so a table of cases can
// share one fixture without a case seeing what the one before it left; the loop alone is shared,
// and it lives as long as the test.
class ProviderFactoryTest : public ::testing::Test {
 protected:
  SessionEnvironment environment() { return test::session_environment(); }
  SetupResult connect(provider_wire::ProviderKind kind, const ProviderCredentials& credentials,
                      const ProviderOptions& options) {
    // For tests whose subject is the key or the options: the request is the one the kind accepts.
    return connect(kind, credentials, options, request_for(kind));
  }
  SetupResult connect(provider_wire::ProviderKind kind, const ProviderCredentials& credentials,
                      const ProviderOptions& options, const SessionRequest& request) {
    // The kind, credentials and options go in here and the request later, at connect. That split
    // is what lets the tests tell a refused build from a refused start.
    auto built = build_translation_provider(kind, credentials, options, environment());
    // The build is expected to succeed even when the key is missing or the voice is unknown. Those
    // refusals belong to connect, so moving a check into the factory fails here.
    EXPECT_TRUE(built);
    test::EventLog log(loop);
    // Runs the connect operation to its end on the loop. The log's sender is handed over to the
    // provider, and the log can then tell when the event stream closes.
    auto result = loop.run((*built)->connect(request, log.take_sender()));
    (*built)->request_stop();
    // Checked after a refused start too, since every case here ends in an error: a start that
    // fails must still let its event stream close.
    EXPECT_TRUE(log.wait_closed());
    return result;
  }
  // Declared as a member so that it outlives the log and the provider, which are locals of
  // connect.
  test::Loop loop;
};

// Filled in by hand and walked by the managed route test. Nothing checks that it is complete, so a
// new provider kind is not covered there until it is added.
constexpr provider_wire::ProviderKind kKinds[] = {provider_wire::ProviderKind::DoubaoAst,
                                                  provider_wire::ProviderKind::GeminiLiveTranslate,
                                                  provider_wire::ProviderKind::OpenAiTranslate,
                                                  provider_wire::ProviderKind::QwenLiveTranslate};

// Each kind is tried without its key, which must fail before a connection is opened, and then with
// its key alone, which must get as far as the peer. The peer's recorded request then shows which
// keys were sent.
TEST_F(ProviderFactoryTest, EachKindTakesItsOwnKey) {
  struct Case {
    provider_wire::ProviderKind kind;
    std::string header;  // what the upgrade carries; empty where the key is not sent as a header
  };
  // The keys are spelled out again inside the headers, so these strings have to change together
  // with kEveryKey.
  const std::vector<Case> cases = {
      {provider_wire::ProviderKind::DoubaoAst, "X-Api-Key: d-key-1"},
      {provider_wire::ProviderKind::GeminiLiveTranslate, ""},
      {provider_wire::ProviderKind::OpenAiTranslate, "Authorization: Bearer o-key-3"},
      {provider_wire::ProviderKind::QwenLiveTranslate, "Authorization: Bearer q-key-4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(provider_wire::provider_kind_name(c.kind)));
    // The peer hangs up after the upgrade: reaching it is what counts here.
    WsPeer peer(test::wss_peer({PeerAction::drop_connection()}));
    ProviderOptions options;
    // The peer has to exist first, because its port goes into the address. The override is what
    // turns the provider away from its usual endpoint and towards this peer.
    options.endpoint_override = "wss://127.0.0.1:" + std::to_string(peer.port()) + "/x";

    // First no key at all, then every key except the right one. The second set shows that another
    // provider's key is not taken as a substitute.
    for (const auto& credentials : {ProviderCredentials{}, only(c.kind, false)}) {
      auto refused = connect(c.kind, credentials, options);
      ASSERT_FALSE(refused);
      // The whole error is compared, including the kind it names, so a missing Gemini key reported
      // as a missing OpenAI key would fail.
      EXPECT_EQ(refused.error(), EngineError::missing_key(c.kind));
    }
    // Has to stay ahead of the next connect, which does reach the peer. Zero here means both
    // refusals came before any connection was made.
    EXPECT_EQ(peer.accepted(), 0);

    auto reached = connect(c.kind, only(c.kind, true), options);
    ASSERT_FALSE(reached);
    // A network error shows that the start got past the client's own checks and failed because the
    // peer hung up.
    EXPECT_EQ(reached.error().kind(), EngineError::Kind::Network) << reached.error().to_string();
    // An assertion and not an expectation, because the next line reads the first element.
    ASSERT_EQ(peer.requests().size(), 1u);
    const auto request = peer.requests()[0];
    // Searching for an empty string succeeds at position 0 and would prove nothing, so a kind
    // without a header skips this check.
    if (!c.header.empty()) {
      EXPECT_NE(request.find(c.header), std::string::npos) << request;
    }
    // No other kind's key travels with it.
    for (const auto& key :
         {kEveryKey.doubao, kEveryKey.gemini, kEveryKey.openai, kEveryKey.dashscope}) {
      // The one key left out is the key that the expected header contains. For Gemini the header
      // is empty, so g-key-2 is looked for as well and must not appear in the upgrade request
      // either.
      if (c.header.find(*key) == std::string::npos) {
        EXPECT_EQ(request.find(*key), std::string::npos) << *key;
      }
    }
  }
}

// The credentials are empty, so the route's token is the sole authorization. Reaching the peer
// shows that a managed start skips the check for a personal key.
TEST_F(ProviderFactoryTest, AManagedRouteNeedsNoKey) {
  for (const auto kind : kKinds) {
    SCOPED_TRACE(std::string(provider_wire::provider_kind_name(kind)));
    WsPeer peer(test::wss_peer({PeerAction::drop_connection()}));
    ProviderOptions options;
    // The address comes from the route, with no endpoint override set. The empty optional is the
    // session run, and "meeting" is the mode.
    options.managed = ManagedRoute{"wss://127.0.0.1:" + std::to_string(peer.port()) + "/v1/proxy",
                                   "acc-tok",
                                   std::nullopt,
                                   "meeting",
                                   api::Direction::Listen};
    auto reached = connect(kind, {}, options);
    ASSERT_FALSE(reached);
    EXPECT_EQ(reached.error().kind(), EngineError::Kind::Network) << reached.error().to_string();
    ASSERT_EQ(peer.requests().size(), 1u);
    // The same bearer header is expected for every kind, including Gemini, whose own key does not
    // travel as a header.
    EXPECT_NE(peer.requests()[0].find("Authorization: Bearer acc-tok"), std::string::npos);
    EXPECT_NE(peer.requests()[0].find("X-Velsor-Direction: listen"), std::string::npos);
  }
}

// Builds options from the defaults plus the edits made by `set`, so a table row can show just what
// differs. The generic lambdas work because std::function calls them with a ProviderOptions
// reference.
ProviderOptions with(const std::function<void(ProviderOptions&)>& set) {
  ProviderOptions o;
  set(o);
  return o;
}

// Each row sets options or credentials that the provider must refuse in words of its own. The
// exact text shows that the value came through the factory: had it been dropped, that refusal
// could not appear.
TEST_F(ProviderFactoryTest, OptionsReachTheProvider) {
  // Still in training, which is the state the DoubaoClone row expects to be refused.
  const DoubaoClonedVoice unready{
      DoubaoPrepaidSlot{"S_1"}, "S_1", DoubaoVoiceState::Training, 5, std::nullopt};
  // The clone's record names the intl region, but the session's region is a separate option.
  // QwenRegionNotSelected relies on this: the record alone does not select a region.
  const QwenCloneRecord qwen_clone{{"my-voice", std::string(qwen::kModel), std::nullopt},
                                   {QwenRegion::intl, ""}};
  // Used just in rows that are refused before connecting, so it is the presence of a route that
  // counts and not its address.
  const ManagedRoute route{"wss://127.0.0.1:1/", "tok", std::nullopt, "meeting", {}};
  struct Case {
    const char* name;
    provider_wire::ProviderKind kind;
    ProviderOptions options;
    ProviderCredentials credentials;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"DoubaoVoice",
       provider_wire::ProviderKind::DoubaoAst,
       with([](auto& o) { o.doubao_voice = "bogus"; }),
       kEveryKey,
       "unsupported doubao voice"},
      {"DoubaoClone",
       provider_wire::ProviderKind::DoubaoAst,
       with([&](auto& o) { o.doubao_clone = unready; }),
       kEveryKey,
       "The Doubao cloned voice is not ready for translation"},
      {"DoubaoCloneWithManagedRoute",
       provider_wire::ProviderKind::DoubaoAst,
       with([&](auto& o) {
         // Both reasons for refusal hold at once: the clone is not ready and the route is managed.
         // The expected text fixes the order, with the managed route reported first.
         o.doubao_clone = unready;
         o.managed = route;
       }),
       {},
       "personal cloned voice cannot be used with the Velsor managed service"},
      {"DoubaoEndpoint",
       provider_wire::ProviderKind::DoubaoAst,
       with([](auto& o) { o.endpoint_override = "wss://127.0.0.1:1/api/v3/realtime/dialogue"; }),
       kEveryKey,
       "dialogue endpoint is not the translation product"},
      {"QwenVoice",
       provider_wire::ProviderKind::QwenLiveTranslate,
       with([](auto& o) {
         // The region is selected so that the missing region cannot be the reason for the refusal.
         o.qwen_voice = "tina";
         o.qwen_region = QwenRegion::intl;
       }),
       kEveryKey,
       "unsupported qwen voice"},
      {"QwenRealtimeCloneWithAClone",
       provider_wire::ProviderKind::QwenLiveTranslate,
       with([&](auto& o) {
         o.qwen_clone = qwen_clone;
         o.qwen_realtime_clone = true;
         o.qwen_region = QwenRegion::intl;
       }),
       kEveryKey,
       "qwen realtime and pre-created voice modes cannot be combined"},
      {"QwenRegionNotSelected",
       provider_wire::ProviderKind::QwenLiveTranslate,
       with([&](auto& o) { o.qwen_clone = qwen_clone; }),
       kEveryKey,
       "qwen region is not selected"},
      {"QwenWorkspace",
       provider_wire::ProviderKind::QwenLiveTranslate,
       with([](auto& o) { o.qwen_region = QwenRegion::beijing; }),
       ProviderCredentials{{}, {}, {}, "q-key-4", "Not A Workspace"},
       "invalid qwen workspace id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Uses the short overload, so the languages are ones the kind accepts.
    auto result = connect(c.kind, c.credentials, c.options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), c.expected);
  }
}

// A start the client refuses before any connection is told to a person by a notice of its own,
// in either language, while the log keeps the client's English words.
TEST_F(ProviderFactoryTest, EachStartRefusalHasItsNotice) {
  using texts::NoticeKind;
  using K = provider_wire::ProviderKind;
  const QwenCloneRecord qwen_clone{{"my-voice", std::string(qwen::kModel), std::nullopt},
                                   {QwenRegion::intl, ""}};
  // Ready, unlike the clone in the test above, so its state is no reason for refusal and the
  // managed route or the bilingual request is what gets reported.
  const DoubaoClonedVoice ready{
      DoubaoPrepaidSlot{"S_voice1"}, "S_voice1", DoubaoVoiceState::Ready, 5, std::nullopt};
  const ManagedRoute route{"wss://127.0.0.1:1/", "tok", std::nullopt, "meeting", {}};
  // Named because it is used in two ways: passed whole to `with`, and called inside lambdas that
  // set other options too.
  const auto intl = [](ProviderOptions& o) { o.qwen_region = QwenRegion::intl; };
  struct Case {
    const char* name;
    K kind;
    ProviderOptions options;
    ProviderCredentials credentials;
    SessionRequest request;
    // The exact text of the error, which must not show up in the Chinese notice.
    std::string log;
    NoticeKind notice;
  };
  const std::vector<Case> cases = {
      {"DoubaoCloneWithManagedRoute",
       K::DoubaoAst,
       with([&](auto& o) {
         o.doubao_clone = ready;
         o.managed = route;
       }),
       {},
       {"en", {}, false},
       "personal cloned voice cannot be used with the Velsor managed service",
       NoticeKind::cloned_voice_not_managed},
      {"DoubaoCloneBilingual",
       K::DoubaoAst,
       with([&](auto& o) { o.doubao_clone = ready; }),
       kEveryKey,
       {"en", {}, true},
       "doubao fixed voices require a zh or en target",
       NoticeKind::doubao_voice_target_unsupported},
      {"DoubaoVoiceBilingual",
       K::DoubaoAst,
       with([](auto& o) { o.doubao_voice = "zh_female_vv_uranus_bigtts"; }),
       kEveryKey,
       {"en", "zh", true},
       "doubao fixed voices require a zh or en target",
       NoticeKind::doubao_voice_target_unsupported},
      {"DoubaoUnknownVoice",
       K::DoubaoAst,
       with([](auto& o) { o.doubao_voice = "bogus"; }),
       kEveryKey,
       {"en", "zh", false},
       "unsupported doubao voice",
       NoticeKind::doubao_voice_unsupported},
      {"DoubaoLanguages",
       K::DoubaoAst,
       {},
       kEveryKey,
       {"ja", "en", false},
       "unsupported doubao speech language/voice combination",
       NoticeKind::doubao_languages_unsupported},
      {"DoubaoDialogueEndpoint",
       K::DoubaoAst,
       with([](auto& o) { o.endpoint_override = "wss://127.0.0.1:1/api/v3/realtime/dialogue"; }),
       kEveryKey,
       {"en", "zh", false},
       "dialogue endpoint is not the translation product",
       NoticeKind::doubao_dialogue_endpoint},
      {"QwenCloneWithManagedRoute",
       K::QwenLiveTranslate,
       with([&](auto& o) {
         o.qwen_clone = qwen_clone;
         o.managed = route;
         intl(o);
       }),
       {},
       {"en", {}, false},
       "personal cloned voice cannot be used with the Velsor managed service",
       NoticeKind::cloned_voice_not_managed},
      {"QwenManagedUnknownVoice",
       K::QwenLiveTranslate,
       with([&](auto& o) {
         // No region is selected here, yet the voice is what gets refused. Without a managed
         // route, a missing region is refused as such, as QwenNoRegion shows.
         o.qwen_voice = "tina";
         o.managed = route;
       }),
       {},
       {"en", {}, false},
       "unsupported qwen voice",
       NoticeKind::qwen_voice_unsupported},
      {"QwenUnknownVoice",
       K::QwenLiveTranslate,
       with([&](auto& o) {
         o.qwen_voice = "tina";
         intl(o);
       }),
       kEveryKey,
       {"en", {}, false},
       "unsupported qwen voice",
       NoticeKind::qwen_voice_unsupported},
      {"QwenRealtimeCloneWithAClone",
       K::QwenLiveTranslate,
       with([&](auto& o) {
         o.qwen_clone = qwen_clone;
         o.qwen_realtime_clone = true;
         intl(o);
       }),
       kEveryKey,
       {"en", {}, false},
       "qwen realtime and pre-created voice modes cannot be combined",
       NoticeKind::qwen_voice_modes_combined},
      {"QwenCloneWithoutRegion",
       K::QwenLiveTranslate,
       with([&](auto& o) { o.qwen_clone = qwen_clone; }),
       kEveryKey,
       {"en", {}, false},
       "qwen region is not selected",
       NoticeKind::qwen_region_missing},
      {"QwenNoRegion",
       K::QwenLiveTranslate,
       {},
       kEveryKey,
       {"en", {}, false},
       "qwen region is not selected",
       NoticeKind::qwen_region_missing},
      {"QwenWorkspace",
       K::QwenLiveTranslate,
       with([](auto& o) { o.qwen_region = QwenRegion::beijing; }),
       ProviderCredentials{{}, {}, {}, "q-key-4", "Not A Workspace"},
       {"en", {}, false},
       "invalid qwen workspace id",
       NoticeKind::voice_enrollment_workspace_invalid},
      {"QwenTarget",
       K::QwenLiveTranslate,
       with(intl),
       kEveryKey,
       {"yue", {}, false},
       "unsupported qwen target language for selected output mode",
       NoticeKind::qwen_target_unsupported},
      {"QwenSource",
       K::QwenLiveTranslate,
       with(intl),
       kEveryKey,
       {"en", "zh-CN", false},
       "unsupported qwen input language",
       NoticeKind::qwen_source_unsupported},
      {"OpenAiGeneralModel",
       K::OpenAiTranslate,
       with([](auto& o) { o.endpoint_override = "wss://h/v1/realtime?model=gpt-live-1"; }),
       kEveryKey,
       {"en", {}, false},
       "not the translation model",
       NoticeKind::openai_not_translation_model},
      {"OpenAiTarget",
       K::OpenAiTranslate,
       {},
       kEveryKey,
       {"en-US", {}, false},
       "unsupported openai target en-US",
       NoticeKind::provider_target_unsupported},
      {"GeminiTarget",
       K::GeminiLiveTranslate,
       {},
       kEveryKey,
       {"EN", {}, false},
       "unsupported gemini target EN",
       NoticeKind::provider_target_unsupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = connect(c.kind, c.credentials, c.options, c.request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), c.log);
    // The notice is derived from the error alone, so the error must carry enough to pick it.
    // Different errors may share one: unknown OpenAI and Gemini targets both give
    // provider_target_unsupported.
    const texts::Notice notice = failure_notice(result.error());
    EXPECT_EQ(notice.kind(), c.notice);
    // The second argument picks the language: true for English, false for Chinese.
    const std::string english = texts::render(notice, true);
    const std::string chinese = texts::render(notice, false);
    EXPECT_FALSE(test::has_chinese(english)) << english;
    EXPECT_TRUE(test::has_chinese(chinese)) << chinese;
    EXPECT_FALSE(test::has_english_sentence(chinese)) << chinese;
    // Guards against a notice that merely wraps the log text. An untranslated error passed through
    // would be caught here.
    EXPECT_EQ(chinese.find(c.log), std::string::npos) << chinese;
  }
}

// Covers both directions of independence: the build does not alter what the caller passed in, and
// later changes by the caller do not reach the provider.
TEST_F(ProviderFactoryTest, TheCallerKeepsItsInputs) {
  // A modifiable copy, compared with the constant after the build; a factory that moved the key
  // out would leave a difference.
  ProviderCredentials credentials = kEveryKey;
  ProviderOptions options;
  options.doubao_voice = "bogus";
  auto built =
      build_translation_provider(provider_wire::ProviderKind::DoubaoAst, credentials, options);
  ASSERT_TRUE(built);
  EXPECT_EQ(credentials.doubao, kEveryKey.doubao);
  EXPECT_EQ(options.doubao_voice, "bogus");
  // The provider holds copies: changing the caller's options afterwards changes nothing.
  options.doubao_voice = "zh_female_vv_uranus_bigtts";
  // The voice was changed between build and connect, which is the moment that matters. A provider
  // that held a reference would now see the new voice and could not complain about "bogus".
  test::EventLog log(loop);
  auto result = loop.run(
      (*built)->connect(request_for(provider_wire::ProviderKind::DoubaoAst), log.take_sender()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "unsupported doubao voice");
}

}  // namespace
}  // namespace velsor::providers
