/*
 * Builds account errors that pair the notice a person reads with the text a log gets; each factory
 * fills different fields, and log_text picks the most specific one present.
 */
#include "velsor/account/account_error.hpp"

#include <fmt/format.h>

#include "velsor/provider-wire/redact.hpp"
#include "velsor/texts/io_notice.hpp"

namespace velsor::account {

AccountError AccountError::refused(std::string code, std::string words, texts::Notice shown) {
  AccountError error;
  // Read before `shown` is moved from below: it records whether the caller supplied the notice or
  // it was derived from `words`.
  error.refusal_notice_ = !shown.empty();
  error.notice_ = shown.empty() ? texts::reason_notice(words) : std::move(shown);
  error.code_ = std::move(code);
  error.words_ = std::move(words);
  return error;
}

AccountError AccountError::reason(std::string words) {
  AccountError error;
  error.notice_ = texts::reason_notice(words);
  error.words_ = std::move(words);
  return error;
}

AccountError AccountError::failed(texts::Notice shown, std::string words) {
  AccountError error;
  error.notice_ = std::move(shown);
  error.words_ = std::move(words);
  return error;
}

AccountError AccountError::io(platform::IoError error) {
  AccountError made;
  made.notice_ = texts::io_error_notice(error, provider_wire::redact_credentials);
  // Moved only after the notice has been made from it; code and words stay unset, so log_text
  // falls through to this error's text.
  made.io_ = std::move(error);
  return made;
}

std::string AccountError::log_text() const {
  // Code "X" with words "y" logs as "X: y"; an empty code leaves the words alone.
  if (!code_.empty()) return fmt::format("{}: {}", code_, words_);
  if (!words_.empty()) return words_;
  if (io_) return io_->text();
  return texts::log_text(notice_);
}

}  // namespace velsor::account
