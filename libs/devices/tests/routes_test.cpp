// Route rules, the registry and resolution against endpoint lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "velsor/devices/routes.hpp"

namespace velsor::devices {
namespace {

using audio::AudioDevice;

AudioDevice out(std::string id, std::string name = "") {
  return {std::move(id), std::move(name), 48000, 2, true, false};
}
AudioDevice in(std::string id, std::string name = "") {
  return {std::move(id), std::move(name), 48000, 2, false, false};
}

struct ValidationCase {
  const char* label;
  WindowsAudioRoutes routes;
  const char* error;  // nullptr: valid
};

TEST(WindowsAudioRoutes, ValidationRules) {
  const ValidationCase cases[] = {
      {"speak only", {"sr", "sc", "", ""}, nullptr},
      {"listen only", {"", "", "lr", "lc"}, nullptr},
      {"both", {"sr", "sc", "lr", "lc"}, nullptr},
      {"nothing", {"", "", "", ""}, "at least one complete Windows virtual cable pair is required"},
      {"render only",
       {"sr", "", "", ""},
       "at least one complete Windows virtual cable pair is required"},
      {"listen half set",
       {"sr", "sc", "lr", ""},
       "Windows virtual cable render/capture IDs must be configured in pairs"},
      {"speak half set",
       {"", "sc", "lr", "lc"},
       "Windows virtual cable render/capture IDs must be configured in pairs"},
      {"trailing space",
       {"sr", "sc", "lr ", "lc"},
       "Windows virtual audio route listen_render_id is malformed"},
      {"leading ideographic space",
       {"\u3000sr", "sc", "", ""},
       "Windows virtual audio route speak_render_id is malformed"},
      {"capture reused",
       {"sr", "c\"1", "lr", "c\"1"},
       "Windows virtual audio endpoint \"c\\\"1\" is reused; Speak and Listen require separate "
       "cables"},
      {"both ends one endpoint",
       {"x", "x", "", ""},
       "Windows virtual audio endpoint \"x\" is reused; Speak and Listen require separate cables"},
  };
  for (const auto& c : cases) {
    auto result = c.routes.validate();
    if (c.error == nullptr) {
      EXPECT_TRUE(result) << c.label << ": " << result.error();
    } else {
      ASSERT_FALSE(result) << c.label;
      EXPECT_EQ(result.error(), c.error) << c.label;
    }
  }
}

TEST(RouteRegistry, ARejectedSetEmptiesTheRegistry) {
  const texts::Notice nothing(texts::NoticeKind::no_cables_registered);
  RouteRegistry registry;
  EXPECT_EQ(registry.current_routes().error(), nothing);

  const WindowsAudioRoutes good{"sr", "sc", "lr", "lc"};
  ASSERT_TRUE(registry.register_routes(good));
  EXPECT_EQ(registry.current_routes().value(), good);
  EXPECT_TRUE(registry.contains("lc"));
  EXPECT_FALSE(registry.contains(""));

  auto rejected = registry.register_routes({"sr", "", "", ""});
  ASSERT_FALSE(rejected);
  EXPECT_EQ(registry.current_routes().error(), nothing);
  EXPECT_FALSE(registry.contains("lc"));

  ASSERT_TRUE(registry.register_routes(good));
  ASSERT_TRUE(registry.register_routes({}));  // all empty: accepted, and empties the registry
  EXPECT_EQ(registry.current_routes().error(), nothing);
}

TEST(RouteResolution, FindsEachEndByIdAndDirection) {
  const std::vector<AudioDevice> inputs = {in("sc"), in("lc"), in("sr")};
  const std::vector<AudioDevice> outputs = {out("sr"), out("lr")};
  const WindowsAudioRoutes routes{"sr", "sc", "lr", "lc"};
  auto both = resolve_routes(routes, inputs, outputs);
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(both->first.first.id, "sr");
  EXPECT_TRUE(both->first.first.is_output);
  EXPECT_EQ(both->first.second.id, "sc");
  EXPECT_EQ(both->second.first.id, "lr");
  EXPECT_EQ(both->second.second.id, "lc");

  const WindowsAudioRoutes speak_only{"sr", "sc", "", ""};
  EXPECT_TRUE(resolve_speak_route(speak_only, inputs, outputs));
  EXPECT_EQ(resolve_listen_route(speak_only, inputs, outputs).error(),
            "Windows Listen cable is not configured");
  EXPECT_EQ(resolve_routes(speak_only, inputs, outputs).error(),
            "Windows Listen cable is not configured");
  EXPECT_EQ(resolve_speak_route({"", "", "lr", "lc"}, inputs, outputs).error(),
            "Windows Speak cable is not configured");
  EXPECT_EQ(resolve_speak_route({"sr", "", "", ""}, inputs, outputs).error(),
            "at least one complete Windows virtual cable pair is required");

  // A render id that now exists only as a capture endpoint.
  EXPECT_EQ(resolve_listen_route({"", "", "sc", "lc"}, inputs, outputs).error(),
            "configured Output endpoint \"sc\" is unavailable");
  EXPECT_EQ(find_configured_endpoint({in("a"), in("a")}, "a", false).error(),
            "configured Input endpoint \"a\" is ambiguous");
}

TEST(RouteResolution, SpeakRouteFromCableNames) {
  const std::vector<AudioDevice> devices = {
      in("mic", "Microphone"),
      out("r", "CABLE Input (VB-Audio Virtual Cable)"),
      in("c", "CABLE Output (VB-Audio Virtual Cable)"),
      out("r16", "CABLE In 16ch (VB-Audio Virtual Cable)"),
      out("wrongway", "CABLE Output (VB-Audio Virtual Cable)"),
      in("case", "CABLE Output (vb-audio virtual cable)"),
  };
  auto found = speak_routes_from_cable_names(devices);
  ASSERT_TRUE(found) << texts::log_text(found.error());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ(**found, (WindowsAudioRoutes{"r", "c", "", ""}));

  auto only_render = speak_routes_from_cable_names({devices[1]});
  ASSERT_TRUE(only_render);
  EXPECT_FALSE(only_render->has_value());

  auto twice = speak_routes_from_cable_names(
      {devices[1], devices[2], out("r2", "Second CABLE In (VB-Audio Virtual Cable)")});
  EXPECT_EQ(twice.error(), texts::Notice(texts::NoticeKind::several_speak_endpoints));

  // The audio server lists a monitor of the render end among the inputs, under the cable's name.
  auto with_monitor = speak_routes_from_cable_names(
      {devices[1], in("r.monitor", "Monitor of CABLE Input (VB-Audio Virtual Cable)"), devices[2]});
  ASSERT_TRUE(with_monitor) << texts::log_text(with_monitor.error());
  ASSERT_TRUE(with_monitor->has_value());
  EXPECT_EQ(**with_monitor, (WindowsAudioRoutes{"r", "c", "", ""}));
  // Without the cable's capture end its monitor is no stand-in for it.
  auto monitor_only = speak_routes_from_cable_names(
      {devices[1], in("r.monitor", "Monitor of CABLE Input (VB-Audio Virtual Cable)")});
  ASSERT_TRUE(monitor_only) << texts::log_text(monitor_only.error());
  EXPECT_FALSE(monitor_only->has_value());
}

// The installer's own cable carries one name on both ends; the render end's monitor, listed
// among the inputs, is not its capture end.
TEST(RouteResolution, SpeakRouteFromTheInstallersOwnName) {
  const std::string name(kVirtualMicName);
  auto found = speak_routes_from_cable_names({in("mic", "Microphone"),
                                              out("vb_in", name),
                                              in("vb_in.monitor", "Monitor of " + name),
                                              in("vb_out", name),
                                              out("bus", "VelsorMeetingBus")});
  ASSERT_TRUE(found) << texts::log_text(found.error());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ(**found, (WindowsAudioRoutes{"vb_in", "vb_out", "", ""}));

  auto render_only = speak_routes_from_cable_names({out("vb_in", name)});
  ASSERT_TRUE(render_only);
  EXPECT_FALSE(render_only->has_value());
  auto twice =
      speak_routes_from_cable_names({out("vb_in", name), in("vb_out", name), in("other", name)});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), texts::Notice(texts::NoticeKind::several_speak_endpoints));
}

class MapEnv final : public Env {
 public:
  std::optional<std::string> get(std::string_view name) const override {
    if (name == "VELSOR_AUDIO_HOST" && host) return host;
    return std::nullopt;
  }
  std::optional<std::string> host;
};

TEST(AudioHostPath, EnvironmentThenBesideTheProgramThenAboveDeps) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("velsor-host-" + std::to_string(::getpid()));
  fs::create_directories(root / "deps");
  MapEnv env;
  env.host = "/nowhere/velsor-audio-host";
  EXPECT_EQ(host_path(env, root / "velsor"), fs::path("/nowhere/velsor-audio-host"));
  // An empty variable names nothing.
  env.host = "";
  EXPECT_EQ(host_path(env, root / "velsor"), root / "velsor-audio-host");
  env.host.reset();
  EXPECT_EQ(host_path(env, std::nullopt), fs::path());
  // Missing everywhere: the path beside the program.
  EXPECT_EQ(host_path(env, root / "deps" / "velsor"), root / "deps" / "velsor-audio-host");
  std::ofstream(root / "velsor-audio-host") << "x";
  EXPECT_EQ(host_path(env, root / "deps" / "velsor"), root / "velsor-audio-host");
  std::ofstream(root / "deps" / "velsor-audio-host") << "x";
  EXPECT_EQ(host_path(env, root / "deps" / "velsor"), root / "deps" / "velsor-audio-host");
  fs::remove_all(root);
}

}  // namespace
}  // namespace velsor::devices
