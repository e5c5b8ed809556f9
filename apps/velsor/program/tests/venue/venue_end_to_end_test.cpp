// A venue started from the window's callbacks, end to end: a private PulseAudio server with two
// stand-in speakers and a stand-in microphone, the real session worker and venue run, Doubao
// sessions at a local provider peer over wss, and the window's caption model on its own timer.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <memory>
#include <string>

#include "controller_fixture.hpp"
#include "velsor/app/session_archive.hpp"
#include "velsor/peers/doubao_peer.hpp"
#include "velsor/peers/pki.hpp"
#include "velsor/peers/ws_peer.hpp"
#include "velsor/start/personal_provider.hpp"
#include "velsor/test/temp_dir.hpp"
#include "velsor/testing/child_process.hpp"
#include "velsor/testing/pulse_server.hpp"
#include "venue/venue_controllers.hpp"
#include "venue_fixture.hpp"

namespace velsor::program {
namespace {

namespace dp = peers::doubao;
using namespace std::chrono_literals;

constexpr std::string_view kDoubaoVenuePath = "/api/v4/ast/v2/translate";
constexpr std::uint64_t kSourceDone = 652;
constexpr std::uint64_t kTranslationDone = 655;

class VenueEndToEnd : public testing::ControllerMachine {
 protected:
  void SetUp() override {
    auto started = velsor::testing::PulseServer::start();
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    for (const char* sink : {"venue_a", "venue_b", "venue_feed"})
      ASSERT_TRUE(server->add_null_sink(sink, sink));
    ASSERT_TRUE(server->add_remap_source("venue_mic", "venue_feed.monitor", "Venue_Mic"));

    auto opened = app::SessionArchive::open(dir.path() / "sessions");
    ASSERT_TRUE(opened.has_value());
    p.history = std::make_shared<Guarded<app::SessionArchive>>(std::move(*opened));
    testing::sign_in_for_venue(p, window, dir.path(), true);
    p.effective_keys->lock()->doubao = "doubao-venue-key";
    app::VenueSettings venue;
    venue.input = "uid:venue_mic";
    venue.output = "uid:venue_a";
    venue.multi_output = true;
    venue.additional_outputs = {{"uid:venue_b", "en"}};
    p.settings->lock()->venue = venue;
  }

  // Every output's session: started, then, once the venue's first audio arrives, one sentence
  // and its translation, then whatever the client sends is recorded.
  static peers::WsPeerOptions provider_options(const peers::TestPki& pki) {
    peers::WsPeerOptions options;
    options.tls = std::pair{pki.server_cert, pki.server_key};
    options.script = {peers::PeerAction::expect(),
                      dp::send_event(dp::kSessionStarted),
                      peers::PeerAction::expect(),
                      peers::PeerAction::binary(dp::subtitle(kSourceDone, "大家早上好")),
                      peers::PeerAction::binary(dp::subtitle(kTranslationDone, "Good morning all")),
                      peers::PeerAction::pushed()};
    return options;
  }

  VenuePorts ports() {
    VenuePorts ports;
    ports.catalog.inputs = [] {
      return audio::ControlResult<std::vector<devices::DeviceEntry>>(
          {testing::server_device("venue_mic")});
    };
    ports.catalog.outputs = [] {
      return audio::ControlResult<std::vector<devices::DeviceEntry>>(
          {testing::server_device("venue_a"), testing::server_device("venue_b")});
    };
    ports.catalog.default_microphone = [] { return std::optional<std::string>("venue_mic"); };
    ports.catalog.default_listen_output = [] { return std::optional<std::string>("venue_a"); };
    ports.run = venue::venue_runner(testing::unchecked_venue_parts());
    ports.save = store.saver();
    ports.export_dir = dir.path();
    const start::ProviderRedirect redirect{
        fmt::format("wss://127.0.0.1:{}{}", provider.port(), kDoubaoVenuePath), pki->ca_cert};
    ports.build_session = [redirect](const VenueSessionPlan& plan) {
      return start::build_personal_provider(plan.kind, plan.keys, plan.options, redirect);
    };
    return ports;
  }

  std::string shown_captions() {
    std::string out;
    for (const auto& row : window.venue_caption_rows_model()->rows())
      out += row.toMap().value("translation").toString().toStdString() + "\n";
    return out;
  }

  int argc = 1;
  char arg0[16] = "venue-test";
  char* argv[2] = {arg0, nullptr};
  QCoreApplication application{argc, argv};
  std::unique_ptr<velsor::testing::PulseServer> server;
  std::unique_ptr<peers::TestPki> pki = peers::make_test_pki({}, {"127.0.0.1"});
  peers::WsPeer provider{provider_options(*pki)};
  velsor::test::TempDir dir;
};

TEST_F(VenueEndToEnd, AVenueStartedFromTheWindowShowsEveryOutputsCaptions) {
  install_venue(venue_context(p), window, ports());
  ASSERT_TRUE(p.venue);

  // The window's own timer brings the catalogue; the start button then is offered. It runs
  // while the venue page is shown: the user comes to the page after the meeting page (whose
  // tick stops the timer), and showing the page starts it again.
  bool started = false;
  bool done = false;
  int polls = 0;
  constexpr int kPollsBeforeThePage = 25;  // 500 ms: past the first tick on the meeting page
  QTimer poll;
  const auto deadline = std::chrono::steady_clock::now() + testing::kVenueRunBound;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (++polls == kPollsBeforeThePage) window.set_current_page(ui::WindowPage::Venue);
    if (!started && window.get_venue_start_allowed()) {
      started = true;
      window.invoke_start_venue();
    }
    // Two outputs, one caption row each, both reading the peer's translation.
    const auto rows = window.venue_caption_rows_model()->rows();
    done = rows.size() == 2 && window.get_venue_running();
    if (done || std::chrono::steady_clock::now() > deadline) QCoreApplication::quit();
  });
  poll.start(20);
  QCoreApplication::exec();

  ASSERT_TRUE(started) << window.get_venue_record_text().toStdString();
  ASSERT_TRUE(done) << "stage " << window.get_venue_state() << " record "
                    << window.get_venue_record_text().toStdString() << " captions:\n"
                    << shown_captions() << server->log();
  // With more than one output every row says which language it is.
  EXPECT_EQ(shown_captions(), "[en] Good morning all\n[en] Good morning all\n");
  EXPECT_EQ(window.get_venue_session_note(), QStringLiteral("en / en"));

  // Each output's session asked for Chinese into English.
  const auto messages = provider.messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(dp::event_of(messages[0]), dp::kStartSession);

  // Leaving the event loop finished the venue: the run is stopped and its record closed with
  // both outputs' captions.
  EXPECT_EQ(p.venue->worker->status_snapshot().stage, venue::VenueStage::Stopped);
  const auto session = p.venue->view.archive.session;
  ASSERT_TRUE(session);
  auto archive = app::lock_shared_history(p.history);
  EXPECT_FALSE(archive->current());
  const auto* saved = archive->find(*session);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->captions.size(), 2U);
}

// Both outputs' provider takes the venue's speech and, after its first sentence, answers nothing:
// the venue flags both outputs within a few seconds, reconnects them, clears the flag once they
// answer again, and at the stop every session the outputs held ends with a close frame.
TEST_F(VenueEndToEnd, SilentOutputsAreFlaggedAndReconnectedAndEverySessionEndsWithACloseFrame) {
  install_venue(venue_context(p), window, ports());
  ASSERT_TRUE(p.venue);
  const auto phrase = dir.path() / "venue-phrase.wav";
  {
    velsor::testing::Child speak({"/usr/bin/espeak-ng",
                                  "-v",
                                  "zh",
                                  "-w",
                                  phrase.string(),
                                  "大家早上好，我们现在开始今天的会议。"});
    ASSERT_EQ(speak.finish(), 0) << speak.err();
  }
  std::unique_ptr<velsor::testing::Child> player;
  const QString flagged = QStringLiteral("暂时异常");
  enum class Stage { starting, first_sentence, flagged, answering_again, stopping, done };
  Stage stage = Stage::starting;
  // The venue page is shown after the meeting page's first status tick, as a user comes to it.
  int polls = 0;
  constexpr int kPollsBeforeThePage = 25;
  QTimer poll;
  const auto deadline = std::chrono::steady_clock::now() + 2 * testing::kVenueRunBound;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (++polls == kPollsBeforeThePage) window.set_current_page(ui::WindowPage::Venue);
    const QString record = window.get_venue_record_text();
    switch (stage) {
      case Stage::starting:
        if (window.get_venue_start_allowed()) {
          window.invoke_start_venue();
          stage = Stage::first_sentence;
        }
        break;
      case Stage::first_sentence:
        // Both outputs answered the venue's first audio; then the room speaks on, unanswered.
        if (window.venue_caption_rows_model()->rows().size() == 2) {
          player = std::make_unique<velsor::testing::Child>(
              std::vector<std::string>{"/usr/bin/paplay", "--device=venue_feed", phrase.string()},
              std::vector<std::string>{"PULSE_SERVER=" + server->address()});
          stage = Stage::flagged;
        }
        break;
      case Stage::flagged:
        if (record.contains(flagged)) stage = Stage::answering_again;
        break;
      case Stage::answering_again:
        // Each output connected again and its new session answered: the flag is gone.
        if (provider.accepted() >= 4 && !record.contains(flagged) && window.get_venue_running()) {
          window.invoke_stop_venue();
          stage = Stage::stopping;
        }
        break;
      case Stage::stopping:
        if (p.venue->worker->status_snapshot().stage == venue::VenueStage::Stopped) {
          stage = Stage::done;
        }
        break;
      case Stage::done:
        break;
    }
    if (stage == Stage::done || std::chrono::steady_clock::now() > deadline) {
      QCoreApplication::quit();
    }
  });
  poll.start(20);
  QCoreApplication::exec();

  ASSERT_EQ(stage, Stage::done) << "stopped at stage " << static_cast<int>(stage) << "; record "
                                << window.get_venue_record_text().toStdString() << "; connections "
                                << provider.accepted() << "\n"
                                << server->log();
  // Four sessions: the two given up for their silence and the two stopped with the venue.
  EXPECT_TRUE(provider.wait_for_closes(4)) << provider.closes().size() << " close frames";
  for (const auto& close : provider.closes()) EXPECT_TRUE(close.starts_with("1000")) << close;
}

}  // namespace
}  // namespace velsor::program
