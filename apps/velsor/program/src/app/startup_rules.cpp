/*
 * Turns values handed in by the caller into decisions and texts: what the command line asked for,
 * which keys a run uses, and which notice or index the window shows. The functions keep nothing
 * between calls, and the time-dependent ones take `now` as an argument. `effective_credentials`
 * builds the keys and refusals in the form that `credentials_log_line`, `personal_key_ready` and
 * `personal_key_notice` take. Where several conditions hold at once, the order of the tests picks
 * the one that is told, so moving a test changes what the person sees.
 */
#include "velsor/program/startup_rules.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>

#include "velsor/account/sign_in_store.hpp"
#include "velsor/core/text.hpp"
#include "velsor/pickers/voice_options.hpp"
#include "velsor/program/version.hpp"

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

// Expects an argument that starts with a dash: without "--" the first character is dropped unseen,
// and an empty argument would make `substr` throw. "--style=fusion" is cut to "style=fusion" and
// then to "style", which is in the list.
bool toolkit_option(std::string_view argument) {
  std::string_view name = argument.substr(argument.starts_with("--") ? 2 : 1);
  // Without a "=" `find` gives npos and the whole name is kept.
  name = name.substr(0, name.find('='));
  return std::find(kToolkitOptions.begin(), kToolkitOptions.end(), name) != kToolkitOptions.end();
}

}  // namespace

// Each pointer must be non-null, since a string_view is built from it. Arguments without a leading
// dash, and a lone "-", are passed over: the "fusion" of "-style fusion" therefore never counts as
// unknown.
CommandLine read_command_line(std::span<const char* const> args) {
  CommandLine line;
  for (const char* raw : args) {
    const std::string_view argument = raw;
    if (argument == kListDevicesSwitch) {
      line.list_devices = true;
    } else if (argument == kHifiSetupSwitch) {
      line.hifi_setup = true;
    } else if (argument == kHelpSwitch) {
      line.help = true;
    } else if (argument == kVersionSwitch) {
      line.version = true;
    } else if (argument.size() > 1 && argument.front() == '-' && !toolkit_option(argument) &&
               !line.unknown) {
      // Only the first unknown option is kept, and later ones do not replace it. Reading goes on
      // after it, so a switch further along is still noted.
      line.unknown = std::string(argument);
    }
  }
  return line;
}

// The four switches are passed twice: the first four fill the two synopsis lines, the last four
// the list of explanations. The arguments must stay in that order, and the blanks after each
// placeholder are fixed, so a switch of another length shifts its column.
std::string command_line_usage() {
  return fmt::format(
      "usage: velsor [{}] [{}]\n"
      "       velsor {} | {}\n"
      "  {}  print the audio devices and end, without a window\n"
      "  {}          open the audio set-up once the window is shown\n"
      "  {}                print this and end\n"
      "  {}             print the program's version and end\n",
      kListDevicesSwitch,
      kHifiSetupSwitch,
      kHelpSwitch,
      kVersionSwitch,
      kListDevicesSwitch,
      kHifiSetupSwitch,
      kHelpSwitch,
      kVersionSwitch);
}

// The usage text ends with its own newline, so none is added after it.
std::string command_line_refusal(std::string_view unknown) {
  return fmt::format("velsor: unknown option '{}'\n{}", unknown, command_line_usage());
}

std::string version_line() {
  return fmt::format("velsor {}\n", kVersion);
}

// For each service an exported key comes first, then a refusal, then the saved key. The saved
// `qwen` key fills the `dashscope` slot; the workspace has its own rule at the end.
providers::ProviderCredentials effective_credentials(
    const app::Credentials& stored, const providers::ProviderCredentials& environment,
    std::string_view settings_workspace) {
  // A refused key of the environment is not replaced by the saved one: the person exported the
  // key they meant to use, and is told it cannot be. A saved key is kept by the rule the key
  // dialog saves by now, which an older save or a hand-edited file may not have met; one broken
  // inside is refused as an exported one is, and the file keeps it until a new key is saved.
  auto refused = environment.refused;
  // `refused_key` is a reference into the local `refused`, so a saved key found broken is marked
  // there while the caller's `environment` stays as it was.
  auto pick = [](const std::optional<std::string>& env,
                 bool& refused_key,
                 const std::optional<std::string>& file) -> std::optional<std::string> {
    // In all three cases `env` is the answer: the exported key if there is one, otherwise an empty
    // optional.
    if (env || refused_key || !file) return env;
    const auto kept = text::kept_key(*file);
    if (!kept) {
      refused_key = true;
      return std::nullopt;
    }
    // Blanks alone are no key, as the dialog saves them.
    if (kept->empty()) return std::nullopt;
    return std::string(*kept);
  };
  // The members are initialised in the order written, so `.refused` copies the flags after the
  // four picks have set theirs. Copied before them, it would miss a saved key refused just now,
  // and `personal_key_notice` would call that key missing instead of incomplete.
  providers::ProviderCredentials keys{
      .doubao = pick(environment.doubao, refused.doubao, stored.doubao),
      .gemini = pick(environment.gemini, refused.gemini, stored.gemini),
      .openai = pick(environment.openai, refused.openai, stored.openai),
      .dashscope = pick(environment.dashscope, refused.dashscope, stored.qwen),
      .qwen_workspace_id = environment.qwen_workspace_id,
      .refused = refused,
  };
  // The settings' workspace only fills a gap. An empty one leaves the optional without a value, so
  // the log line does not report it as present.
  if (!keys.qwen_workspace_id && !settings_workspace.empty()) {
    keys.qwen_workspace_id = std::string(settings_workspace);
  }
  return keys;
}

// Writes only whether each value is present, as true or false, so no key text reaches the log.
std::string credentials_log_line(const providers::ProviderCredentials& keys) {
  return fmt::format("VELSOR_CREDENTIALS doubao={} qwen={} qwen_workspace={} gemini={}",
                     keys.doubao.has_value(),
                     keys.dashscope.has_value(),
                     keys.qwen_workspace_id.has_value(),
                     keys.gemini.has_value());
}

// Every kind other than QwenLiveTranslate falls to DoubaoAst, a kind added to the enum later
// included.
provider_wire::ProviderKind meeting_service(provider_wire::ProviderKind provider) {
  return provider == provider_wire::ProviderKind::QwenLiveTranslate
             ? provider
             : provider_wire::ProviderKind::DoubaoAst;
}

// The provider goes through `meeting_service` first, so a kind that is neither of the two services
// is judged by the Doubao key.
bool personal_key_ready(provider_wire::ProviderKind provider,
                        const providers::ProviderCredentials& keys) {
  return meeting_service(provider) == provider_wire::ProviderKind::QwenLiveTranslate
             ? keys.dashscope.has_value()
             : keys.doubao.has_value();
}

// Looks at `service` as given, without the mapping that `personal_key_ready` applies. A usable key
// is tested before the refusal flag, so the flag counts only when there is no key.
texts::NoticeKind personal_key_notice(provider_wire::ProviderKind service,
                                      const providers::ProviderCredentials& keys) {
  if (key_of(keys, service)) return texts::NoticeKind::key_configured;
  return key_of(keys.refused, service) ? texts::NoticeKind::key_incomplete
                                       : texts::NoticeKind::key_missing;
}

// 0 stands for no voice named and -1 for a voice that is neither of the two constants, so a caller
// must handle -1 before using the result as a position.
int voice_option_index(std::string_view doubao_voice) {
  if (doubao_voice.empty()) return 0;
  if (doubao_voice == run_voice::kDoubaoVoiceVv) return 1;
  if (doubao_voice == run_voice::kDoubaoVoiceJingqiang) return 2;
  return -1;
}

// Auto leaves the switch and gives 0, as would a value outside the enum. With no default label, a
// compiler can warn when an enumerator is added and not handled.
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

// One complete pair is needed: a ready virtual microphone with only `output_ok` beside it gives
// false.
bool listen_route_ready(const DeviceView& view) {
  return (view.virtual_mic_ready && view.speak_ok) || (view.listen_ok && view.output_ok);
}

// The comparison is strict, so an absence exactly `kDeviceRecoveryWindow` old no longer counts,
// and neither does one never seen. Both times must come from the steady clock, which a change of
// the system time does not move.
bool server_recently_away(const DeviceView& view, std::chrono::steady_clock::time_point now) {
  return view.server_absence_seen && now - *view.server_absence_seen < kDeviceRecoveryWindow;
}

// Unreadable devices count however long they have been so; an absence seen counts only within the
// recovery window.
bool audio_server_away(const DeviceView& view, std::chrono::steady_clock::time_point now) {
  return view.devices_unreadable || server_recently_away(view, now);
}

// Rests on the recent absence alone: unreadable devices without one do not count as recovering.
// Once the window has passed the answer is false even if the devices are still missing, so a wait
// based on it ends.
bool devices_recovering(const DeviceView& view, bool on_meeting_bus,
                        std::chrono::steady_clock::time_point now) {
  if (!server_recently_away(view, now)) return false;
  return !view.virtual_mic_ready || (on_meeting_bus && view.cables_coming_back);
}

// A direction that is not ready is told as disconnected whatever `queued_ms` holds. A ready one
// without a figure is told as switching, while 0 is a figure and is shown as "0.00".
texts::Notice direction_queue_label(velsor::Direction direction, bool ready,
                                    std::optional<std::uint64_t> queued_ms) {
  using texts::NoticeKind;
  const bool speak = direction == velsor::Direction::Speak;
  if (!ready) {
    return texts::Notice(speak ? NoticeKind::speak_queued_disconnected
                               : NoticeKind::listen_queued_disconnected);
  }
  if (!queued_ms) {
    return texts::Notice(speak ? NoticeKind::speak_queued_switching
                               : NoticeKind::listen_queued_switching);
  }
  // The conversion comes before the division, which would otherwise drop the fraction: 1234 ms
  // gives 1.234 and is shown as "1.23", not "1.00".
  const double seconds = static_cast<double>(*queued_ms) / 1000.0;
  return texts::Notice(speak ? NoticeKind::speak_queued_seconds : NoticeKind::listen_queued_seconds,
                       {fmt::format("{:.2f}", seconds)});
}

// The places that withhold the keys return from inside the switch, so files set aside are
// mentioned only when the keys are in the keyring or the key file.
KeyStatusShown key_status_shown(const platform::KeyStatus& status) {
  KeyStatusShown shown;
  switch (status.place) {
    case platform::KeyPlace::keyring:
      shown.storage = KeyStorageShown::keyring;
      break;
    case platform::KeyPlace::key_file:
      // Both results mean the key file is in use; `no_secret_service` decides whether the missing
      // keyring is given as the storage shown.
      shown.storage =
          status.no_secret_service ? KeyStorageShown::no_keyring : KeyStorageShown::key_file;
      break;
    case platform::KeyPlace::locked:
      shown.storage = KeyStorageShown::keyring;
      shown.notice = texts::Notice(texts::NoticeKind::keys_locked);
      shown.keys_withheld = true;
      return shown;
    case platform::KeyPlace::unavailable:
      shown.storage = KeyStorageShown::keyring;
      shown.notice = texts::Notice(texts::NoticeKind::keyring_unreachable);
      shown.keys_withheld = true;
      return shown;
    case platform::KeyPlace::failed:
      // The protector's error reaches the window as the unreadable keys' notice.
      shown.keys_withheld = true;
      return shown;
  }
  if (!status.set_aside.empty()) {
    // What the kept files held, named for a person rather than by the files' names, and the
    // folder they stay in.
    bool keys = false;
    bool sign_in = false;
    std::vector<texts::NoticeArg> others;
    for (const auto& [from, to] : status.set_aside) {
      // Files are recognised by the name they had before the move, while the ones not recognised
      // are listed by the name they have now, under which they can be found.
      const std::string name = from.filename().string();
      if (name == app::kCredentialsFile) {
        keys = true;
      } else if (name == account::kSignInStoreFile) {
        sign_in = true;
      } else {
        others.emplace_back(to.filename().string());
      }
    }
    using texts::NoticeKind;
    if (keys || sign_in) {
      // Put in front, so the keys or the sign-in are named before any other file. Both together
      // make one entry, as do several files of the same kind.
      others.insert(others.begin(),
                    texts::Notice(keys && sign_in ? NoticeKind::kept_keys_and_sign_in
                                  : keys          ? NoticeKind::kept_personal_keys
                                                  : NoticeKind::kept_sign_in));
    }
    // `others` cannot be empty here: every pair either sets a flag, which adds the entry above, or
    // adds its own name. A single entry is passed on as it is, and only two or more are joined.
    texts::NoticeArg what =
        others.size() == 1 ? others.front() : texts::NoticeArg(texts::joined_notice(others));
    // One folder is named, that of the first pair's new path.
    shown.notice =
        texts::Notice(texts::NoticeKind::keys_set_aside,
                      {std::move(what), status.set_aside.front().second.parent_path().string()});
  }
  return shown;
}

// Builds up to four lines, one for each group of names. The general notices about an unreadable
// file are used only when no group has a name to tell.
texts::Notice settings_load_notice(const app::LoadedSettings& loaded) {
  using texts::NoticeKind;
  const std::string kept = loaded.kept_as.filename().string();
  std::vector<texts::Notice> lines;
  // One line for each kind of name, the kept file named once: by the first line.
  const auto add =
      [&](const std::vector<std::string>& names, NoticeKind kind, NoticeKind kind_naming_the_file) {
        if (names.empty()) return;
        std::vector<texts::NoticeArg> args{fmt::format("{}", fmt::join(names, ", "))};
        // Taken before the line is added, while `lines` still shows whether this is the first. An
        // empty group has returned by then, so the file is named by the first group that has
        // names.
        const bool names_file = lines.empty() && !kept.empty();
        if (names_file) args.emplace_back(kept);
        lines.emplace_back(names_file ? kind_naming_the_file : kind, std::move(args));
      };
  // Each key is named once, by what its value is now: a key given again whose first value did
  // not read is at its default, not at its first value.
  const auto repeated = [&](const std::string& name) {
    return std::ranges::find(loaded.repeated, name) != loaded.repeated.end();
  };
  std::vector<std::string> back_to_default;
  std::vector<std::string> repeats_unread;
  // With `repeated` {a, b} and `set_aside` {b, c}, c goes to `back_to_default`, b to
  // `repeats_unread` and, below, a to `first_in_use`: no key lands in two groups.
  for (const std::string& name : loaded.set_aside) {
    (repeated(name) ? repeats_unread : back_to_default).push_back(name);
  }
  std::vector<std::string> first_in_use;
  std::ranges::copy_if(loaded.repeated, std::back_inserter(first_in_use), [&](const auto& name) {
    return std::ranges::find(loaded.set_aside, name) == loaded.set_aside.end();
  });
  std::vector<std::string> tables;
  std::ranges::transform(loaded.joined, std::back_inserter(tables), [](const auto& path) {
    return fmt::format("[{}]", path);
  });
  // The order of these four calls is the order of the lines, and so decides which of them names
  // the kept file.
  add(back_to_default,
      NoticeKind::settings_values_unreadable,
      NoticeKind::settings_values_set_aside);
  add(repeats_unread,
      NoticeKind::settings_repeats_unread,
      NoticeKind::settings_repeats_unread_kept);
  add(first_in_use,
      NoticeKind::settings_repeats_left_out,
      NoticeKind::settings_repeats_left_out_kept);
  add(tables, NoticeKind::settings_tables_joined, NoticeKind::settings_tables_joined_kept);
  // A single line is returned bare; `notice_lines` wraps only two or more.
  if (lines.size() == 1) return std::move(lines.front());
  if (!lines.empty()) return texts::notice_lines(std::move(lines));
  if (!loaded.unreadable) return {};
  if (loaded.kept_as.empty()) return texts::Notice(NoticeKind::settings_unreadable);
  return texts::Notice(NoticeKind::settings_set_aside, {loaded.kept_as.filename().string()});
}

// With an unreadable file both completion flags are set in the returned settings, and the other
// values pass through unchanged. The argument is taken by value, so this works on its own object,
// and the move is written out because a member is not moved implicitly on return.
app::Settings settings_in_use(app::LoadedSettings loaded) {
  if (loaded.unreadable) {
    loaded.settings.onboarding_complete = true;
    loaded.settings.configuration_coach_complete = true;
  }
  return std::move(loaded.settings);
}

// Gives one notice, the first that applies: with no route and a missing helper only the route is
// told, and the helper comes up once the route is ready. An empty notice means there is nothing to
// tell.
texts::Notice startup_status_notice(bool route_ready,
                                    const std::optional<texts::Notice>& audio_setup_error,
                                    bool credentials_unreadable,
                                    const std::optional<std::string>& missing_helper) {
  using texts::NoticeKind;
  if (credentials_unreadable) return texts::Notice(NoticeKind::credentials_unreadable);
  if (audio_setup_error) {
    return texts::Notice(NoticeKind::audio_setup_unavailable, {*audio_setup_error});
  }
  if (!route_ready) return texts::Notice(NoticeKind::no_route);
  if (missing_helper) return texts::Notice(NoticeKind::helper_missing, {*missing_helper});
  return {};
}

}  // namespace velsor::program
