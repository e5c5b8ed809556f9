#pragma once
// The per-user folders of the program, computed from the environment alone (nothing is
// created or checked here).
//
// Settings folder: $APPDATA/Velsor when APPDATA is set and not empty, else
// $XDG_CONFIG_HOME/Velsor, else ~/.config/Velsor. An empty variable counts as unset: an empty
// APPDATA would otherwise make the folder the relative path "Velsor" under whatever the
// current folder happens to be. A relative XDG base folder (XDG_CONFIG_HOME, XDG_DATA_HOME)
// counts as unset too, as the XDG rules make it invalid: it would put the user's files under
// the folder the program was started from, a different one at each start.
// Downloads folder: $USERPROFILE/Downloads, else $HOME/Downloads, else the settings folder's
// Downloads.
#include <filesystem>
#include <optional>
#include <string_view>

#include "velsor/core/env.hpp"
#include "velsor/core/result.hpp"

namespace velsor::platform::app_paths {

// The folder a variable names, or nothing when the variable is unset or empty.
std::optional<std::filesystem::path> named_folder(const Env& env, std::string_view name);
// The folder an XDG base-folder variable names, or nothing when it is unset, empty or relative.
std::optional<std::filesystem::path> xdg_base_folder(const Env& env, std::string_view name);

inline constexpr std::string_view kNoSettingsFolderText =
    "APPDATA or USERPROFILE is required for Velsor settings";

// Fails with kNoSettingsFolderText when no variable gives a base folder; start-up ends the
// program with that text.
Result<std::filesystem::path> settings_dir(const Env& env = system_env());
Result<std::filesystem::path> downloads_dir(const Env& env = system_env());

}  // namespace velsor::platform::app_paths
