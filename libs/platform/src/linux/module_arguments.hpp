#pragma once
// Module arguments as a PulseAudio (or pipewire-pulse) server lists them: key=value words
// separated by blanks, where quotes keep blanks inside a value together.
#include <optional>
#include <string>
#include <vector>

namespace velsor::platform {

// Splits a module argument into its key=value words; quotes keep their blanks together and stay
// in the word.
inline std::vector<std::string> argument_words(const std::string& argument) {
  std::vector<std::string> words;
  std::string word;
  char quote = 0;
  for (char c : argument) {
    if (quote != 0) {
      if (c == quote) quote = 0;
      word += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
      word += c;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// The value of the first word `key=…`, as written (quotes included).
inline std::optional<std::string> argument_value(const std::string& argument,
                                                 const std::string& key) {
  for (const std::string& word : argument_words(argument)) {
    if (word.starts_with(key + "=")) return word.substr(key.size() + 1);
  }
  return std::nullopt;
}

}  // namespace velsor::platform
