// Detection, physical lists and preferences on a private PulseAudio daemon with both cables
// loaded as our own modules, a speaker and a microphone.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "velsor/core/log.hpp"
#include "velsor/devices/cables.hpp"
#include "velsor/devices/devices.hpp"
#include "velsor/platform/virtual_cables.hpp"
#include "velsor/testing/pulse_server.hpp"

namespace velsor::devices {
namespace {

using platform::VirtualCable;
using velsor::testing::PulseServer;
using Kind = CableStatus::Kind;

class PulseDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = PulseServer::start();
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    ASSERT_TRUE(server->add_null_sink("speakers", "Speakers"));
    auto mic_sink = server->add_null_sink("mic_feed", "Mic_feed");
    ASSERT_TRUE(mic_sink);
    ASSERT_TRUE(server->add_remap_source("microphone", "mic_feed.monitor", "Microphone", 2));
    load_cable(VirtualCable::vb_cable);
    load_cable(VirtualCable::hifi_cable);
    context = DeviceContext{&controllers,
                            &routes,
                            &platform::pulse_device_tree(),
                            &rtc,
                            // Monitors of our test devices stand for other virtual devices here.
                            [](const DeviceEntry& e) {
                              return e.id.ends_with(".monitor") || e.id.ends_with("_keepalive");
                            }};
  }

  void load_cable(VirtualCable cable, std::uint32_t rate = 48000,
                  const std::string& extra_sink_property = "") {
    std::vector<std::uint32_t> modules;
    auto loads = platform::cable_modules(cable, rate);
    for (auto& load : loads) {
      if (load.module == "module-null-sink" && !extra_sink_property.empty()) {
        std::string& properties = load.args.back();
        properties.insert(properties.size() - 1, " " + extra_sink_property);
      }
      auto index = server->load_module(load.module, load.args);
      ASSERT_TRUE(index) << index.error() << server->log();
      modules.push_back(*index);
    }
    cable_modules[cable] = modules;
  }
  void unload_cable(VirtualCable cable) {
    auto& modules = cable_modules[cable];
    for (auto it = modules.rbegin(); it != modules.rend(); ++it) {
      ASSERT_TRUE(server->unload_module(*it));
    }
    modules.clear();
  }

  std::unique_ptr<PulseServer> server;
  std::map<VirtualCable, std::vector<std::uint32_t>> cable_modules;
  ControllerRegistry controllers;
  RouteRegistry routes;
  RtcAudioRegistry rtc;
  DeviceContext context;
};

}  // namespace

void PrintTo(const CableStatus& status, std::ostream* out) {
  *out << "CableStatus{" << static_cast<int>(status.kind) << ", \"" << status.message << "\"}";
}
void PrintTo(const WindowsAudioRoutes& r, std::ostream* out) {
  *out << "{" << r.speak_render_id << ", " << r.speak_capture_id << ", " << r.listen_render_id
       << ", " << r.listen_capture_id << "}";
}

namespace {

std::vector<std::string> ids(const std::vector<DeviceEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

TEST_F(PulseDevices, BothCablesAreReadyAndOutOfThePhysicalLists) {
  auto detection = detect(context);
  ASSERT_TRUE(detection) << detection.error();
  EXPECT_EQ(detection->speak_status, CableStatus::of(Kind::ready))
      << detection->speak_status.message;
  EXPECT_EQ(detection->listen_status, CableStatus::of(Kind::ready))
      << detection->listen_status.message;
  EXPECT_EQ(detection->routes(),
            (WindowsAudioRoutes{
                "vb_cable_input", "vb_cable_output", "hifi_cable_input", "hifi_cable_output"}));
  EXPECT_EQ(verified_endpoint_key(*detection),
            "hifi_cable_input:48000:2|hifi_cable_output:48000:2|vb_cable_input:48000:2|"
            "vb_cable_output:48000:2");

  auto inputs = list_physical_inputs(context);
  ASSERT_TRUE(inputs) << inputs.error();
  EXPECT_EQ(ids(*inputs), std::vector<std::string>{"microphone"});
  auto outputs = list_physical_outputs(context);
  ASSERT_TRUE(outputs) << outputs.error();
  EXPECT_EQ(ids(*outputs), (std::vector<std::string>{"speakers", "mic_feed"}));
  EXPECT_TRUE(is_cable_endpoint("hifi_cable_output", context));
  EXPECT_TRUE(is_cable_endpoint("vb_cable_input.monitor", context));
  EXPECT_FALSE(is_cable_endpoint("speakers", context));

  // By their names, as after an installation: the render end's monitor is no capture end.
  auto by_name = speak_routes_from_cable_names(detection->devices);
  ASSERT_TRUE(by_name) << by_name.error();
  EXPECT_EQ(by_name->value_or(WindowsAudioRoutes{}),
            (WindowsAudioRoutes{"vb_cable_input", "vb_cable_output", "", ""}));
}

TEST_F(PulseDevices, MissingAndRestartRequired) {
  unload_cable(VirtualCable::hifi_cable);
  unload_cable(VirtualCable::vb_cable);
  load_cable(VirtualCable::vb_cable, 48000, "velsor.restart_required=1");
  auto detection = detect(context);
  ASSERT_TRUE(detection) << detection.error();
  EXPECT_EQ(detection->speak_status, CableStatus::of(Kind::restart_required))
      << detection->speak_status.message;
  EXPECT_EQ(detection->listen_status, CableStatus::of(Kind::not_installed));
  EXPECT_EQ(detection->routes(), WindowsAudioRoutes{});
  EXPECT_EQ(verified_endpoint_key(*detection), "");
  EXPECT_FALSE(detection->devices.empty());
}

TEST_F(PulseDevices, ListenOutputPreferencesAndSpeakInput) {
  auto by_default = resolve_listen_output("default", context);
  ASSERT_TRUE(by_default) << by_default.error();
  EXPECT_EQ(by_default->id, "speakers");
  auto by_id = resolve_listen_output("uid:mic_feed", context);
  ASSERT_TRUE(by_id) << by_id.error();
  EXPECT_EQ(by_id->id, "mic_feed");

  struct Case {
    const char* preference;
    const char* error;
  } const cases[] = {
      {"uid:vb_cable_input", "selected physical output unavailable: vb_cable_input"},
      {"uid:", "invalid listen output preference"},
      {"Default", "invalid listen output preference"},
      {" default", "invalid listen output preference"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_listen_output(c.preference, context).error(), c.error) << c.preference;
  }

  const auto entries = physical_inputs_logged(context);
  EXPECT_EQ(resolve_speak_input("Microphone", entries).value(), "microphone");
  EXPECT_EQ(resolve_speak_input("uid:microphone", entries).value(), "microphone");
  EXPECT_EQ(resolve_speak_input("uid:", entries).error(), "speak input unavailable: ");
  EXPECT_EQ(resolve_speak_input("uid:vb_cable_output", entries).error(),
            "speak input unavailable: vb_cable_output");
  EXPECT_EQ(default_microphone_id(context), std::optional<std::string>("microphone"));
}

TEST_F(PulseDevices, RegisteredRouteIdsLeaveThePhysicalLists) {
  ASSERT_TRUE(routes.register_routes({"speakers", "microphone", "", ""}));
  auto outputs = list_physical_outputs(context);
  ASSERT_TRUE(outputs);
  EXPECT_EQ(ids(*outputs), std::vector<std::string>{"mic_feed"});
  auto inputs = list_physical_inputs(context);
  ASSERT_TRUE(inputs);
  EXPECT_TRUE(inputs->empty());
}

TEST(ControllerRegistry, ConcurrentFirstCallersShareOneStartAndAFailureIsRetried) {
  std::atomic<int> spawns{0};
  std::atomic<bool> fail_first{true};
  auto started = PulseServer::start();
  ASSERT_TRUE(started) << started.error();
  ControllerRegistry registry([&]() -> Result<audio::AudioController> {
    ++spawns;
    if (fail_first.exchange(false)) return fail("no audio server");
    return audio::AudioController::spawn();
  });
  EXPECT_FALSE(registry.ever_used());
  EXPECT_EQ(registry.get().error(), "no audio server");
  EXPECT_TRUE(registry.ever_used());
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      if (registry.get()) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
  EXPECT_EQ(spawns.load(), 2);
}

}  // namespace
}  // namespace velsor::devices

namespace velsor::devices {
namespace {

// The indexes of the modules whose arguments name the device `name` ("sink_name=…" or
// "source_name=…").
std::vector<std::uint32_t> modules_naming(const PulseServer& server, const std::string& name) {
  std::vector<std::uint32_t> found;
  auto listed = server.pactl({"list", "short", "modules"});
  EXPECT_TRUE(listed) << listed.error();
  std::istringstream lines(listed ? *listed : "");
  for (std::string line; std::getline(lines, line);) {
    const std::string args = line + " ";
    if (args.find("\tsink_name=" + name + " ") != std::string::npos ||
        args.find("\tsource_name=" + name + " ") != std::string::npos) {
      found.push_back(static_cast<std::uint32_t>(std::stoul(line)));
    }
  }
  return found;
}

TEST(DriverSetup, InstallsAndRemovesBothCables) {
  auto started = PulseServer::start();
  ASSERT_TRUE(started) << started.error();
  ControllerRegistry controllers;
  RouteRegistry routes;
  RtcAudioRegistry rtc;
  DeviceContext context{&controllers, &routes, &platform::pulse_device_tree(), &rtc, {}};
  const std::string setup = VELSOR_DRIVER_SETUP;
  ASSERT_EQ(std::system((setup + " install").c_str()), 0);
  ASSERT_EQ(std::system((setup + " install").c_str()), 0);  // twice: nothing more is loaded
  auto installed = detect(context);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(installed->speak_status.is_ready()) << installed->speak_status.message;
  EXPECT_TRUE(installed->listen_status.is_ready()) << installed->listen_status.message;

  // Install mends whatever part of either cable went missing, and loads nothing twice.
  const std::string parts[] = {
      "vb_cable_input", "vb_cable_output", "hifi_cable_input", "hifi_cable_output"};
  for (const std::string& gone : parts) {
    SCOPED_TRACE(gone);
    const auto loaded = modules_naming(**started, gone);
    ASSERT_EQ(loaded.size(), 1u);
    ASSERT_TRUE((*started)->unload_module(loaded.front()));
    auto broken = detect(context);
    ASSERT_TRUE(broken) << broken.error();
    EXPECT_FALSE(broken->speak_status.is_ready() && broken->listen_status.is_ready());
    ASSERT_EQ(std::system((setup + " install").c_str()), 0);
    for (const std::string& part : parts) EXPECT_EQ(modules_naming(**started, part).size(), 1u);
    auto mended = detect(context);
    ASSERT_TRUE(mended) << mended.error();
    EXPECT_TRUE(mended->speak_status.is_ready()) << mended->speak_status.message;
    EXPECT_TRUE(mended->listen_status.is_ready()) << mended->listen_status.message;
  }

  ASSERT_EQ(std::system((setup + " remove").c_str()), 0);
  auto removed = detect(context);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(removed->speak_status.kind, CableStatus::Kind::not_installed);
  EXPECT_EQ(removed->listen_status.kind, CableStatus::Kind::not_installed);
}

}  // namespace
}  // namespace velsor::devices
