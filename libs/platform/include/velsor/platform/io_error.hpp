#pragma once
// An I/O failure as the rest of the program sees it: what the program was doing (a typed step),
// the file it did it on, the kind of failure that callers can branch on and the system's error
// number, beside a text for the log that names the failing step. The text never carries file
// contents. A person's notice is made from the typed parts, never from the text.
#include <cstdint>
#include <filesystem>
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

// The step that failed.
enum class IoOp : std::uint8_t {
  none,  // no file step: a failure made without one (a refused value, a cipher's failure)
  read,
  write,
  sync,  // flushing a file's or a folder's data to the disk
  rename,
  create,         // a new file
  create_folder,  // a folder and its missing parents
  append,
  open,
  remove,
  list,
  status,
  lock,
  set_permissions,
  keyring,  // a request to the desktop keyring
};

struct IoError {
  IoErrorKind kind = IoErrorKind::other;
  // For the log: the step, its file and the system's words, "{step} {path}: {strerror} (os
  // error {errno})" for a failed system call.
  std::string message;
  IoOp op = IoOp::none;
  // The file or folder of the step (of a rename, the one renamed); empty for none.
  std::filesystem::path path = {};
  // The system's error number; 0 when the failure was not a system call's.
  int os_error = 0;

  const std::string& text() const { return message; }
  bool operator==(const IoError&) const = default;
};

template <class T>
using IoResult = Result<T, IoError>;

inline std::unexpected<IoError> io_fail(IoErrorKind kind, std::string message) {
  return std::unexpected<IoError>(IoError{kind, std::move(message)});
}
// A failure of `op` on `path` that no system call reported (a file too large, a damaged one).
inline std::unexpected<IoError> io_fail(IoErrorKind kind, IoOp op, std::filesystem::path path,
                                        std::string message) {
  return std::unexpected<IoError>(IoError{kind, std::move(message), op, std::move(path)});
}

// The error of `op` on `path` for an errno value: the kind it maps to, and the log's text
// "{step} {path}: {strerror} (os error {err})" ("rename {path} to {to}: …" given `to`).
IoError io_error_from_errno(int err, IoOp op, const std::filesystem::path& path,
                            const std::filesystem::path& to = {});

// The system's words for an errno value ("No space left on device"). Any thread.
std::string system_error_text(int err);

// What a system error number means where its kind does not say it and a person can still act on
// it: a read-only disk, too many open files, a failing disk, a name too long, a folder where a
// file was meant, a file another program holds, a file too large, memory used up. `none` for 0
// and for every other number. Any thread.
enum class SystemCause : std::uint8_t {
  none,
  read_only,
  too_many_open_files,
  device_error,
  name_too_long,
  is_a_folder,
  busy,
  too_large,
  out_of_memory,
  thread_limit,
};
SystemCause system_error_cause(int err);
// The same for the number a refused thread came with, where EAGAIN means that the threads or
// processes the user may have are used up (a file step's EAGAIN means only "not now"). Any
// thread.
SystemCause thread_refusal_cause(int err);

std::string_view kind_name(IoErrorKind kind);
// The step as the log names it ("write", "create folder", "status of").
std::string_view op_name(IoOp op);

}  // namespace velsor::platform
