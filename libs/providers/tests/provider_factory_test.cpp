// The provider factory: each kind takes its own key and its options, checked at connect
// against a wss peer.
#include <gtest/gtest.h>

#include <functional>

#include "session_harness.hpp"
#include "velsor/providers/provider_factory.hpp"

namespace velsor::providers {
namespace {

using peers::PeerAction;
using peers::WsPeer;

const ProviderCredentials kEveryKey{"d-key-1", "g-key-2", "o-key-3", "q-key-4", std::nullopt};

// A request that passes every kind's own checks.
SessionRequest request_for(provider_wire::ProviderKind kind) {
  if (kind == provider_wire::ProviderKind::DoubaoAst) return {"en", "zh", false};
  return {"en", std::nullopt, false};
}

// The credentials with only `kind`'s own key, or with every key but it.
ProviderCredentials only(provider_wire::ProviderKind kind, bool own) {
  ProviderCredentials c;
  const auto pick = [&](provider_wire::ProviderKind k, const std::optional<std::string>& key) {
    return (k == kind) == own ? key : std::nullopt;
  };
  c.doubao = pick(provider_wire::ProviderKind::DoubaoAst, kEveryKey.doubao);
  c.gemini = pick(provider_wire::ProviderKind::GeminiLiveTranslate, kEveryKey.gemini);
  c.openai = pick(provider_wire::ProviderKind::OpenAiTranslate, kEveryKey.openai);
  c.dashscope = pick(provider_wire::ProviderKind::QwenLiveTranslate, kEveryKey.dashscope);
  return c;
}

class ProviderFactoryTest : public ::testing::Test {
 protected:
  SessionEnvironment environment() { return test::session_environment(); }
  SetupResult connect(provider_wire::ProviderKind kind, const ProviderCredentials& credentials,
                      const ProviderOptions& options) {
    auto built = build_translation_provider(kind, credentials, options, environment());
    EXPECT_TRUE(built);
    test::EventLog log(loop);
    auto result = loop.run((*built)->connect(request_for(kind), log.take_sender()));
    (*built)->request_stop();
    EXPECT_TRUE(log.wait_closed());
    return result;
  }
  test::Loop loop;
};

constexpr provider_wire::ProviderKind kKinds[] = {provider_wire::ProviderKind::DoubaoAst,
                                                  provider_wire::ProviderKind::GeminiLiveTranslate,
                                                  provider_wire::ProviderKind::OpenAiTranslate,
                                                  provider_wire::ProviderKind::QwenLiveTranslate};

TEST_F(ProviderFactoryTest, EachKindTakesItsOwnKey) {
  struct Case {
    provider_wire::ProviderKind kind;
    std::string header;  // what the upgrade carries; empty where the key is not sent as a header
  };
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
    options.endpoint_override = "wss://127.0.0.1:" + std::to_string(peer.port()) + "/x";

    for (const auto& credentials : {ProviderCredentials{}, only(c.kind, false)}) {
      auto refused = connect(c.kind, credentials, options);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), EngineError::missing_key(c.kind));
    }
    EXPECT_EQ(peer.accepted(), 0);

    auto reached = connect(c.kind, only(c.kind, true), options);
    ASSERT_FALSE(reached);
    EXPECT_EQ(reached.error().kind(), EngineError::Kind::Network) << reached.error().to_string();
    ASSERT_EQ(peer.requests().size(), 1u);
    const auto request = peer.requests()[0];
    if (!c.header.empty()) {
      EXPECT_NE(request.find(c.header), std::string::npos) << request;
    }
    // No other kind's key travels with it.
    for (const auto& key :
         {kEveryKey.doubao, kEveryKey.gemini, kEveryKey.openai, kEveryKey.dashscope}) {
      if (c.header.find(*key) == std::string::npos) {
        EXPECT_EQ(request.find(*key), std::string::npos) << *key;
      }
    }
  }
}

TEST_F(ProviderFactoryTest, AManagedRouteNeedsNoKey) {
  for (const auto kind : kKinds) {
    SCOPED_TRACE(std::string(provider_wire::provider_kind_name(kind)));
    WsPeer peer(test::wss_peer({PeerAction::drop_connection()}));
    ProviderOptions options;
    options.managed = ManagedRoute{"wss://127.0.0.1:" + std::to_string(peer.port()) + "/v1/proxy",
                                   "acc-tok",
                                   std::nullopt,
                                   "meeting",
                                   api::Direction::Listen};
    auto reached = connect(kind, {}, options);
    ASSERT_FALSE(reached);
    EXPECT_EQ(reached.error().kind(), EngineError::Kind::Network) << reached.error().to_string();
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_NE(peer.requests()[0].find("Authorization: Bearer acc-tok"), std::string::npos);
    EXPECT_NE(peer.requests()[0].find("X-Velsor-Direction: listen"), std::string::npos);
  }
}

ProviderOptions with(const std::function<void(ProviderOptions&)>& set) {
  ProviderOptions o;
  set(o);
  return o;
}

TEST_F(ProviderFactoryTest, OptionsReachTheProvider) {
  const DoubaoClonedVoice unready{
      DoubaoPrepaidSlot{"S_1"}, "S_1", DoubaoVoiceState::Training, 5, std::nullopt};
  const QwenCloneRecord qwen_clone{{"my-voice", std::string(qwen::kModel), std::nullopt},
                                   {QwenRegion::intl, ""}};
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
    auto result = connect(c.kind, c.credentials, c.options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), c.expected);
  }
}

TEST_F(ProviderFactoryTest, TheCallerKeepsItsInputs) {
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
  test::EventLog log(loop);
  auto result = loop.run(
      (*built)->connect(request_for(provider_wire::ProviderKind::DoubaoAst), log.take_sender()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "unsupported doubao voice");
}

}  // namespace
}  // namespace velsor::providers
