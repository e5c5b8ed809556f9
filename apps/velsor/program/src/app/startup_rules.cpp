#include "velsor/program/startup_rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "velsor/pickers/voice_options.hpp"

namespace velsor::program {
namespace {

// The window toolkit's own command-line options, which it takes out of the arguments itself
// (with one dash or two, some with a value after them or after "=").
constexpr std::array<std::string_view, 19> kToolkitOptions = {"platform",
                                                              "platformpluginpath",
                                                              "platformtheme",
                                                              "plugin",
                                                              "qmljsdebugger",
                                                              "qwindowgeometry",
                                                              "qwindowicon",
                                                              "qwindowtitle",
                                                              "reverse",
                                                              "session",
                                                              "display",
                                                              "geometry",
                                                              "style",
                                                              "name",
                                                              "title",
                                                              "visual",
                                                              "nograb",
                                                              "dograb",
                                                              "stylesheet"};

bool toolkit_option(std::string_view argument) {
  std::string_view name = argument.substr(argument.starts_with("--") ? 2 : 1);
  name = name.substr(0, name.find('='));
  return std::find(kToolkitOptions.begin(), kToolkitOptions.end(), name) != kToolkitOptions.end();
}

}  // namespace

CommandLine read_command_line(std::span<const char* const> args) {
  CommandLine line;
  for (const char* raw : args) {
    const std::string_view argument = raw;
    if (argument == kListDevicesSwitch) {
      line.list_devices = true;
    } else if (argument == kHifiSetupSwitch) {
      line.hifi_setup = true;
    } else if (argument.size() > 1 && argument.front() == '-' && !toolkit_option(argument) &&
               !line.unknown) {
      line.unknown = std::string(argument);
    }
  }
  return line;
}

std::string command_line_refusal(std::string_view unknown) {
  return fmt::format(
      "velsor: unknown option '{}'\n"
      "usage: velsor [{}] [{}]\n"
      "  {}  print the audio devices and end, without a window\n"
      "  {}          open the audio set-up once the window is shown\n",
      unknown,
      kListDevicesSwitch,
      kHifiSetupSwitch,
      kListDevicesSwitch,
      kHifiSetupSwitch);
}

ProviderCredentials effective_credentials(const app::Credentials& stored,
                                          const ProviderCredentials& environment,
                                          std::string_view settings_workspace) {
  auto pick = [](const std::optional<std::string>& env, const std::optional<std::string>& file) {
    return env ? env : file;
  };
  ProviderCredentials keys{
      .doubao = pick(environment.doubao, stored.doubao),
      .gemini = pick(environment.gemini, stored.gemini),
      .openai = pick(environment.openai, stored.openai),
      .dashscope = pick(environment.dashscope, stored.qwen),
      .qwen_workspace_id = environment.qwen_workspace_id,
  };
  if (!keys.qwen_workspace_id && !settings_workspace.empty()) {
    keys.qwen_workspace_id = std::string(settings_workspace);
  }
  return keys;
}

std::string credentials_log_line(const ProviderCredentials& keys) {
  return fmt::format("VELSOR_CREDENTIALS doubao={} qwen={} qwen_workspace={} gemini={}",
                     keys.doubao.has_value(),
                     keys.dashscope.has_value(),
                     keys.qwen_workspace_id.has_value(),
                     keys.gemini.has_value());
}

int meeting_service_index(std::string_view provider) {
  return provider == "qwen" ? 3 : 0;
}

bool personal_key_ready(std::string_view provider, const ProviderCredentials& keys) {
  return provider == "qwen" ? keys.dashscope.has_value() : keys.doubao.has_value();
}

int voice_option_index(std::string_view doubao_voice) {
  if (doubao_voice.empty()) return 0;
  if (doubao_voice == pickers::kDoubaoVoiceVv) return 1;
  if (doubao_voice == pickers::kDoubaoVoiceJingqiang) return 2;
  return -1;
}

int node_index(app::NodePreference node) {
  switch (node) {
    case app::NodePreference::Shanghai:
      return 1;
    case app::NodePreference::Singapore:
      return 2;
    case app::NodePreference::Auto:
      break;
  }
  return 0;
}

bool listen_route_ready(const DeviceView& view) {
  return (view.virtual_mic_ready && view.speak_ok) || (view.listen_ok && view.output_ok);
}

std::string direction_queue_label(app::Direction direction, bool ready,
                                  std::optional<std::uint64_t> queued_ms, bool english) {
  const bool speak = direction == app::Direction::Speak;
  const std::string_view prefix =
      english ? (speak ? "Speak queued" : "Listen queued") : (speak ? "我说待播" : "我听待播");
  std::string state;
  if (!ready) {
    state = english ? "disconnected" : "未连接";
  } else if (!queued_ms) {
    state = english ? "switching" : "切换中";
  } else {
    const double seconds = static_cast<double>(*queued_ms) / 1000.0;
    state = fmt::format(fmt::runtime(english ? "{:.2f} s" : "{:.2f} 秒"), seconds);
  }
  return fmt::format(fmt::runtime(english ? "{}: {}" : "{}：{}"), prefix, state);
}

std::optional<std::string> startup_status_notice(
    bool route_ready, const std::optional<std::string>& audio_setup_error,
    bool credentials_unreadable, const std::optional<std::string>& missing_helper) {
  std::optional<std::string> notice;
  if (missing_helper) notice = fmt::format(fmt::runtime(kHelperMissingNotice), *missing_helper);
  if (!route_ready) notice = std::string(kNoRouteNotice);
  if (audio_setup_error) notice = fmt::format(fmt::runtime(kAudioSetupNotice), *audio_setup_error);
  if (credentials_unreadable) notice = std::string(kCredentialsUnreadableNotice);
  return notice;
}

}  // namespace velsor::program
