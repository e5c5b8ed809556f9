#pragma once
// One voice-creation attempt: its receipt (saved before anything is uploaded), the job that
// talks to the service on its own thread and sends back one result, and the step that records
// that result in the settings on the window's thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velsor/core/oneshot.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/voices/enrollment.hpp"
#include "velsor/voices/voice_records.hpp"

namespace velsor::voices {

inline constexpr std::string_view kCreationThread = "velsor-voice-create";
inline constexpr std::size_t kMaxDisplayNameChars = 80;
// A Qwen creation whose answer was lost (the service may have made the voice, or may still be
// making it) looks for the voice in the service's list: at once, then again after each pause
// while the service is out of reach or, before the creation's own deadline has passed since it
// was sent, while the list shows nothing new; at most until this long past that deadline. An
// outage of a few seconds settles it; a longer one leaves the attempt unknown until the next
// press for its prefix looks again.
inline constexpr std::chrono::seconds kLostAnswerLookupPastDeadline{30};
inline constexpr std::chrono::seconds kLostAnswerLookupPause{2};

// Creation form codes that the job and the recording step produce.
namespace creation_code {
inline constexpr std::uint32_t kNone = 0;
inline constexpr std::uint32_t kNoApiKey = 1;
inline constexpr std::uint32_t kParametersRefused = 2;
inline constexpr std::uint32_t kNoReference = 3;
inline constexpr std::uint32_t kResultNotSaved = 4;
inline constexpr std::uint32_t kDoubaoActive = 5;
inline constexpr std::uint32_t kTraining = 6;
inline constexpr std::uint32_t kNoTrainingsLeft = 7;
inline constexpr std::uint32_t kRetrainNeedsConfirmation = 8;
inline constexpr std::uint32_t kResultUnknown = 9;
inline constexpr std::uint32_t kServiceFailed = 10;
inline constexpr std::uint32_t kReceiptNotSaved = 11;
inline constexpr std::uint32_t kAccountChanged = 12;
inline constexpr std::uint32_t kDisplayNameInvalid = 13;
inline constexpr std::uint32_t kQwenNameInvalid = 14;
inline constexpr std::uint32_t kDoubaoSlotInvalid = 15;
inline constexpr std::uint32_t kReferenceTextTooLong = 16;
inline constexpr std::uint32_t kPreviewTextLength = 17;
inline constexpr std::uint32_t kWorkspaceInvalid = 18;
// Every one of the 256 stored receipts is still open: no room for another attempt.
inline constexpr std::uint32_t kTooManyOpenReceipts = 19;
}  // namespace creation_code

// ---- receipts ----

inline constexpr std::string_view kInvalidDoubaoSlot = "invalid doubao slot";
inline constexpr std::string_view kInvalidQwenScope = "invalid qwen scope";
inline constexpr std::string_view kInvalidQwenPreferredName = "invalid qwen preferred name";
inline constexpr std::string_view kInvalidDisplayName = "invalid voice display name";
inline constexpr std::string_view kReceiptProviderMismatch = "receipt provider mismatch";
inline constexpr std::string_view kReceiptScopeMismatch = "receipt voice scope mismatch";
inline constexpr std::string_view kReceiptSlotMismatch = "receipt voice slot mismatch";

// Why a creation target cannot be used.
enum class TargetProblem : std::uint8_t { doubao_slot, qwen_scope, qwen_preferred_name };
std::optional<TargetProblem> target_problem(const CreationTarget& target);
// The problem's words (kInvalidDoubaoSlot, kInvalidQwenScope, kInvalidQwenPreferredName).
std::string_view target_problem_text(TargetProblem problem);
// The target's problem as a failure with its words.
Result<void> validate_target(const CreationTarget& target);
// Trimmed not empty, at most 80 characters, no control character (U+0000–U+001F, U+007F–U+009F).
bool display_name_valid(std::string_view name);
// A new Pending receipt (fresh attempt id, the current UTC time) for a valid target and name.
Result<CreationReceipt> new_receipt(const CreationTarget& target, std::string name);
bool receipt_is_open_for(const CreationReceipt& receipt, const CreationTarget& target);
Result<void> record_qwen_voice(CreationReceipt& receipt, const QwenClonedVoice& voice);
Result<void> record_doubao_voice(CreationReceipt& receipt, const DoubaoSpeakerStatus& voice);

// ---- the job ----

struct CreationJobInput {
  std::string api_key;  // as stored, untrimmed
  CreationTarget target;
  bool english = false;
  std::string reference_text;
  std::shared_ptr<const std::vector<std::uint8_t>> reference_audio;  // the whole WAV file
  bool allow_retrain = false;
  std::string demo_text;
  // The ids of the Qwen voices the library holds: a look-up after a lost answer does not take
  // one of them for the attempt's.
  std::vector<std::string> saved_voice_ids;
  // Set for a Qwen attempt sent earlier (at this Unix time in ms) whose result stayed unknown:
  // the job only looks for its voice in the service's list, as after a lost answer, and never
  // sends the creation again.
  std::optional<std::uint64_t> lost_attempt_sent_at_ms;
};

// A creation that did not end in a voice: the form's code, and what the client or the service
// said of it as a person reads it (none when the code says it all).
struct CreationFailure {
  texts::Notice detail;
  std::uint32_t code = creation_code::kServiceFailed;
  bool result_unknown = false;
  bool operator==(const CreationFailure&) const = default;
};

using CreationJobResult = std::variant<QwenClonedVoice, DoubaoSpeakerStatus, CreationFailure>;

// The attempt, start to end, on the calling thread's own event loop. Never fails otherwise.
CreationJobResult enroll_voice_job(const CreationJobInput& input,
                                   const EnrollmentConnection& connection);

// A job under way on its thread: the one result arrives on `result`; a channel closed without
// it means the thread ended without a result.
struct RunningCreation {
  oneshot::Receiver<CreationJobResult> result;
  JoinHandle thread;
};
// Starts the job on a thread "velsor-voice-create"; the error is the system's refusal.
Result<RunningCreation, ThreadRefusal> start_creation_thread(CreationJobInput input,
                                                             EnrollmentConnection connection);
// What a channel closed without a result counts as.
CreationFailure vanished_job_failure();

// ---- recording a result ----

inline constexpr std::string_view kMissingReceipt = "missing creation receipt";
inline constexpr std::string_view kTargetMismatch = "creation target mismatch";
inline constexpr std::string_view kResultSaveFailed = "creation result save failed";
inline constexpr std::string_view kInvalidCreatedVoice = "invalid created voice";
inline constexpr std::string_view kProviderMismatch = "creation provider mismatch";
inline constexpr std::string_view kSlotMismatch = "creation slot mismatch";

struct CompletedCreation {
  CreationJobResult result;
  CreationTarget target;
  std::optional<std::string> attempt_id;
  // The provider's key when the result was applied is the key the job used.
  bool account_unchanged = true;
};

// Writes a whole settings record; the failure's text.
using SettingsSave = std::function<Result<void>(const VoiceData&)>;

// Applies the result to a copy of `settings` (receipt outcome, saved voices) and saves it; the
// copy replaces `settings` only once saved. The refusal's text otherwise, `settings` unchanged.
// Window thread.
Result<void> record_outcome(VoiceData& settings, const CompletedCreation& completed,
                            const SettingsSave& save);

}  // namespace velsor::voices
