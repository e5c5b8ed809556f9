#pragma once
// The rules that turn what start-up found (settings, keys, followers' first states, the
// environment) into the window's first state and start-up's log lines. Plain values in, plain
// values out: the window side writes the results, tests read them directly.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velsor/app/credentials.hpp"
#include "velsor/app/settings.hpp"
#include "velsor/engine_loop/commands.hpp"
#include "velsor/program/device_view.hpp"
#include "velsor/providers/provider_credentials.hpp"

namespace velsor::program {

// The keys a session uses: the environment's value when set, else the stored key; the Qwen
// workspace from the environment, else the settings' when not empty.
ProviderCredentials effective_credentials(const app::Credentials& stored,
                                          const ProviderCredentials& environment,
                                          std::string_view settings_workspace);
// "VELSOR_CREDENTIALS doubao={} qwen={} qwen_workspace={} gemini={}": presence only.
std::string credentials_log_line(const ProviderCredentials& keys);

// The service index of the meeting page: 3 for Qwen, 0 (Doubao) for every other value.
int meeting_service_index(std::string_view provider);
// Whether the selected service's own key is present (Qwen's key for Qwen, else Doubao's).
bool personal_key_ready(std::string_view provider, const ProviderCredentials& keys);
// The picker position of a Doubao voice: 0 none, 1 and 2 the two built-in voices, -1 others.
int voice_option_index(std::string_view doubao_voice);
int node_index(app::NodePreference node);

// "{prefix}：{state}" (English "{prefix}: {state}"): how much translated speech waits in one
// direction's playback.
std::string direction_queue_label(app::Direction direction, bool ready,
                                  std::optional<std::uint64_t> queued_ms, bool english);

// The notices start-up may leave in `status_notice`, in the order it writes them; the last
// one that applies wins.
inline constexpr std::string_view kNoRouteNotice = "请选择至少一路可用音频来源，并检查输出设备";
inline constexpr std::string_view kAudioSetupNotice = "Windows 虚拟声卡配置不可用：{}";
inline constexpr std::string_view kCredentialsUnreadableNotice =
    "本机凭据文件无法读取；请先备份或修复，避免覆盖原有密钥";
// Without the audio host nothing lists or captures applications or the whole system.
inline constexpr std::string_view kHelperMissingNotice =
    "找不到音频采集程序 {}，无法采集应用或系统声音";
std::optional<std::string> startup_status_notice(
    bool route_ready, const std::optional<std::string>& audio_setup_error,
    bool credentials_unreadable, const std::optional<std::string>& missing_helper = std::nullopt);

inline constexpr std::string_view kNoServiceNotice =
    "Velsor 服务地址无效，请检查 VELSOR_SERVER_URL";
inline constexpr std::string_view kIdleStatus = "空闲";
inline constexpr std::string_view kNotFoundDevice = "未找到";
inline constexpr std::string_view kOutputLabel = "译语输出 {}";
inline constexpr std::string_view kMicrophoneLabel = "输入 {}";
inline constexpr std::string_view kHistoryUnavailable = "会话记录不可用：{}";
inline constexpr std::string_view kKeyConfigured = "已配置密钥";
inline constexpr std::string_view kKeyMissing = "未配置密钥";
inline constexpr std::string_view kHeadphonesCaptureName = "你的耳机 · 在 Velsor 中采集会议应用";
inline constexpr std::string_view kHeadphonesCaptureNameEn =
    "Your headphones · capture meeting app in Velsor";

// The command-line switches the program knows.
inline constexpr std::string_view kListDevicesSwitch = "--list-audio-devices";
inline constexpr std::string_view kHifiSetupSwitch = "--hifi-setup";
// The exit status of a command line the program does not understand.
inline constexpr int kUsageExitStatus = 2;

// What the command line asks for. An argument that starts with a dash and is neither one of the
// program's switches nor one of the window toolkit's own options (`-platform offscreen`,
// `--style Basic`, ...) is refused: the first such argument is `unknown`. Other arguments are
// ignored.
struct CommandLine {
  bool list_devices = false;
  bool hifi_setup = false;
  std::optional<std::string> unknown;
};
CommandLine read_command_line(std::span<const char* const> args);
// "velsor: unknown option '{}'" and the options the program has, line feeds included.
std::string command_line_refusal(std::string_view unknown);

}  // namespace velsor::program
