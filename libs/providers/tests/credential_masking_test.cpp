// Every provider session masks the credential it presented (the personal key, or the managed
// route's token) in each failure text it gives out, at the set-up and while it runs: a table of
// peers that echo the credential on every failure path of each provider. A refused key is also
// told naming the service that refused it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "session_harness.hpp"
#include "velsor/core/log.hpp"
#include "velsor/peers/doubao_peer.hpp"
#include "velsor/providers/doubao_session.hpp"
#include "velsor/providers/gemini_session.hpp"
#include "velsor/providers/openai_session.hpp"
#include "velsor/providers/qwen_session.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::providers {
namespace {

using peers::PeerAction;
using peers::WsPeer;
namespace dp = peers::doubao;

// A bare key, with no marker around it that redact_credentials would recognise.
constexpr std::string_view kSecret = "AIzaSyC4-peer-echoed-credential-09";

// Where the secret travels: `personal` passes it to the provider's constructor as the key,
// `managed` puts it in the ManagedRoute as the token.
enum class Access { personal, managed };
// Where the failure surfaces: in `setup` connect() itself returns the error, in `running`
// connect() succeeds and a Failed event carries the text.
enum class Phase { setup, running };

// The format is a fmt template, so literal JSON braces are doubled and the one `{}` takes the key:
// `{{"error":"{}"}}` becomes `{"error":"<key>"}`. A second `{}` would throw, as only one argument
// is passed.
std::string with_secret(std::string_view format) {
  return fmt::format(fmt::runtime(format), kSecret);
}

// The same key as a peer's JSON may write it: some characters as escapes.
const std::string kEscapedSecret = R"(\u0041IzaSyC4\u002dpeer-echoed-credential-09)";

std::string with_escaped_secret(std::string_view format) {
  return fmt::format(fmt::runtime(format), kEscapedSecret);
}

// Takes the same template as the peer's message, so the expected text differs from what was sent
// only where the key stood. Plain and escaped rows share it: either form must shrink to the one
// marker.
std::string redacted(std::string_view format) {
  return fmt::format(fmt::runtime(format), "<redacted>");
}

// A provider of one kind pointed at `url`, presenting the secret as its key or its token.
template <class P, class... Extra>
std::unique_ptr<SlotProvider> make(const std::string& url, Access access, Extra... extra) {
  // Held as the concrete type because the constructor arguments differ by provider; the return
  // converts it to the SlotProvider base.
  std::unique_ptr<P> p;
  if (access == Access::personal) {
    // `extra` sits between the key and the URL in the constructor; only Qwen passes any, three
    // empty optionals.
    p = std::make_unique<P>(std::string(kSecret), extra..., url);
  } else {
    // Neither a key nor a URL is given here, so the address and the credential both come from the
    // route set on the next line.
    p = std::make_unique<P>(std::nullopt, extra..., std::nullopt);
    p->set_managed(ManagedRoute{url, std::string(kSecret), {}, "meeting", api::Direction::Speak});
  }
  p->set_environment(test::session_environment(std::chrono::seconds(3)));
  return p;
}

// What the tests need to know of one provider. `name` also starts the generated test names, so it
// must stay free of spaces and punctuation.
struct Provider {
  const char* name;
  std::function<std::unique_ptr<SlotProvider>(const std::string& url, Access)> make;
  // The peer's part of a confirmed set-up.
  std::vector<PeerAction> setup;
};

// The peer waits for the client's message before it confirms, so the set-up failures of this
// provider also start with an expect step.
const Provider kGemini{
    "Gemini",
    [](const std::string& url, Access a) { return make<GeminiProvider>(url, a); },
    {PeerAction::expect(), PeerAction::text(R"({"setupComplete":{}})")}};
// Here the peer speaks first, so a set-up failure can be sent in place of session.created, with no
// expect step before it.
const Provider kOpenAi{
    "OpenAI",
    [](const std::string& url, Access a) { return make<OpenAiProvider>(url, a); },
    {PeerAction::text(R"({"type":"session.created"})"),
     PeerAction::expect(),
     PeerAction::text(R"({"type":"session.updated"})")}};
const Provider kQwen{"Qwen",
                     [](const std::string& url, Access a) {
                       // No workspace, region or voice.
                       return make<QwenProvider>(url, a, std::nullopt, std::nullopt, std::nullopt);
                     },
                     {PeerAction::text(R"({"type":"session.created"})"),
                      PeerAction::expect(),
                      PeerAction::text(R"({"type":"session.updated"})")}};
const Provider kDoubao{
    "Doubao",
    [](const std::string& url, Access a) { return make<DoubaoProvider>(url, a); },
    {PeerAction::expect(), PeerAction::binary(dp::event(dp::kSessionStarted))}};

// One row of the table: a way for one provider to fail and the text that must come of it. `name`
// must be unique within its provider, since the two together name the test.
struct Path {
  const Provider* provider;
  const char* name;
  Phase phase;
  // What the peer does once the set-up has come as far as the phase needs; `refuse` instead
  // refuses the upgrade with a body that echoes the secret.
  std::vector<PeerAction> failure;
  // Empty means that the exact wording is not compared; the checks that the secret is absent still
  // run.
  std::string expected;
  bool refuse = false;
};

// Built with the reason "x", while the peers close with "bad " and the key. The rows match only if
// the frame's reason has no effect on the message.
const std::string kCloseText = close_frame_message(CloseFrame{1008, "x"});

// Each provider's failure paths, with the text the session gives (Failed events without their
// "failed:" prefix).
const std::vector<Path>& paths() {
  // Running rows list just the failure, because the test puts the provider's own set-up steps
  // before it. Set-up rows must hold every step from the start of the connection. A new row needs
  // no change elsewhere.
  static const std::vector<Path> all = {
      {&kGemini, "UpgradeRefused", Phase::setup, {}, "", true},
      {&kGemini,
       "SetupErrorObject",
       Phase::setup,
       {PeerAction::expect(),
        PeerAction::text(with_secret(R"({{"error":{{"message":"API key not valid: {}"}}}})"))},
       redacted(R"({{"error":{{"message":"API key not valid: {}"}}}})")},
      {&kGemini,
       "SetupErrorEscaped",
       Phase::setup,
       {PeerAction::expect(),
        PeerAction::text(
            with_escaped_secret(R"({{"error":{{"message":"API key not valid: {}"}}}})"))},
       redacted(R"({{"error":{{"message":"API key not valid: {}"}}}})")},
      {&kGemini,
       "SetupErrorText",
       Phase::setup,
       {PeerAction::expect(), PeerAction::text(with_secret("error: {} refused"))},
       redacted("error: {} refused")},
      {&kGemini,
       "SetupClose",
       Phase::setup,
       {PeerAction::expect(), PeerAction::close_with(1008, with_secret("bad {}"))},
       kCloseText},
      {&kGemini,
       "RunningClose",
       Phase::running,
       {PeerAction::close_with(1008, with_secret("bad {}"))},
       kCloseText},

      {&kOpenAi, "UpgradeRefused", Phase::setup, {}, "", true},
      {&kOpenAi,
       "SetupError",
       Phase::setup,
       {PeerAction::text(
           with_secret(R"({{"type":"error","error":{{"message":"Incorrect API key: {}"}}}})"))},
       redacted(R"({{"type":"error","error":{{"message":"Incorrect API key: {}"}}}})")},
      {&kOpenAi,
       "SetupErrorEscaped",
       Phase::setup,
       {PeerAction::text(with_escaped_secret(
           R"({{"type":"error","error":{{"message":"Incorrect API key: {}"}}}})"))},
       redacted(R"({{"type":"error","error":{{"message":"Incorrect API key: {}"}}}})")},
      {&kOpenAi,
       "SetupClose",
       Phase::setup,
       {PeerAction::close_with(1008, with_secret("bad {}"))},
       kCloseText},
      {&kOpenAi,
       "RunningError",
       Phase::running,
       {PeerAction::text(with_secret(R"({{"type":"error","error":{{"message":"revoked {}"}}}})"))},
       redacted(R"({{"type":"error","error":{{"message":"revoked {}"}}}})")},
      {&kOpenAi,
       "RunningErrorEscaped",
       Phase::running,
       {PeerAction::text(
           with_escaped_secret(R"({{"type":"error","error":{{"message":"revoked {}"}}}})"))},
       redacted(R"({{"type":"error","error":{{"message":"revoked {}"}}}})")},
      {&kOpenAi,
       "RunningClose",
       Phase::running,
       {PeerAction::close_with(1008, with_secret("bad {}"))},
       kCloseText},

      {&kQwen, "UpgradeRefused", Phase::setup, {}, "", true},
      {&kQwen,
       "SetupError",
       Phase::setup,
       {PeerAction::text(with_secret(R"({{"type":"error","message":"invalid key {}"}})"))},
       redacted(R"({{"type":"error","message":"invalid key {}"}})")},
      {&kQwen,
       "SetupErrorEscaped",
       Phase::setup,
       {PeerAction::text(with_escaped_secret(R"({{"type":"error","message":"invalid key {}"}})"))},
       redacted(R"({{"type":"error","message":"invalid key {}"}})")},
      {&kQwen,
       "SetupClose",
       Phase::setup,
       {PeerAction::close_with(1008, with_secret("bad {}"))},
       kCloseText},
      {&kQwen,
       "RunningError",
       Phase::running,
       {PeerAction::text(with_secret(R"({{"type":"error","message":"revoked {}"}})"))},
       redacted(R"({{"type":"error","message":"revoked {}"}})")},
      {&kQwen,
       "RunningErrorEscaped",
       Phase::running,
       {PeerAction::text(with_escaped_secret(R"({{"type":"error","message":"revoked {}"}})"))},
       redacted(R"({{"type":"error","message":"revoked {}"}})")},
      {&kQwen,
       "RunningClose",
       Phase::running,
       {PeerAction::close_with(1008, with_secret("bad {}"))},
       kCloseText},

      {&kDoubao, "UpgradeRefused", Phase::setup, {}, "", true},
      {&kDoubao,
       "SetupFailed",
       Phase::setup,
       {PeerAction::expect(),
        PeerAction::binary(dp::session_failed(401, with_secret("key {} denied")))},
       redacted("doubao session failed (401): key {} denied")},
      {&kDoubao,
       "SetupClose",
       Phase::setup,
       {PeerAction::expect(), PeerAction::close_with(1008, with_secret("bad {}"))},
       kCloseText},
      {&kDoubao,
       "RunningFailed",
       Phase::running,
       {PeerAction::binary(dp::session_failed(7, with_secret("quota of {} used up")))},
       redacted("doubao session failed (7): quota of {} used up")},
      {&kDoubao,
       "RunningClose",
       Phase::running,
       {PeerAction::close_with(1008, with_secret("bad {}"))},
       kCloseText},
  };
  return all;
}

// The parameter is an index into paths() with the access kind. `capture` is declared before
// `loop`, so it is destroyed after it and outlives whatever the loop still runs while closing.
class CredentialMaskingTest : public ::testing::TestWithParam<std::tuple<std::size_t, Access>> {
 protected:
  log::LogCapture capture;
  test::Loop loop;
};

// Plays one row against a scripted peer, takes the failure text from connect()'s error or from the
// last event according to the phase, then searches that text and all captured log lines for both
// forms of the secret.
TEST_P(CredentialMaskingTest, NoFailureTextCarriesTheSessionsCredential) {
  const Path& path = paths().at(std::get<0>(GetParam()));
  const Access access = std::get<1>(GetParam());
  std::vector<PeerAction> script;
  // For Doubao's RunningFailed the script becomes expect, session started, session failed (7); a
  // set-up row starts from an empty script.
  if (path.phase == Phase::running) script = path.provider->setup;
  script.insert(script.end(), path.failure.begin(), path.failure.end());
  auto options = test::wss_peer(script);
  // The upgrade is answered with 401 and a body holding the key, so the script, empty in these
  // rows, is never needed.
  if (path.refuse) options.reject = std::make_pair(401u, with_secret(R"({{"error":"{}"}})"));
  WsPeer peer(options);
  auto provider =
      path.provider->make("wss://127.0.0.1:" + std::to_string(peer.port()) + "/live", access);
  test::EventLog log(loop);
  auto result = loop.run(provider->connect({"en", {}, false}, log.take_sender()));

  std::string text;
  if (path.phase == Phase::setup) {
    // Must stop the test on failure, as error() may only be read when connect() did not succeed.
    ASSERT_FALSE(result);
    text = result.error().to_string();
  } else {
    ASSERT_TRUE(result) << result.error().to_string();
    // The failure arrives after connect() has returned, so the test waits for an event; back()
    // also needs a list that is not empty.
    ASSERT_TRUE(log.wait_for(1));
    const auto events = log.events();
    ASSERT_TRUE(events.back().is<ProviderEvent::Failed>()) << test::describe(events.back());
    // A Failed event without text becomes an empty string, which the searches below would pass;
    // the comparison with `expected` is what catches it.
    text = events.back().as<ProviderEvent::Failed>().text.value_or("");
  }
  // Stopping and waiting for the close come before the captured lines are read, so that lines
  // logged during shutdown are searched too.
  provider->request_stop();
  EXPECT_TRUE(log.wait_closed());
  // The session did reach the peer: the failure is the peer's.
  ASSERT_FALSE(peer.requests().empty());
  // Neither form contains the other, so each needs its own search.
  EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
  EXPECT_EQ(text.find(kEscapedSecret), std::string::npos) << text;
  // Exact equality also shows that the words around the key survive, which a search for the secret
  // alone would not.
  if (!path.expected.empty()) {
    EXPECT_EQ(text, path.expected);
  }
  for (const auto& line : capture.texts()) {
    EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
    EXPECT_EQ(line.find(kEscapedSecret), std::string::npos) << line;
  }
}

// A person's key that the provider refuses at the upgrade is told naming the service it was
// sent to, so that a person who keeps keys of several services mends the right one.
TEST(RefusedPersonalKey, IsToldNamingTheServiceItWasSentTo) {
  test::Loop loop;
  // The service names a person reads differ from Provider::name, for example "Qwen Live" against
  // "Qwen", so they are spelled out here.
  const std::pair<const Provider*, std::string_view> cases[] = {
      {&kDoubao, "Doubao Interpreter"},
      {&kQwen, "Qwen Live"},
      {&kGemini, "Gemini Live"},
      {&kOpenAi, "OpenAI Realtime"},
  };
  for (const auto& [provider, service] : cases) {
    SCOPED_TRACE(provider->name);
    auto options = test::wss_peer({});
    // The status must agree with the "HTTP 403" in the expected sentence below.
    options.reject = std::make_pair(403u, std::string(R"({"error":"invalid key"})"));
    WsPeer peer(options);
    auto session =
        provider->make(fmt::format("wss://127.0.0.1:{}/live", peer.port()), Access::personal);
    test::EventLog log(loop);
    auto result = loop.run(session->connect({"en", {}, false}, log.take_sender()));
    ASSERT_FALSE(result);
    // `{0}` is used twice so that both mentions name the same service: the one that refused the
    // key and the one it should belong to.
    EXPECT_EQ(texts::render(result.error().notice(), true),
              fmt::format("{0} refused the API key (HTTP 403); in Settings, check that the key "
                          "belongs to {0} and was pasted whole",
                          service));
    session->request_stop();
    EXPECT_TRUE(log.wait_closed());
  }
}

// Runs every row once with each access kind; the range follows the table's size.
INSTANTIATE_TEST_SUITE_P(EveryProviderAndPath, CredentialMaskingTest,
                         ::testing::Combine(::testing::Range<std::size_t>(0, paths().size()),
                                            ::testing::Values(Access::personal, Access::managed)),
                         [](const auto& info) {
                           // Row 0 with the managed route gives "GeminiUpgradeRefusedManaged".
                           // GoogleTest needs these names to be unique and made of letters, digits
                           // or underscores.
                           const Path& path = paths().at(std::get<0>(info.param));
                           const bool managed = std::get<1>(info.param) == Access::managed;
                           return std::string(path.provider->name) + path.name +
                                  (managed ? "Managed" : "Personal");
                         });

}  // namespace
}  // namespace velsor::providers
