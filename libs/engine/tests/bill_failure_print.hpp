#pragma once
// Lets GoogleTest print a bill's failure as its reason's key, its code, its words and what the
// window told of it, in English.
#include <ostream>

#include "velsor/provider-wire/usage_bill.hpp"

namespace velsor::provider_wire {

inline void PrintTo(const BillFailure& failure, std::ostream* os) {
  *os << bill_reason_key(failure.reason) << "(code \"" << failure.code << "\", words \""
      << failure.words << "\", told \"" << texts::render(failure.notice, true) << "\")";
}

}  // namespace velsor::provider_wire
