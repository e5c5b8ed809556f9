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
  // The keys the environment gave that no service can take, by the key they would have been: a
  // control character inside, or blanks alone. They are refused as the key dialog refuses such
  // a key, and nothing stands in for them: the person meant that key.
  struct Refused {
    bool doubao = false;
    bool gemini = false;
    bool openai = false;
    bool dashscope = false;
  };
  Refused refused{};

  // Reads each key from its first variable, else its second; a variable counts when it is set,
  // valid UTF-8 and not empty. A key is kept without the white space around it, as the key
  // dialog saves one (the shell's line break after an exported key), and one that is refused
  // (see Refused) ends the search. The workspace is normalised to a bare id when it is one or a
  // workspace URL, else kept as given.
  static ProviderCredentials from_env(const Env& env = system_env());
};

}  // namespace velsor::providers
