#pragma once
// The records of the session archive: one JSON file per translation session, with its captions
// and the usage bill of every provider connection it opened.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "velsor/core/json_read.hpp"
#include "velsor/core/json_value.hpp"
#include "velsor/core/record.hpp"
#include "velsor/core/time.hpp"
#include "velsor/provider-wire/provider_kind.hpp"
#include "velsor/provider-wire/token_usage.hpp"
#include "velsor/provider-wire/usage_bill.hpp"

namespace velsor::app {

// A connection's token counts are the providers' own usage record; the archive writes its eight
// counters and leaves out what only the live accounting uses.
using velsor::provider_wire::TokenUsage;

struct Caption {
  bool mine = false;
  std::string original;
  std::string translation;
  std::uint64_t elapsed_ms = 0;

  bool operator==(const Caption&) const = default;
};

// The usage record of one provider connection, as the engine reports it.
using velsor::provider_wire::UsageBill;

// A bill as the archive keeps it: the usage record and whether the user's own key was used. The
// file holds it as a StoredBill (below).
struct ArchivedBill {
  std::string id;
  std::string direction;
  std::string model;
  std::uint64_t started_at_ms = 0;
  std::uint64_t ended_at_ms = 0;
  std::uint64_t connected_ms = 0;
  std::optional<provider_wire::TokenUsage> tokens;
  bool finalized = false;
  std::optional<provider_wire::BillFailure> failure;
  bool personal_api = false;
  // The provider's key (provider_key); empty in files written before bills named it, and for a
  // bill whose maker did not say.
  std::string provider;
  // How long after the session's start the bill came, on the program's steady clock, for a bill
  // that came while its session was open; none for a later one and in files written before
  // bills had it. A run killed before it could end its session is given its end from this, not
  // from ended_at_ms, which a wall clock set forward meanwhile would push past what it ran.
  std::optional<std::uint64_t> came_after_ms;

  static ArchivedBill from(const provider_wire::UsageBill& bill, bool personal_api);
  bool operator==(const ArchivedBill&) const = default;
};

// What kind of translation a session was: the text "meeting" or "venue" in the file. A file
// written before sessions had a kind holds no `mode` (or an empty one); any other text is read
// as that same unknown kind, which shows and exports like a meeting, and is written back as "".
enum class SessionMode : std::uint8_t { unspecified, meeting, venue };

std::string_view session_mode_text(SessionMode mode);
SessionMode session_mode_from_text(std::string_view text);

// Who pays for the session's translation: the Velsor service, or the user's own API key.
enum class ServiceAccess : std::uint8_t { managed, personal };

// The service of a session, typed. The file keeps it as a text ("{access} · {model}" for a
// meeting, "{model} · {access}" for a venue, or a short service name in older files) that
// archived_service.hpp reads and writes; a text with a part this build does not know is kept
// whole in `unknown`, shown and written back as it was stored.
// How the text spelt the service, so that a file is written back as it was read.
enum class ServiceSpelling : std::uint8_t {
  access_first,    // "{access} · {model}", a meeting's
  provider_first,  // "{model} · {access}" (a venue's) or the model alone
  earlier_name,    // the service's short name alone, as the oldest files store it
};

struct ArchivedService {
  std::optional<ServiceAccess> access;
  std::optional<provider_wire::ProviderKind> provider;
  std::string unknown;
  ServiceSpelling spelling = ServiceSpelling::access_first;

  bool operator==(const ArchivedService&) const = default;
};

struct Session {
  SessionMode mode = SessionMode::unspecified;
  std::string source_code;
  std::string target_code;
  std::string listen_source_code;
  std::string listen_target_code;
  std::string id;
  time::UtcTime started_at{};
  std::optional<time::UtcTime> ended_at;
  ArchivedService service;
  std::string direction;
  std::vector<Caption> captions;
  std::vector<ArchivedBill> bills;
  // Where the list places the session when that is not its start: a session begun after the
  // wall clock was set back below the start of the newest one already listed goes just above
  // that one, where the person saw it appear, and stays there after a restart. None (and no key
  // in the file) for every other session, and in files written before sessions had it.
  std::optional<time::UtcTime> listed_at;

  bool operator==(const Session&) const = default;
};

// The moment the list orders the session by, newest first: listed_at, else its start.
time::UtcTime list_moment(const Session& session);

// Whether the bill shows that its connection was used: it was connected for some time, the
// provider reported tokens, or it confirmed its final usage (which only a connection does, however
// short). A connection that never came up (the network gone as the meeting starts) bills its
// error alone: nothing was translated and nothing charged.
bool bill_carries_use(const ArchivedBill& bill);
// Whether the session holds nothing a person made: no caption and no bill that carries use.
// Such a session is not kept and not listed.
bool holds_nothing(const Session& session);

// The file text: pretty JSON, two-space indent, no final line break.
std::string encode_session(const Session& session);
// Reads one whole file; the error names the first problem.
Result<Session> decode_session(std::string_view bytes);

// "{start}-{32 hex}" with the start as "%Y%m%dT%H%M%S%.3fZ" in UTC.
std::string session_id_for(time::UtcTime start, std::string_view random_hex32);

// An id holds only ASCII letters, digits, '.' and '-', and is not empty.
bool is_valid_session_id(std::string_view id);

}  // namespace velsor::app

// The service's stored text: read_service_text and stored_text_of (archived_service.cpp).
template <>
struct velsor::TextInfo<velsor::app::ArchivedService> {
  static Result<velsor::app::ArchivedService> parse(std::string_view s);
  static std::string text(const velsor::app::ArchivedService& service);
};

template <>
struct velsor::TextInfo<velsor::app::SessionMode> {
  static Result<velsor::app::SessionMode> parse(std::string_view s) {
    return velsor::app::session_mode_from_text(s);
  }
  static std::string text(velsor::app::SessionMode mode) {
    return std::string(velsor::app::session_mode_text(mode));
  }
};

template <>
struct velsor::RecordInfo<velsor::provider_wire::TokenUsage> {
  using T = velsor::provider_wire::TokenUsage;
  static constexpr std::string_view name = "TokenUsage";
  static constexpr auto fields = std::tuple{
      velsor::optional("total_tokens", &T::total_tokens),
      velsor::optional("input_tokens", &T::input_tokens),
      velsor::optional("output_tokens", &T::output_tokens),
      velsor::optional("input_audio_tokens", &T::input_audio_tokens),
      velsor::optional("input_text_tokens", &T::input_text_tokens),
      velsor::optional("input_image_tokens", &T::input_image_tokens),
      velsor::optional("output_audio_tokens", &T::output_audio_tokens),
      velsor::optional("output_text_tokens", &T::output_text_tokens),
  };
};

template <>
struct velsor::RecordInfo<velsor::app::Caption> {
  using T = velsor::app::Caption;
  static constexpr std::string_view name = "Caption";
  static constexpr bool array_form = true;
  static constexpr auto fields = std::tuple{
      velsor::required("mine", &T::mine),
      velsor::required("original", &T::original),
      velsor::required("translation", &T::translation),
      velsor::required("elapsed_ms", &T::elapsed_ms),
  };
};

namespace velsor::app {

// A bill as its file holds it. A failure is its reason's key (`failure`), its code
// (`failure_code`), its words (`error`) and what the person was told of it (`failure_notice`,
// texts::stored_notice); a failed session's words alone, which an earlier build's reading of
// `error` takes the same way, stand in `error` only, as earlier builds wrote them. A bill
// without `failure` and `failure_code` is read as earlier builds wrote it: the failure in
// `error` as one text (provider_wire::earlier_bill_failure). Builds that know no
// `failure_notice` pass over it and tell the words; a notice this build cannot read (a kind a
// later build added) is left unread, and the words are told.
struct StoredBill : ArchivedBill {
  // The bill's own `failure` stays out of the file, which holds these four instead.
  std::string failure_key;
  std::string failure_code;
  std::optional<std::string> error;
  json::Value failure_notice;

  static StoredBill of(const ArchivedBill& bill);
  ArchivedBill read() const;
};

}  // namespace velsor::app

template <>
struct velsor::RecordInfo<velsor::app::StoredBill> {
  using T = velsor::app::StoredBill;
  static constexpr std::string_view name = "ArchivedBill";
  static constexpr auto fields = std::tuple{
      velsor::required("id", &T::id),
      velsor::required("direction", &T::direction),
      velsor::required("model", &T::model),
      velsor::defaulted("provider", &T::provider).omit_default(),
      velsor::required("started_at_ms", &T::started_at_ms),
      velsor::required("ended_at_ms", &T::ended_at_ms),
      velsor::required("connected_ms", &T::connected_ms),
      velsor::optional("tokens", &T::tokens),
      velsor::required("finalized", &T::finalized),
      velsor::defaulted("failure", &T::failure_key).omit_default(),
      velsor::defaulted("failure_code", &T::failure_code).omit_default(),
      velsor::optional("error", &T::error),
      velsor::defaulted("failure_notice", &T::failure_notice).omit_default(),
      velsor::defaulted("personal_api", &T::personal_api),
      velsor::defaulted("came_after_ms", &T::came_after_ms).omit_default(),
  };
};

namespace velsor::json {
class Writer;
}  // namespace velsor::json

// An archived bill is read and written as its StoredBill (archive_records.cpp).
template <>
struct velsor::json::JsonCodec<velsor::app::ArchivedBill> {
  static bool read(Reader& r, velsor::app::ArchivedBill& out);
  static void write(Writer& w, const velsor::app::ArchivedBill& bill);
};

template <>
struct velsor::RecordInfo<velsor::app::Session> {
  using T = velsor::app::Session;
  static constexpr std::string_view name = "Session";
  static constexpr bool array_form = true;
  static constexpr auto fields = std::tuple{
      velsor::defaulted("mode", &T::mode),
      velsor::defaulted("source_code", &T::source_code),
      velsor::defaulted("target_code", &T::target_code),
      velsor::defaulted("listen_source_code", &T::listen_source_code),
      velsor::defaulted("listen_target_code", &T::listen_target_code),
      velsor::required("id", &T::id),
      velsor::required("started_at", &T::started_at),
      velsor::optional("ended_at", &T::ended_at),
      velsor::required("provider", &T::service),
      velsor::required("direction", &T::direction),
      velsor::required("captions", &T::captions),
      velsor::defaulted("bills", &T::bills),
      velsor::defaulted("listed_at", &T::listed_at).omit_default(),
  };
};
