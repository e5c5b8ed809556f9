/*
 * Collects provider keys and a workspace id from environment variables. For a key, the first
 * variable with usable text is chosen, and only then is its text checked as a key. The `refused`
 * flags tell a key that was set but turned down from one that was not set.
 */
#include "velsor/providers/provider_credentials.hpp"

#include "velsor/core/text.hpp"
#include "velsor/providers/qwen_session.hpp"

namespace velsor::providers {

namespace {

// Empty or badly encoded values count as unset, so first_usable moves on to the second name.
std::optional<std::string> usable(const Env& env, std::string_view name) {
  auto value = env.get(name);
  if (!value || value->empty() || !text::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::optional<std::string> first_usable(const Env& env, std::string_view first,
                                        std::string_view second = {}) {
  if (auto v = usable(env, first)) return v;
  if (second.empty()) return std::nullopt;
  return usable(env, second);
}

// The key of the first variable that counts, as it is kept; `refused` when that one cannot be
// a key.
std::optional<std::string> first_key(const Env& env, bool& refused, std::string_view first,
                                     std::string_view second = {}) {
  auto value = first_usable(env, first, second);
  if (!value) return std::nullopt;
  const auto kept = text::kept_key(*value);
  if (!kept || kept->empty()) {
    // The second name is not tried here: a present but unfit first value is reported, not hidden
    // behind the other variable.
    refused = true;
    return std::nullopt;
  }
  return std::string(*kept);
}

}  // namespace

ProviderCredentials ProviderCredentials::from_env(const Env& env) {
  ProviderCredentials c;
  auto& r = c.refused;
  c.doubao = first_key(env, r.doubao, "VELSOR_DOUBAO_API_KEY", "DOUBAO_TRANSLATE_API_KEY");
  c.gemini = first_key(env, r.gemini, "VELSOR_GEMINI_API_KEY", "GEMINI_TRANSLATE_API_KEY");
  c.openai = first_key(env, r.openai, "VELSOR_OPENAI_API_KEY");
  c.dashscope =
      first_key(env, r.dashscope, "VELSOR_DASHSCOPE_API_KEY", "QIANWEN_TRANSLATE_API_KEY");
  if (auto workspace = first_usable(env, "VELSOR_QWEN_WORKSPACE_ID")) {
    // Text that does not parse as a workspace id is kept as it stands, with no `refused` flag.
    c.qwen_workspace_id = qwen::parse_workspace_id(*workspace).value_or(*workspace);
  }
  return c;
}

}  // namespace velsor::providers
