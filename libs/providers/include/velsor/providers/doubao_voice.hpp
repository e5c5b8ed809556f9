#pragma once
// Doubao cloned voices: the slot a voice lives in, its readiness, and the three checks that
// guard slot ids and cloned voices before anything is sent to the service. Every function is
// pure and may run on any thread.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "velsor/core/result.hpp"
#include "velsor/providers/runtime_helpers.hpp"

namespace velsor::providers {

// A slot the user already owns, named by its id.
struct DoubaoPrepaidSlot {
  std::string slot_id;
  friend bool operator==(const DoubaoPrepaidSlot&, const DoubaoPrepaidSlot&) = default;
};
// A slot created by a custom name.
struct DoubaoPostpaidSlot {
  std::string custom_name;
  friend bool operator==(const DoubaoPostpaidSlot&, const DoubaoPostpaidSlot&) = default;
};
using DoubaoVoiceSlot = std::variant<DoubaoPrepaidSlot, DoubaoPostpaidSlot>;

enum class DoubaoVoiceState : std::uint8_t { NotFound, Training, Ready, Failed, Active };

struct DoubaoClonedVoice {
  DoubaoVoiceSlot slot = DoubaoPrepaidSlot{};
  std::string speaker_id;
  DoubaoVoiceState state = DoubaoVoiceState::NotFound;
  std::uint32_t model_type = 0;
  std::optional<std::uint64_t> created_at_ms;
  friend bool operator==(const DoubaoClonedVoice&, const DoubaoClonedVoice&) = default;
};

// What a training query reports about a voice.
struct DoubaoCreationMetadata {
  std::string speaker_id;
  DoubaoVoiceState state = DoubaoVoiceState::NotFound;
  std::optional<std::uint32_t> model_type;
  std::optional<std::uint32_t> available_training_times;
  std::optional<std::uint64_t> created_at_ms;
};

namespace doubao_enrollment {

// The model type of a voice that can translate.
inline constexpr std::uint32_t kTranslationModelType = 5;

// A check's refusal: a VoiceEnrollmentError of kind Refused, with the check's problem.
template <class T>
using VoiceChecked = std::expected<T, VoiceEnrollmentError>;

// A prepaid id: 1 to 256 of ASCII letters, digits, '_', '-', '.', not a reserved id. A postpaid
// name: 8 to 256 of ASCII letters, digits, '_', '-', starting with a letter and ending with a
// letter or digit, without a two-letter language prefix ("ab_") and, compared in lower case,
// without a reserved start or end.
VoiceChecked<void> validate_slot_id(const DoubaoVoiceSlot& slot);
// The slot, then readiness (Ready or Active with the translation model), then the speaker id,
// then (prepaid) the speaker id equal to the slot id; the first failure.
VoiceChecked<void> validate_cloned_voice(const DoubaoClonedVoice& voice);
// The cloned voice a training query describes in `slot`, checked as above.
VoiceChecked<DoubaoClonedVoice> resolve_cloned_voice(const DoubaoVoiceSlot& slot,
                                                     const DoubaoCreationMetadata& result);

}  // namespace doubao_enrollment
}  // namespace velsor::providers
