#include "velsor/texts/io_notice.hpp"

#include <optional>
#include <string>

#include "velsor/core/text.hpp"

namespace velsor::texts {
namespace {

using platform::IoErrorKind;
using platform::IoOp;
// The row that says which step failed on a file.
NoticeKind step_kind(IoOp op) {
  switch (op) {
    case IoOp::read:
      return NoticeKind::file_read_failed;
    case IoOp::write:
      return NoticeKind::file_write_failed;
    case IoOp::sync:
      return NoticeKind::file_sync_failed;
    case IoOp::rename:
      return NoticeKind::file_rename_failed;
    case IoOp::create:
      return NoticeKind::file_create_failed;
    case IoOp::create_folder:
      return NoticeKind::folder_create_failed;
    case IoOp::append:
      return NoticeKind::file_append_failed;
    case IoOp::open:
      return NoticeKind::file_open_failed;
    case IoOp::remove:
      return NoticeKind::file_remove_failed;
    case IoOp::list:
      return NoticeKind::folder_list_failed;
    case IoOp::status:
      return NoticeKind::file_status_failed;
    case IoOp::lock:
      return NoticeKind::file_lock_failed;
    case IoOp::set_permissions:
      return NoticeKind::file_permissions_failed;
    case IoOp::keyring:
    case IoOp::none:
      break;
  }
  return NoticeKind::file_operation_failed;
}

Notice step_notice(const platform::IoError& error, const TextMask& mask) {
  if (error.op == IoOp::keyring) return Notice(NoticeKind::keyring_request_failed);
  if (error.path.empty()) return Notice(NoticeKind::file_operation_failed);
  return Notice(step_kind(error.op), {mask(text::utf8_lossy(error.path.string()))});
}

// What the failure means, where the kind says it; nothing where only the system's words would.
std::optional<NoticeKind> cause_kind(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::storage_full:
      return NoticeKind::cause_storage_full;
    case IoErrorKind::permission_denied:
      return NoticeKind::cause_permission_denied;
    case IoErrorKind::not_found:
      return NoticeKind::cause_not_found;
    case IoErrorKind::keyring_locked:
      return NoticeKind::cause_keyring_locked;
    case IoErrorKind::keyring_unavailable:
      return NoticeKind::cause_keyring_unavailable;
    case IoErrorKind::invalid_data:
      return NoticeKind::cause_invalid_data;
    case IoErrorKind::invalid_input:
      return NoticeKind::cause_not_a_regular_file;
    case IoErrorKind::already_exists:
      return NoticeKind::cause_name_taken;
    case IoErrorKind::io:
    case IoErrorKind::other:
      break;
  }
  return std::nullopt;
}

// What the system's error number means, where it says more than the kind: a read-only disk is
// no refused permission a person could change, and the rest have no kind of their own.
std::optional<NoticeKind> system_cause_kind(platform::SystemCause cause) {
  using platform::SystemCause;
  switch (cause) {
    case SystemCause::read_only:
      return NoticeKind::cause_read_only;
    case SystemCause::too_many_open_files:
      return NoticeKind::cause_too_many_open_files;
    case SystemCause::device_error:
      return NoticeKind::cause_device_error;
    case SystemCause::name_too_long:
      return NoticeKind::cause_name_too_long;
    case SystemCause::is_a_folder:
      return NoticeKind::cause_is_a_folder;
    case SystemCause::busy:
      return NoticeKind::cause_busy;
    case SystemCause::too_large:
      return NoticeKind::cause_too_large;
    case SystemCause::out_of_memory:
      return NoticeKind::cause_out_of_memory;
    case SystemCause::thread_limit:
      return NoticeKind::cause_thread_limit;
    case SystemCause::none:
      break;
  }
  return std::nullopt;
}

// What `cause` means, or the number `os_error` where it has no phrase of its own. The system's
// words are English whatever the window's language: they stay the log's, and the window gives
// the number they belong to.
Notice cause_notice(platform::SystemCause cause, int os_error) {
  if (const auto kind = system_cause_kind(cause)) return Notice(*kind);
  return Notice(NoticeKind::cause_system_error, {os_error});
}

}  // namespace

Notice io_error_notice(const platform::IoError& error, const TextMask& mask) {
  Notice step = step_notice(error, mask);
  if (const auto cause = system_cause_kind(platform::system_error_cause(error.os_error))) {
    return Notice(NoticeKind::file_failure_cause, {std::move(step), Notice(*cause)});
  }
  if (const auto cause = cause_kind(error.kind)) {
    // A keyring that is locked or out of reach is the whole story: no file step was tried.
    if (error.op == IoOp::none && (error.kind == IoErrorKind::keyring_locked ||
                                   error.kind == IoErrorKind::keyring_unavailable))
      return Notice(*cause);
    return Notice(NoticeKind::file_failure_cause, {std::move(step), Notice(*cause)});
  }
  if (error.os_error != 0) {
    return Notice(NoticeKind::file_failure_cause,
                  {std::move(step), system_error_notice(error.os_error)});
  }
  return step;
}

Notice system_error_notice(int os_error) {
  return cause_notice(platform::system_error_cause(os_error), os_error);
}

Notice thread_refused_notice(const ThreadRefusal& refusal) {
  return Notice(NoticeKind::thread_refused,
                {cause_notice(platform::thread_refusal_cause(refusal.os_error), refusal.os_error)});
}

}  // namespace velsor::texts
