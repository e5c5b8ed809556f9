#pragma once
// The two cable routes: the render and capture endpoint ids of the Speak cable (translated speech
// into the meeting) and of the Listen cable (the meeting's audio to the program), their rules, and
// the one process-wide registry of the set in force.
#include <expected>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velsor/audio/device.hpp"
#include "velsor/core/env.hpp"
#include "velsor/core/result.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::devices {

// The names the program's own installer gives its cables, the same on both ends of each (the
// audio server lists both ends under it): the Speak cable, which the meeting application takes as
// its microphone, and the Listen cable, which it takes as its speaker.
inline constexpr std::string_view kVirtualMicName = "VelsorVirtualMic";
inline constexpr std::string_view kMeetingBusName = "VelsorMeetingBus";

// What the route rules and the resolution refuse with: a notice kind and the field or the id it
// names, rendered where the window shows it.
template <class T>
using RouteResult = std::expected<T, texts::Notice>;

struct WindowsAudioRoutes {
  std::string speak_render_id;
  std::string speak_capture_id;
  std::string listen_render_id;
  std::string listen_capture_id;

  // Empty ids are "not configured"; at least one route must be complete and the other complete or
  // blank; ids carry no surrounding white space and none is used twice.
  RouteResult<void> validate() const;

  friend bool operator==(const WindowsAudioRoutes&, const WindowsAudioRoutes&) = default;
};

// The routes in force, or the notice that no cables are registered yet.
using RegisteredRoutes = std::expected<WindowsAudioRoutes, texts::Notice>;

// Render endpoint first, capture endpoint second.
using ResolvedRoute = std::pair<audio::AudioDevice, audio::AudioDevice>;

// Only a validated set is ever stored. Any thread may call every operation; writers hold the
// exclusive lock only for clear-validate-store, readers copy the set and let go at once.
class RouteRegistry {
 public:
  // Empties the registry, then stores `routes` if it is valid (all four ids empty: stays empty).
  // A rejected set also removes the set registered before.
  RouteResult<void> register_routes(const WindowsAudioRoutes& routes);
  RegisteredRoutes current_routes() const;
  // Whether `id` is one of the registered ids (empty ids never match).
  bool contains(const std::string& id) const;

 private:
  mutable std::shared_mutex mutex_;
  std::optional<WindowsAudioRoutes> routes_;  // only ever a validated set
};

// `devices` holds endpoints of both directions; exactly one with this id and direction.
RouteResult<audio::AudioDevice> find_configured_endpoint(
    const std::vector<audio::AudioDevice>& devices, const std::string& id, bool is_output);
RouteResult<ResolvedRoute> resolve_speak_route(const WindowsAudioRoutes& routes,
                                               const std::vector<audio::AudioDevice>& inputs,
                                               const std::vector<audio::AudioDevice>& outputs);
RouteResult<ResolvedRoute> resolve_listen_route(const WindowsAudioRoutes& routes,
                                                const std::vector<audio::AudioDevice>& inputs,
                                                const std::vector<audio::AudioDevice>& outputs);
RouteResult<std::pair<ResolvedRoute, ResolvedRoute>> resolve_routes(
    const WindowsAudioRoutes& routes, const std::vector<audio::AudioDevice>& inputs,
    const std::vector<audio::AudioDevice>& outputs);

// The Speak route of the cable endpoints found by their friendly names, after an installation
// (the installer's own name, or the VB-CABLE names an earlier installer gave them): none unless
// both ends are found once each. An end found twice is refused with its notice.
RouteResult<std::optional<WindowsAudioRoutes>> speak_routes_from_cable_names(
    const std::vector<audio::AudioDevice>& devices);

// The audio host program: VELSOR_AUDIO_HOST when set; else next to `program` (or next to its
// folder when that folder is "deps"); empty when the program's path is unknown.
std::filesystem::path host_path(const Env& env,
                                const std::optional<std::filesystem::path>& program);
std::filesystem::path host_path();

}  // namespace velsor::devices
