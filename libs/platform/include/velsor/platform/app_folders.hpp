#pragma once
// The per-user folders of the program, computed from the environment alone (nothing is
// created or checked here).
//
// Settings folder: $APPDATA/Velsor when APPDATA is set and not empty, else
// $XDG_CONFIG_HOME/Velsor, else ~/.config/Velsor. An empty variable counts as unset: an empty
// APPDATA would otherwise make the folder the relative path "Velsor" under whatever the
// current folder happens to be.
// Downloads folder: $USERPROFILE/Downloads, else $HOME/Downloads, else the settings folder's
// Downloads.
#include <filesystem>
#include <string_view>

#include "velsor/core/env.hpp"
#include "velsor/core/result.hpp"

namespace velsor::platform::app_paths {

inline constexpr std::string_view kNoSettingsFolderText =
    "APPDATA or USERPROFILE is required for Velsor settings";

// Fails with kNoSettingsFolderText when no variable gives a base folder; start-up ends the
// program with that text.
Result<std::filesystem::path> settings_dir(const Env& env = system_env());
Result<std::filesystem::path> downloads_dir(const Env& env = system_env());

}  // namespace velsor::platform::app_paths
