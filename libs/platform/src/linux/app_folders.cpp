#include "velsor/platform/app_folders.hpp"

#include <optional>
#include <string>

namespace velsor::platform::app_paths {

namespace {

std::optional<std::string> non_empty(const Env& env, std::string_view name) {
  auto v = env.get(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

}  // namespace

Result<std::filesystem::path> settings_dir(const Env& env) {
  if (auto appdata = non_empty(env, "APPDATA")) return std::filesystem::path(*appdata) / "Velsor";
  if (auto config = non_empty(env, "XDG_CONFIG_HOME"))
    return std::filesystem::path(*config) / "Velsor";
  if (auto home = non_empty(env, "HOME"))
    return std::filesystem::path(*home) / ".config" / "Velsor";
  return fail(std::string(kNoSettingsFolderText));
}

Result<std::filesystem::path> downloads_dir(const Env& env) {
  if (auto profile = non_empty(env, "USERPROFILE"))
    return std::filesystem::path(*profile) / "Downloads";
  if (auto home = non_empty(env, "HOME")) return std::filesystem::path(*home) / "Downloads";
  auto settings = settings_dir(env);
  if (!settings) return std::unexpected(settings.error());
  return *settings / "Downloads";
}

}  // namespace velsor::platform::app_paths
