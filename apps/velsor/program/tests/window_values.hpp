#pragma once
// Reading and writing the window's Qt values in tests.
#include <QString>
#include <QVariantList>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/program_contexts.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::program {

// What a notice of `kind` without values reads in Chinese (`zh`) or English (`en`), as the
// window shows it. The words live as long as the test program, so a table of cases may hold them.
inline std::string_view shown_words(texts::NoticeKind kind, bool english) {
  static std::map<std::pair<texts::NoticeKind, bool>, std::string> rendered;
  auto [at, added] = rendered.try_emplace({kind, english});
  if (added) at->second = texts::render(texts::Notice(kind), english);
  return at->second;
}
inline std::string_view zh(texts::NoticeKind kind) {
  return shown_words(kind, false);
}
inline std::string_view en(texts::NoticeKind kind) {
  return shown_words(kind, true);
}

}  // namespace velsor::program

namespace velsor::program::testing {

inline QString q(std::string_view text) {
  return qtext(text);
}

// The "code" field of every row of a language list, in order.
inline std::vector<std::string> codes_of(const QVariantList& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.toMap().value("code").toString().toStdString());
  return out;
}

}  // namespace velsor::program::testing
