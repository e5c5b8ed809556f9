#pragma once
// The day's step table (day_steps.tsv): one line a step, tab-separated, in the order a person
// lives them. Columns:
//   life        which run of the program the step belongs to; the runs go in the table's order
//   in          "zh" or "en": the step belongs to the day in that language only; "walk": to
//               the SIGTERM walk only, in both languages (the later hours it walks on through,
//               so that its signal may come minutes in); empty: both days and the walk
//   step        what the step is, as a person says it
//   does        what the person does: actions, separated by " ; "
//   then        what must then hold: checks, separated by " ; "
//   within      seconds the checks may take to hold
//   fails today the fault that makes the step fail today, or empty; such a step must fail (its
//               checks are all still looked at), and passing is reported so that the fix
//               turns it to a plain step
// Lines starting with '#' and empty lines are left out. An action or a check is a word and its
// arguments, separated by spaces; an argument with spaces is quoted ("…"). A text the window
// shows is written "中文|English": the day picks the form of the window's language.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/core/result.hpp"

namespace velsor::program::day {

// The "in" of a step that only the SIGTERM walk takes.
inline constexpr std::string_view kWalkOnly = "walk";

struct Phrase {
  std::string word;
  std::vector<std::string> args;
  std::string text;  // as written, for messages
};

struct TableStep {
  int line = 0;
  std::string life;
  std::string in;
  std::string name;
  std::vector<Phrase> does;
  std::vector<Phrase> then;
  std::chrono::seconds within{0};
  std::string fault;
};

// The words of one action or check; quotes group words and are taken off.
inline Result<Phrase> read_phrase(const std::string& text) {
  Phrase phrase;
  phrase.text = text;
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  bool any = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (quoted) return fail("an unclosed quote in: " + text);
  if (any) words.push_back(word);
  if (words.empty()) return fail("an empty action or check");
  phrase.word = words.front();
  phrase.args.assign(words.begin() + 1, words.end());
  return phrase;
}

inline Result<std::vector<Phrase>> read_phrases(const std::string& text) {
  std::vector<Phrase> phrases;
  std::size_t from = 0;
  while (from <= text.size()) {
    const auto at = text.find(" ; ", from);
    const std::string part =
        text.substr(from, at == std::string::npos ? std::string::npos : at - from);
    if (!part.empty()) {
      auto phrase = read_phrase(part);
      if (!phrase) return std::unexpected(phrase.error());
      phrases.push_back(std::move(*phrase));
    }
    if (at == std::string::npos) break;
    from = at + 3;
  }
  return phrases;
}

inline Result<std::vector<TableStep>> read_table(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return fail("cannot read " + file.string());
  std::vector<TableStep> steps;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.empty() || line.starts_with('#')) continue;
    std::vector<std::string> columns;
    std::size_t from = 0;
    for (;;) {
      const auto tab = line.find('\t', from);
      columns.push_back(
          line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    if (columns.size() < 6 || columns.size() > 7) {
      return fail("line " + std::to_string(number) + ": 6 or 7 columns, not " +
                  std::to_string(columns.size()));
    }
    TableStep step;
    step.line = number;
    step.life = columns[0];
    step.in = columns[1];
    step.name = columns[2];
    auto does = read_phrases(columns[3]);
    auto then = read_phrases(columns[4]);
    if (!does || !then) {
      return fail("line " + std::to_string(number) + ": " + (!does ? does.error() : then.error()));
    }
    step.does = std::move(*does);
    step.then = std::move(*then);
    try {
      step.within = std::chrono::seconds(std::stoi(columns[5]));
    } catch (...) {
      return fail("line " + std::to_string(number) + ": within is not a number of seconds");
    }
    if (columns.size() == 7) step.fault = columns[6];
    if (step.in != "" && step.in != "zh" && step.in != "en" && step.in != kWalkOnly) {
      return fail("line " + std::to_string(number) + ": in is zh, en, walk or empty");
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

}  // namespace velsor::program::day
