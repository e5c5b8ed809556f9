/*
 * Turns a notice into words in the language asked for at each call, so one held notice can be
 * shown in either. render picks the way by kind: lines and joined notices string their values
 * together, a reason or verbatim notice gives its single value, and other kinds fill the holes of
 * their table row. Nested notices go through render_arg back into render, so a tree of them comes
 * out in one language. The parsed templates are cached once and shared by later calls.
 */
#include "velsor/texts/notice.hpp"

#include "velsor/texts/platform_texts.hpp"
#include "velsor/texts/runtime_text.hpp"
#include "velsor/texts/runtime_text_table.hpp"

namespace velsor::texts {
namespace {

// A row's two templates as the interface shows them, scanned once.
struct ShownRow {
  std::vector<TemplateSegment> chinese;
  std::vector<TemplateSegment> english;
};

// Every row of the table with the counterparts of the platform this program was built for,
// built on first use under a once-only guard and read-only afterwards.
const std::vector<ShownRow>& shown_rows() {
  static const std::vector<ShownRow> rows = [] {
    std::vector<ShownRow> out;
    const auto table = runtime_text_table();
    out.reserve(table.size());
    for (const RuntimeTextEntry& row : table) {
      std::string_view chinese = row.chinese;
      std::string_view english = row.english;
      // The lookup key is the row's Chinese text for both languages; a counterpart replaces the
      // pair together.
      if (const TextCounterpart* counterpart = find_text_counterpart(row.chinese)) {
        chinese = counterpart->chinese;
        english = counterpart->english;
      }
      // One element for each table row, in table order: render_row relies on this vector and the
      // table having the same indexes.
      out.push_back({parse_template(chinese), parse_template(english)});
    }
    return out;
  }();
  return rows;
}

// A value is shown as it stands, a reason is a runtime sentence translated by matching, and a
// notice is rendered recursively.
std::string render_arg(const NoticeArg& arg, bool english) {
  switch (arg.form()) {
    case NoticeArg::Form::value:
      return arg.text();
    case NoticeArg::Form::reason:
      return show_runtime_text(arg.text(), english);
    case NoticeArg::Form::notice:
      return render(*arg.notice(), english);
  }
  return {};
}

std::string render_row(const Notice& notice, bool english) {
  const RuntimeTextEntry* entry = runtime_text_row(static_cast<std::size_t>(notice.kind()));
  if (!entry) return {};
  // The row's offset in the table is the index, not the kind's number, since the numbers need not
  // be free of gaps.
  const ShownRow& row = shown_rows()[static_cast<std::size_t>(entry - runtime_text_table().data())];
  std::string out;
  for (const TemplateSegment& segment : english ? row.english : row.chinese) {
    if (!segment.hole) {
      out += segment.literal;
    } else if (segment.number < notice.args().size()) {
      out += render_arg(notice.args()[segment.number], english);
    }
  }
  return out;
}

}  // namespace

NoticeArg::NoticeArg(Notice notice) : form_(Form::notice) {
  nested_.push_back(std::move(notice));
}

const Notice* NoticeArg::notice() const {
  return nested_.empty() ? nullptr : &nested_.front();
}

bool NoticeArg::operator==(const NoticeArg& other) const {
  return form_ == other.form_ && text_ == other.text_ && nested_ == other.nested_;
}

Notice reason_notice(std::string text) {
  if (text.empty()) return {};
  return Notice(NoticeKind::reason, {Reason{std::move(text)}});
}

Notice verbatim_notice(std::string text) {
  if (text.empty()) return {};
  return Notice(NoticeKind::verbatim, {std::move(text)});
}

Notice notice_lines(std::vector<Notice> notices) {
  std::vector<NoticeArg> shown;
  for (Notice& notice : notices) {
    // Empty notices are dropped here, and if none is left the result is itself the empty notice,
    // not a lines notice without values.
    if (!notice.empty()) shown.emplace_back(std::move(notice));
  }
  if (shown.empty()) return {};
  return Notice(NoticeKind::lines, std::move(shown));
}

Notice joined_notice(std::vector<NoticeArg> parts) {
  return Notice(NoticeKind::joined, std::move(parts));
}

namespace {

// The values of a structural notice in `english`, the empty ones left out, with `separator`.
std::string join_args(const Notice& notice, bool english, std::string_view separator) {
  std::string out;
  for (const NoticeArg& arg : notice.args()) {
    std::string part = render_arg(arg, english);
    // The rendered text is tested, so a value that comes out empty leaves no doubled separator:
    // "a", "" and "b" give "a · b".
    if (part.empty()) continue;
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

}  // namespace

std::string render(const Notice& notice, bool english) {
  switch (notice.kind()) {
    case NoticeKind::none:
      return {};
    case NoticeKind::lines:
      return join_args(notice, english, "\n");
    case NoticeKind::joined:
      return join_args(notice, english, " \u00b7 ");
    case NoticeKind::reason:
    case NoticeKind::verbatim:
      return notice.args().empty() ? std::string() : render_arg(notice.args().front(), english);
    default:
      return render_row(notice, english);
  }
}

// A reason that is the whole notice keeps its own words, while one nested in another notice is
// translated to English by render.
std::string log_text(const Notice& notice) {
  switch (notice.kind()) {
    case NoticeKind::reason:
    case NoticeKind::verbatim:
      return notice.args().empty() ? std::string() : notice.args().front().text();
    default:
      return render(notice, true);
  }
}

std::optional<std::string> log_text(const std::optional<Notice>& notice) {
  if (!notice) return std::nullopt;
  return log_text(*notice);
}

}  // namespace velsor::texts
