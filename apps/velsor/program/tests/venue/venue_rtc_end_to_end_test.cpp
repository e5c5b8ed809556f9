// A managed venue started from the window, end to end over RTC: the window's callbacks, the real
// session worker and venue run, output 1 as direction 0 of an RTC run at a local translation
// node, and the stand-in RTC media library, whose own devices the installation hands to the
// venue: the library plays output 1's speaker and records the venue microphone.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "../../../../../libs/managed-run/tests/run_node_script.hpp"
#include "controller_fixture.hpp"
#include "velsor/account/http_client.hpp"
#include "velsor/app/rtc_installation.hpp"
#include "velsor/app/session_archive.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/peers/node_peer.hpp"
#include "velsor/peers/pki.hpp"
#include "velsor/peers/rtc_stand_in.hpp"
#include "velsor/test/temp_dir.hpp"
#include "velsor/testing/pulse_server.hpp"
#include "venue/venue_controllers.hpp"
#include "venue_fixture.hpp"

namespace velsor::program {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kPlayoutDevices = 0;
constexpr std::uint32_t kRecordingDevices = 1;
// The library's recorded audio is polled on this stream.
constexpr std::uint32_t kRecordingStream = 0;

class VenueRtcEndToEnd : public testing::ControllerMachine {
 protected:
  void SetUp() override {
    // The venue's openings start the audio engine's controller; nothing plays through it.
    auto started = velsor::testing::PulseServer::start();
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);

    auto opened = app::SessionArchive::open(dir.path() / "sessions");
    ASSERT_TRUE(opened.has_value());
    p.history = std::make_shared<Guarded<app::SessionArchive>>(std::move(*opened));
    sign_in_managed();
    install_rtc();
    // The library's own devices carry the system's device ids.
    lib.add_device(kPlayoutDevices, "venue_a", "Venue A");
    lib.add_device(kRecordingDevices, "venue_mic", "Venue microphone");
    script.directions = {Direction::Speak};

    app::VenueSettings venue;
    venue.input = "uid:venue_mic";
    venue.output = "uid:venue_a";
    venue.provider = provider_wire::ProviderKind::DoubaoAst;
    p.settings->lock()->venue = venue;
  }

  void TearDown() override {
    if (p.venue) p.venue->jobs->fetch_add(1);
    EXPECT_TRUE(testing::venue_wait([] {
      const auto names = live_thread_names();
      return std::find(names.begin(), names.end(), "velsor-venue-account") == names.end();
    }));
  }

  // A signed-in, funded managed account whose requests reach the node with its test CA.
  void sign_in_managed() {
    account::HttpTestSeams seams;
    seams.extra_ca_pem_file = pki->ca_cert;
    auto client = account::http_client_for_tests({}, std::move(seams));
    ASSERT_TRUE(client.has_value());
    testing::sign_in_for_venue(p, window, dir.path(), false, *client);
  }

  // The installation file beside a program in the stand-in's folder, with the library's own
  // audio devices.
  void install_rtc() {
    const auto folder = lib.folder();
    std::ofstream(folder / "rtc-sdk.so") << "sdk";
    std::ofstream(folder / "rtc-desktop.json")
        << R"({"app_id": "0123456789abcdef0123456789abcdef", "bridge_library": ")"
        << lib.path().filename().string()
        << R"(", "sdk_library": "rtc-sdk.so", "meeting_transport": true, "sdk_audio_devices": true})";
    app::RtcInstallationDeps deps;
    deps.env = &env;
    deps.cell = &installation;
    deps.executable_path = [folder]() -> Result<std::filesystem::path> {
      return folder / "velsor";
    };
    // The venue takes its owner from the run owner below.
    deps.start_sdk_audio_owner = [](const app::Installation&) -> Result<void> { return {}; };
    auto loaded = app::load_rtc_installation(deps);
    ASSERT_TRUE(loaded) << loaded.error();
  }

  VenuePorts ports() {
    VenuePorts ports;
    ports.catalog.inputs = [] {
      return audio::ControlResult<std::vector<devices::DeviceEntry>>(
          {testing::server_device("venue_mic")});
    };
    ports.catalog.outputs = [] {
      return audio::ControlResult<std::vector<devices::DeviceEntry>>(
          {testing::server_device("venue_a")});
    };
    ports.catalog.default_microphone = [] { return std::optional<std::string>("venue_mic"); };
    ports.catalog.default_listen_output = [] { return std::optional<std::string>("venue_a"); };
    ports.run = venue::venue_runner(testing::unchecked_venue_parts());
    ports.save = store.saver();
    ports.export_dir = dir.path();
    ports.managed_start = [this](start::VenueManagedInputs in) {
      in.installation = &installation;
      in.rtc_owner = owner;
      in.managed_node = start::ManagedNodeRedirect{node.origin(), pki->ca_cert};
      return start::make_venue_managed_start(std::move(in));
    };
    ports.account_check_period = std::chrono::hours(1);
    ports.account_refresh =
        [](account::AccountService) -> async::Task<account::AccountResult<api::Profile>> {
      co_return account::AccountResult<api::Profile>(api::Profile{});
    };
    return ports;
  }

  int argc = 1;
  char arg0[16] = "venue-rtc-test";
  char* argv[2] = {arg0, nullptr};
  QCoreApplication application{argc, argv};
  std::unique_ptr<velsor::testing::PulseServer> server;
  velsor::test::TempDir dir;
  std::unique_ptr<peers::TestPki> pki = peers::make_test_pki({"localhost"}, {"127.0.0.1"});
  managed_run::testing::RunNodeScript script;
  peers::NodePeer node{pki->server_cert, pki->server_key, [this](const peers::HttpExchange& e) {
                         return script.answer(e).value_or(peers::HttpAnswer::json(404, "{}"));
                       }};
  peers::RtcStandIn lib{VELSOR_RTC_STAND_IN_PATH};
  MapEnv env;
  app::InstallationCell installation;
  std::shared_ptr<start::RtcRunOwner> owner = std::make_shared<start::RtcRunOwner>();
};

TEST_F(VenueRtcEndToEnd, AManagedVenueRunsOverTheRtcLibrarysOwnDevices) {
  log::LogCapture logs;
  install_venue(venue_context(p), window, ports());
  ASSERT_TRUE(p.venue);

  // The node's side of the run: the lease on the control channel, then the meeting channel.
  std::string node_side = "<not started>";
  std::atomic<bool> node_done{false};
  // The meeting socket stays open until the test ends: its close would end the run.
  std::shared_ptr<peers::NodeSocket> meeting;
  std::thread node_thread([&] {
    const auto attach = script.grant_lease(node);
    node_side = attach.starts_with("<") ? attach : script.activate_meeting(node, 1, &meeting);
    node_done = true;
  });

  bool started = false;
  bool live = false;
  bool sent = false;
  bool played_and_recorded = false;
  // The library's sends that carry sound (a send's record ends with its first sample).
  const auto audible_sends = [&] {
    std::size_t n = 0;
    for (const auto& call : lib.calls()) {
      if (call.starts_with("send ") && !call.ends_with(" 0")) ++n;
    }
    return n;
  };
  int polls = 0;
  QTimer poll;
  const auto deadline = std::chrono::steady_clock::now() + testing::kVenueRunBound;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (++polls == 2) window.set_current_page(ui::WindowPage::Venue);
    if (!started && window.get_venue_start_allowed()) {
      started = true;
      window.invoke_start_venue();
    }
    if (!live && p.venue->worker->status_snapshot().stage == venue::VenueStage::Live) live = true;
    // The venue speaks into the library's microphone: a steady level, which every resampling
    // keeps.
    if (live) {
      lib.queue_block(kRecordingStream,
                      peers::RtcStandIn::block(1, [](std::size_t) { return std::int16_t{8000}; }));
      sent = audible_sends() >= 5;
      // Read while the venue runs: leaving the event loop stops it.
      if (sent) played_and_recorded = lib.playing() && lib.recording();
    }
    const bool failed = p.venue->worker->status_snapshot().stage == venue::VenueStage::Failed;
    if (sent || failed || std::chrono::steady_clock::now() > deadline) QCoreApplication::quit();
  });
  poll.start(20);
  QCoreApplication::exec();
  node_thread.join();

  ASSERT_TRUE(started) << texts::render(p.venue->view.notice, true);
  // A start that fails says why in its notice; the log says what led there.
  const auto why = [&] {
    const auto status = p.venue->worker->status_snapshot();
    std::string out = fmt::format("stage {} message '{}' notice '{}' node '{}'\n",
                                  static_cast<int>(status.stage),
                                  status.message,
                                  texts::render(status.notice, true),
                                  node_side);
    for (const auto& line : logs.texts()) out += line + "\n";
    return out;
  };
  ASSERT_TRUE(live) << why();
  EXPECT_TRUE(node_done);
  EXPECT_TRUE(node_side.empty()) << node_side;
  EXPECT_TRUE(sent) << "the recorded venue audio never reached the library's connection";
  // One run, for the venue scene, over RTC.
  const auto creations = node.requests_for(peers::NodePeer::kCreationPath);
  ASSERT_EQ(creations.size(), 1u);
  EXPECT_NE(creations[0].body.find(R"("provider":"doubao")"), std::string::npos);
  // The library plays output 1 and records the venue microphone, both on the venue's devices.
  EXPECT_TRUE(played_and_recorded);
  const auto calls = lib.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "select 1 0"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "select 0 0"), calls.end());

  // Leaving the event loop stopped the venue: its devices go back once every speaker closed.
  window.invoke_stop_venue();
  EXPECT_TRUE(testing::venue_wait(
      [&] { return !logs.texts_starting_with("VELSOR_RTC_VENUE hardware_restored=").empty(); }));
  EXPECT_FALSE(lib.recording());
  meeting.reset();
}

}  // namespace
}  // namespace velsor::program
