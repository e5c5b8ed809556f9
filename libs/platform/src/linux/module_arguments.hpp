#pragma once
// Module arguments as a PulseAudio (or pipewire-pulse) server lists them: key=value words
// separated by blanks, where quotes keep blanks inside a value together.
#include <optional>
#include <string>
#include <string_view>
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

// A value without the one pair of quotes around it, as a property list is written inside a word.
inline std::string without_quotes(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

// The value of `property` in the property list that the word `list_key=…` carries (such as
// sink_properties="device.description='…' velsor.hardware_id=…"), read by its key: a property's
// text met inside another value (a description that quotes it) is not the property.
inline std::optional<std::string> property_value(const std::string& argument,
                                                 const std::string& list_key,
                                                 const std::string& property) {
  auto list = argument_value(argument, list_key);
  if (!list) return std::nullopt;
  auto value = argument_value(without_quotes(*list), property);
  if (!value) return std::nullopt;
  return without_quotes(*value);
}

// Whether a null sink's argument gives its sink a hardware id of a driver: only our own virtual
// devices are made so.
inline bool carries_hardware_id(const std::string& argument, const std::string& property) {
  return !property_value(argument, "sink_properties", property).value_or("").empty();
}

}  // namespace velsor::platform
