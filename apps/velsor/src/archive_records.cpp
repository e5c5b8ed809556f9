#include "velsor/app/archive_records.hpp"

#include <algorithm>

#include "velsor/core/json_write.hpp"

namespace velsor::app {

namespace {

// The direction as an archived bill writes it.
std::string_view bill_direction_text(Direction d) {
  return d == Direction::Speak ? "speak" : "listen";
}

}  // namespace

ArchivedBill ArchivedBill::from(const provider_wire::UsageBill& b, bool personal_api) {
  return ArchivedBill{b.id,
                      std::string(bill_direction_text(b.direction)),
                      b.model,
                      b.started_at_ms,
                      b.ended_at_ms,
                      b.connected_ms,
                      b.tokens,
                      b.finalized,
                      b.error,
                      personal_api,
                      b.provider ? std::string(provider_wire::provider_key(*b.provider)) : ""};
}

std::string_view session_mode_text(SessionMode mode) {
  switch (mode) {
    case SessionMode::meeting:
      return "meeting";
    case SessionMode::venue:
      return "venue";
    case SessionMode::unspecified:
      break;
  }
  return "";
}

SessionMode session_mode_from_text(std::string_view text) {
  if (text == "meeting") return SessionMode::meeting;
  if (text == "venue") return SessionMode::venue;
  return SessionMode::unspecified;
}

std::string encode_session(const Session& session) {
  return json::to_json(session, json::Style::pretty);
}

Result<Session> decode_session(std::string_view bytes) {
  auto s = json::read<Session>(bytes);
  if (!s) return fail(s.error().message);
  return std::move(*s);
}

std::string session_id_for(time::UtcTime start, std::string_view random_hex32) {
  return time::compact_utc_id(start) + "-" + std::string(random_hex32);
}

bool is_valid_session_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
  });
}

}  // namespace velsor::app
