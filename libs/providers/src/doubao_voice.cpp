/*
 * Checks the ids behind a cloned voice before they are used for a session. The byte and name tests
 * at the top feed validate_slot_id, which validate_cloned_voice runs first, before it looks at
 * state, model and speaker. resolve_cloned_voice builds a voice from a creation result and passes
 * it through that same check, so a voice it returns already meets the rules. Nothing here keeps
 * state, and the first rule broken decides which problem is reported.
 */
#include "velsor/providers/doubao_voice.hpp"

#include <algorithm>
#include <array>

namespace velsor::providers::doubao_enrollment {

namespace {

constexpr std::size_t kMaxIdBytes = 256;
constexpr std::size_t kMinCustomNameBytes = 8;

// The provider's own voice ids and placeholders: never a slot or a cloned speaker.
constexpr std::array<std::string_view, 3> kReservedIds = {
    "custom_speaker_id", "zh_female_vv_uranus_bigtts", "zh_male_jingqiangkanye_emo_mars_bigtts"};
// Compared with the lower-cased name, so the entries must stay in lower case. "bv" has no
// underscore and therefore also refuses a name such as "Bvoice-one".
constexpr std::array<std::string_view, 17> kReservedStarts = {"s_",
                                                              "bv",
                                                              "icl_",
                                                              "mix_",
                                                              "dit_",
                                                              "umm_",
                                                              "wvae_",
                                                              "moon_",
                                                              "mercury_",
                                                              "venus_",
                                                              "earth_",
                                                              "mars_",
                                                              "jupiter_",
                                                              "saturn_",
                                                              "uranus_",
                                                              "neptune_",
                                                              "pluto_"};
// Only the very end of a name is compared, which is why "_bigtts_cc" needs its own entry beside
// "_bigtts".
constexpr std::array<std::string_view, 5> kReservedEnds = {
    "_bigtts", "_bigtts_cc", "_tob", "_cs_tob", "_streaming"};

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_lower(char c) {
  return c >= 'a' && c <= 'z';
}
bool is_id_byte(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '-' || c == '.';
}
// An exact, case-sensitive match on the whole id; the reserved starts and ends apply to custom
// names alone.
bool is_reserved_id(std::string_view id) {
  return std::find(kReservedIds.begin(), kReservedIds.end(), id) != kReservedIds.end();
}

// 1 to 256 id bytes, not reserved: the form of a prepaid slot id and of a cloned speaker id.
bool is_plain_id(std::string_view id) {
  return !id.empty() && id.size() <= kMaxIdBytes && std::all_of(id.begin(), id.end(), is_id_byte) &&
         !is_reserved_id(id);
}

// Changes ASCII letters only and does not depend on the locale.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_custom_name(std::string_view name) {
  // The length test has to come first: front(), back() and name[2] below rely on the name having
  // at least 8 bytes.
  if (name.size() < kMinCustomNameBytes || name.size() > kMaxIdBytes) return false;
  if (!is_ascii_letter(name.front())) return false;
  if (!is_ascii_letter(name.back()) && !is_ascii_digit(name.back())) return false;
  const auto name_byte = [](char c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '-';
  };
  // Narrower than is_id_byte, as a dot is not allowed: "voice.name1" fails here but would pass as
  // a plain id.
  if (!std::all_of(name.begin(), name.end(), name_byte)) return false;
  // A language prefix such as "zh_", judged on the name as written.
  if (is_lower(name[0]) && is_lower(name[1]) && name[2] == '_') return false;
  // The reserved lists ignore case, unlike the prefix test above. "S_speaker1" is lowered to
  // "s_speaker1" and refused, while "Zh_speaker" gets past both.
  const std::string lower = ascii_lower(name);
  const std::string_view l = lower;
  if (std::any_of(kReservedStarts.begin(), kReservedStarts.end(), [&](std::string_view s) {
        return l.starts_with(s);
      })) {
    return false;
  }
  return std::none_of(kReservedEnds.begin(), kReservedEnds.end(), [&](std::string_view e) {
    return l.ends_with(e);
  });
}

}  // namespace

namespace {

std::unexpected<VoiceEnrollmentError> refuse(VoiceEnrollmentError::Problem problem) {
  return std::unexpected(VoiceEnrollmentError::refused(problem));
}

}  // namespace

VoiceChecked<void> validate_slot_id(const DoubaoVoiceSlot& slot) {
  const bool ok = std::visit(
      [](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        // A prepaid slot is judged as an id and the other alternative as a custom name; a new slot
        // type in the variant would fall into the else branch and need a custom_name to compile.
        if constexpr (std::is_same_v<T, DoubaoPrepaidSlot>) {
          return is_plain_id(s.slot_id);
        } else {
          return is_custom_name(s.custom_name);
        }
      },
      slot);
  if (!ok) return refuse(VoiceEnrollmentError::Problem::invalid_doubao_slot);
  return {};
}

VoiceChecked<void> validate_cloned_voice(const DoubaoClonedVoice& voice) {
  if (auto slot = validate_slot_id(voice.slot); !slot) return slot;
  // Ready and Active both count as usable; any other state is reported as not ready, and so is a
  // voice made for a different model type.
  const bool usable_state =
      voice.state == DoubaoVoiceState::Ready || voice.state == DoubaoVoiceState::Active;
  if (!usable_state || voice.model_type != kTranslationModelType) {
    return refuse(VoiceEnrollmentError::Problem::doubao_not_ready);
  }
  if (!is_plain_id(voice.speaker_id)) {
    return refuse(VoiceEnrollmentError::Problem::doubao_speaker_invalid);
  }
  // A prepaid slot must carry the same id as the speaker, compared byte for byte. A custom-name
  // slot has no such tie, so its speaker id may differ from the name.
  if (const auto* prepaid = std::get_if<DoubaoPrepaidSlot>(&voice.slot);
      prepaid != nullptr && prepaid->slot_id != voice.speaker_id) {
    return refuse(VoiceEnrollmentError::Problem::doubao_slot_mismatch);
  }
  return {};
}

VoiceChecked<DoubaoClonedVoice> resolve_cloned_voice(const DoubaoVoiceSlot& slot,
                                                     const DoubaoCreationMetadata& result) {
  // Must precede the dereference of model_type below. A missing model type gets its own problem,
  // distinct from the not-ready one that a wrong type gives.
  if (!result.model_type) return refuse(VoiceEnrollmentError::Problem::doubao_model_unavailable);
  DoubaoClonedVoice voice{
      slot, result.speaker_id, result.state, *result.model_type, result.created_at_ms};
  if (auto checked = validate_cloned_voice(voice); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return voice;
}

}  // namespace velsor::providers::doubao_enrollment
