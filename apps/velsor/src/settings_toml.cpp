// Reader and writer of settings.toml. toml++ parses the document; the records are read here by
// hand because the file mixes lenient records (unknown keys skipped), strict variant tables
// (unknown keys refused), table forms of enumerations and positional array forms.
#include "velsor/app/settings_toml.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <toml++/toml.h>

#include "toml_text.hpp"

namespace velsor::app {

namespace {

using toml::node;
using toml::table;

template <class T>
using R = Result<T>;

std::string type_name(const node& n) {
  switch (n.type()) {
    case toml::node_type::string: return fmt::format("string \"{}\"", n.as_string()->get());
    case toml::node_type::integer: return fmt::format("integer `{}`", n.as_integer()->get());
    case toml::node_type::floating_point: return fmt::format("floating point `{}`", n.as_floating_point()->get());
    case toml::node_type::boolean: return fmt::format("boolean `{}`", n.as_boolean()->get());
    case toml::node_type::table: return "map";
    case toml::node_type::array: return "sequence";
    default: return "date-time";
  }
}

std::unexpected<std::string> invalid_type(const node& n, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", type_name(n), expected));
}
std::unexpected<std::string> missing(std::string_view key) { return fail(fmt::format("missing field `{}`", key)); }

R<std::string> read_string(const node& n) {
  if (auto* s = n.as_string()) return s->get();
  return invalid_type(n, "a string");
}

R<bool> read_bool(const node& n) {
  if (auto* b = n.as_boolean()) return b->get();
  return invalid_type(n, "a boolean");
}

R<std::uint64_t> read_unsigned(const node& n, std::uint64_t max, std::string_view expected) {
  auto* i = n.as_integer();
  if (i == nullptr) return invalid_type(n, expected);
  std::int64_t v = i->get();
  if (v < 0 || static_cast<std::uint64_t>(v) > max) {
    return fail(fmt::format("invalid value: integer `{}`, expected {}", v, expected));
  }
  return static_cast<std::uint64_t>(v);
}

R<std::uint32_t> read_u32(const node& n) {
  auto v = read_unsigned(n, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!v) return std::unexpected(v.error());
  return static_cast<std::uint32_t>(*v);
}
R<std::uint64_t> read_u64(const node& n) { return read_unsigned(n, std::numeric_limits<std::uint64_t>::max(), "u64"); }

// Reads a required or optional member from a table; `read` stores into the record.
template <class F>
R<void> req(const table& t, std::string_view key, F&& read) {
  const node* n = t.get(key);
  if (n == nullptr) return missing(key);
  return read(*n);
}
template <class F>
R<void> opt(const table& t, std::string_view key, F&& read) {
  const node* n = t.get(key);
  if (n == nullptr) return {};
  return read(*n);
}

#define TRY(expr)                                    \
  do {                                               \
    if (auto _r = (expr); !_r) return std::unexpected(_r.error()); \
  } while (0)

auto into(std::string& out) {
  return [&out](const node& n) -> R<void> {
    auto v = read_string(n);
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
  };
}
auto into(bool& out) {
  return [&out](const node& n) -> R<void> {
    auto v = read_bool(n);
    if (!v) return std::unexpected(v.error());
    out = *v;
    return {};
  };
}
auto into_opt_string(std::optional<std::string>& out) {
  return [&out](const node& n) -> R<void> {
    auto v = read_string(n);
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
  };
}
auto into_u32(std::uint32_t& out) {
  return [&out](const node& n) -> R<void> {
    auto v = read_u32(n);
    if (!v) return std::unexpected(v.error());
    out = *v;
    return {};
  };
}
template <class T>
auto into_opt_num(std::optional<T>& out, R<T> (*reader)(const node&)) {
  return [&out, reader](const node& n) -> R<void> {
    auto v = reader(n);
    if (!v) return std::unexpected(v.error());
    out = *v;
    return {};
  };
}
auto into_u64(std::uint64_t& out) {
  return [&out](const node& n) -> R<void> {
    auto v = read_u64(n);
    if (!v) return std::unexpected(v.error());
    out = *v;
    return {};
  };
}

// A positional record: the elements of an array in field order; `need` of them required.
R<void> need_elements(const toml::array& a, std::size_t need, std::string_view record) {
  if (a.size() < need) {
    return fail(fmt::format("invalid length {}, expected struct {} with {} elements", a.size(), record, need));
  }
  return {};
}

// A unit enumeration: its name as a string, or a one-key table naming it whose value is empty.
template <class E, std::size_t N>
R<E> read_unit_enum(const node& n, const std::array<std::pair<std::string_view, E>, N>& names,
                    std::string_view what, bool empty_array_too = true) {
  auto lookup = [&](std::string_view name) -> R<E> {
    for (const auto& [text, value] : names) {
      if (text == name) return value;
    }
    std::string list;
    for (std::size_t i = 0; i < N; ++i) list += fmt::format("{}`{}`", i ? ", " : "", names[i].first);
    return fail(fmt::format("unknown variant `{}`, expected one of {}", name, list));
  };
  if (auto* s = n.as_string()) return lookup(s->get());
  if (auto* t = n.as_table()) {
    if (t->empty()) return fail("wanted exactly 1 element, found 0 elements");
    if (t->size() > 1) return fail("wanted exactly 1 element, more than 1 element");
    auto entry = *t->begin();
    const toml::key& key = entry.first;
    const node& value = entry.second;
    auto e = lookup(key.str());
    if (!e) return e;
    bool empty = (value.is_table() && value.as_table()->empty()) ||
                 (empty_array_too && value.is_array() && value.as_array()->empty());
    if (!empty) return fail(fmt::format("invalid type: {}, expected unit variant {}", type_name(value), what));
    return e;
  }
  return invalid_type(n, "string or table");
}

constexpr std::array<std::pair<std::string_view, QwenRegion>, 2> kRegions{
    {{"intl", QwenRegion::intl}, {"beijing", QwenRegion::beijing}}};
constexpr std::array<std::pair<std::string_view, DoubaoVoiceState>, 5> kStates{
    {{"NotFound", DoubaoVoiceState::NotFound},
     {"Training", DoubaoVoiceState::Training},
     {"Ready", DoubaoVoiceState::Ready},
     {"Failed", DoubaoVoiceState::Failed},
     {"Active", DoubaoVoiceState::Active}}};
constexpr std::array<std::pair<std::string_view, NodePreference>, 3> kNodes{
    {{"auto", NodePreference::Auto}, {"shanghai", NodePreference::Shanghai}, {"singapore", NodePreference::Singapore}}};

// A tagged value with fields: a table with exactly one key naming the variant. Returns the
// variant's name and its value.
R<std::pair<std::string, const node*>> one_key_table(const node& n) {
  auto* t = n.as_table();
  if (t == nullptr) return invalid_type(n, "string or table");
  if (t->empty()) return fail("wanted exactly 1 element, found 0 elements");
  if (t->size() > 1) return fail("wanted exactly 1 element, more than 1 element");
  auto entry = *t->begin();
  return std::pair<std::string, const node*>{std::string(entry.first.str()), &entry.second};
}

// The field table of a variant may hold its own fields only.
R<void> only_keys(const table& t, std::initializer_list<std::string_view> allowed) {
  for (const auto& [key, value] : t) {
    bool known = false;
    for (auto a : allowed) known = known || key.str() == a;
    if (!known) {
      std::string list;
      bool first = true;
      for (auto a : allowed) {
        list += fmt::format("{}`{}`", first ? "" : " or ", a);
        first = false;
      }
      return fail(fmt::format("unknown field `{}`, expected {}", key.str(), list));
    }
  }
  return {};
}

// ---- Qwen ----

R<QwenVoiceScope> read_scope(const node& n) {
  QwenVoiceScope s;
  auto region = [&s](const node& v) -> R<void> {
    auto r = read_unit_enum(v, kRegions, "QwenRegion", /*empty_array_too=*/false);
    if (!r) return std::unexpected(r.error());
    s.region = *r;
    return {};
  };
  if (auto* a = n.as_array()) {
    TRY(need_elements(*a, 2, "QwenVoiceScope"));
    TRY(region(*a->get(0)));
    TRY(into(s.workspace_id)(*a->get(1)));
    return s;
  }
  auto* t = n.as_table();
  if (t == nullptr) return invalid_type(n, "struct QwenVoiceScope");
  TRY(req(*t, "region", region));
  TRY(req(*t, "workspace_id", into(s.workspace_id)));
  return s;
}

R<QwenClonedVoice> read_qwen_voice(const node& n) {
  QwenClonedVoice v;
  auto scope = [&v](const node& x) -> R<void> {
    auto s = read_scope(x);
    if (!s) return std::unexpected(s.error());
    v.scope = std::move(*s);
    return {};
  };
  if (auto* a = n.as_array()) {
    TRY(need_elements(*a, 4, "QwenClonedVoice"));
    TRY(into(v.voice_id)(*a->get(0)));
    TRY(into(v.target_model)(*a->get(1)));
    TRY(scope(*a->get(2)));
    TRY(into_opt_string(v.created_at)(*a->get(3)));
    return v;
  }
  auto* t = n.as_table();
  if (t == nullptr) return invalid_type(n, "struct QwenClonedVoice");
  TRY(req(*t, "voice_id", into(v.voice_id)));
  TRY(req(*t, "target_model", into(v.target_model)));
  TRY(req(*t, "scope", scope));
  TRY(opt(*t, "created_at", into_opt_string(v.created_at)));
  return v;
}

R<SavedQwenVoice> read_saved_qwen(const node& n) {
  SavedQwenVoice s;
  auto voice = [&s](const node& x) -> R<void> {
    auto v = read_qwen_voice(x);
    if (!v) return std::unexpected(v.error());
    s.voice = std::move(*v);
    return {};
  };
  if (auto* a = n.as_array()) {
    TRY(need_elements(*a, 2, "SavedQwenVoice"));
    TRY(into(s.name)(*a->get(0)));
    TRY(voice(*a->get(1)));
    return s;
  }
  auto* t = n.as_table();
  if (t == nullptr) return invalid_type(n, "struct SavedQwenVoice");
  TRY(req(*t, "name", into(s.name)));
  TRY(req(*t, "voice", voice));
  return s;
}

// ---- Doubao ----

R<DoubaoVoiceState> read_state(const node& n) { return read_unit_enum(n, kStates, "DoubaoVoiceState"); }

auto into_state(DoubaoVoiceState& out) {
  return [&out](const node& n) -> R<void> {
    auto v = read_state(n);
    if (!v) return std::unexpected(v.error());
    out = *v;
    return {};
  };
}

// The one text field of a slot variant: a table holding only that field, or an array whose
// first element is the text.
R<std::string> read_slot_field(const node& n, std::string_view field) {
  if (auto* a = n.as_array()) {
    if (a->empty()) return fail(fmt::format("invalid length 0, expected struct variant with 1 element"));
    return read_string(*a->get(0));
  }
  auto* t = n.as_table();
  if (t == nullptr) return invalid_type(n, "struct variant");
  TRY(only_keys(*t, {field}));
  const node* v = t->get(field);
  if (v == nullptr) return missing(field);
  return read_string(*v);
}

R<DoubaoVoiceSlot> read_slot(const node& n) {
  if (n.is_string()) return invalid_type(n, "struct variant DoubaoVoiceSlot");
  auto kv = one_key_table(n);
  if (!kv) return std::unexpected(kv.error());
  const auto& [name, value] = *kv;
  if (name == "Prepaid") {
    auto id = read_slot_field(*value, "speaker_id");
    if (!id) return std::unexpected(id.error());
    return DoubaoVoiceSlot{DoubaoPrepaidSlot{std::move(*id)}};
  }
  if (name == "Postpaid") {
    auto id = read_slot_field(*value, "custom_speaker_id");
    if (!id) return std::unexpected(id.error());
    return DoubaoVoiceSlot{DoubaoPostpaidSlot{std::move(*id)}};
  }
  return fail(fmt::format("unknown variant `{}`, expected `Prepaid` or `Postpaid`", name));
}

auto into_slot(DoubaoVoiceSlot& out) {
  return [&out](const node& n) -> R<void> {
    auto v = read_slot(n);
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
  };
}

R<DoubaoClonedVoice> read_doubao_voice(const node& n) {
  DoubaoClonedVoice v;
  if (auto* a = n.as_array()) {
    TRY(need_elements(*a, 5, "DoubaoClonedVoice"));
    TRY(into_slot(v.slot)(*a->get(0)));
    TRY(into(v.speaker_id)(*a->get(1)));
    TRY(into_state(v.state)(*a->get(2)));
    TRY(into_u32(v.model_type)(*a->get(3)));
    TRY(into_opt_num<std::uint64_t>(v.created_at_ms, read_u64)(*a->get(4)));
    return v;
  }
  auto* t = n.as_table();
  if (t == nullptr) return invalid_type(n, "struct DoubaoClonedVoice");
  TRY(req(*t, "slot", into_slot(v.slot)));
  TRY(req(*t, "speaker_id", into(v.speaker_id)));
  TRY(req(*t, "state", into_state(v.state)));
  TRY(req(*t, "model_type", into_u32(v.model_type)));
  TRY(opt(*t, "created_at_ms", into_opt_num<std::uint64_t>(v.created_at_ms, read_u64)));
  return v;
}

R<SavedDoubaoVoice> read_saved_doubao(const node& n) {
  SavedDoubaoVoice s;
  auto voice = [&s](const node& x) -> R<void> {
    auto v = read_doubao_voice(x);
    if (!v) return std::unexpected(v.error());
    s.voice = std::move(*v);
    return {};
  };
  if (auto* a = n.as_array()) {
    TRY(need_elements(*a, 3, "SavedDoubaoVoice"));
    TRY(into(s.name)(*a->get(0)));
    TRY(voice(*a->get(1)));
    TRY(into(s.usage_approved)(*a->get(2)));
    return s;
  }
  auto* t = n.as_table();
  if (t == nullptr) return invalid_type(n, "struct SavedDoubaoVoice");
  TRY(req(*t, "name", into(s.name)));
  TRY(req(*t, "voice", voice));
  TRY(req(*t, "usage_approved", into(s.usage_approved)));
  return s;
}

R<DoubaoCreationMetadata> read_metadata(const node& n) {
  DoubaoCreationMetadata m;
  if (auto* a = n.as_array()) {
    TRY(need_elements(*a, 5, "DoubaoCreationMetadata"));
    TRY(into(m.speaker_id)(*a->get(0)));
    TRY(into_state(m.state)(*a->get(1)));
    TRY(into_opt_num<std::uint32_t>(m.model_type, read_u32)(*a->get(2)));
    TRY(into_opt_num<std::uint32_t>(m.available_training_times, read_u32)(*a->get(3)));
    TRY(into_opt_num<std::uint64_t>(m.created_at_ms, read_u64)(*a->get(4)));
    return m;
  }
  auto* t = n.as_table();
  if (t == nullptr) return invalid_type(n, "struct DoubaoCreationMetadata");
  TRY(req(*t, "speaker_id", into(m.speaker_id)));
  TRY(req(*t, "state", into_state(m.state)));
  TRY(opt(*t, "model_type", into_opt_num<std::uint32_t>(m.model_type, read_u32)));
  TRY(opt(*t, "available_training_times", into_opt_num<std::uint32_t>(m.available_training_times, read_u32)));
  TRY(opt(*t, "created_at_ms", into_opt_num<std::uint64_t>(m.created_at_ms, read_u64)));
  return m;
}

// ---- receipts ----

// The fields of a variant: its own keys only in a table, or positional in an array.
R<const node*> variant_field(const node& n, std::initializer_list<std::string_view> fields, std::size_t index,
                             std::string_view key) {
  if (auto* a = n.as_array()) {
    if (a->size() < fields.size()) {
      return fail(fmt::format("invalid length {}, expected struct variant with {} elements", a->size(), fields.size()));
    }
    return a->get(index);
  }
  auto* t = n.as_table();
  if (t == nullptr) return invalid_type(n, "struct variant");
  TRY(only_keys(*t, fields));
  for (auto f : fields) {
    if (t->get(f) == nullptr) return missing(f);
  }
  return t->get(key);
}

R<CreationTarget> read_target(const node& n) {
  if (n.is_string()) return invalid_type(n, "struct variant CreationTarget");
  auto kv = one_key_table(n);
  if (!kv) return std::unexpected(kv.error());
  const auto& [name, value] = *kv;
  if (name == "Qwen") {
    QwenCreationTarget q;
    auto scope = variant_field(*value, {"scope", "preferred_name"}, 0, "scope");
    if (!scope) return std::unexpected(scope.error());
    auto s = read_scope(**scope);
    if (!s) return std::unexpected(s.error());
    q.scope = std::move(*s);
    auto pn = variant_field(*value, {"scope", "preferred_name"}, 1, "preferred_name");
    if (!pn) return std::unexpected(pn.error());
    TRY(into(q.preferred_name)(**pn));
    return CreationTarget{std::move(q)};
  }
  if (name == "Doubao") {
    auto slot = variant_field(*value, {"slot"}, 0, "slot");
    if (!slot) return std::unexpected(slot.error());
    DoubaoCreationTarget d;
    TRY(into_slot(d.slot)(**slot));
    return CreationTarget{std::move(d)};
  }
  return fail(fmt::format("unknown variant `{}`, expected `Qwen` or `Doubao`", name));
}

R<CreationOutcome> read_outcome(const node& n) {
  auto unit = [](std::string_view name) -> std::optional<CreationOutcome> {
    if (name == "Pending") return OutcomePending{};
    if (name == "Unknown") return OutcomeUnknown{};
    if (name == "Rejected") return OutcomeRejected{};
    return std::nullopt;
  };
  constexpr std::string_view kExpected = "one of `Pending`, `Unknown`, `Rejected`, `QwenReady`, `Doubao`";
  if (auto* s = n.as_string()) {
    if (auto u = unit(s->get())) return *u;
    if (s->get() == "QwenReady" || s->get() == "Doubao") {
      return fail(fmt::format("invalid type: unit variant, expected struct variant CreationOutcome::{}", s->get()));
    }
    return fail(fmt::format("unknown variant `{}`, expected {}", s->get(), kExpected));
  }
  auto kv = one_key_table(n);
  if (!kv) return std::unexpected(kv.error());
  const auto& [name, value] = *kv;
  if (auto u = unit(name)) {
    if (value->is_table() && value->as_table()->empty()) return *u;
    return fail(fmt::format("invalid type: {}, expected unit variant CreationOutcome::{}", type_name(*value), name));
  }
  if (name == "QwenReady") {
    auto f = variant_field(*value, {"voice"}, 0, "voice");
    if (!f) return std::unexpected(f.error());
    auto v = read_qwen_voice(**f);
    if (!v) return std::unexpected(v.error());
    return CreationOutcome{OutcomeQwenReady{std::move(*v)}};
  }
  if (name == "Doubao") {
    auto f = variant_field(*value, {"metadata"}, 0, "metadata");
    if (!f) return std::unexpected(f.error());
    auto m = read_metadata(**f);
    if (!m) return std::unexpected(m.error());
    return CreationOutcome{OutcomeDoubao{std::move(*m)}};
  }
  return fail(fmt::format("unknown variant `{}`, expected {}", name, kExpected));
}

R<CreationReceipt> read_receipt(const node& n) {
  CreationReceipt r;
  auto target = [&r](const node& x) -> R<void> {
    auto t = read_target(x);
    if (!t) return std::unexpected(t.error());
    r.target = std::move(*t);
    return {};
  };
  auto outcome = [&r](const node& x) -> R<void> {
    auto o = read_outcome(x);
    if (!o) return std::unexpected(o.error());
    r.outcome = std::move(*o);
    return {};
  };
  if (auto* a = n.as_array()) {
    TRY(need_elements(*a, 5, "CreationReceipt"));
    TRY(into(r.attempt_id)(*a->get(0)));
    TRY(into_u64(r.started_at_ms)(*a->get(1)));
    TRY(into(r.name)(*a->get(2)));
    TRY(target(*a->get(3)));
    TRY(outcome(*a->get(4)));
    if (a->size() > 5) TRY(into(r.account_changed)(*a->get(5)));
    return r;
  }
  auto* t = n.as_table();
  if (t == nullptr) return invalid_type(n, "struct CreationReceipt");
  TRY(req(*t, "attempt_id", into(r.attempt_id)));
  TRY(req(*t, "started_at_ms", into_u64(r.started_at_ms)));
  TRY(req(*t, "name", into(r.name)));
  TRY(req(*t, "target", target));
  TRY(req(*t, "outcome", outcome));
  TRY(opt(*t, "account_changed", into(r.account_changed)));
  return r;
}

template <class T>
auto into_list(std::vector<T>& out, R<T> (*reader)(const node&)) {
  return [&out, reader](const node& n) -> R<void> {
    auto* a = n.as_array();
    if (a == nullptr) return invalid_type(n, "a sequence");
    std::vector<T> list;
    list.reserve(a->size());
    for (const node& e : *a) {
      auto v = reader(e);
      if (!v) return std::unexpected(v.error());
      list.push_back(std::move(*v));
    }
    out = std::move(list);
    return {};
  };
}

// ---- settings sub-records ----

R<VenueOutputSettings> read_venue_output(const node& n) {
  auto* t = n.as_table();
  if (t == nullptr) return invalid_type(n, "struct VenueOutputSettings");
  VenueOutputSettings o;
  TRY(req(*t, "output", into(o.output)));
  TRY(req(*t, "target_language", into(o.target_language)));
  return o;
}

R<VenueSettings> read_venue(const node& n) {
  auto* t = n.as_table();
  if (t == nullptr) return invalid_type(n, "struct VenueSettings");
  VenueSettings v;
  TRY(opt(*t, "input", into(v.input)));
  TRY(opt(*t, "output", into(v.output)));
  TRY(opt(*t, "provider", into(v.provider)));
  TRY(opt(*t, "source_language", into(v.source_language)));
  TRY(opt(*t, "target_language", into(v.target_language)));
  TRY(opt(*t, "multi_output", into(v.multi_output)));
  TRY(opt(*t, "additional_outputs", into_list(v.additional_outputs, read_venue_output)));
  TRY(opt(*t, "qwen_voice", into(v.qwen_voice)));
  TRY(opt(*t, "qwen_realtime_clone", into(v.qwen_realtime_clone)));
  TRY(opt(*t, "selected_qwen_clone", into(v.selected_qwen_clone)));
  TRY(opt(*t, "doubao_voice", into(v.doubao_voice)));
  TRY(opt(*t, "selected_doubao_clone", into(v.selected_doubao_clone)));
  return v;
}

R<QwenMeetingLanguages> read_meeting_languages(const node& n) {
  auto* t = n.as_table();
  if (t == nullptr) return invalid_type(n, "struct QwenMeetingLanguages");
  QwenMeetingLanguages q;
  TRY(opt(*t, "speak_input", into(q.speak_input)));
  TRY(opt(*t, "speak_output", into(q.speak_output)));
  TRY(opt(*t, "listen_input", into(q.listen_input)));
  TRY(opt(*t, "listen_output", into(q.listen_output)));
  return q;
}

R<WindowsAudioRoutes> read_routes(const node& n) {
  auto* t = n.as_table();
  if (t == nullptr) return invalid_type(n, "struct WindowsAudioRoutes");
  WindowsAudioRoutes w;
  TRY(opt(*t, "speak_render_id", into(w.speak_render_id)));
  TRY(opt(*t, "speak_capture_id", into(w.speak_capture_id)));
  TRY(opt(*t, "listen_render_id", into(w.listen_render_id)));
  TRY(opt(*t, "listen_capture_id", into(w.listen_capture_id)));
  return w;
}

// Any integer, clamped into 0..100.
R<std::uint32_t> read_speaker_volume(const node& n) {
  auto* i = n.as_integer();
  if (i == nullptr) return invalid_type(n, "u32");
  std::int64_t v = i->get();
  return static_cast<std::uint32_t>(v < 0 ? 0 : v > 100 ? 100 : v);
}

template <class T>
auto into_record(T& out, R<T> (*reader)(const node&)) {
  return [&out, reader](const node& n) -> R<void> {
    auto v = reader(n);
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
  };
}

R<Settings> read_settings_table(const table& t) {
  Settings s;
  TRY(opt(t, "venue", into_record(s.venue, read_venue)));
  TRY(opt(t, "direction", into(s.direction)));
  TRY(opt(t, "qwen_meeting_languages", [&s](const node& n) -> R<void> {
    auto q = read_meeting_languages(n);
    if (!q) return std::unexpected(q.error());
    s.qwen_meeting_languages = std::move(*q);
    return {};
  }));
  TRY(opt(t, "provider", into(s.provider)));
  TRY(opt(t, "access_mode", into(s.access_mode)));
  TRY(opt(t, "translation_node", [&s](const node& n) -> R<void> {
    auto v = read_unit_enum(n, kNodes, "NodePreference");
    if (!v) return std::unexpected(v.error());
    s.translation_node = *v;
    return {};
  }));
  TRY(opt(t, "access_mode_user_selected", into(s.access_mode_user_selected)));
  TRY(opt(t, "qwen_region", into(s.qwen_region)));
  TRY(opt(t, "qwen_workspace_id", into(s.qwen_workspace_id)));
  TRY(opt(t, "qwen_voice", into(s.qwen_voice)));
  TRY(opt(t, "qwen_realtime_clone", into(s.qwen_realtime_clone)));
  TRY(opt(t, "doubao_voice", into(s.doubao_voice)));
  TRY(opt(t, "qwen_clones", into_list(s.qwen_clones, read_saved_qwen)));
  TRY(opt(t, "doubao_clones", into_list(s.doubao_clones, read_saved_doubao)));
  TRY(opt(t, "voice_creations", into_list(s.voice_creations, read_receipt)));
  TRY(opt(t, "selected_qwen_clone", into(s.selected_qwen_clone)));
  TRY(opt(t, "selected_doubao_clone", into(s.selected_doubao_clone)));
  TRY(opt(t, "mic_source", into(s.mic_source)));
  TRY(opt(t, "listen_source", into(s.listen_source)));
  TRY(opt(t, "listen_output", into(s.listen_output)));
  TRY(opt(t, "speaker_volume", into_record(s.speaker_volume, read_speaker_volume)));
  TRY(opt(t, "listen_source_user_selected", into(s.listen_source_user_selected)));
  TRY(opt(t, "hifi_recommendation_dismissed", into(s.hifi_recommendation_dismissed)));
  TRY(opt(t, "windows_hifi_default_applied", into(s.windows_hifi_default_applied)));
  TRY(opt(t, "windows_meeting_speaker_default_applied", into(s.windows_meeting_speaker_default_applied)));
  TRY(opt(t, "windows_cables_verified", into(s.windows_cables_verified)));
  TRY(opt(t, "speak_monitor_enabled", into(s.speak_monitor_enabled)));
  TRY(opt(t, "speak_monitor_volume", [&s](const node& n) -> R<void> {
    auto v = read_unsigned(n, 255, "u8");
    if (!v) return std::unexpected(v.error());
    s.speak_monitor_volume = static_cast<std::uint8_t>(*v);
    return {};
  }));
  TRY(opt(t, "ui_language", into(s.ui_language)));
  TRY(opt(t, "dark_mode", into(s.dark_mode)));
  TRY(opt(t, "onboarding_complete", into(s.onboarding_complete)));
  TRY(opt(t, "configuration_coach_complete", into(s.configuration_coach_complete)));
  TRY(opt(t, "windows_audio", into_record(s.windows_audio, read_routes)));
  TRY(opt(t, "windows_audio_auto", into(s.windows_audio_auto)));
  return s;
}

R<toml::table> parse(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    return fail(fmt::format("{} at line {} column {}", e.description(), e.source().begin.line,
                            e.source().begin.column));
  }
}

// ---- writing ----

// An inline table written key by key, in the order the caller gives.
class Inline {
 public:
  explicit Inline(std::string& out) : out_(out) { out_ += "{ "; }
  Inline& key(std::string_view k) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += k;
    out_ += " = ";
    return *this;
  }
  Inline& str(std::string_view k, std::string_view v) {
    key(k);
    put_string(out_, v);
    return *this;
  }
  Inline& boolean(std::string_view k, bool v) {
    key(k);
    out_ += v ? "true" : "false";
    return *this;
  }
  void close() { out_ += first_ ? "}" : " }"; }
  std::string& out() { return out_; }

 private:
  std::string& out_;
  bool first_ = true;
};

R<void> put_int(std::string& out, std::uint64_t v) {
  if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(fmt::format("integer {} is too large for TOML", v));
  }
  out += std::to_string(v);
  return {};
}

void put_scope(std::string& out, const QwenVoiceScope& s) {
  Inline t(out);
  t.str("region", region_text(s.region)).str("workspace_id", s.workspace_id);
  t.close();
}

void put_qwen_voice(std::string& out, const QwenClonedVoice& v) {
  Inline t(out);
  t.str("voice_id", v.voice_id).str("target_model", v.target_model).key("scope");
  put_scope(out, v.scope);
  if (v.created_at) t.str("created_at", *v.created_at);
  t.close();
}

void put_slot(std::string& out, const DoubaoVoiceSlot& slot) {
  Inline t(out);
  if (const auto* p = std::get_if<DoubaoPrepaidSlot>(&slot)) {
    t.key("Prepaid");
    Inline f(out);
    f.str("speaker_id", p->speaker_id);
    f.close();
  } else {
    t.key("Postpaid");
    Inline f(out);
    f.str("custom_speaker_id", std::get<DoubaoPostpaidSlot>(slot).custom_speaker_id);
    f.close();
  }
  t.close();
}

R<void> put_doubao_voice(std::string& out, const DoubaoClonedVoice& v) {
  Inline t(out);
  t.key("slot");
  put_slot(out, v.slot);
  t.str("speaker_id", v.speaker_id).str("state", state_name(v.state)).key("model_type");
  out += std::to_string(v.model_type);
  if (v.created_at_ms) {
    t.key("created_at_ms");
    TRY(put_int(out, *v.created_at_ms));
  }
  t.close();
  return {};
}

R<void> put_metadata(std::string& out, const DoubaoCreationMetadata& m) {
  Inline t(out);
  t.str("speaker_id", m.speaker_id).str("state", state_name(m.state));
  if (m.model_type) t.key("model_type").out() += std::to_string(*m.model_type);
  if (m.available_training_times) t.key("available_training_times").out() += std::to_string(*m.available_training_times);
  if (m.created_at_ms) {
    t.key("created_at_ms");
    TRY(put_int(out, *m.created_at_ms));
  }
  t.close();
  return {};
}

R<void> put_receipt(std::string& out, const CreationReceipt& r) {
  Inline t(out);
  t.str("attempt_id", r.attempt_id).key("started_at_ms");
  TRY(put_int(out, r.started_at_ms));
  t.str("name", r.name).key("target");
  {
    Inline target(out);
    if (const auto* q = std::get_if<QwenCreationTarget>(&r.target)) {
      target.key("Qwen");
      Inline f(out);
      f.key("scope");
      put_scope(out, q->scope);
      f.str("preferred_name", q->preferred_name);
      f.close();
    } else {
      target.key("Doubao");
      Inline f(out);
      f.key("slot");
      put_slot(out, std::get<DoubaoCreationTarget>(r.target).slot);
      f.close();
    }
    target.close();
  }
  t.key("outcome");
  if (std::holds_alternative<OutcomePending>(r.outcome)) {
    put_string(out, "Pending");
  } else if (std::holds_alternative<OutcomeUnknown>(r.outcome)) {
    put_string(out, "Unknown");
  } else if (std::holds_alternative<OutcomeRejected>(r.outcome)) {
    put_string(out, "Rejected");
  } else if (const auto* q = std::get_if<OutcomeQwenReady>(&r.outcome)) {
    Inline o(out);
    o.key("QwenReady");
    Inline f(out);
    f.key("voice");
    put_qwen_voice(out, q->voice);
    f.close();
    o.close();
  } else {
    Inline o(out);
    o.key("Doubao");
    Inline f(out);
    f.key("metadata");
    TRY(put_metadata(out, std::get<OutcomeDoubao>(r.outcome).metadata));
    f.close();
    o.close();
  }
  t.boolean("account_changed", r.account_changed);
  t.close();
  return {};
}

// A list as a multi-line array of inline tables.
template <class T, class Put>
R<void> put_list(std::string& out, std::string_view key, const std::vector<T>& items, Put&& put) {
  out += key;
  if (items.empty()) {
    out += " = []\n";
    return {};
  }
  out += " = [\n";
  for (const auto& item : items) {
    out += "  ";
    if constexpr (std::is_void_v<decltype(put(out, item))>) {
      put(out, item);
    } else {
      TRY(put(out, item));
    }
    out += ",\n";
  }
  out += "]\n";
  return {};
}

void line_str(std::string& out, std::string_view key, std::string_view v) {
  out += key;
  out += " = ";
  put_string(out, v);
  out += '\n';
}
void line_bool(std::string& out, std::string_view key, bool v) {
  out += fmt::format("{} = {}\n", key, v ? "true" : "false");
}

// The venue's keys under `prefix` ("venue." in the settings document, "" alone).
void put_venue(std::string& out, std::string_view prefix, const VenueSettings& v) {
  auto k = [&](std::string_view key) { return fmt::format("{}{}", prefix, key); };
  line_str(out, k("input"), v.input);
  line_str(out, k("output"), v.output);
  line_str(out, k("provider"), v.provider);
  line_str(out, k("source_language"), v.source_language);
  line_str(out, k("target_language"), v.target_language);
  line_bool(out, k("multi_output"), v.multi_output);
  (void)put_list(out, k("additional_outputs"), v.additional_outputs, [](std::string& o, const VenueOutputSettings& e) {
    Inline t(o);
    t.str("output", e.output).str("target_language", e.target_language);
    t.close();
  });
  line_str(out, k("qwen_voice"), v.qwen_voice);
  line_bool(out, k("qwen_realtime_clone"), v.qwen_realtime_clone);
  line_str(out, k("selected_qwen_clone"), v.selected_qwen_clone);
  line_str(out, k("doubao_voice"), v.doubao_voice);
  line_str(out, k("selected_doubao_clone"), v.selected_doubao_clone);
}

}  // namespace

Result<Settings> read_settings_toml(std::string_view text) {
  auto doc = parse(text);
  if (!doc) return std::unexpected(doc.error());
  return read_settings_table(*doc);
}

Result<std::set<std::string>> settings_toml_keys(std::string_view text) {
  auto doc = parse(text);
  if (!doc) return std::unexpected(doc.error());
  std::set<std::string> keys;
  for (const auto& [key, value] : *doc) keys.insert(std::string(key.str()));
  return keys;
}

Result<std::string> write_settings_toml(const Settings& s) {
  std::string out;
  put_venue(out, "venue.", s.venue);
  line_str(out, "direction", s.direction);
  if (s.qwen_meeting_languages) {
    const auto& q = *s.qwen_meeting_languages;
    line_str(out, "qwen_meeting_languages.speak_input", q.speak_input);
    line_str(out, "qwen_meeting_languages.speak_output", q.speak_output);
    line_str(out, "qwen_meeting_languages.listen_input", q.listen_input);
    line_str(out, "qwen_meeting_languages.listen_output", q.listen_output);
  }
  line_str(out, "provider", s.provider);
  line_str(out, "access_mode", s.access_mode);
  line_str(out, "translation_node", node_preference_text(s.translation_node));
  line_bool(out, "access_mode_user_selected", s.access_mode_user_selected);
  line_str(out, "qwen_region", s.qwen_region);
  line_str(out, "qwen_workspace_id", s.qwen_workspace_id);
  line_str(out, "qwen_voice", s.qwen_voice);
  line_bool(out, "qwen_realtime_clone", s.qwen_realtime_clone);
  line_str(out, "doubao_voice", s.doubao_voice);
  TRY(put_list(out, "qwen_clones", s.qwen_clones, [](std::string& o, const SavedQwenVoice& e) {
    Inline t(o);
    t.str("name", e.name).key("voice");
    put_qwen_voice(o, e.voice);
    t.close();
  }));
  TRY(put_list(out, "doubao_clones", s.doubao_clones, [](std::string& o, const SavedDoubaoVoice& e) -> R<void> {
    Inline t(o);
    t.str("name", e.name).key("voice");
    TRY(put_doubao_voice(o, e.voice));
    t.boolean("usage_approved", e.usage_approved);
    t.close();
    return {};
  }));
  TRY(put_list(out, "voice_creations", s.voice_creations, put_receipt));
  line_str(out, "selected_qwen_clone", s.selected_qwen_clone);
  line_str(out, "selected_doubao_clone", s.selected_doubao_clone);
  line_str(out, "mic_source", s.mic_source);
  line_str(out, "listen_source", s.listen_source);
  line_str(out, "listen_output", s.listen_output);
  out += fmt::format("speaker_volume = {}\n", s.speaker_volume);
  line_bool(out, "listen_source_user_selected", s.listen_source_user_selected);
  line_bool(out, "hifi_recommendation_dismissed", s.hifi_recommendation_dismissed);
  line_bool(out, "windows_hifi_default_applied", s.windows_hifi_default_applied);
  line_bool(out, "windows_meeting_speaker_default_applied", s.windows_meeting_speaker_default_applied);
  line_str(out, "windows_cables_verified", s.windows_cables_verified);
  line_bool(out, "speak_monitor_enabled", s.speak_monitor_enabled);
  out += fmt::format("speak_monitor_volume = {}\n", s.speak_monitor_volume);
  line_str(out, "ui_language", s.ui_language);
  line_bool(out, "dark_mode", s.dark_mode);
  line_bool(out, "onboarding_complete", s.onboarding_complete);
  line_bool(out, "configuration_coach_complete", s.configuration_coach_complete);
  line_str(out, "windows_audio.speak_render_id", s.windows_audio.speak_render_id);
  line_str(out, "windows_audio.speak_capture_id", s.windows_audio.speak_capture_id);
  line_str(out, "windows_audio.listen_render_id", s.windows_audio.listen_render_id);
  line_str(out, "windows_audio.listen_capture_id", s.windows_audio.listen_capture_id);
  line_bool(out, "windows_audio_auto", s.windows_audio_auto);
  return out;
}

std::string write_venue_toml(const VenueSettings& venue) {
  std::string out;
  put_venue(out, "", venue);
  return out;
}

}  // namespace velsor::app
