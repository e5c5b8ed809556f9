#pragma once
// The voice creation form's rules, apart from the window: which target the form describes, what
// is known about it from the receipts, and the checks that end with a saved receipt and the
// job's input (or the code the form shows). Window thread; the settings are the caller's.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/providers/provider_credentials.hpp"
#include "velsor/texts/voice_samples.hpp"
#include "velsor/voices/creation.hpp"
#include "velsor/voices/voice_records.hpp"

namespace velsor::voices {

inline constexpr std::string_view kDefaultVoiceName = "VelsorVoice01";

// Training states the form shows beside the code.
namespace training_state {
inline constexpr int kNone = 0;
inline constexpr int kReady = 2;
inline constexpr int kTraining = 3;
inline constexpr int kFailed = 4;
inline constexpr int kNoVoice = 5;
}  // namespace training_state

// The form's fields as the window holds them.
struct CreationForm {
  bool doubao_tab = false;
  int workspace_problem = 0;  // non-zero: the Qwen workspace configuration is invalid
  std::string display_name;
  std::string voice_name{kDefaultVoiceName};  // the Qwen name prefix or the Doubao slot id
  std::string reference_text;
  std::string preview_text{texts::kChineseVoicePreview};
  // The user wrote in the preview field; until then it holds our sample, in the language of the
  // reference.
  bool preview_edited = false;
  bool english = false;
  bool use_existing_slot = true;  // Doubao: a postpaid custom name, else a prepaid slot id
  bool allow_retrain = false;
  bool operator==(const CreationForm&) const = default;
};

// The starting entries of the form.
CreationForm initial_form();

// The preview text the form shows: the user's own once they edited the field, otherwise our
// sample in the reference's language (`english`).
std::string relocalized_preview(std::string_view preview, bool edited, bool english);

struct CreationStatus {
  int training = training_state::kNone;
  std::uint32_t code = creation_code::kNone;
  bool operator==(const CreationStatus&) const = default;
};

// The target the form describes, or the code that refuses it (18 before anything else for a
// Qwen form with a workspace problem, 14 a Qwen name prefix, 15 a Doubao slot).
std::expected<CreationTarget, std::uint32_t> creation_target_from_form(
    const CreationForm& form, const VoiceData& settings,
    const providers::ProviderCredentials& keys);

// What the newest receipt of `target` shows; none without a receipt.
std::optional<CreationStatus> receipt_status(const std::vector<CreationReceipt>& receipts,
                                             const CreationTarget& target);
// What the form shows for its current target: cleared when it has none or no receipt.
CreationStatus form_status(const CreationForm& form, const VoiceData& settings,
                           const providers::ProviderCredentials& keys);

// Whether `code` refuses one of the form's own fields (13 to 17), which an edit of that field
// can mend.
bool field_refusal(std::uint32_t code);
// Whether the field refusal `code` still holds for the form as it stands now: its field still
// fails the check that refused it. False for every code that is not a field's.
bool field_refusal_stands(std::uint32_t code, const CreationForm& form, const VoiceData& settings,
                          const providers::ProviderCredentials& keys);

// An attempt whose receipt is saved: what the job needs. `looks_up`: the job only looks for the
// voice of the earlier attempt `attempt_id`, whose result was unknown; no receipt was added.
struct PreparedCreation {
  std::string attempt_id;
  std::string display_name;
  CreationJobInput input;
  bool looks_up = false;
};
// Why no attempt starts: the code, and for an open receipt its status, shown first.
struct CreationRefusal {
  std::uint32_t code = creation_code::kNone;
  std::optional<CreationStatus> status;
  bool operator==(const CreationRefusal&) const = default;
};

// Makes the receipt of a new attempt: new_receipt, which fails when no attempt id can be drawn.
using ReceiptMaker = std::function<Result<CreationReceipt>(const CreationTarget&, std::string)>;

// The create action's checks in order, then the receipt appended to a copy of `settings` and
// saved; the copy replaces `settings` once saved (code 11 otherwise, nothing changed and
// nothing to upload). A receipt that cannot be made refuses with code 2. `reference` is the
// prepared reference WAV for the form's provider. A Qwen target whose open receipt is of
// unknown result, its account unchanged meanwhile, is not created again: the look-up of that
// attempt's voice is prepared instead (`looks_up`), and nothing is saved.
std::expected<PreparedCreation, CreationRefusal> prepare_creation(
    VoiceData& settings, const providers::ProviderCredentials& keys, const CreationForm& form,
    std::shared_ptr<const std::vector<std::uint8_t>> reference, const SettingsSave& save,
    const ReceiptMaker& make_receipt = &new_receipt);

// The provider key a target uses (Qwen: DashScope), as stored.
std::optional<std::string> key_for_target(const providers::ProviderCredentials& keys,
                                          const CreationTarget& target);

}  // namespace velsor::voices
