// Detection, physical lists and preferences on a private audio server with both cables as the
// installer makes them, a speaker and a microphone; and the installer itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "velsor/core/log.hpp"
#include "velsor/core/text.hpp"
#include "velsor/devices/cables.hpp"
#include "velsor/devices/devices.hpp"
#include "velsor/test/wait.hpp"
#include "velsor/testing/installed_cables.hpp"
#include "velsor/testing/pulse_server.hpp"

namespace velsor::devices {
namespace {

using velsor::testing::Cable;
using velsor::testing::InstalledCables;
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
    cables.emplace(*server);
    auto installed = cables->install();
    ASSERT_TRUE(installed) << installed.error() << server->log();
    context = DeviceContext{&controllers,
                            &routes,
                            &platform::pulse_device_tree(),
                            &rtc,
                            // Monitors of our test devices stand for other virtual devices here.
                            [](const DeviceEntry& e) {
                              return e.id.ends_with(".monitor") || e.id.ends_with("_keepalive");
                            }};
  }

  std::unique_ptr<PulseServer> server;
  std::optional<InstalledCables> cables;
  ControllerRegistry controllers;
  RouteRegistry routes;
  RtcAudioRegistry rtc;
  DeviceContext context;
};

}  // namespace

void PrintTo(const CableStatus& status, std::ostream* out) {
  *out << "CableStatus{" << static_cast<int>(status.kind) << ", \"" << texts::log_text(status.check)
       << "\"}";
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

// Both cables ready, on the installer's endpoints.
void expect_both_ready(const DetectResult& detection) {
  ASSERT_TRUE(detection) << texts::log_text(detection.error());
  EXPECT_EQ(detection->speak_status, CableStatus::of(Kind::ready))
      << texts::log_text(detection->speak_status.check);
  EXPECT_EQ(detection->listen_status, CableStatus::of(Kind::ready))
      << texts::log_text(detection->listen_status.check);
  EXPECT_EQ(detection->routes(),
            (WindowsAudioRoutes{
                "vb_cable_input", "vb_cable_output", "hifi_cable_input", "hifi_cable_output"}));
}

TEST_F(PulseDevices, BothCablesAreReadyAndOutOfThePhysicalLists) {
  auto detection = detect(context);
  expect_both_ready(detection);
  ASSERT_TRUE(detection);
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
  ASSERT_TRUE(by_name) << texts::log_text(by_name.error());
  EXPECT_EQ(by_name->value_or(WindowsAudioRoutes{}),
            (WindowsAudioRoutes{"vb_cable_input", "vb_cable_output", "", ""}));
}

// Cables an earlier installer made name no master device on their capture ends, and
// pipewire-pulse sets none: the module's "master=" argument ties each capture end to its cable.
TEST_F(PulseDevices, CablesWhoseCaptureEndsNameNoMasterDeviceAreReady) {
  for (Cable cable : {Cable::vb, Cable::hifi}) {
    ASSERT_TRUE(cables->reload(cable, [](const std::string&, std::string argument) {
      return velsor::testing::without_property(std::move(argument), "device.master_device");
    }));
  }
  expect_both_ready(detect(context));
}

// A cable whose render end is gone is lost, its capture end with it, on every server (PipeWire
// keeps a remap source whose master went).
TEST_F(PulseDevices, ACableWhoseRenderEndIsGoneIsLostWithItsCaptureEnd) {
  auto render = server->module_naming("vb_cable_input");
  ASSERT_TRUE(render) << render.error();
  ASSERT_TRUE(server->unload_module(render->index));
  auto detection = detect(context);
  ASSERT_TRUE(detection) << texts::log_text(detection.error());
  EXPECT_EQ(detection->speak_status, CableStatus::of(Kind::not_installed));
  EXPECT_TRUE(std::ranges::none_of(detection->devices, [](const audio::AudioDevice& d) {
    return d.id == "vb_cable_output";
  })) << "the capture end is still listed";
  EXPECT_TRUE(detection->listen_status.is_ready());
}

TEST_F(PulseDevices, MissingAndRestartRequired) {
  ASSERT_TRUE(cables->remove(Cable::hifi));
  ASSERT_TRUE(cables->reload(Cable::vb, [](const std::string& end, std::string argument) {
    return end == "vb_cable_input"
               ? velsor::testing::with_property(argument, "velsor.restart_required=1")
               : argument;
  }));
  auto detection = detect(context);
  ASSERT_TRUE(detection) << texts::log_text(detection.error());
  EXPECT_EQ(detection->speak_status, CableStatus::of(Kind::restart_required))
      << texts::log_text(detection->speak_status.check);
  EXPECT_EQ(detection->listen_status, CableStatus::of(Kind::not_installed));
  EXPECT_EQ(detection->routes(), WindowsAudioRoutes{});
  EXPECT_EQ(verified_endpoint_key(*detection), "");
  EXPECT_FALSE(detection->devices.empty());
}

TEST_F(PulseDevices, ListenOutputPreferencesAndSpeakInput) {
  auto by_default = resolve_listen_output("default", context);
  ASSERT_TRUE(by_default) << texts::log_text(by_default.error());
  EXPECT_EQ(by_default->id, "speakers");
  auto by_id = resolve_listen_output("uid:mic_feed", context);
  ASSERT_TRUE(by_id) << texts::log_text(by_id.error());
  EXPECT_EQ(by_id->id, "mic_feed");

  using texts::Notice;
  using texts::NoticeKind;
  struct Case {
    const char* preference;
    Notice error;
  } const cases[] = {
      {"uid:vb_cable_input", Notice(NoticeKind::audio_device_missing, {"vb_cable_input"})},
      {"uid:", Notice(NoticeKind::output_preference_invalid)},
      {"Default", Notice(NoticeKind::output_preference_invalid)},
      {" default", Notice(NoticeKind::output_preference_invalid)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_listen_output(c.preference, context).error(), c.error) << c.preference;
  }

  const auto entries = physical_inputs_logged(context);
  EXPECT_EQ(resolve_speak_input("Microphone", entries).value(), "microphone");
  EXPECT_EQ(resolve_speak_input("uid:microphone", entries).value(), "microphone");
  EXPECT_EQ(resolve_speak_input("uid:", entries).error().notice,
            texts::Notice(texts::NoticeKind::microphone_not_found, {""}));
  EXPECT_EQ(resolve_speak_input("uid:vb_cable_output", entries).error().notice,
            texts::Notice(texts::NoticeKind::microphone_not_found, {"vb_cable_output"}));
  EXPECT_EQ(default_microphone_id(context), std::optional<std::string>("microphone"));
}

// The default microphone is the server's default source when it is one of the person's own
// microphones, and the first of them when it is not (a speaker's monitor made the default): never
// a source the microphone list leaves out, which the list could not show as chosen.
TEST_F(PulseDevices, TheDefaultMicrophoneIsAlwaysOneOfThePersonsOwn) {
  ASSERT_TRUE(server->add_remap_source("headset_mic", "mic_feed.monitor", "Headset", 2));
  struct Case {
    const char* server_default;
    const char* microphone;
  } const cases[] = {
      {"headset_mic", "headset_mic"},
      {"speakers.monitor", "microphone"},
      {"vb_cable_output", "microphone"},
      {"microphone", "microphone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server_default);
    ASSERT_TRUE(server->pactl({"set-default-source", c.server_default}));
    // PipeWire takes the new default after answering the change: the lists follow it from the
    // moment the server reports it.
    ASSERT_TRUE(test::wait_until([&] {
      auto reported = server->pactl({"get-default-source"});
      return reported && text::trim(*reported) == c.server_default;
    }));
    EXPECT_EQ(default_microphone_id(context), std::optional<std::string>(c.microphone));
  }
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
  ControllerRegistry registry([&]() -> audio::ControlResult<audio::AudioController> {
    ++spawns;
    if (fail_first.exchange(false)) {
      return audio::control_fail(audio::ControlFailure::Kind::server_unreachable);
    }
    return audio::AudioController::spawn();
  });
  EXPECT_FALSE(registry.ever_used());
  EXPECT_EQ(registry.get().error().kind, audio::ControlFailure::Kind::server_unreachable);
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

using velsor::test::wait_until;
using velsor::testing::kPulseBound;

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

struct Machine {
  ControllerRegistry controllers;
  RouteRegistry routes;
  RtcAudioRegistry rtc;
  DeviceContext context{&controllers, &routes, &platform::pulse_device_tree(), &rtc, {}};
};

bool both_ready(const DeviceContext& context) {
  auto detection = detect(context);
  return detection && detection->speak_status.is_ready() && detection->listen_status.is_ready();
}

// A detection that succeeds and finds a cable not ready.
bool one_not_ready(const DeviceContext& context) {
  auto detection = detect(context);
  return detection && !(detection->speak_status.is_ready() && detection->listen_status.is_ready());
}

TEST(DriverSetup, InstallsAndRemovesBothCables) {
  auto started = PulseServer::start();
  ASSERT_TRUE(started) << started.error();
  PulseServer& server = **started;
  Machine machine;
  ASSERT_TRUE(server.driver_setup("install")) << server.log();
  ASSERT_TRUE(server.driver_setup("install"));  // twice: nothing more is loaded
  auto installed = detect(machine.context);
  ASSERT_TRUE(installed) << texts::log_text(installed.error());
  EXPECT_TRUE(installed->speak_status.is_ready()) << texts::log_text(installed->speak_status.check);
  EXPECT_TRUE(installed->listen_status.is_ready())
      << texts::log_text(installed->listen_status.check);

  // Install mends whatever part of either cable went missing, and loads nothing twice.
  const std::string parts[] = {
      "vb_cable_input", "vb_cable_output", "hifi_cable_input", "hifi_cable_output"};
  for (const std::string& gone : parts) {
    SCOPED_TRACE(gone);
    const auto loaded = modules_naming(server, gone);
    ASSERT_EQ(loaded.size(), 1u);
    ASSERT_TRUE(server.unload_module(loaded.front()));
    // PipeWire takes a removed module's device off its list a moment after the unload returns.
    EXPECT_TRUE(wait_until([&] { return one_not_ready(machine.context); }, kPulseBound));
    ASSERT_TRUE(server.driver_setup("install"));
    for (const std::string& part : parts) EXPECT_EQ(modules_naming(server, part).size(), 1u);
    EXPECT_TRUE(wait_until([&] { return both_ready(machine.context); }, kPulseBound));
  }

  ASSERT_TRUE(server.driver_setup("remove"));
  auto removed = detect(machine.context);
  ASSERT_TRUE(removed) << texts::log_text(removed.error());
  EXPECT_EQ(removed->speak_status.kind, CableStatus::Kind::not_installed);
  EXPECT_EQ(removed->listen_status.kind, CableStatus::Kind::not_installed);
}

// The argument of the one module that loaded the part of this name.
std::string module_argument_of(const PulseServer& server, const std::string& name) {
  const auto loaded = modules_naming(server, name);
  if (loaded.size() != 1) return "<" + std::to_string(loaded.size()) + " modules>";
  auto listed = server.pactl({"list", "short", "modules"});
  std::istringstream lines(listed ? *listed : "");
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(std::to_string(loaded.front()) + "\t")) return line;
  }
  return "<gone>";
}

// A part of a cable that is there but is not the installer's is replaced by install: a render end
// without the cable's hardware id (one that other software made under the cable's name), a
// capture end that remaps another cable's monitor. The cables are ready afterwards and each part
// is loaded once, as the installer loads it.
TEST(DriverSetup, InstallReplacesAPartThatIsThereButWrong) {
  struct Case {
    const char* name;
    std::function<void(PulseServer&)> spoil;
  };
  const Case cases[] = {
      {"a render end without the hardware id",
       [](PulseServer& server) {
         ASSERT_TRUE(server.load_module("module-null-sink",
                                        {"sink_name=vb_cable_input", "rate=48000", "channels=2"}));
       }},
      {"a capture end remapping the other cable's monitor",
       [](PulseServer& server) {
         ASSERT_TRUE(server.driver_setup("install")) << server.log();
         const auto loaded = modules_naming(server, "hifi_cable_output");
         ASSERT_EQ(loaded.size(), 1u);
         ASSERT_TRUE(server.unload_module(loaded.front()));
         ASSERT_TRUE(server.load_module(
             "module-remap-source",
             {"source_name=hifi_cable_output", "master=vb_cable_input.monitor", "channels=2"}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = PulseServer::start();
    ASSERT_TRUE(started) << started.error();
    PulseServer& server = **started;
    Machine machine;
    c.spoil(server);
    if (::testing::Test::HasFatalFailure()) return;
    // PipeWire lists a replaced part's old device for a moment after its module is unloaded.
    EXPECT_TRUE(wait_until([&] { return one_not_ready(machine.context); }, kPulseBound));
    ASSERT_TRUE(server.driver_setup("install")) << server.log();
    EXPECT_TRUE(wait_until([&] { return both_ready(machine.context); }, kPulseBound));
    EXPECT_NE(module_argument_of(server, "vb_cable_input").find("velsor.hardware_id=VBAudioVACWDM"),
              std::string::npos)
        << module_argument_of(server, "vb_cable_input");
    EXPECT_NE(
        module_argument_of(server, "hifi_cable_output").find("master=hifi_cable_input.monitor"),
        std::string::npos)
        << module_argument_of(server, "hifi_cable_output");
    EXPECT_NE(module_argument_of(server, "vb_cable_output").find("master=vb_cable_input.monitor"),
              std::string::npos)
        << module_argument_of(server, "vb_cable_output");
  }
}

// The description (the name people read) of the server's device of this kind ("sinks" or
// "sources") and name, or empty when there is none.
std::string description_of(const PulseServer& server, const std::string& kind,
                           const std::string& name) {
  auto listed = server.pactl({"list", kind});
  std::istringstream lines(listed ? *listed : "");
  bool mine = false;
  for (std::string line; std::getline(lines, line);) {
    const auto text = line.find_first_not_of(" \t");
    if (text == std::string::npos) continue;
    const std::string_view rest = std::string_view(line).substr(text);
    if (rest.starts_with("Name: ")) mine = rest.substr(6) == name;
    if (mine && rest.starts_with("Description: ")) return std::string(rest.substr(13));
  }
  return {};
}

// Each cable has one name, the program's own, on both its ends. Cables an earlier installer made
// under the names of another maker's cables are still the program's (it finds them), and install
// gives them the program's names.
TEST(DriverSetup, TheCablesCarryTheProgramsOwnNames) {
  auto started = PulseServer::start();
  ASSERT_TRUE(started) << started.error();
  PulseServer& server = **started;
  Machine machine;
  // The cables as an earlier installer made them.
  struct Earlier {
    const char* id;
    const char* sink;
    const char* source;
    const char* render_name;
    const char* capture_name;
  };
  const Earlier earlier[] = {
      {kVbCableHardwareId,
       "vb_cable_input",
       "vb_cable_output",
       "CABLE Input (VB-Audio Virtual Cable)",
       "CABLE Output (VB-Audio Virtual Cable)"},
      {kHifiCableHardwareId,
       "hifi_cable_input",
       "hifi_cable_output",
       "Hi-Fi Cable Input (VB-Audio Hi-Fi Cable)",
       "Hi-Fi Cable Output (VB-Audio Hi-Fi Cable)"},
  };
  for (const Earlier& e : earlier) {
    ASSERT_TRUE(
        server.load_module("module-null-sink",
                           {std::string("sink_name=") + e.sink,
                            "format=float32le",
                            "rate=48000",
                            "channels=2",
                            std::string("sink_properties=\"device.description='") + e.render_name +
                                "' velsor.hardware_id=" + e.id + " velsor.form_factor=speaker\""}));
    ASSERT_TRUE(server.load_module("module-remap-source",
                                   {std::string("source_name=") + e.source,
                                    std::string("master=") + e.sink + ".monitor",
                                    "format=float32le",
                                    "rate=48000",
                                    "channels=2",
                                    std::string("source_properties=\"device.description='") +
                                        e.capture_name + "' device.form_factor=microphone\""}));
  }
  EXPECT_TRUE(wait_until([&] { return both_ready(machine.context); }, kPulseBound));
  ASSERT_EQ(description_of(server, "sources", "vb_cable_output"),
            "CABLE Output (VB-Audio Virtual Cable)");

  ASSERT_TRUE(server.driver_setup("install")) << server.log();
  const std::string mic(kVirtualMicName);
  const std::string bus(kMeetingBusName);
  EXPECT_EQ(description_of(server, "sinks", "vb_cable_input"), mic);
  EXPECT_EQ(description_of(server, "sources", "vb_cable_output"), mic);
  EXPECT_EQ(description_of(server, "sinks", "hifi_cable_input"), bus);
  EXPECT_EQ(description_of(server, "sources", "hifi_cable_output"), bus);
  for (const char* part :
       {"vb_cable_input", "vb_cable_output", "hifi_cable_input", "hifi_cable_output"}) {
    EXPECT_EQ(modules_naming(server, part).size(), 1u) << part;
  }
  EXPECT_TRUE(wait_until([&] { return both_ready(machine.context); }, kPulseBound));
  // A second install leaves the named cables alone.
  const auto loaded = modules_naming(server, "vb_cable_input");
  ASSERT_TRUE(server.driver_setup("install")) << server.log();
  EXPECT_EQ(modules_naming(server, "vb_cable_input"), loaded);
}

// The server's default sink and source.
std::pair<std::string, std::string> defaults(const PulseServer& server) {
  auto sink = server.pactl({"get-default-sink"});
  auto source = server.pactl({"get-default-source"});
  auto line = [](const Result<std::string>& out) {
    std::string text = out ? *out : out.error();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  };
  return {line(sink), line(source)};
}

TEST(DriverSetup, InstallLeavesTheDefaultDevicesAsItFoundThem) {
  struct Case {
    const char* what;
    bool microphone;
    std::pair<std::string, std::string> defaults;
  } const cases[] = {
      {"speakers and a microphone", true, {"speakers", "microphone"}},
      // The cables' capture ends would be the only sources that are no monitor.
      {"speakers alone", false, {"speakers", "speakers.monitor"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto started = PulseServer::start();
    ASSERT_TRUE(started) << started.error();
    PulseServer& server = **started;
    // Without the harness's silent sources, which would be sources of their own.
    constexpr auto kPlain = PulseServer::KeepAlive::none;
    ASSERT_TRUE(server.add_null_sink("speakers", "Speakers", 48000, 2, kPlain));
    if (c.microphone) {
      ASSERT_TRUE(server.add_null_sink("mic_feed", "Mic_feed", 48000, 2, kPlain));
      ASSERT_TRUE(server.add_remap_source("microphone", "mic_feed.monitor", "Microphone", 2));
    }
    // The server's own choice, before anything of ours is there.
    ASSERT_TRUE(wait_until([&] { return defaults(server) == c.defaults; }, kPulseBound))
        << defaults(server).first << " / " << defaults(server).second;
    ASSERT_TRUE(server.driver_setup("install")) << server.log();
    EXPECT_EQ(defaults(server), c.defaults);
    // A repair (the cables' render ends reloaded) leaves them too.
    for (const char* end : {"vb_cable_input", "hifi_cable_input"}) {
      ASSERT_EQ(modules_naming(server, end).size(), 1u);
      ASSERT_TRUE(server.unload_module(modules_naming(server, end).front()));
    }
    ASSERT_TRUE(server.driver_setup("install"));
    EXPECT_EQ(defaults(server), c.defaults);
  }
}

// What the installer left in the configuration the server reads at its start.
std::filesystem::path kept_file(const PulseServer& server) {
  return server.kind() == velsor::testing::AudioServerKind::pipewire
             ? server.config_dir() / "pipewire" / "pipewire-pulse.conf.d" / "velsor-cables.conf"
             : server.config_dir() / "pulse" / "default.pa";
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DriverSetup, TheCablesComeBackWithTheirPropertiesWhenTheServerRestarts) {
  auto started = PulseServer::start();
  ASSERT_TRUE(started) << started.error();
  PulseServer& server = **started;
  Machine machine;
  InstalledCables cables(server);
  ASSERT_TRUE(cables.install()) << server.log();
  const std::string first = file_text(kept_file(server));

  ASSERT_TRUE(server.restart()) << server.log();
  ASSERT_TRUE(wait_until([&] { return both_ready(machine.context); }, kPulseBound)) << server.log();
  for (const char* end :
       {"vb_cable_input", "vb_cable_output", "hifi_cable_input", "hifi_cable_output"}) {
    auto module = server.module_naming(end);
    ASSERT_TRUE(module) << module.error();
    EXPECT_EQ(module->argument, cables.argument(end)) << end;
  }
  // Installing again keeps one copy of each in the configuration.
  ASSERT_TRUE(server.driver_setup("install"));
  const std::string kept = file_text(kept_file(server));
  EXPECT_EQ(kept, first);

  ASSERT_TRUE(server.driver_setup("remove"));
  ASSERT_TRUE(server.restart()) << server.log();
  auto after = detect(machine.context);
  ASSERT_TRUE(after) << texts::log_text(after.error());
  EXPECT_EQ(after->speak_status.kind, CableStatus::Kind::not_installed);
  EXPECT_EQ(after->listen_status.kind, CableStatus::Kind::not_installed);
}

}  // namespace
}  // namespace velsor::devices

namespace velsor::devices {
namespace {

// Where the user has no start script of their own, PulseAudio runs the system's; the one the
// installer makes must run it too, or the user's sound cards would be gone at the next login.
TEST(DriverSetup, AStartScriptMadeForTheCablesRunsTheSystemOneFirst) {
  auto started = PulseServer::start();
  ASSERT_TRUE(started) << started.error();
  PulseServer& server = **started;
  if (server.kind() != velsor::testing::AudioServerKind::pulseaudio) {
    GTEST_SKIP() << "PipeWire's configuration is read from its own folders as well as the user's";
  }
  const auto script = kept_file(server);
  std::filesystem::remove(script);  // read at the server's start only: it runs on
  ASSERT_TRUE(server.driver_setup("install")) << server.log();
  const std::string made = file_text(script);
  EXPECT_TRUE(
      made.starts_with("# Made by velsor-driver-setup, which keeps its virtual cables "
                       "here.\n.include /etc/pulse/default.pa\n"))
      << made;

  Machine machine;
  ASSERT_TRUE(server.restart()) << server.log();
  EXPECT_TRUE(wait_until([&] { return both_ready(machine.context); }, kPulseBound)) << server.log();
  ASSERT_TRUE(server.driver_setup("remove"));
  EXPECT_FALSE(std::filesystem::exists(script)) << file_text(script);
}

}  // namespace
}  // namespace velsor::devices
