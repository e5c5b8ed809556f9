// Route rules, the registry and resolution against endpoint lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "velsor/devices/routes.hpp"

namespace velsor::devices {
namespace {

using audio::AudioDevice;

// The fifth value is the direction: true here and false in in(). The tests need both helpers
// because one id can be listed in both directions.
AudioDevice out(std::string id, std::string name = "") {
  return {std::move(id), std::move(name), 48000, 2, true, false};
}
AudioDevice in(std::string id, std::string name = "") {
  return {std::move(id), std::move(name), 48000, 2, false, false};
}

using texts::Notice;
using texts::NoticeKind;

// One row of the table: error is compared as a structured notice and english as its rendered text,
// so a change in either shows up separately.
struct ValidationCase {
  const char* label;
  WindowsAudioRoutes routes;
  std::optional<Notice> error;  // none: valid
  const char* english;          // how an English window of this Linux build reads the refusal
};

TEST(WindowsAudioRoutes, ValidationRules) {
  const Notice no_pair(NoticeKind::routes_pair_required);
  const Notice unpaired(NoticeKind::routes_unpaired);
  // The rows also fix which rule wins. With only "sr" set there is no complete pair, so the
  // pair-required notice is given; with a half-set pair beside a complete one it is the unpaired
  // notice. The ideographic space counts as surrounding whitespace just like an ASCII one. A
  // reused id is quoted and escaped inside the notice, so c"1 appears as "c\"1".
  const ValidationCase cases[] = {
      {"speak only", {"sr", "sc", "", ""}, std::nullopt, ""},
      {"listen only", {"", "", "lr", "lc"}, std::nullopt, ""},
      {"both", {"sr", "sc", "lr", "lc"}, std::nullopt, ""},
      {"nothing",
       {"", "", "", ""},
       no_pair,
       "at least one complete virtual cable pair is required"},
      {"render only",
       {"sr", "", "", ""},
       no_pair,
       "at least one complete virtual cable pair is required"},
      {"listen half set",
       {"sr", "sc", "lr", ""},
       unpaired,
       "Virtual cable render/capture IDs must be configured in pairs"},
      {"speak half set",
       {"", "sc", "lr", "lc"},
       unpaired,
       "Virtual cable render/capture IDs must be configured in pairs"},
      {"trailing space",
       {"sr", "sc", "lr ", "lc"},
       Notice(NoticeKind::route_id_malformed, {"listen_render_id"}),
       "Virtual audio route listen_render_id is malformed"},
      {"leading ideographic space",
       {"\u3000sr", "sc", "", ""},
       Notice(NoticeKind::route_id_malformed, {"speak_render_id"}),
       "Virtual audio route speak_render_id is malformed"},
      {"capture reused",
       {"sr", "c\"1", "lr", "c\"1"},
       Notice(NoticeKind::route_endpoint_reused, {"\"c\\\"1\""}),
       "Virtual audio endpoint \"c\\\"1\" is reused; Speak and Listen require separate "
       "cables"},
      {"both ends one endpoint",
       {"x", "x", "", ""},
       Notice(NoticeKind::route_endpoint_reused, {"\"x\""}),
       "Virtual audio endpoint \"x\" is reused; Speak and Listen require separate cables"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto result = c.routes.validate();
    if (!c.error) {
      // The streamed message is evaluated only when the check fails, so error() is not read from a
      // valid result.
      EXPECT_TRUE(result) << texts::log_text(result.error());
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error);
      EXPECT_EQ(texts::render(result.error(), true), c.english);
    }
  }
}

TEST(RouteRegistry, ARejectedSetEmptiesTheRegistry) {
  const texts::Notice nothing(texts::NoticeKind::no_cables_registered);
  RouteRegistry registry;
  // A registry that holds nothing answers with an error and not with a set of empty routes.
  EXPECT_EQ(registry.current_routes().error(), nothing);

  const WindowsAudioRoutes good{"sr", "sc", "lr", "lc"};
  ASSERT_TRUE(registry.register_routes(good));
  EXPECT_EQ(registry.current_routes().value(), good);
  EXPECT_TRUE(registry.contains("lc"));
  // The empty string stands for an unset end, so it must not count as a registered id.
  EXPECT_FALSE(registry.contains(""));

  // The refused set must not leave the earlier one in force: "lc" was registered above and is gone
  // afterwards.
  auto rejected = registry.register_routes({"sr", "", "", ""});
  ASSERT_FALSE(rejected);
  EXPECT_EQ(registry.current_routes().error(), nothing);
  EXPECT_FALSE(registry.contains("lc"));

  // Fills the registry again first; otherwise it would already be empty and the all-empty set
  // below would prove nothing.
  ASSERT_TRUE(registry.register_routes(good));
  ASSERT_TRUE(registry.register_routes({}));  // all empty: accepted, and empties the registry
  EXPECT_EQ(registry.current_routes().error(), nothing);
}

TEST(RouteResolution, FindsEachEndByIdAndDirection) {
  // "sr" is also listed as an input, so a lookup by id alone could return the wrong end. The
  // is_output check below catches that.
  const std::vector<AudioDevice> inputs = {in("sc"), in("lc"), in("sr")};
  const std::vector<AudioDevice> outputs = {out("sr"), out("lr")};
  const WindowsAudioRoutes routes{"sr", "sc", "lr", "lc"};
  // The outer pair is Speak then Listen, and each inner pair is render then capture.
  auto both = resolve_routes(routes, inputs, outputs);
  ASSERT_TRUE(both) << texts::log_text(both.error());
  EXPECT_EQ(both->first.first.id, "sr");
  EXPECT_TRUE(both->first.first.is_output);
  EXPECT_EQ(both->first.second.id, "sc");
  EXPECT_EQ(both->second.first.id, "lr");
  EXPECT_EQ(both->second.second.id, "lc");

  // Resolving one direction does not need the other to be configured.
  const WindowsAudioRoutes speak_only{"sr", "sc", "", ""};
  EXPECT_TRUE(resolve_speak_route(speak_only, inputs, outputs));
  struct Refusal {
    const char* label;
    RouteResult<ResolvedRoute> got;
    Notice notice;
    const char* english;
  };
  // Each result is computed while the table is built. In the third row the set breaks the pairing
  // rule, and that notice comes back before any endpoint is looked up. In the fourth, "sc" exists
  // but only among the inputs, so as a render end it counts as unavailable.
  const Refusal refusals[] = {
      {"listen route empty",
       resolve_listen_route(speak_only, inputs, outputs),
       Notice(NoticeKind::listen_cable_not_configured),
       "Listen cable is not configured"},
      {"speak route empty",
       resolve_speak_route({"", "", "lr", "lc"}, inputs, outputs),
       Notice(NoticeKind::speak_cable_not_configured),
       "Speak cable is not configured"},
      {"rules before resolution",
       resolve_speak_route({"sr", "", "", ""}, inputs, outputs),
       Notice(NoticeKind::routes_pair_required),
       "at least one complete virtual cable pair is required"},
      // A render id that now exists only as a capture endpoint.
      {"render end gone",
       resolve_listen_route({"", "", "sc", "lc"}, inputs, outputs),
       Notice(NoticeKind::output_endpoint_unavailable, {"\"sc\""}),
       "configured Output endpoint \"sc\" is unavailable"},
      {"capture end gone",
       resolve_listen_route({"", "", "lr", "gone"}, inputs, outputs),
       Notice(NoticeKind::input_endpoint_unavailable, {"\"gone\""}),
       "configured Input endpoint \"gone\" is unavailable"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.label);
    ASSERT_FALSE(r.got);
    EXPECT_EQ(r.got.error(), r.notice);
    EXPECT_EQ(texts::render(r.got.error(), true), r.english);
  }
  // The Speak route's refusal ends the resolution of both.
  EXPECT_EQ(resolve_routes({"", "", "lr", "lc"}, inputs, outputs).error(),
            Notice(NoticeKind::speak_cable_not_configured));
  // Here Speak resolves and the missing Listen pair is what fails, so resolve_routes needs both
  // directions even though validation accepts one.
  EXPECT_EQ(resolve_routes(speak_only, inputs, outputs).error(),
            Notice(NoticeKind::listen_cable_not_configured));

  // The last argument picks the direction, false for inputs and true for outputs. Two entries with
  // the same id are refused rather than the first one being taken.
  EXPECT_EQ(find_configured_endpoint({in("a"), in("a")}, "a", false).error(),
            Notice(NoticeKind::input_endpoint_ambiguous, {"\"a\""}));
  EXPECT_EQ(find_configured_endpoint({out("a"), out("a")}, "a", true).error(),
            Notice(NoticeKind::output_endpoint_ambiguous, {"\"a\""}));
  EXPECT_EQ(texts::render(find_configured_endpoint({in("a"), in("a")}, "a", false).error(), true),
            "configured Input endpoint \"a\" is ambiguous");
}

TEST(RouteResolution, SpeakRouteFromCableNames) {
  // Only "r" and "c" should be picked. "r16" has a different cable name, "wrongway" has the
  // capture name on an output, and "case" differs in letter case. If "case" matched, there would
  // be two capture ends and the search would fail. Later calls reuse entries 1 and 2, the render
  // and capture ends, so their positions matter.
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

  // Half a cable is not an error: the call succeeds and holds no routes.
  auto only_render = speak_routes_from_cable_names({devices[1]});
  ASSERT_TRUE(only_render);
  EXPECT_FALSE(only_render->has_value());

  auto twice = speak_routes_from_cable_names(
      {devices[1], devices[2], out("r2", "Second CABLE In (VB-Audio Virtual Cable)")});
  // "Second CABLE In" counts as another render end, unlike "CABLE In 16ch" above, so the choice is
  // ambiguous and is refused.
  EXPECT_EQ(twice.error(), texts::Notice(texts::NoticeKind::several_speak_endpoints));

  // The audio server lists a monitor of the render end among the inputs, under the cable's name.
  auto with_monitor = speak_routes_from_cable_names(
      {devices[1], in("r.monitor", "Monitor of CABLE Input (VB-Audio Virtual Cable)"), devices[2]});
  ASSERT_TRUE(with_monitor) << texts::log_text(with_monitor.error());
  ASSERT_TRUE(with_monitor->has_value());
  // The monitor is listed before the real capture end, so taking the first input of the cable
  // would give "r.monitor" here.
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
  // With the same name on both ends, only the direction tells render from capture.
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
  // One render end with two capture ends of that name is ambiguous too.
  auto twice =
      speak_routes_from_cable_names({out("vb_in", name), in("vb_out", name), in("other", name)});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), texts::Notice(texts::NoticeKind::several_speak_endpoints));
}

// Answers for a single variable and reports every other name as unset. The test on host asks
// whether a value is present, so an empty string is passed on as set but empty.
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
  // The process id in the name keeps test processes running at the same time out of each other's
  // directory.
  const fs::path root = fs::temp_directory_path() / ("velsor-host-" + std::to_string(::getpid()));
  fs::create_directories(root / "deps");
  MapEnv env;
  env.host = "/nowhere/velsor-audio-host";
  // The variable's path is returned as it stands, ahead of the path beside the program.
  EXPECT_EQ(host_path(env, root / "velsor"), fs::path("/nowhere/velsor-audio-host"));
  // An empty variable names nothing.
  env.host = "";
  EXPECT_EQ(host_path(env, root / "velsor"), root / "velsor-audio-host");
  env.host.reset();
  // With neither a variable nor a program path there is nothing to build on, and the result is an
  // empty path.
  EXPECT_EQ(host_path(env, std::nullopt), fs::path());
  // Missing everywhere: the path beside the program.
  EXPECT_EQ(host_path(env, root / "deps" / "velsor"), root / "deps" / "velsor-audio-host");
  // The temporary stream is closed at the end of the statement, so the file is on disk before the
  // next call looks for it.
  std::ofstream(root / "velsor-audio-host") << "x";
  // The program is in deps, which has no host yet, so the one in the directory above is found.
  EXPECT_EQ(host_path(env, root / "deps" / "velsor"), root / "velsor-audio-host");
  std::ofstream(root / "deps" / "velsor-audio-host") << "x";
  // With a host in both places, the one beside the program wins.
  EXPECT_EQ(host_path(env, root / "deps" / "velsor"), root / "deps" / "velsor-audio-host");
  // The checks above are EXPECT and not ASSERT, so a failed one still reaches this cleanup.
  fs::remove_all(root);
}

}  // namespace
}  // namespace velsor::devices
