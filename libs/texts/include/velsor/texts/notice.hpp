#pragma once
// Notices: what the system tells a person, as a kind and its values. A notice is made where the
// fault or the event is known and becomes words only where a person reads it, in that person's
// interface language; a language switch renders the same notice again. A kind is a named row of
// the runtime text table (data/runtime_texts.tsv names it in its fifth column), so the table
// stays the one bilingual source of the words, or one of the few kinds made of other notices.
//
// Code decides on the kind and the values, never on the rendered words.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velsor/texts/notice_kinds.hpp"

namespace velsor::texts {

// Words that a lower layer or the service gave for a fault, such as the account service's
// messages or a library's refusal: shown through the runtime text table in the reader's language
// (unchanged when the table does not know them). Whoever makes one masks credentials first.
struct Reason {
  std::string text;
  bool operator==(const Reason&) const = default;
};

class Notice;

// One value inserted into a notice: shown as it is in both languages (a device or file name, a
// number, the system's own error text), a reason, or a notice of its own rendered in the same
// language.
class NoticeArg {
 public:
  enum class Form : std::uint8_t { value, reason, notice };

  // Deliberately implicit: a notice's values are written as a plain list.
  NoticeArg(std::string value);
  NoticeArg(std::string_view value);
  NoticeArg(const char* value);
  template <std::integral Number>
    requires(!std::same_as<Number, bool> && !std::same_as<Number, char>)
  NoticeArg(Number number);
  NoticeArg(Reason reason);
  NoticeArg(Notice notice);

  Form form() const { return form_; }
  // The value or the reason's words (empty for a notice).
  const std::string& text() const { return text_; }
  // The inserted notice, or null when this is no notice.
  const Notice* notice() const;

  bool operator==(const NoticeArg& other) const;

 private:
  Form form_;
  std::string text_;
  std::vector<Notice> nested_;  // one element for a notice
};

class Notice {
 public:
  // No notice: renders as the empty text.
  Notice() = default;
  Notice(NoticeKind kind, std::vector<NoticeArg> args = {}) : kind_(kind), args_(std::move(args)) {}

  NoticeKind kind() const { return kind_; }
  const std::vector<NoticeArg>& args() const { return args_; }
  bool empty() const { return kind_ == NoticeKind::none; }

  bool operator==(const Notice&) const = default;

 private:
  NoticeKind kind_ = NoticeKind::none;
  std::vector<NoticeArg> args_;
};

// Defined here, where Notice is complete (a value holds its nested notice in a vector).
inline NoticeArg::NoticeArg(std::string value) : form_(Form::value), text_(std::move(value)) {}
inline NoticeArg::NoticeArg(std::string_view value) : NoticeArg(std::string(value)) {}
inline NoticeArg::NoticeArg(const char* value) : NoticeArg(std::string(value)) {}
template <std::integral Number>
  requires(!std::same_as<Number, bool> && !std::same_as<Number, char>)
NoticeArg::NoticeArg(Number number) : NoticeArg(std::to_string(number)) {}
inline NoticeArg::NoticeArg(Reason reason) : form_(Form::reason), text_(std::move(reason.text)) {}

// A reason shown alone (kind `reason`); no notice for empty words.
Notice reason_notice(std::string text);
// A value shown as it is in both languages (kind `verbatim`); no notice for an empty value.
Notice verbatim_notice(std::string text);
// The notices that are not empty, one per line (kind `lines`); no notice when all are empty.
Notice notice_lines(std::vector<Notice> notices);
// Values joined by " · " (kind `joined`), as a list of facts reads in either language.
Notice joined_notice(std::vector<NoticeArg> parts);

// The notice in the reader's language: the row's template of that language (its Linux
// counterpart where the program is built for Linux and the row states a fact of Windows) with
// each hole filled by its value; a hole without a value stays empty. Any thread.
std::string render(const Notice& notice, bool english);

// The notice as the program's log records it: a kind in English, and a reason or a value alone
// in the words it came with (a log line keeps what a lower layer said). Any thread.
std::string log_text(const Notice& notice);
// The same for a notice that may be absent (a status record's error), none staying none.
std::optional<std::string> log_text(const std::optional<Notice>& notice);

}  // namespace velsor::texts
