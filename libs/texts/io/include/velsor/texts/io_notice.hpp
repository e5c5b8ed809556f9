#pragma once
// What a person reads of a file step or a keyring request the program could not make, and of a
// thread the system would not start.
#include <functional>
#include <string>
#include <string_view>

#include "velsor/core/thread.hpp"
#include "velsor/platform/io_error.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::texts {

// Masks the credentials in a value before a notice holds it.
using TextMask = std::function<std::string(std::string_view)>;

// The notice of a failed step: what failed on which file ("Could not write {path}") and, for a
// failure a person can act on (a full disk, a refused permission, a missing file or folder, a
// read-only disk, too many open files, a failing disk, a locked or unreachable keyring), what it
// means in the reader's language; for any other failure of a system call the system's error
// number. Neither the system's words nor the log's text of the error is shown, and every value
// the notice holds is masked by `mask`. Any thread.
Notice io_error_notice(const platform::IoError& error, const TextMask& mask);

// What a system error number means in the reader's language, where a person can act on it (a
// read-only disk, too many open files, a failing disk, …), and otherwise the number itself
// ("System error (code 24)"): the cause part of a notice whose step the caller names. Any thread.
Notice system_error_notice(int os_error);

// "无法启动后台任务：{cause}" / "Could not start a background task: {cause}" with what the
// refusal's number means in the reader's language (the threads and processes the user may have
// used up, memory used up, …, or the number itself); the system's words stay the log's. Any
// thread.
Notice thread_refused_notice(const ThreadRefusal& refusal);

}  // namespace velsor::texts
