#pragma once
// A failed account action as a value, from where it fails to where a person reads it: what the
// person reads (a notice of the account layer's own, or words of the service or of a lower
// layer), and, when the service refused, the service's code and its own words, or, when a file
// step or the keyring failed, the platform's error as it came. Code decides on the code, the
// notice's kind or the I/O error's kind, never on words. Pure; any thread.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velsor/platform/io_error.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::account {

class AccountError {
 public:
  // One of the account layer's own failures. Deliberately implicit: `fail(NoticeKind::…)`.
  AccountError(texts::NoticeKind kind, std::vector<texts::NoticeArg> args = {})
      : notice_(kind, std::move(args)) {}
  explicit AccountError(texts::Notice notice) : notice_(std::move(notice)) {}

  // The service refused with its `code` and its own `words`. A person reads the words, or
  // `shown` when the code has a notice of its own.
  static AccountError refused(std::string code, std::string words, texts::Notice shown = {});
  // Words of a lower layer (a library's or the system's refusal), shown as a reason.
  static AccountError reason(std::string words);
  // A step of the layer's own that a lower layer refused: a person reads `shown`, in the
  // reader's language; the log keeps the lower layer's `words` (a system error in English).
  static AccountError failed(texts::Notice shown, std::string words);
  // A file step or a keyring request that failed: a person reads what failed and why, in the
  // reader's language and with credentials masked; the log keeps the error's own text.
  static AccountError io(platform::IoError error);

  const texts::Notice& notice() const { return notice_; }
  // The service's code of a refusal; empty for every other failure.
  const std::string& code() const { return code_; }
  // The service's words of a refusal, or a lower layer's words; empty for the layer's own.
  const std::string& words() const { return words_; }
  // A refusal whose code has a notice of its own, which a person reads in place of the words.
  bool refusal_has_own_notice() const { return refusal_notice_; }
  // The failed file step or keyring request; none for every other failure.
  const std::optional<platform::IoError>& io_error() const { return io_; }
  // As the log keeps it: "{code}: {words}" for a refusal, a lower layer's words, an I/O error's
  // text, else the notice in English.
  std::string log_text() const;

  friend bool operator==(const AccountError&, const AccountError&) = default;

 private:
  AccountError() = default;

  texts::Notice notice_;
  std::string code_;
  std::string words_;
  std::optional<platform::IoError> io_;
  // Set by `refused` given a notice to show; never for any other failure.
  bool refusal_notice_ = false;
};

template <class T>
using AccountResult = std::expected<T, AccountError>;

// `return fail(texts::NoticeKind::account_state_unavailable);` Inside this namespace it stands
// in for the text failure of velsor::fail, which account code never makes.
inline std::unexpected<AccountError> fail(AccountError error) {
  return std::unexpected<AccountError>(std::move(error));
}

}  // namespace velsor::account
