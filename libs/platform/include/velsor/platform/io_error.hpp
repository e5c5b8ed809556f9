#pragma once
// An I/O failure as the rest of the program sees it: a kind that callers can branch on and a
// text that names the failing step. The text never carries file contents.
#include <string>
#include <string_view>

#include "velsor/core/result.hpp"

namespace velsor::platform {

enum class IoErrorKind {
  other,
  not_found,
  permission_denied,
  already_exists,
  invalid_data,
  invalid_input,
  storage_full,
  io,
  // The data-protection key is in the desktop keyring, which stayed locked, or which cannot be
  // reached: nothing was read or written, and the same operation works once the keyring opens.
  keyring_locked,
  keyring_unavailable,
};

struct IoError {
  IoErrorKind kind = IoErrorKind::other;
  std::string message;

  const std::string& text() const { return message; }
};

template <class T>
using IoResult = Result<T, IoError>;

inline std::unexpected<IoError> io_fail(IoErrorKind kind, std::string message) {
  return std::unexpected<IoError>(IoError{kind, std::move(message)});
}

// The error for an errno value: the kind it maps to and "{what}: {strerror}".
IoError io_error_from_errno(int err, std::string_view what);

std::string_view kind_name(IoErrorKind kind);

}  // namespace velsor::platform
