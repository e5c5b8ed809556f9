/*
 * Converts notices to JSON and back, using stable names in place of kind numbers. stored_notice
 * writes a notice and recurses into nested ones; notice_from_stored and arg_from_stored call each
 * other to read the same shape. Reading is all or nothing: one unknown name or malformed value
 * makes the whole result none, at whatever depth it sits. Names are resolved through a sorted list
 * made once from the runtime text table and the structural names.
 */
#include "velsor/texts/stored_notice.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "velsor/texts/runtime_text_table.hpp"

namespace velsor::texts {
namespace {

// The kinds made of other notices have no row of their own; their names are fixed here.
constexpr std::pair<NoticeKind, std::string_view> kStructuralNames[] = {
    {NoticeKind::lines, "lines"},
    {NoticeKind::joined, "joined"},
    {NoticeKind::reason, "reason"},
    {NoticeKind::verbatim, "verbatim"},
};

// These keys are part of the stored form: a notice saved under one spelling cannot be read back
// under another.
constexpr std::string_view kKindKey = "kind";
constexpr std::string_view kArgsKey = "args";
constexpr std::string_view kValueKey = "value";
constexpr std::string_view kReasonKey = "reason";
constexpr std::string_view kNoticeKey = "notice";

// Every name with its kind, sorted by name: built on first use under a once-only guard and
// read-only afterwards.
const std::vector<std::pair<std::string_view, NoticeKind>>& kinds_by_name() {
  static const std::vector<std::pair<std::string_view, NoticeKind>> sorted = [] {
    std::vector<std::pair<std::string_view, NoticeKind>> out;
    for (const RuntimeTextEntry& row : runtime_text_table()) {
      // A row without a name is left out, so an empty name cannot be resolved to its kind.
      if (!row.name.empty()) out.emplace_back(row.name, static_cast<NoticeKind>(row.number));
    }
    for (const auto& [kind, name] : kStructuralNames) out.emplace_back(name, kind);
    // notice_kind_named searches by halves and needs this order. Pairs compare by name and then by
    // kind, so of two equal names the lower kind is found.
    std::sort(out.begin(), out.end());
    return out;
  }();
  return sorted;
}

// Null both when the key is missing and when its value is not a string; callers treat the two
// alike.
const std::string* string_member(const json::Object& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return nullptr;
  return std::get_if<std::string>(&it->second.storage());
}

std::optional<NoticeArg> arg_from_stored(const json::Value& stored) {
  const auto* object = std::get_if<json::Object>(&stored.storage());
  // Exactly one member is allowed, so a value with an extra key is refused and nothing in it is
  // dropped unnoticed.
  if (object == nullptr || object->size() != 1) return std::nullopt;
  // The pointer is tested, not the text, so an empty string is a valid value.
  if (const std::string* value = string_member(*object, kValueKey)) return NoticeArg(*value);
  if (const std::string* words = string_member(*object, kReasonKey))
    return NoticeArg(Reason{*words});
  const auto nested = object->find(kNoticeKey);
  if (nested == object->end()) return std::nullopt;
  // A nested notice that cannot be read fails this value, and through it every notice around it.
  auto notice = notice_from_stored(nested->second);
  if (!notice) return std::nullopt;
  return NoticeArg(std::move(*notice));
}

}  // namespace

std::string_view notice_kind_name(NoticeKind kind) {
  // The structural kinds are looked up first because they have no table row to take a name from.
  for (const auto& [structural, name] : kStructuralNames) {
    if (structural == kind) return name;
  }
  const RuntimeTextEntry* row = runtime_text_row(static_cast<std::size_t>(kind));
  return row ? row->name : std::string_view();
}

std::optional<NoticeKind> notice_kind_named(std::string_view name) {
  const auto& sorted = kinds_by_name();
  const auto it = std::lower_bound(
      sorted.begin(), sorted.end(), name, [](const auto& entry, std::string_view wanted) {
        return entry.first < wanted;
      });
  // The search gives the first name not less than the wanted one, so equality still has to be
  // checked.
  if (it == sorted.end() || it->first != name) return std::nullopt;
  return it->second;
}

// A lines notice around one other comes out as {"kind": "lines", "args": [{"notice": {...}}]}, the
// inner object having the same form. The form of each value is kept, so a reason is still
// translated when it is shown after reading.
json::Value stored_notice(const Notice& notice) {
  if (notice.empty()) return {};
  json::Array args;
  for (const NoticeArg& arg : notice.args()) {
    switch (arg.form()) {
      case NoticeArg::Form::value:
        args.push_back(json::Value::object({{std::string(kValueKey), arg.text()}}));
        break;
      case NoticeArg::Form::reason:
        args.push_back(json::Value::object({{std::string(kReasonKey), arg.text()}}));
        break;
      case NoticeArg::Form::notice:
        args.push_back(
            json::Value::object({{std::string(kNoticeKey), stored_notice(*arg.notice())}}));
        break;
    }
  }
  return json::Value::object({{std::string(kKindKey), std::string(notice_kind_name(notice.kind()))},
                              {std::string(kArgsKey), std::move(args)}});
}

std::optional<Notice> notice_from_stored(const json::Value& stored) {
  const auto* object = std::get_if<json::Object>(&stored.storage());
  if (object == nullptr) return std::nullopt;
  const std::string* name = string_member(*object, kKindKey);
  if (name == nullptr) return std::nullopt;
  const auto kind = notice_kind_named(*name);
  if (!kind) return std::nullopt;
  std::vector<NoticeArg> args;
  // A missing list means a notice without values, while a member that is there but is no array is
  // refused.
  if (const auto stored_args = object->find(kArgsKey); stored_args != object->end()) {
    const auto* list = std::get_if<json::Array>(&stored_args->second.storage());
    if (list == nullptr) return std::nullopt;
    for (const json::Value& item : *list) {
      auto arg = arg_from_stored(item);
      // Skipping a bad value would move the later ones to other hole numbers, so the whole notice
      // is given up.
      if (!arg) return std::nullopt;
      args.push_back(std::move(*arg));
    }
  }
  return Notice(*kind, std::move(args));
}

}  // namespace velsor::texts
