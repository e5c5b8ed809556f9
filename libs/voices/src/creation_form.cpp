/*
 * Turns the voice creation form into a job that can be run, and stored receipts into a status to
 * show. prepare_creation derives a CreationTarget from the form and looks for an open receipt on
 * that target before it lets a new attempt begin. A new attempt is saved as a receipt through the
 * caller's save function, and the settings in memory change after that save succeeds. A Qwen
 * attempt whose result was lost comes back as a look-up job under its old receipt. form_status and
 * field_refusal_stands derive the target the same way, so they judge the identifier a start would
 * use.
 */
#include "velsor/voices/creation_form.hpp"

#include "velsor/core/text.hpp"
#include "velsor/voices/library.hpp"

namespace velsor::voices {

namespace {

// Leaves the status empty. The refusal for an attempt that is still open carries a status as well
// and is built directly in prepare_creation.
std::unexpected<CreationRefusal> refused(std::uint32_t code) {
  return std::unexpected(CreationRefusal{code, std::nullopt});
}

bool blank(const std::optional<std::string>& key) {
  return !key || text::trim(*key).empty();
}

// The limit counts characters, not bytes, and whitespace around the text does not use it up.
bool reference_text_fits(std::string_view reference_text) {
  return text::char_count(text::trim(reference_text)) <= kMaxReferenceTextChars;
}

// An empty preview asks for none; one that is given has the service's length.
bool preview_length_fits(std::string_view preview) {
  const std::string_view trimmed = text::trim(preview);
  if (trimmed.empty()) return true;
  const std::size_t chars = text::char_count(trimmed);
  return chars >= kMinDemoTextChars && chars <= kMaxDemoTextChars;
}

// A Qwen attempt whose result stayed unknown (its answer lost, the look-up out of time, the
// program quit under it) is settled by the service's list, as a lost answer is. One whose key
// changed meanwhile is not: the list of another account could only ever show nothing new.
bool lost_qwen_attempt(const CreationReceipt& receipt) {
  // A pending outcome does not qualify, although receipt_status shows pending and unknown under
  // the same code.
  return std::holds_alternative<QwenCreationTarget>(receipt.target) &&
         std::holds_alternative<OutcomeUnknown>(receipt.outcome) && !receipt.account_changed;
}

// voice_made_by leaves these ids out when it searches the service's list, so a voice that is
// already saved cannot be mistaken for the result of the lost attempt.
void add_saved_voice_ids(const VoiceData& settings, CreationJobInput& input) {
  for (const auto& saved : settings.qwen_clones)
    input.saved_voice_ids.push_back(saved.voice.voice_id);
}

// Keeps the receipt's own id, name and target, so no second receipt is made. The send time is what
// makes qwen_job take the look-up path before it builds a creation body, which is why audio and
// texts stay unset here.
PreparedCreation look_up_attempt(const VoiceData& settings, const CreationReceipt& receipt,
                                 std::string api_key) {
  CreationJobInput input;
  input.api_key = std::move(api_key);
  input.target = receipt.target;
  input.lost_attempt_sent_at_ms = receipt.started_at_ms;
  add_saved_voice_ids(settings, input);
  return PreparedCreation{receipt.attempt_id, receipt.name, std::move(input), true};
}

}  // namespace

CreationForm initial_form() {
  return CreationForm{};
}

std::string relocalized_preview(std::string_view preview, bool edited, bool english) {
  if (edited) return std::string(preview);
  return std::string(texts::voice_preview_sample(english));
}

std::expected<CreationTarget, std::uint32_t> creation_target_from_form(
    const CreationForm& form, const VoiceData& settings,
    const providers::ProviderCredentials& keys) {
  if (!form.doubao_tab && form.workspace_problem != 0) {
    return std::unexpected(creation_code::kWorkspaceInvalid);
  }
  // The trimmed name becomes part of the target, and receipts are matched by target, so a name
  // typed with a trailing space still finds the receipt of the same name without it.
  const std::string name(text::trim(form.voice_name));
  CreationTarget target;
  if (form.doubao_tab) {
    target = form.use_existing_slot ? CreationTarget{DoubaoCreationTarget{DoubaoPostpaidSlot{name}}}
                                    : CreationTarget{DoubaoCreationTarget{DoubaoPrepaidSlot{name}}};
  } else {
    // The scope the voice library checks saved voices against, so a created voice is usable.
    target = QwenCreationTarget{configured_qwen_scope(settings, keys), name};
  }
  if (const auto problem = target_problem(target)) {
    // There is no default case: a new TargetProblem value needs its own case, or control would
    // pass on to the return of the refused target.
    switch (*problem) {
      case TargetProblem::qwen_preferred_name:
        return std::unexpected(creation_code::kQwenNameInvalid);
      case TargetProblem::qwen_scope:
        return std::unexpected(creation_code::kWorkspaceInvalid);
      case TargetProblem::doubao_slot:
        return std::unexpected(creation_code::kDoubaoSlotInvalid);
    }
  }
  return target;
}

std::optional<CreationStatus> receipt_status(const std::vector<CreationReceipt>& receipts,
                                             const CreationTarget& target) {
  const CreationReceipt* receipt = latest_receipt_for(receipts, target);
  if (receipt == nullptr) return std::nullopt;
  using namespace training_state;
  // Tested before the outcome, so even a finished voice is shown as belonging to a changed account
  // and not as ready.
  if (receipt->account_changed) return CreationStatus{kNone, creation_code::kAccountChanged};
  return std::visit(
      [](const auto& outcome) -> CreationStatus {
        using T = std::decay_t<decltype(outcome)>;
        if constexpr (std::is_same_v<T, OutcomePending> || std::is_same_v<T, OutcomeUnknown>) {
          return {kNone, creation_code::kResultUnknown};
        } else if constexpr (std::is_same_v<T, OutcomeRejected>) {
          return {kNone, creation_code::kNone};
        } else if constexpr (std::is_same_v<T, OutcomeQwenReady>) {
          return {kReady, creation_code::kNone};
        } else {
          // Reached by elimination for the outcome that carries Doubao metadata. A new outcome
          // type without a metadata member would fail to compile here.
          switch (outcome.metadata.state) {
            case DoubaoVoiceState::NotFound:
              return {kNoVoice, creation_code::kNone};
            case DoubaoVoiceState::Training:
              return {kTraining, creation_code::kNone};
            case DoubaoVoiceState::Failed:
              return {kFailed, creation_code::kNone};
            default:
              // The remaining states count as ready only with model type 5. parse_speaker_status
              // leaves the type unset when the reply has no such entry, and the status is then
              // kServiceFailed.
              return outcome.metadata.model_type == 5u
                         ? CreationStatus{kReady, creation_code::kNone}
                         : CreationStatus{kNone, creation_code::kServiceFailed};
          }
        }
      },
      receipt->outcome);
}

CreationStatus form_status(const CreationForm& form, const VoiceData& settings,
                           const providers::ProviderCredentials& keys) {
  auto target = creation_target_from_form(form, settings, keys);
  // A form that yields no target yet gives the default status, not an error.
  if (!target) return {};
  return receipt_status(settings.voice_creations, *target).value_or(CreationStatus{});
}

bool field_refusal(std::uint32_t code) {
  // Depends on the numeric order of the codes: a code placed between these two becomes a field
  // refusal and then needs a case in field_refusal_stands.
  return code >= creation_code::kDisplayNameInvalid && code <= creation_code::kPreviewTextLength;
}

bool field_refusal_stands(std::uint32_t code, const CreationForm& form, const VoiceData& settings,
                          const providers::ProviderCredentials& keys) {
  switch (code) {
    case creation_code::kDisplayNameInvalid:
      return !display_name_valid(text::trim(form.display_name));
    case creation_code::kQwenNameInvalid:
    case creation_code::kDoubaoSlotInvalid: {
      // The identifier alone: a workspace refused meanwhile is the settings' word, not this
      // field's.
      CreationForm identifier = form;
      identifier.workspace_problem = 0;
      const auto target = creation_target_from_form(identifier, settings, keys);
      // The error must be the same one. After a switch from the Qwen tab to the Doubao tab a bad
      // name gives kDoubaoSlotInvalid, so an earlier kQwenNameInvalid no longer stands.
      return !target && target.error() == code;
    }
    case creation_code::kReferenceTextTooLong:
      return !reference_text_fits(form.reference_text);
    case creation_code::kPreviewTextLength:
      return form.doubao_tab && !preview_length_fits(form.preview_text);
    default:
      return false;
  }
}

std::optional<std::string> key_for_target(const providers::ProviderCredentials& keys,
                                          const CreationTarget& target) {
  return std::holds_alternative<QwenCreationTarget>(target) ? keys.dashscope : keys.doubao;
}

std::expected<PreparedCreation, CreationRefusal> prepare_creation(
    VoiceData& settings, const providers::ProviderCredentials& keys, const CreationForm& form,
    std::shared_ptr<const std::vector<std::uint8_t>> reference, const SettingsSave& save,
    const ReceiptMaker& make_receipt) {
  const std::string display_name(text::trim(form.display_name));
  if (!display_name_valid(display_name)) return refused(creation_code::kDisplayNameInvalid);
  auto target = creation_target_from_form(form, settings, keys);
  if (!target) return refused(target.error());

  // Runs before the recording and the texts are checked, because looking up a lost attempt needs
  // neither of them, just the key.
  for (const auto& receipt : settings.voice_creations) {
    if (!receipt_is_open_for(receipt, *target)) continue;
    if (lost_qwen_attempt(receipt)) {
      const auto key = key_for_target(keys, *target);
      if (blank(key)) return refused(creation_code::kNoApiKey);
      return look_up_attempt(settings, receipt, *key);
    }
    // Looks at every receipt of this target, not just the open one: if one of them last reported
    // Training, the refusal says so, otherwise the result counts as unknown.
    bool training = false;
    for (const auto& r : settings.voice_creations) {
      const auto* doubao = std::get_if<OutcomeDoubao>(&r.outcome);
      if (r.target == *target && doubao != nullptr &&
          doubao->metadata.state == DoubaoVoiceState::Training)
        training = true;
    }
    return std::unexpected(
        CreationRefusal{training ? creation_code::kTraining : creation_code::kResultUnknown,
                        receipt_status(settings.voice_creations, *target)});
  }

  if (!reference || reference->empty()) return refused(creation_code::kNoReference);
  const auto key = key_for_target(keys, *target);
  if (blank(key)) return refused(creation_code::kNoApiKey);
  const std::string reference_text(text::trim(form.reference_text));
  if (!reference_text_fits(reference_text)) return refused(creation_code::kReferenceTextTooLong);
  const std::string preview(text::trim(form.preview_text));
  if (form.doubao_tab && !preview_length_fits(preview))
    return refused(creation_code::kPreviewTextLength);
  // The receipt list keeps at most 256: resolved receipts make room, open ones never go.
  if (check_new_creation(settings.voice_creations, *target) ==
      ReceiptRefusal::too_many_open_receipts)
    return refused(creation_code::kTooManyOpenReceipts);
  // Up to here nothing has been stored, so a refused receipt leaves the settings as they were.
  auto receipt = make_receipt(*target, display_name);
  if (!receipt) return refused(creation_code::kParametersRefused);
  // Copied out now because the receipt is moved into the list below.
  const std::string attempt_id = receipt->attempt_id;

  // The receipt goes into a copy first. If adding or saving it fails, the settings in memory still
  // match what was saved before.
  VoiceData copy = settings;
  if (!add_creation_receipt(copy.voice_creations, std::move(*receipt)))
    return refused(creation_code::kTooManyOpenReceipts);
  if (!save(copy)) return refused(creation_code::kReceiptNotSaved);
  // Invariant: the receipt is on disk before anything is uploaded.
  settings = std::move(copy);

  CreationJobInput input;
  input.api_key = *key;
  input.target = std::move(*target);
  input.english = form.english;
  input.reference_text = reference_text;
  input.reference_audio = std::move(reference);
  input.allow_retrain = form.allow_retrain;
  // For a Qwen target the preview's length was not checked above; qwen_job does not read this
  // field.
  input.demo_text = preview;
  add_saved_voice_ids(settings, input);
  return PreparedCreation{attempt_id, display_name, std::move(input)};
}

}  // namespace velsor::voices
