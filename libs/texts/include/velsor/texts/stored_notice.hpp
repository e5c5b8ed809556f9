#pragma once
// A notice as a file keeps it, so that what a person was told can be told again later in the
// language of that later window: its kind by the stable name the runtime text table gives it
// (row numbers may change between builds, names do not) and its values as they were. Pure; any
// thread.
#include <optional>
#include <string_view>

#include "velsor/core/json_value.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::texts {

// The stable name of a kind: its row's name in the table, or the name of a kind made of other
// notices ("lines", "joined", "reason", "verbatim"); empty for no notice.
std::string_view notice_kind_name(NoticeKind kind);
// The kind a name gives, or none for a name this build does not know.
std::optional<NoticeKind> notice_kind_named(std::string_view name);

// {"kind": name, "args": [...]}, each value as {"value": text}, {"reason": words} or
// {"notice": {...}}; null for no notice.
json::Value stored_notice(const Notice& notice);
// The notice a stored form holds; none when any part of it is not one this build knows (a kind
// a later build added, a form of value it never writes), and the caller tells what it kept
// beside it instead.
std::optional<Notice> notice_from_stored(const json::Value& stored);

}  // namespace velsor::texts
