#pragma once
// Failures are values: every fallible operation returns a Result. The error is a text unless
// a caller needs more (an error code with a user message, say), in which case it names its own E.
#include <expected>
#include <string>
#include <utility>

namespace velsor {

template <class T, class E = std::string>
using Result = std::expected<T, E>;

// `return fail("audio controller closed");`
inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace velsor
