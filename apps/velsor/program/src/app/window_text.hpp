#pragma once
// How the program's controllers write texts into the window: typed notices, the one notice of a
// refused background thread, and UTF-8 text as the window's strings.
#include <QString>
#include <string>
#include <string_view>
#include <utility>

#include "velsor/core/thread.hpp"
#include "velsor/texts/io_notice.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::program {

// What the program tells a person is a typed notice (velsor/texts/notice.hpp), shown through the
// window's notice properties (show_status_notice and the like), never a sentence of its own.
using texts::Notice;
using texts::NoticeKind;
using texts::Reason;

// A window action whose background thread the system refuses clears its busy mark and shows
// this in `status_notice`, with what the refusal means in the window's language; one rule for
// every such action, never a fatal stop.
inline Notice thread_refused_notice(const ThreadRefusal& refusal) {
  return texts::thread_refused_notice(refusal);
}
// The same with the reason as a job's result carries it.
inline Notice thread_refused_notice(Notice reason) {
  return Notice(NoticeKind::thread_refused, {std::move(reason)});
}

inline QString qtext(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace velsor::program
