/*
 * Finds the user's settings and downloads folders from environment variables, taking the first
 * usable one in a fixed order.
 */
#include "velsor/platform/app_folders.hpp"

#include <string>

namespace velsor::platform::app_paths {

// An empty variable counts as unset.
std::optional<std::filesystem::path> named_folder(const Env& env, std::string_view name) {
  auto v = env.get(name);
  if (!v || v->empty()) return std::nullopt;
  return std::filesystem::path(*v);
}

// A relative value is ignored, as the XDG base directory rules ask, and the caller moves on to its
// next choice.
std::optional<std::filesystem::path> xdg_base_folder(const Env& env, std::string_view name) {
  auto folder = named_folder(env, name);
  if (!folder || !folder->is_absolute()) return std::nullopt;
  return folder;
}

Result<std::filesystem::path> settings_dir(const Env& env) {
  if (auto appdata = named_folder(env, "APPDATA")) return *appdata / "Velsor";
  if (auto config = xdg_base_folder(env, "XDG_CONFIG_HOME")) return *config / "Velsor";
  if (auto home = named_folder(env, "HOME")) return *home / ".config" / "Velsor";
  return fail(std::string(kNoSettingsFolderText));
}

Result<std::filesystem::path> downloads_dir(const Env& env) {
  if (auto profile = named_folder(env, "USERPROFILE")) return *profile / "Downloads";
  if (auto home = named_folder(env, "HOME")) return *home / "Downloads";
  // Without USERPROFILE and HOME, only APPDATA or an absolute XDG_CONFIG_HOME can still give a
  // folder here.
  auto settings = settings_dir(env);
  if (!settings) return std::unexpected(settings.error());
  return *settings / "Downloads";
}

}  // namespace velsor::platform::app_paths
