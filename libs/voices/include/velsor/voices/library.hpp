#pragma once
// The voice library: the saved cloned voices as the window lists them, the labels of the
// selected ones, the status of the last query or selection with its texts in both languages,
// a Doubao slot's status query and how its answer changes the saved voices and receipts, and
// the choice of a saved Qwen voice. Window thread, except the query's own thread.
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
#include "velsor/voices/creation.hpp"
#include "velsor/voices/voice_records.hpp"

namespace velsor::voices {

inline constexpr std::string_view kQueryThread = "velsor-voice-query";

inline constexpr std::string_view kInvalidMetadataText = "返回的音色元数据无效";
inline constexpr std::string_view kSaveFailedText = "音色设置保存失败，请重试";
inline constexpr std::string_view kQueryStartFailedText = "无法启动音色查询，请重试";
inline constexpr std::string_view kNotReadyText = "音色尚未就绪，请查询创建状态";
inline constexpr std::string_view kUnavailableText = "已保存的音色不可用，请重新选择";
inline constexpr std::string_view kConfirmFirstUseText = "请确认后付费音色的首次使用费用";
inline constexpr std::string_view kTranslatingText = "翻译中不能更改音色，请先停止翻译";
inline constexpr std::string_view kNoKeyText = "请先在翻译设置中配置这个服务的 API key。";
inline constexpr std::string_view kScopeMismatchText = "音色的模型、地域或业务空间与当前配置不一致";
// What a query worker that ended without an answer reports.
inline constexpr std::string_view kQueryWorkerStopped = "voice query worker stopped";

// ---- status ----

namespace query_status {
struct Idle {
  bool operator==(const Idle&) const = default;
};
struct Message {
  std::string text;
  bool operator==(const Message&) const = default;
};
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
}  // namespace query_status

using VoiceQueryStatus =
    std::variant<query_status::Idle, query_status::Message, query_status::WorkerFailure,
                 query_status::NoApiKey, query_status::NetworkFailure, query_status::HttpFailure,
                 query_status::InvalidMetadata>;

// The status's text in the interface language; empty for idle.
std::string query_status_message(const VoiceQueryStatus& status, bool english);
// How a failed query is reported.
VoiceQueryStatus status_from_error(const VoiceEnrollmentError& error);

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
SavedVoiceList saved_voice_rows(const VoiceData& settings, const ProviderCredentials& keys,
                                bool doubao_page);

// The names of the selected Qwen and Doubao clones ("" when none is selected).
struct SelectedLabels {
  std::string qwen;
  std::string doubao;
  bool operator==(const SelectedLabels&) const = default;
};
SelectedLabels selected_clone_labels(const VoiceData& settings, bool english);

// The scope a Qwen voice must have to be used with the current configuration: the region
// (international only for "intl" exactly) and the workspace id of the personal keys' workspace.
QwenVoiceScope configured_qwen_scope(const VoiceData& settings, const ProviderCredentials& keys);

// ---- a status answer ----

// Manager states shown for an answer: 1 usable voice stored, 2 no voice in the slot, 3 training,
// 4 failed, 5 ready or active without a usable voice.
struct QueryApplied {
  int state = 0;
  bool delete_pending = false;
  bool operator==(const QueryApplied&) const = default;
};

// Applies a Doubao slot's answer to a copy of `settings` (receipts of that slot, saved voices)
// and saves it when something changed; the copy replaces `settings` once saved.
Result<QueryApplied> apply_query_result(VoiceData& settings, const DoubaoSpeakerStatus& answer,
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
Result<RunningQuery> start_status_query(std::string api_key, DoubaoVoiceSlot slot,
                                        EnrollmentConnection connection);

// ---- selection ----

// Why a saved voice was not chosen.
enum class CloneRefusal {
  Unavailable,    // the Doubao page, or a voice that is no longer saved
  Translating,    // a translation runs
  ScopeMismatch,  // the voice belongs to another model, region or workspace
  SaveFailed,
};
// The refusal's message, one of the texts above.
std::string_view refusal_text(CloneRefusal refusal);

// Chooses the saved Qwen voice `voice_id` for translation: refused on the Doubao page, while
// translating, for an unknown voice or one that does not fit the configuration; saved through
// `save` (the copy replaces `settings` once saved).
std::expected<void, CloneRefusal> select_saved_clone(VoiceData& settings,
                                                     const ProviderCredentials& keys,
                                                     std::string_view voice_id, bool doubao_page,
                                                     bool translating, const SettingsSave& save);

}  // namespace velsor::voices
