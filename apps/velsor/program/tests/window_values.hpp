#pragma once
// Reading and writing the window's Qt values in tests.
#include <QString>
#include <QVariantList>
#include <string>
#include <string_view>
#include <vector>

#include "app/program_state.hpp"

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
