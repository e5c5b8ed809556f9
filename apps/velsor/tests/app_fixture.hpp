#pragma once
// What several of the program library's tests share: the stored fixture files, instants written
// as text, the RTC application id the installation tests use, and a bill's failure as
// GoogleTest prints it.
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

#include "velsor/core/time.hpp"
#include "velsor/provider-wire/usage_bill.hpp"

namespace velsor::provider_wire {

inline void PrintTo(const BillFailure& failure, std::ostream* os) {
  *os << bill_reason_key(failure.reason) << "(code \"" << failure.code << "\", words \""
      << failure.words << "\")";
}

}  // namespace velsor::provider_wire

namespace velsor::app::testing {

// The bytes of a file under the tests' fixtures folder.
inline std::string fixture(const char* name) {
  std::ifstream in(std::string(VELSOR_APP_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// An instant written as RFC 3339 text.
inline time::UtcTime at(std::string_view text) {
  return time::parse_rfc3339(text).value();
}

inline constexpr const char* kAppId = "0123456789abcdefABCDEF0123456789";

}  // namespace velsor::app::testing
