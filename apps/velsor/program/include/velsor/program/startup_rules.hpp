#pragma once
// The rules that turn what start-up found (settings, keys, followers' first states, the
// environment) into the window's first state and start-up's log lines. Plain values in, plain
// values out: the window side writes the results, tests read them directly.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velsor/app/credentials.hpp"
#include "velsor/app/settings.hpp"
#include "velsor/engine_loop/commands.hpp"
#include "velsor/program/device_view.hpp"
#include "velsor/providers/provider_credentials.hpp"
#include "velsor/texts/notice.hpp"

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

// How much translated speech waits in one direction's playback ("我说待播：0.25 秒").
texts::Notice direction_queue_label(app::Direction direction, bool ready,
                                    std::optional<std::uint64_t> queued_ms);

// The notice start-up may leave in `status_notice`: of no usable route, of the audio set-up's
// error, of an unreadable credentials file, in this order, the last one that applies wins;
// none when none applies.
texts::Notice startup_status_notice(bool route_ready,
                                    const std::optional<std::string>& audio_setup_error,
                                    bool credentials_unreadable);

// The command-line switches the program knows; any other argument is ignored.
inline constexpr std::string_view kListDevicesSwitch = "--list-audio-devices";
inline constexpr std::string_view kHifiSetupSwitch = "--hifi-setup";

}  // namespace velsor::program
