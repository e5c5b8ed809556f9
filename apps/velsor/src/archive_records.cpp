/*
 * Carries sessions and their usage bills to and from the archive's JSON. A bill passes through
 * StoredBill both ways: of() spreads a failure over flat fields before writing, read() joins them
 * again, and the codec at the end applies that pair wherever an ArchivedBill is encoded or
 * decoded. The other functions map the session mode to text, build and check ids, and tell whether
 * a session recorded anything.
 */
#include "velsor/app/archive_records.hpp"

#include <algorithm>

#include "velsor/core/json_write.hpp"
#include "velsor/texts/stored_notice.hpp"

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
                      b.failure,
                      personal_api,
                      b.provider ? std::string(provider_wire::provider_key(*b.provider)) : "",
                      std::nullopt};
}

StoredBill StoredBill::of(const ArchivedBill& bill) {
  StoredBill stored;
  // Assigns the base part only; the fields StoredBill adds keep their defaults until they are set
  // below.
  static_cast<ArchivedBill&>(stored) = bill;
  stored.failure.reset();
  if (!bill.failure) return stored;
  const provider_wire::BillFailure& failure = *bill.failure;
  stored.failure_notice = texts::stored_notice(failure.notice);
  // Words that an earlier build's reading would take for a reason or a code are written typed,
  // like every other failure; the rest as those builds wrote them, which they still read.
  provider_wire::BillFailure parts = failure;
  parts.notice = {};
  // A round-trip test: error alone suffices only if the words by themselves give back this same
  // reason, code and text. The notice was blanked in parts because it is stored separately.
  if (failure.reason == provider_wire::BillReason::session_failed && failure.code.empty() &&
      provider_wire::earlier_bill_failure(failure.words) == parts) {
    stored.error = failure.words;
    return stored;
  }
  stored.failure_key = std::string(provider_wire::bill_reason_key(failure.reason));
  stored.failure_code = failure.code;
  // Empty words leave error unset; read() puts an empty string back, and the key or code still
  // marks the failure.
  if (!failure.words.empty()) stored.error = failure.words;
  return stored;
}

ArchivedBill StoredBill::read() const {
  ArchivedBill bill = *this;
  // Either field marks the typed form, where error is plain words. Without both, error goes
  // through the earlier reading, so it can still yield another reason or a code.
  if (!failure_key.empty() || !failure_code.empty()) {
    // A reason a later build added reads as a failure of the session, told by its words.
    bill.failure =
        provider_wire::BillFailure{provider_wire::bill_reason_of_key(failure_key)
                                       .value_or(provider_wire::BillReason::session_failed),
                                   failure_code,
                                   error.value_or(std::string()),
                                   {}};
  } else if (error) {
    bill.failure = provider_wire::earlier_bill_failure(*error);
  }
  if (bill.failure) {
    if (auto told = texts::notice_from_stored(failure_notice))
      bill.failure->notice = std::move(*told);
  }
  return bill;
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

// The match is exact, so "Meeting" gives unspecified, which session_mode_text writes as an empty
// text.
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

time::UtcTime list_moment(const Session& session) {
  return session.listed_at.value_or(session.started_at);
}

// One sign is enough: a bill with 0 ms connected but a token count still carries use.
bool bill_carries_use(const ArchivedBill& bill) {
  return bill.connected_ms > 0 || bill.tokens.has_value() || bill.finalized;
}

// none_of is true for an empty list, so a session with neither captions nor bills holds nothing. A
// bill that has only a failure does not count either.
bool holds_nothing(const Session& session) {
  return session.captions.empty() &&
         std::none_of(session.bills.begin(), session.bills.end(), [](const ArchivedBill& b) {
           return bill_carries_use(b);
         });
}

// The empty id needs its own test, since all_of would accept it. Slashes, spaces, underscores and
// non-ASCII bytes are refused.
bool is_valid_session_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
  });
}

}  // namespace velsor::app

namespace velsor::json {

bool JsonCodec<app::ArchivedBill>::read(Reader& r, app::ArchivedBill& out) {
  app::StoredBill stored;
  if (!read_value(r, stored)) return false;
  // Assigned only after a complete read, so a failed one leaves out as it was.
  out = stored.read();
  return true;
}

void JsonCodec<app::ArchivedBill>::write(Writer& w, const app::ArchivedBill& bill) {
  write_value(w, app::StoredBill::of(bill), KeyOrder::declared);
}

}  // namespace velsor::json
