// A provider's failure that echoes the session's key reaches the session archive masked, also
// when the peer's JSON writes the key with escapes: a real provider session against a local peer,
// run by the engine loop into the archive.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "velsor/core/log.hpp"
#include "velsor/peers/pki.hpp"
#include "velsor/peers/ws_peer.hpp"
#include "velsor/providers/openai_session.hpp"

namespace velsor::engine_loop {
namespace {

using namespace velsor::engine_loop::test;
using peers::PeerAction;

// Keys and the way the peer writes them: some characters as JSON escapes.
struct EscapedKey {
  std::string_view key;
  std::string_view written;
};
constexpr EscapedKey kKeys[] = {
    {"sk-proj-escaped-0123456789", R"(\u0073k-proj\u002descaped-\u0030123456789)"},
    {"sk-proj-escaped-01234567/89", R"(\u0073k-proj\u002descaped-01234567\/89)"},
};

const peers::TestPki& pki() {
  static const auto made = peers::make_test_pki({"localhost"}, {"127.0.0.1"});
  return *made;
}

TEST(FailureMasking, AnEscapedKeyInARunningSessionsErrorReachesTheArchiveMasked) {
  for (const auto& [key, escaped] : kKeys) {
    SCOPED_TRACE(key);
    log::LogCapture lines;
    peers::WsPeerOptions options;
    options.tls = std::make_pair(pki().server_cert, pki().server_key);
    options.script = {
        PeerAction::text(R"({"type":"session.created"})"),
        PeerAction::expect(),
        PeerAction::text(R"({"type":"session.updated"})"),
        PeerAction::text(R"({"type":"error","error":{"message":"key )" + std::string(escaped) +
                         R"( was revoked"}})"),
    };
    peers::WsPeer peer(options);
    EngineFixture f;
    f.start();
    const auto id = f.begin_archive_session();
    const std::string url = "wss://127.0.0.1:" + std::to_string(peer.port()) + "/live";
    (void)f.starter->expect({}, no_direction_status, [&](auto) {
      auto provider = std::make_unique<providers::OpenAiProvider>(std::string(key), url);
      providers::SessionEnvironment env;
      env.context.root_bundle = pki().ca_cert;
      provider->set_environment(std::move(env));
      return provider;
    });
    (void)f.start_direction(Direction::Speak);
    ASSERT_TRUE(eventually([&] {
      return f.window->read([](const FakeWindow& w) { return w.history_refreshes; }) == 1;
    }));
    {
      auto archive = app::lock_shared_history(f.history);
      const auto* session = archive->find(id);
      ASSERT_NE(session, nullptr) << "the archive no longer holds the session; the loop logged:\n"
                                  << fmt::format("{}", fmt::join(lines.texts(), "\n"));
      ASSERT_EQ(session->bills.size(), 1U);
      ASSERT_TRUE(session->bills[0].failure.has_value());
      const std::string& words = session->bills[0].failure->words;
      EXPECT_NE(words.find("<redacted>"), std::string::npos) << words;
    }
    const std::string file = f.session_file(id);
    EXPECT_NE(file.find("\"error\""), std::string::npos) << file;
    EXPECT_EQ(file.find(key), std::string::npos) << file;
    EXPECT_EQ(file.find(escaped), std::string::npos) << file;
    // The archive's JSON escapes backslashes again: the peer's text must not be in it that way.
    EXPECT_EQ(file.find("u0073k-proj"), std::string::npos) << file;
    for (const auto& line : lines.texts()) {
      EXPECT_EQ(line.find(key), std::string::npos) << line;
      EXPECT_EQ(line.find(escaped), std::string::npos) << line;
    }
    EXPECT_TRUE(f.shut_down());
  }
}

}  // namespace
}  // namespace velsor::engine_loop
