#pragma once
// The records of cloned voices and voice-creation attempts kept in settings.toml, with their
// declarations for the TOML reader and writer (at the end of this file), and the part of the
// settings that the voice library reads and changes. The settings record itself belongs to the
// program; it holds these records and hands the voice library its part.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velsor/core/record.hpp"

namespace velsor::voices {

// ---- Qwen ----

enum class QwenRegion : std::uint8_t { intl, beijing };

struct QwenVoiceScope {
  QwenRegion region = QwenRegion::intl;
  std::string workspace_id;

  // Empty, or 1 to 63 of a-z, 0-9 and '-', not starting or ending with '-'.
  bool is_valid() const;
  bool operator==(const QwenVoiceScope&) const = default;
};

// A workspace id as a scope accepts it (see QwenVoiceScope::is_valid).
bool is_valid_workspace_id(std::string_view id);

struct QwenClonedVoice {
  std::string voice_id;
  std::string target_model;
  QwenVoiceScope scope;
  std::optional<std::string> created_at;

  bool operator==(const QwenClonedVoice&) const = default;
};

struct SavedQwenVoice {
  std::string name;
  QwenClonedVoice voice;

  bool operator==(const SavedQwenVoice&) const = default;
};

// ---- Doubao ----

enum class DoubaoVoiceState : std::uint8_t { NotFound, Training, Ready, Failed, Active };

struct DoubaoPrepaidSlot {
  std::string speaker_id;
  bool operator==(const DoubaoPrepaidSlot&) const = default;
};
struct DoubaoPostpaidSlot {
  std::string custom_speaker_id;
  bool operator==(const DoubaoPostpaidSlot&) const = default;
};
// Which service slot a clone occupies; two slots are equal when kind and text are equal.
using DoubaoVoiceSlot = std::variant<DoubaoPrepaidSlot, DoubaoPostpaidSlot>;

// The slot's text: the prepaid speaker id or the postpaid custom name.
const std::string& slot_id(const DoubaoVoiceSlot& slot);
inline bool is_postpaid(const DoubaoVoiceSlot& slot) {
  return slot.index() == 1;
}

struct DoubaoClonedVoice {
  DoubaoVoiceSlot slot = DoubaoPrepaidSlot{};
  std::string speaker_id;
  DoubaoVoiceState state = DoubaoVoiceState::NotFound;
  std::uint32_t model_type = 0;
  std::optional<std::uint64_t> created_at_ms;

  bool operator==(const DoubaoClonedVoice&) const = default;
};

struct SavedDoubaoVoice {
  std::string name;
  DoubaoClonedVoice voice;
  bool usage_approved = false;

  bool operator==(const SavedDoubaoVoice&) const = default;
};

struct DoubaoCreationMetadata {
  std::string speaker_id;
  DoubaoVoiceState state = DoubaoVoiceState::NotFound;
  std::optional<std::uint32_t> model_type;
  std::optional<std::uint32_t> available_training_times;
  std::optional<std::uint64_t> created_at_ms;

  bool operator==(const DoubaoCreationMetadata&) const = default;
};

// The clone that metadata describes in `slot`, or nothing without a model type.
std::optional<DoubaoClonedVoice> clone_from_metadata(const DoubaoVoiceSlot& slot,
                                                     const DoubaoCreationMetadata& metadata);

// Whether the entry waits for the user's confirmation of its first (billed) use.
bool awaits_first_use_confirmation(const SavedDoubaoVoice& entry);

namespace saved_voices {
// Removes every saved voice in `slot`; the others keep their order.
void remove_slot(std::vector<SavedDoubaoVoice>& saved, const DoubaoVoiceSlot& slot);
// Removes every saved voice in `slot` whose speaker id is not `speaker_id`; the others keep
// their order.
void remove_slot_conflicts(std::vector<SavedDoubaoVoice>& saved, const DoubaoVoiceSlot& slot,
                           std::string_view speaker_id);
}  // namespace saved_voices

// Brings the saved list in step with what the service reported for one slot. `usable` is the
// clone when the client made it and it passed the client's translation check, else nothing.
// `display_name` is the creation's name for a finished creation, nothing for a status query.
void apply_doubao_slot_report(std::vector<SavedDoubaoVoice>& saved, const DoubaoVoiceSlot& slot,
                              const std::optional<DoubaoClonedVoice>& usable,
                              const std::optional<std::string>& display_name);

// The first entry with that speaker id.
const SavedDoubaoVoice* find_doubao_clone(const std::vector<SavedDoubaoVoice>& saved,
                                          std::string_view speaker_id);
SavedDoubaoVoice* find_doubao_clone(std::vector<SavedDoubaoVoice>& saved,
                                    std::string_view speaker_id);
// The first entry with that voice id.
const SavedQwenVoice* find_qwen_clone(const std::vector<SavedQwenVoice>& saved,
                                      std::string_view voice_id);

// Stores a created Qwen voice: replaces the voice of the entry with the same identity
// (voice id, region, workspace) and gives it `name`, or appends a new entry.
void store_created_qwen_voice(std::vector<SavedQwenVoice>& saved, const std::string& name,
                              const QwenClonedVoice& voice);

// ---- creation receipts ----

struct QwenCreationTarget {
  QwenVoiceScope scope;
  std::string preferred_name;
  bool operator==(const QwenCreationTarget&) const = default;
};

struct DoubaoCreationTarget {
  DoubaoVoiceSlot slot;
  bool operator==(const DoubaoCreationTarget&) const = default;
};

using CreationTarget = std::variant<QwenCreationTarget, DoubaoCreationTarget>;

struct OutcomePending {
  bool operator==(const OutcomePending&) const = default;
};
struct OutcomeUnknown {
  bool operator==(const OutcomeUnknown&) const = default;
};
struct OutcomeRejected {
  bool operator==(const OutcomeRejected&) const = default;
};
struct OutcomeQwenReady {
  QwenClonedVoice voice;
  bool operator==(const OutcomeQwenReady&) const = default;
};
struct OutcomeDoubao {
  DoubaoCreationMetadata metadata;
  bool operator==(const OutcomeDoubao&) const = default;
};

using CreationOutcome =
    std::variant<OutcomePending, OutcomeUnknown, OutcomeRejected, OutcomeQwenReady, OutcomeDoubao>;

struct CreationReceipt {
  std::string attempt_id;
  std::uint64_t started_at_ms = 0;
  std::string name;
  CreationTarget target;
  CreationOutcome outcome;
  bool account_changed = false;

  // Pending, Unknown, or Doubao metadata still in Training.
  bool is_open() const;
  bool operator==(const CreationReceipt&) const = default;
};

// At most this many receipts are stored. A new attempt makes room by dropping the oldest
// resolved receipt, and is refused only when every stored receipt is still open.
inline constexpr std::size_t kMaxCreationReceipts = 256;

// Why a new creation attempt for a target is refused on account of the receipts.
enum class ReceiptRefusal { none, open_receipt_for_target, too_many_open_receipts };

ReceiptRefusal check_new_creation(const std::vector<CreationReceipt>& receipts,
                                  const CreationTarget& target);

// Appends the receipt of a new attempt, first dropping the oldest resolved receipts until
// there is room for it. Returns false, and changes nothing, when the list is full of open
// receipts (check_new_creation refuses such an attempt beforehand).
bool add_creation_receipt(std::vector<CreationReceipt>& receipts, CreationReceipt receipt);

// Cuts a longer list (written before the limit held) to the newest kMaxCreationReceipts,
// dropping the oldest resolved receipts first and open ones only when no resolved one is left.
void limit_creation_receipts(std::vector<CreationReceipt>& receipts);

// The most recent receipt (from the end of the list) whose target equals `target`.
const CreationReceipt* latest_receipt_for(const std::vector<CreationReceipt>& receipts,
                                          const CreationTarget& target);

// An attempt still Pending when the program ended has an unknown result.
void mark_pending_receipts_unknown(std::vector<CreationReceipt>& receipts);

// ---- the voice part of the settings ----

// What the voice library reads and changes of the settings: the cloned voices, the receipts,
// the selected clones, and the configured Qwen region (read only).
struct VoiceData {
  std::string qwen_region = "beijing";
  std::vector<SavedQwenVoice> qwen_clones;
  std::vector<SavedDoubaoVoice> doubao_clones;
  std::vector<CreationReceipt> voice_creations;
  std::string selected_qwen_clone;
  std::string selected_doubao_clone;
  // Qwen clones each speaker in real time: a saved Qwen voice chosen ends that mode, as the run
  // cannot do both.
  bool qwen_realtime_clone = false;

  bool operator==(const VoiceData&) const = default;
};

}  // namespace velsor::voices

// ---- TOML declarations ----
// Records read from a table (unknown keys skipped) or positionally from an array of their
// values; the field tables of variants refuse keys they do not declare.

namespace velsor::voices {
// The field table of a variant: positional form too, keys it does not declare refused.
struct VariantFieldsForm {
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr bool array_form = true;
};
}  // namespace velsor::voices

template <>
struct velsor::EnumInfo<velsor::voices::QwenRegion> {
  using enum velsor::voices::QwenRegion;
  static constexpr std::string_view name = "QwenRegion";
  static constexpr std::array values = {std::pair{intl, std::string_view{"intl"}},
                                        std::pair{beijing, std::string_view{"beijing"}}};
};
template <>
struct velsor::RecordInfo<velsor::voices::QwenVoiceScope> {
  using T = velsor::voices::QwenVoiceScope;
  static constexpr std::string_view name = "QwenVoiceScope";
  static constexpr bool array_form = true;
  static constexpr auto fields =
      std::tuple{required("region", &T::region), required("workspace_id", &T::workspace_id)};
};
template <>
struct velsor::RecordInfo<velsor::voices::QwenClonedVoice> {
  using T = velsor::voices::QwenClonedVoice;
  static constexpr std::string_view name = "QwenClonedVoice";
  static constexpr bool array_form = true;
  static constexpr auto fields = std::tuple{required("voice_id", &T::voice_id),
                                            required("target_model", &T::target_model),
                                            required("scope", &T::scope),
                                            optional("created_at", &T::created_at)};
};
template <>
struct velsor::RecordInfo<velsor::voices::SavedQwenVoice> {
  using T = velsor::voices::SavedQwenVoice;
  static constexpr std::string_view name = "SavedQwenVoice";
  static constexpr bool array_form = true;
  static constexpr auto fields =
      std::tuple{required("name", &T::name), required("voice", &T::voice)};
};

template <>
struct velsor::EnumInfo<velsor::voices::DoubaoVoiceState> {
  using enum velsor::voices::DoubaoVoiceState;
  static constexpr std::string_view name = "DoubaoVoiceState";
  static constexpr bool empty_array_unit = true;
  static constexpr std::array values = {std::pair{NotFound, std::string_view{"NotFound"}},
                                        std::pair{Training, std::string_view{"Training"}},
                                        std::pair{Ready, std::string_view{"Ready"}},
                                        std::pair{Failed, std::string_view{"Failed"}},
                                        std::pair{Active, std::string_view{"Active"}}};
};
template <>
struct velsor::RecordInfo<velsor::voices::DoubaoPrepaidSlot> : velsor::voices::VariantFieldsForm {
  using T = velsor::voices::DoubaoPrepaidSlot;
  static constexpr std::string_view name = "DoubaoPrepaidSlot";
  static constexpr auto fields = std::tuple{required("speaker_id", &T::speaker_id)};
};
template <>
struct velsor::RecordInfo<velsor::voices::DoubaoPostpaidSlot> : velsor::voices::VariantFieldsForm {
  using T = velsor::voices::DoubaoPostpaidSlot;
  static constexpr std::string_view name = "DoubaoPostpaidSlot";
  static constexpr auto fields = std::tuple{required("custom_speaker_id", &T::custom_speaker_id)};
};
template <>
struct velsor::VariantInfo<velsor::voices::DoubaoVoiceSlot> {
  static constexpr std::string_view name = "DoubaoVoiceSlot";
  static constexpr std::array<std::string_view, 2> names = {"Prepaid", "Postpaid"};
};
template <>
struct velsor::RecordInfo<velsor::voices::DoubaoClonedVoice> {
  using T = velsor::voices::DoubaoClonedVoice;
  static constexpr std::string_view name = "DoubaoClonedVoice";
  static constexpr bool array_form = true;
  static constexpr auto fields = std::tuple{required("slot", &T::slot),
                                            required("speaker_id", &T::speaker_id),
                                            required("state", &T::state),
                                            required("model_type", &T::model_type),
                                            optional("created_at_ms", &T::created_at_ms)};
};
template <>
struct velsor::RecordInfo<velsor::voices::SavedDoubaoVoice> {
  using T = velsor::voices::SavedDoubaoVoice;
  static constexpr std::string_view name = "SavedDoubaoVoice";
  static constexpr bool array_form = true;
  static constexpr auto fields = std::tuple{required("name", &T::name),
                                            required("voice", &T::voice),
                                            required("usage_approved", &T::usage_approved)};
};
template <>
struct velsor::RecordInfo<velsor::voices::DoubaoCreationMetadata> {
  using T = velsor::voices::DoubaoCreationMetadata;
  static constexpr std::string_view name = "DoubaoCreationMetadata";
  static constexpr bool array_form = true;
  static constexpr auto fields =
      std::tuple{required("speaker_id", &T::speaker_id),
                 required("state", &T::state),
                 optional("model_type", &T::model_type),
                 optional("available_training_times", &T::available_training_times),
                 optional("created_at_ms", &T::created_at_ms)};
};

template <>
struct velsor::RecordInfo<velsor::voices::QwenCreationTarget> : velsor::voices::VariantFieldsForm {
  using T = velsor::voices::QwenCreationTarget;
  static constexpr std::string_view name = "QwenCreationTarget";
  static constexpr auto fields =
      std::tuple{required("scope", &T::scope), required("preferred_name", &T::preferred_name)};
};
template <>
struct velsor::RecordInfo<velsor::voices::DoubaoCreationTarget>
    : velsor::voices::VariantFieldsForm {
  using T = velsor::voices::DoubaoCreationTarget;
  static constexpr std::string_view name = "DoubaoCreationTarget";
  static constexpr auto fields = std::tuple{required("slot", &T::slot)};
};
template <>
struct velsor::VariantInfo<velsor::voices::CreationTarget> {
  static constexpr std::string_view name = "CreationTarget";
  static constexpr std::array<std::string_view, 2> names = {"Qwen", "Doubao"};
};
template <>
struct velsor::RecordInfo<velsor::voices::OutcomeQwenReady> : velsor::voices::VariantFieldsForm {
  using T = velsor::voices::OutcomeQwenReady;
  static constexpr std::string_view name = "OutcomeQwenReady";
  static constexpr auto fields = std::tuple{required("voice", &T::voice)};
};
template <>
struct velsor::RecordInfo<velsor::voices::OutcomeDoubao> : velsor::voices::VariantFieldsForm {
  using T = velsor::voices::OutcomeDoubao;
  static constexpr std::string_view name = "OutcomeDoubao";
  static constexpr auto fields = std::tuple{required("metadata", &T::metadata)};
};
template <>
struct velsor::VariantInfo<velsor::voices::CreationOutcome> {
  static constexpr std::string_view name = "CreationOutcome";
  static constexpr std::array<std::string_view, 5> names = {
      "Pending", "Unknown", "Rejected", "QwenReady", "Doubao"};
};
template <>
struct velsor::RecordInfo<velsor::voices::CreationReceipt> {
  using T = velsor::voices::CreationReceipt;
  static constexpr std::string_view name = "CreationReceipt";
  static constexpr bool array_form = true;
  static constexpr auto fields = std::tuple{required("attempt_id", &T::attempt_id),
                                            required("started_at_ms", &T::started_at_ms),
                                            required("name", &T::name),
                                            required("target", &T::target),
                                            required("outcome", &T::outcome),
                                            defaulted("account_changed", &T::account_changed)};
};
