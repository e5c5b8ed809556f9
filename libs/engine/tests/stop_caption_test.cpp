// A session's last words: the provider's peer answers the user's stop with one more caption,
// then its usage and its end. The drive loop waits for that usage after the stop; the caption
// that comes in that wait reaches the caption target like the captions queued at the stop.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "velsor/async/runtime.hpp"
#include "velsor/async/time.hpp"
#include "velsor/engine/drive.hpp"
#include "velsor/peers/pki.hpp"
#include "velsor/peers/ws_peer.hpp"
#include "velsor/provider-wire/qwen.hpp"
#include "velsor/providers/qwen_session.hpp"

namespace velsor::engine {
namespace {

using peers::PeerAction;

constexpr auto kBound = std::chrono::seconds(20);

const peers::TestPki& caption_pki() {
  static const auto made = peers::make_test_pki({"localhost"}, {"127.0.0.1"});
  return *made;
}

std::unique_ptr<providers::TranslationProvider> qwen_at(std::uint16_t port) {
  auto provider = std::make_unique<providers::QwenProvider>(
      std::string("sk-last-words"),
      std::nullopt,
      std::nullopt,
      std::nullopt,
      fmt::format(
          "wss://127.0.0.1:{}/api-ws/v1/realtime?model=qwen3.8-livetranslate-flash-realtime",
          port));
  providers::SessionEnvironment env;
  env.context.root_bundle = caption_pki().ca_cert;
  provider->set_environment(env);
  return provider;
}

TEST(StopCaptions, ACaptionSentJustAfterTheStopReachesTheCaptionTarget) {
  peers::WsPeerOptions options;
  options.tls = std::make_pair(caption_pki().server_cert, caption_pki().server_key);
  options.script = {
      PeerAction::text(R"({"type":"session.created"})"),
      PeerAction::expect(),
      PeerAction::text(R"({"type":"session.updated"})"),
      PeerAction::text(R"({"type":"response.audio_transcript.done","transcript":"before"})"),
      // The finish message is the client's stop.
      PeerAction::await_exact(provider_wire::qwen::finish_message()),
      PeerAction::text(R"({"type":"response.audio_transcript.done","transcript":"last words"})"),
      PeerAction::text(
          R"({"type":"response.done","response":{"id":"r9","usage":{"total_tokens":7}}})"),
      PeerAction::text(R"({"type":"session.finished"})"),
  };
  peers::WsPeer peer(options);
  auto runtime = async::Runtime::start("velsor-test-engine", 2);
  ASSERT_TRUE(runtime) << runtime.error();

  // No audio is captured; the session sends silence.
  auto [capture_tx, capture_rx] = async::chan::bounded<CaptureChunk>(8);
  auto [caption_tx, caption_rx] = async::chan::bounded<CaptionEntry>(16);
  auto [bill_tx, bill_rx] = async::chan::unbounded<provider_wire::UsageBill>();
  auto [stop_tx, stop_rx] = async::watch::channel(false);
  auto [events_tx, events_rx] = async::chan::bounded<providers::ProviderEvent>(1);
  DriveInputs inputs{
      SessionState(Direction::Speak, provider_wire::ProviderKind::QwenLiveTranslate, true),
      providers::SessionRequest{"en", "zh", false},
      std::move(capture_rx),
      std::move(events_rx),
      stop_rx,
      qwen_at(peer.port()),
      std::nullopt,
      std::move(caption_tx),
      {}};
  auto session =
      runtime->spawn(run_session(std::move(inputs), BillIdentity{"last", std::move(bill_tx)}));

  // The first caption proves the session runs; the user then stops it.
  auto first = async::block_on(async::timeout(kBound, caption_rx.recv()));
  ASSERT_TRUE(first && *first && **first);
  EXPECT_EQ((**first)->text, "before");
  stop_tx.send(true);

  // The window reads on after the stop until the session lets go of the caption target.
  std::vector<std::string> after_stop;
  for (;;) {
    auto next = async::block_on(async::timeout(kBound, caption_rx.recv()));
    ASSERT_TRUE(next && *next) << "the caption target was never let go";
    if (!**next) break;
    after_stop.push_back((**next)->text);
  }
  EXPECT_EQ(after_stop, std::vector<std::string>{"last words"});

  auto ended = async::block_on(session.join());
  ASSERT_TRUE(ended.has_value());
  ASSERT_TRUE(ended->has_value());
  ASSERT_TRUE(ended->value().has_value()) << ended->value().error().to_string();
  EXPECT_TRUE(ended->value()->stopping());
  auto bill = bill_rx.try_recv();
  ASSERT_TRUE(bill.has_value());
  EXPECT_TRUE(bill->finalized);
  EXPECT_EQ(bill->failure, std::nullopt);
  ASSERT_TRUE(bill->tokens.has_value());
  EXPECT_EQ(bill->tokens->total_tokens, 7.0);
}

}  // namespace
}  // namespace velsor::engine
