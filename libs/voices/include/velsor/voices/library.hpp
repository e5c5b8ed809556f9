#pragma once
// The voice library: the saved cloned voices as the window lists them, the labels of the
// selected ones, the status of the last query or selection as the notice it shows,
// a Doubao slot's status query and how its answer changes the saved voices and receipts, and
// the choice of a saved voice for translation. Window thread, except the query's own thread.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velsor/core/oneshot.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/providers/provider_credentials.hpp"
#include "velsor/texts/notice.hpp"
#include "velsor/voices/creation.hpp"
#include "velsor/voices/voice_records.hpp"

namespace velsor::voices {

inline constexpr std::string_view kQueryThread = "velsor-voice-query";

// ---- status ----

namespace query_status {
struct Idle {
  bool operator==(const Idle&) const = default;
};
// The query could not run: its thread or its client could not start, or its worker ended
// without an answer.
struct NotStarted {
  bool operator==(const NotStarted&) const = default;
};
// The service refused the query's own values (the key or the voice slot), in the client's words.
struct WorkerFailure {
  std::string detail;
  bool operator==(const WorkerFailure&) const = default;
};
struct NoApiKey {
  bool operator==(const NoApiKey&) const = default;
};
struct NetworkFailure {
  bool timeout = false;
  bool operator==(const NetworkFailure&) const = default;
};
struct HttpFailure {
  std::uint16_t status = 0;
  std::optional<std::string> code;
  bool operator==(const HttpFailure&) const = default;
};
struct InvalidMetadata {
  bool operator==(const InvalidMetadata&) const = default;
};
// An answer that could not be recorded against the stored attempts.
struct AnswerUnusable {
  bool operator==(const AnswerUnusable&) const = default;
};
}  // namespace query_status

// Why a saved voice was not chosen.
enum class CloneRefusal : std::uint8_t {
  Unavailable,    // the Doubao page, or a voice that is no longer saved
  Translating,    // a translation runs
  ScopeMismatch,  // the voice belongs to another model, region or workspace
  SaveFailed,
  // A postpaid Doubao voice whose first (billed) use the user has not confirmed.
  NeedsConfirmation,
};

using VoiceQueryStatus = std::variant<query_status::Idle, CloneRefusal, query_status::NotStarted,
                                      query_status::WorkerFailure, query_status::NoApiKey,
                                      query_status::NetworkFailure, query_status::HttpFailure,
                                      query_status::InvalidMetadata, query_status::AnswerUnusable>;

// What the voice manager says of the status; no notice for idle. Any thread.
texts::Notice query_status_notice(const VoiceQueryStatus& status);
// How a failed query is reported.
VoiceQueryStatus status_from_error(const providers::VoiceEnrollmentError& error);

// ---- the list ----

struct SavedVoiceRow {
  std::string title;
  std::string id;
  std::string name;
  bool needs_confirmation = false;
  bool usable = false;
  bool selected = false;
  bool operator==(const SavedVoiceRow&) const = default;
};

struct SavedVoiceList {
  std::vector<SavedVoiceRow> rows;
  bool key_present = false;  // the provider's personal key is set and not blank
};

// The saved voices of the Doubao or the Qwen page, in stored order.
SavedVoiceList saved_voice_rows(const VoiceData& settings,
                                const providers::ProviderCredentials& keys, bool doubao_page);

// The names of the selected Qwen and Doubao clones ("" when none is selected), a selected voice
// that is no longer saved named by the voice manager's refusal in the interface language.
struct SelectedLabels {
  std::string qwen;
  std::string doubao;
  bool operator==(const SelectedLabels&) const = default;
};
SelectedLabels selected_clone_labels(const VoiceData& settings, bool english);

// The scope a Qwen voice must have to be used with the current configuration: the region
// (international only for "intl" exactly) and the workspace id of the personal keys' workspace.
QwenVoiceScope configured_qwen_scope(const VoiceData& settings,
                                     const providers::ProviderCredentials& keys);

// ---- a status answer ----

// Manager states shown for an answer: 1 usable voice stored, 2 no voice in the slot, 3 training,
// 4 failed, 5 ready or active without a usable voice.
struct QueryApplied {
  int state = 0;
  bool delete_pending = false;
  bool operator==(const QueryApplied&) const = default;
};

// Applies a Doubao slot's answer to a copy of `settings` (receipts of that slot, saved voices)
// and saves it when something changed; the copy replaces `settings` once saved. A failure is
// the status the voice manager shows for it.
Result<QueryApplied, VoiceQueryStatus> apply_query_result(VoiceData& settings,
                                                          const DoubaoSpeakerStatus& answer,
                                                          const SettingsSave& save);

// The Doubao slot a status query asks about: the slot of the newest Doubao receipt, or none.
std::optional<DoubaoVoiceSlot> slot_to_query(const VoiceData& settings);

using QueryOutcome = std::variant<VoiceQueryStatus, DoubaoSpeakerStatus>;

// The query, blocking: an answer or the failed query's status.
QueryOutcome run_status_query(std::string_view api_key, const DoubaoVoiceSlot& slot,
                              const EnrollmentConnection& connection);

struct RunningQuery {
  oneshot::Receiver<QueryOutcome> outcome;
  JoinHandle thread;
};
// The query on a thread of its own; the error is the system's refusal.
Result<RunningQuery, ThreadRefusal> start_status_query(std::string api_key, DoubaoVoiceSlot slot,
                                                       EnrollmentConnection connection);

// ---- selection ----

// The refusal as the voice settings page words it (the voice manager words it through
// query_status_notice). Any thread.
texts::Notice refusal_notice(CloneRefusal refusal);

// What a selection is asked for: the voice, the page it was chosen on, and whether the user
// has just confirmed the first-use cost of a postpaid Doubao voice.
struct CloneChoice {
  std::string_view voice_id;
  bool doubao_page = false;
  bool confirmed = false;
};

// Chooses a saved voice for translation: on the Doubao page the saved Doubao voice with that
// speaker id, else the saved Qwen voice with that voice id. Refused while translating, for an
// unknown voice, a Doubao voice that cannot be used (not ready, or its slot has an unsettled
// creation), a Qwen voice that does not fit the configuration, and a postpaid Doubao voice
// awaiting its first-use confirmation unless `confirmed`; a confirmed one is stored as approved.
// Saved through `save` (the copy replaces `settings` once saved).
std::expected<void, CloneRefusal> select_saved_clone(VoiceData& settings,
                                                     const providers::ProviderCredentials& keys,
                                                     const CloneChoice& choice, bool translating,
                                                     const SettingsSave& save);

}  // namespace velsor::voices
