/*
 * Validates, stores and resolves pairs of cable endpoints, one pair for speaking and one for
 * listening, each made of a render id and a capture id. Registration and resolving both run the
 * same validation, so a half-configured pair is refused on either path. Resolving matches ids
 * against device lists supplied by the caller and opens nothing. The registry keeps at most one
 * set of routes behind a shared mutex. Two further parts stand apart from it: deriving a speak
 * pair from device names, and finding the path of the audio host program.
 */
#include "velsor/devices/routes.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "velsor/core/text.hpp"
#include "velsor/platform/audio_device_tree.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::devices {
namespace {

constexpr const char* kHostFileName = "velsor-audio-host";
constexpr std::string_view kCableSuffix = "(VB-Audio Virtual Cable)";

bool complete(const std::string& render, const std::string& capture) {
  return !render.empty() && !capture.empty();
}
// Not the opposite of complete: a pair with only one id set is neither, and that is how a half
// pair is detected.
bool blank(const std::string& render, const std::string& capture) {
  return render.empty() && capture.empty();
}

// Changes only A to Z and leaves other bytes alone, so UTF-8 names stay intact and the locale has
// no influence.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

using texts::Notice;
using texts::NoticeKind;

std::unexpected<Notice> route_refusal(NoticeKind kind, std::vector<texts::NoticeArg> values = {}) {
  return std::unexpected(Notice(kind, std::move(values)));
}

RouteResult<ResolvedRoute> resolve_pair(const WindowsAudioRoutes& routes, const std::string& render,
                                        const std::string& capture, NoticeKind not_configured,
                                        const std::vector<audio::AudioDevice>& inputs,
                                        const std::vector<audio::AudioDevice>& outputs) {
  // The whole set is validated, so a malformed listen pair also stops the speak pair from
  // resolving.
  if (auto valid = routes.validate(); !valid) return std::unexpected(std::move(valid.error()));
  // Testing render alone is enough: validation has ruled out half pairs, so an empty render id
  // means the capture id is empty too.
  if (render.empty()) return route_refusal(not_configured);
  auto render_device = find_configured_endpoint(outputs, render, true);
  if (!render_device) return std::unexpected(render_device.error());
  auto capture_device = find_configured_endpoint(inputs, capture, false);
  if (!capture_device) return std::unexpected(capture_device.error());
  return ResolvedRoute(std::move(*render_device), std::move(*capture_device));
}

}  // namespace

RouteResult<void> WindowsAudioRoutes::validate() const {
  const bool speak_complete = complete(speak_render_id, speak_capture_id);
  const bool listen_complete = complete(listen_render_id, listen_capture_id);
  if (!speak_complete && !listen_complete) return route_refusal(NoticeKind::routes_pair_required);
  // At least one pair is complete at this point. If speak is complete, listen may be complete or
  // blank; if not, listen is the complete one and speak has to be blank. A full speak pair with
  // only listen_render_id set therefore ends as routes_unpaired.
  const bool other_ok = speak_complete
                            ? (listen_complete || blank(listen_render_id, listen_capture_id))
                            : blank(speak_render_id, speak_capture_id);
  if (!other_ok) return route_refusal(NoticeKind::routes_unpaired);

  const std::array<std::pair<const char*, const std::string*>, 4> fields{{
      {"speak_render_id", &speak_render_id},
      {"speak_capture_id", &speak_capture_id},
      {"listen_render_id", &listen_render_id},
      {"listen_capture_id", &listen_capture_id},
  }};
  std::vector<const std::string*> seen;
  for (const auto& [name, id] : fields) {
    if (id->empty()) continue;
    // Surrounding whitespace is refused rather than trimmed, because ids are later compared
    // exactly as stored.
    if (text::trim(*id) != *id) return route_refusal(NoticeKind::route_id_malformed, {name});
    // Compares across both pairs, so one id used as speak render and again as listen capture is
    // refused as well. Blank ids were skipped above and never count as repeats.
    for (const std::string* earlier : seen) {
      if (*earlier == *id) {
        return route_refusal(NoticeKind::route_endpoint_reused, {text::debug_quote(*id)});
      }
    }
    seen.push_back(id);
  }
  return {};
}

RouteResult<void> RouteRegistry::register_routes(const WindowsAudioRoutes& routes) {
  std::unique_lock lock(mutex_);
  // The old set goes before the new one is checked, so a refused registration leaves nothing
  // registered instead of the previous routes.
  routes_.reset();
  // A wholly blank set is the way to unregister and succeeds; validate would refuse it with
  // routes_pair_required.
  if (blank(routes.speak_render_id, routes.speak_capture_id) &&
      blank(routes.listen_render_id, routes.listen_capture_id)) {
    return {};
  }
  if (auto valid = routes.validate(); !valid) return valid;
  routes_ = routes;  // validated just now
  return {};
}

RegisteredRoutes RouteRegistry::current_routes() const {
  std::shared_lock lock(mutex_);
  if (!routes_) return route_refusal(NoticeKind::no_cables_registered);
  return *routes_;
}

bool RouteRegistry::contains(const std::string& id) const {
  // Needed because a set with a single pair holds empty ids in its other fields, and an empty id
  // would match those.
  if (id.empty()) return false;
  std::shared_lock lock(mutex_);
  if (!routes_) return false;
  return id == routes_->speak_render_id || id == routes_->speak_capture_id ||
         id == routes_->listen_render_id || id == routes_->listen_capture_id;
}

RouteResult<audio::AudioDevice> find_configured_endpoint(
    const std::vector<audio::AudioDevice>& devices, const std::string& id, bool is_output) {
  const audio::AudioDevice* found = nullptr;
  std::size_t count = 0;
  // Counts every match instead of stopping at the first, since only a unique one is accepted: none
  // gives an unavailable notice, two or more an ambiguous one. The direction must match too, so an
  // output's id looked up as an input counts as missing.
  for (const auto& device : devices) {
    if (device.id == id && device.is_output == is_output) {
      if (count == 0) found = &device;
      ++count;
    }
  }
  if (count == 1) return *found;
  const NoticeKind why = count == 0 ? (is_output ? NoticeKind::output_endpoint_unavailable
                                                 : NoticeKind::input_endpoint_unavailable)
                                    : (is_output ? NoticeKind::output_endpoint_ambiguous
                                                 : NoticeKind::input_endpoint_ambiguous);
  return route_refusal(why, {text::debug_quote(id)});
}

RouteResult<ResolvedRoute> resolve_speak_route(const WindowsAudioRoutes& routes,
                                               const std::vector<audio::AudioDevice>& inputs,
                                               const std::vector<audio::AudioDevice>& outputs) {
  return resolve_pair(routes,
                      routes.speak_render_id,
                      routes.speak_capture_id,
                      NoticeKind::speak_cable_not_configured,
                      inputs,
                      outputs);
}

RouteResult<ResolvedRoute> resolve_listen_route(const WindowsAudioRoutes& routes,
                                                const std::vector<audio::AudioDevice>& inputs,
                                                const std::vector<audio::AudioDevice>& outputs) {
  return resolve_pair(routes,
                      routes.listen_render_id,
                      routes.listen_capture_id,
                      NoticeKind::listen_cable_not_configured,
                      inputs,
                      outputs);
}

// Demands both pairs. A set with only the speak pair passes validation but fails here with
// listen_cable_not_configured. When both would fail, the speak error is the one returned.
RouteResult<std::pair<ResolvedRoute, ResolvedRoute>> resolve_routes(
    const WindowsAudioRoutes& routes, const std::vector<audio::AudioDevice>& inputs,
    const std::vector<audio::AudioDevice>& outputs) {
  auto speak = resolve_speak_route(routes, inputs, outputs);
  if (!speak) return std::unexpected(std::move(speak.error()));
  auto listen = resolve_listen_route(routes, inputs, outputs);
  if (!listen) return std::unexpected(std::move(listen.error()));
  return std::pair(std::move(*speak), std::move(*listen));
}

// Has three outcomes: routes with the listen pair left blank, an empty optional when either end is
// missing, or a notice when an end has several candidates.
RouteResult<std::optional<WindowsAudioRoutes>> speak_routes_from_cable_names(
    const std::vector<audio::AudioDevice>& devices) {
  // The monitor of the cable's render end carries the cable's name too, but it is a copy of what
  // the program plays in, not the end the meeting records.
  auto is_monitor = [&](const audio::AudioDevice& source) {
    return std::ranges::any_of(devices, [&](const audio::AudioDevice& sink) {
      return sink.is_output && platform::monitor_source_id(sink.id) == source.id;
    });
  };
  auto find = [&](bool is_output) -> RouteResult<std::optional<std::string>> {
    std::optional<std::string> found;
    for (const auto& device : devices) {
      if (device.is_output != is_output) continue;
      if (!is_output && is_monitor(device)) continue;
      // A device named exactly kVirtualMicName skips the name tests below, which apply only to
      // other cables.
      if (device.name != kVirtualMicName) {
        if (device.name.size() < kCableSuffix.size() || !device.name.ends_with(kCableSuffix))
          continue;
        const std::string lower = ascii_lower(device.name);
        if (lower.find("16ch") != std::string::npos || lower.find("16 ch") != std::string::npos) {
          continue;
        }
        // Drops names that belong to the opposite direction. Among outputs, "CABLE Input (VB-Audio
        // Virtual Cable)" is kept, as that is the end to play into, while a name starting with
        // "CABLE Output" is skipped; among inputs it is the reverse.
        if (lower.starts_with(is_output ? "cable output" : "cable input")) continue;
      }
      // A second candidate is an error rather than a tie to break, since picking one could send
      // speech into the wrong cable.
      if (found) return route_refusal(NoticeKind::several_speak_endpoints);
      found = device.id;
    }
    return found;
  };
  auto render = find(true);
  if (!render) return std::unexpected(render.error());
  auto capture = find(false);
  if (!capture) return std::unexpected(capture.error());
  if (!*render || !*capture) return std::optional<WindowsAudioRoutes>();
  return std::optional<WindowsAudioRoutes>(WindowsAudioRoutes{**render, **capture, "", ""});
}

std::filesystem::path host_path(const Env& env,
                                const std::optional<std::filesystem::path>& program) {
  // An empty variable names nothing, as if it were unset.
  if (auto configured = env.get("VELSOR_AUDIO_HOST"); configured && !configured->empty()) {
    return std::filesystem::path(*configured);
  }
  // With neither the variable nor a program path the result is an empty path.
  if (!program) return {};
  const std::filesystem::path folder = program->parent_path();
  const std::filesystem::path beside = folder / kHostFileName;
  std::error_code ignored;
  if (std::filesystem::is_regular_file(beside, ignored)) return beside;
  // A program in a "deps" folder also looks one level up: /x/deps/prog tries
  // /x/deps/velsor-audio-host, then /x/velsor-audio-host.
  if (folder.filename() == "deps") {
    const std::filesystem::path above = folder.parent_path() / kHostFileName;
    if (std::filesystem::is_regular_file(above, ignored)) return above;
  }
  // Returned although no regular file was found there, so callers can't take a non-empty path as
  // proof that the host exists.
  return beside;
}

std::filesystem::path host_path() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return host_path(system_env(), error ? std::nullopt : std::optional(self));
}

}  // namespace velsor::devices
