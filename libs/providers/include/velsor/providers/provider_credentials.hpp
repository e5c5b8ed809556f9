#pragma once
// The personal provider keys, as the environment gives them.
#include <optional>
#include <string>

#include "velsor/core/env.hpp"

namespace velsor::providers {

struct ProviderCredentials {
  std::optional<std::string> doubao = std::nullopt;
  std::optional<std::string> gemini = std::nullopt;
  std::optional<std::string> openai = std::nullopt;
  std::optional<std::string> dashscope = std::nullopt;
  std::optional<std::string> qwen_workspace_id = std::nullopt;

  // Reads each key from its first variable, else its second; a variable counts when it is set,
  // valid UTF-8 and not empty. Values are not trimmed. The workspace is normalised to a bare
  // id when it is one or a workspace URL, else kept as given.
  static ProviderCredentials from_env(const Env& env = system_env());
};

}  // namespace velsor::providers
