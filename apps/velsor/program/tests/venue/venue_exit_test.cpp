// The program ends within its bound while the audio server hangs: the whole program, signed in,
// starts a venue, the private audio server is stopped (SIGSTOP) while the venue opens its
// devices, and the window is closed. The program runs in a child process of this test (this
// same test program, running only the child's test), so that its exit, static destructors
// included, is what is timed.
#include <gtest/gtest.h>
#include <signal.h>

#include <QGuiApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "main_road_fixture.hpp"
#include "program_fixture.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/testing/child_process.hpp"

namespace velsor::program::testing {
namespace {

using namespace std::chrono_literals;

// What the child learns of the test's machine: "{account port} {provider port} {audio server
// pid} {CA file}".
constexpr const char* kVenueExitVariable = "VELSOR_TEST_VENUE_EXIT";
constexpr std::string_view kVenueChildQuitting = "VELSOR_TEST quitting";
// How long the program may take to end once its window has closed (its own bound, with room
// for a loaded machine).
constexpr auto kProgramEndBound = 25s;
constexpr auto kVenueChildBound = 120s;
constexpr std::string_view kVenueDeviceJobThread = "velsor-venue-devices";

bool venue_venue_device_job_running() {
  for (const auto& name : live_thread_names()) {
    if (name == kVenueDeviceJobThread) return true;
  }
  return false;
}

// The child: the program itself, driven to a venue start with the audio server stopped, then
// closed. Does nothing unless the parent test started it.
TEST(VenueExitChild, RunsTheProgramIntoAHangingVenueStart) {
  const char* given = std::getenv(kVenueExitVariable);
  if (given == nullptr) GTEST_SKIP() << "runs only as the child of VenueExit";
  std::uint16_t account_port = 0;
  std::uint16_t provider_port = 0;
  pid_t server_pid = 0;
  char ca[4096] = {};
  ASSERT_EQ(std::sscanf(given, "%hu %hu %d %4095s", &account_port, &provider_port, &server_pid, ca),
            4);
  // kill(0, …) and kill(-1, …) would stop this process's group or every process.
  ASSERT_GT(server_pid, 0);
  auto dir = platform::app_paths::settings_dir();
  ASSERT_TRUE(dir);
  auto store = std::make_shared<account::SignInStore>(
      *dir,
      std::shared_ptr<platform::DataProtector>(
          std::move(*platform::user_data_protector(system_env()))));
  auto hooks = road_hooks(account_port, provider_port, ca, store);
  Road road({
      // On the venue's page, as a person starts one: the page follows its devices and the
      // sign-in only while it is shown. The program's own device lists are in too (on a busy
      // machine they come after the venue's), so that the server stops during the venue's
      // start and not during the start-up's device work.
      {"signed in, with a venue that can start",
       [](ui::AppWindow& w) {
         w.set_current_page(ui::WindowPage::Venue);
         w.invoke_refresh_venue_devices();
       },
       [](ui::AppWindow& w) {
         return w.get_signed_in() && w.get_venue_start_allowed() &&
                w.shown_session_status_text().kind() == texts::NoticeKind::devices_refreshed;
       }},
      {"the venue opens its devices while the audio server is stopped",
       [server_pid](ui::AppWindow& w) {
         ::kill(server_pid, SIGSTOP);
         w.invoke_start_venue();
       },
       [](ui::AppWindow& w) { return w.get_venue_running() && venue_venue_device_job_running(); }},
      {"the window closes",
       [](ui::AppWindow&) {
         std::printf("%s\n", kVenueChildQuitting.data());
         std::fflush(stdout);
       },
       {}},
  });
  hooks.window_shown = [&road](ui::AppWindow& w) { road.start(w); };
  std::vector<std::string> storage{"velsor"};
  std::vector<char*> argv{storage[0].data(), nullptr};
  EXPECT_EQ(run_app(1, argv.data(), std::move(hooks)), 0);
  EXPECT_EQ(road.failed(), "") << road.window_state();
}

class VenueExit : public ProgramMachine {
 protected:
  void SetUp() override {
    ProgramMachine::SetUp();
    if (HasFatalFailure()) return;
    write_settings(R"(provider = "doubao"
access_mode = "personal_key"
access_mode_user_selected = true
mic_source = "off"
listen_source = "off"
onboarding_complete = true
venue.input = "uid:desk_mic"
venue.output = "uid:speakers"
)");
    auto store = signed_in_store(settings_dir_);
    ASSERT_TRUE(store.has_value()) << store.error();
  }
  void TearDown() override {
    // Whatever happened, the server runs again, so that it can be stopped.
    if (server_) server_->resume();
  }

  RoadPeers peers_;
};

TEST_F(VenueExit, TheProgramEndsInTimeWhenTheAudioServerHangsDuringAVenueStart) {
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  auto env = child_environment();
  env.push_back(std::string("VELSOR_DOUBAO_API_KEY=") + std::string(kDoubaoKey));
  env.push_back(std::string(kVenueExitVariable) + "=" + std::to_string(peers_.account.port()) +
                " " + std::to_string(peers_.provider.port()) + " " +
                std::to_string(server_->pid()) + " " + peers_.pki->ca_cert);
  velsor::testing::Child child(
      {self.string(), "--gtest_filter=VenueExitChild.RunsTheProgramIntoAHangingVenueStart"}, env);
  ASSERT_EQ(child.spawn_error(), 0);
  const bool quitting = child.read_until(
      [&] { return child.out().find(kVenueChildQuitting) != std::string::npos; }, kVenueChildBound);
  ASSERT_TRUE(quitting) << child.out() << child.err();
  const auto closed = std::chrono::steady_clock::now();
  // Both pipes reach their end when the process has ended.
  child.read_until([] { return false; }, kProgramEndBound);
  const auto took = std::chrono::steady_clock::now() - closed;
  if (took >= kProgramEndBound) ::kill(child.pid(), SIGKILL);
  EXPECT_LT(took, kProgramEndBound) << child.err();
  EXPECT_EQ(child.finish(1s), 0) << child.out() << child.err();
  std::fprintf(
      stderr,
      "venue exit took %lld ms\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

}  // namespace
}  // namespace velsor::program::testing
