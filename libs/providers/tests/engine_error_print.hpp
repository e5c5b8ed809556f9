#pragma once
// Lets GoogleTest print an EngineError as its kind and text in failure messages.
#include <ostream>

#include "velsor/providers/engine_error.hpp"

namespace velsor::providers {

inline void PrintTo(const EngineError& error, std::ostream* os) {
  *os << (error.is_network()    ? "Network("
          : error.is_protocol() ? "Protocol("
                                : "EngineError(")
      << error.to_string() << ")";
}

}  // namespace velsor::providers
