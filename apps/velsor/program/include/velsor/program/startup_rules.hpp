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
#include <type_traits>

#include "velsor/app/credentials.hpp"
#include "velsor/app/settings.hpp"
#include "velsor/app/settings_store.hpp"
#include "velsor/engine_loop/commands.hpp"
#include "velsor/platform/data_protector.hpp"
#include "velsor/program/device_view.hpp"
#include "velsor/providers/provider_credentials.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::program {

// The keys a session uses: the environment's value when set, else the stored key (none when the
// environment's was refused); the Qwen workspace from the environment, else the settings' when
// not empty.
providers::ProviderCredentials effective_credentials(
    const app::Credentials& stored, const providers::ProviderCredentials& environment,
    std::string_view settings_workspace);
// "VELSOR_CREDENTIALS doubao={} qwen={} qwen_workspace={} gemini={}": presence only.
std::string credentials_log_line(const providers::ProviderCredentials& keys);

// The service of the meeting page: Qwen for Qwen, Doubao for every other provider.
provider_wire::ProviderKind meeting_service(provider_wire::ProviderKind provider);
// Whether the selected service's own key is present (Qwen's key for Qwen, else Doubao's).
bool personal_key_ready(provider_wire::ProviderKind provider,
                        const providers::ProviderCredentials& keys);
// The personal key of a service in the keys in force (`dashscope` is Qwen's), in the stored
// credentials, or in the environment's refused keys (named as the keys in force are).
template <class Keys>
auto& key_of(Keys& keys, provider_wire::ProviderKind service) {
  switch (service) {
    case provider_wire::ProviderKind::GeminiLiveTranslate:
      return keys.gemini;
    case provider_wire::ProviderKind::OpenAiTranslate:
      return keys.openai;
    case provider_wire::ProviderKind::QwenLiveTranslate:
      if constexpr (std::is_same_v<std::remove_const_t<Keys>, app::Credentials>) {
        return keys.qwen;
      } else {
        return keys.dashscope;
      }
    default:
      return keys.doubao;
  }
}

// What the window says of the personal key of `service` in `keys`: configured, refused (the
// environment's could not be a key, as the key dialog words a broken key) or missing.
texts::NoticeKind personal_key_notice(provider_wire::ProviderKind service,
                                      const providers::ProviderCredentials& keys);
// The picker position of a Doubao voice: 0 none, 1 and 2 the two built-in voices, -1 others.
int voice_option_index(std::string_view doubao_voice);
int node_index(app::NodePreference node);

// How much translated speech waits in one direction's playback ("我说待播：0.25 秒").
texts::Notice direction_queue_label(velsor::Direction direction, bool ready,
                                    std::optional<std::uint64_t> queued_ms);

// The notice start-up may leave in `status_notice`: of a missing audio host, of no usable
// route, of the audio set-up's error, of an unreadable credentials file, in this order, the last
// one that applies wins; none when none applies. Without the audio host nothing lists or
// captures applications or the whole system.
texts::Notice startup_status_notice(
    bool route_ready, const std::optional<texts::Notice>& audio_setup_error,
    bool credentials_unreadable, const std::optional<std::string>& missing_helper = std::nullopt);

// What the window says of a settings file that exists and did not load: that the defaults are
// in use, and the name the file is kept under beside it when it could be kept. Empty when the file
// loaded or there was none.
texts::Notice settings_load_notice(const app::LoadedSettings& loaded);
// The record start-up uses: the one loaded; in place of a file that exists and did not load, the
// defaults with the first-run screens counted as done, as for a file written without them: an
// earlier run wrote the file, and the onboarding would hide the notice that says why every
// choice is at its default.
app::Settings settings_in_use(app::LoadedSettings loaded);

// Where the data-protection key is, as the personal-keys page says it (the window's
// `key_storage`): a key file while a desktop keyring runs (the key could not move there yet),
// the desktop keyring, or a key file because no keyring runs.
enum class KeyStorageShown { key_file, keyring, no_keyring };
// What start-up says of the key's look-up: the page's storage line, and the notice of a key
// that cannot be had in this run or of files kept aside because their key was gone.
struct KeyStatusShown {
  KeyStorageShown storage = KeyStorageShown::key_file;
  texts::Notice notice;
  // The saved keys cannot be opened in this run: the key dialog must not write over them.
  bool keys_withheld = false;
};
KeyStatusShown key_status_shown(const platform::KeyStatus& status);

// The command-line switches the program knows.
inline constexpr std::string_view kListDevicesSwitch = "--list-audio-devices";
inline constexpr std::string_view kHifiSetupSwitch = "--hifi-setup";
inline constexpr std::string_view kHelpSwitch = "--help";
inline constexpr std::string_view kVersionSwitch = "--version";
// The exit status of a command line the program does not understand.
inline constexpr int kUsageExitStatus = 2;

// What the command line asks for. An argument that starts with a dash and is neither one of the
// program's switches nor one of the window toolkit's own options (`-platform offscreen`,
// `--style Basic`, ...) is refused: the first such argument is `unknown`. Other arguments are
// ignored.
struct CommandLine {
  bool list_devices = false;
  bool hifi_setup = false;
  bool help = false;
  bool version = false;
  std::optional<std::string> unknown;
};
CommandLine read_command_line(std::span<const char* const> args);
// "usage: velsor ..." and what each option does, line feeds included.
std::string command_line_usage();
// "velsor: unknown option '{}'" and the usage, line feeds included.
std::string command_line_refusal(std::string_view unknown);
// "velsor {version}" and a line feed: the version the program was built as, the one its package
// carries.
std::string version_line();

}  // namespace velsor::program
