/*
 * Builds the window's rows, labels and notices from the saved voices, and makes two changes to the
 * settings: recording a slot's status answer and choosing a saved voice. A query runs from
 * slot_to_query through start_status_query, whose thread calls run_status_query and sends back
 * either the service's answer, for apply_query_result, or a status, which query_status_notice
 * turns into a message. Both changes are made on a copy of VoiceData that replaces the live
 * settings after the caller's save succeeds, so a refusal or a failed save leaves the live
 * settings as they were.
 */
#include "velsor/voices/library.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "velsor/core/text.hpp"
#include "velsor/providers/qwen_session.hpp"

namespace velsor::voices {

namespace {

using texts::Notice;
using texts::NoticeKind;

// A key of blanks counts as absent: "  " trims to an empty text and gives false, like a key that
// is not set.
bool key_present(const std::optional<std::string>& key) {
  return key && !text::trim(*key).empty();
}

// Wording for the voice manager; refusal_notice words the same refusals for selection. Unavailable
// leaves the switch and shares the final return with any value outside the enumerators.
NoticeKind manager_refusal_kind(CloneRefusal refusal) {
  switch (refusal) {
    case CloneRefusal::Translating:
      return NoticeKind::voice_manager_locked;
    case CloneRefusal::ScopeMismatch:
      return NoticeKind::voice_manager_scope_mismatch;
    case CloneRefusal::SaveFailed:
      return NoticeKind::voice_manager_save_failed;
    case CloneRefusal::NeedsConfirmation:
      return NoticeKind::voice_manager_needs_confirmation;
    case CloneRefusal::Unavailable:
      break;
  }
  return NoticeKind::voice_manager_unavailable;
}

// Visitor for VoiceQueryStatus: std::visit needs an overload for every alternative, so a new
// status without one here does not compile. Idle gives a default Notice, and a CloneRefusal, such
// as the SaveFailed of apply_query_result, takes the manager's wording.
struct StatusNotice {
  Notice operator()(const query_status::Idle&) const { return {}; }
  Notice operator()(CloneRefusal refusal) const { return Notice(manager_refusal_kind(refusal)); }
  Notice operator()(const query_status::NotStarted&) const {
    return Notice(NoticeKind::voice_query_not_started);
  }
  Notice operator()(const query_status::WorkerFailure&) const {
    return Notice(NoticeKind::voice_query_check_settings);
  }
  Notice operator()(const query_status::NoApiKey&) const {
    return Notice(NoticeKind::voice_query_no_key);
  }
  Notice operator()(const query_status::NetworkFailure& n) const {
    return Notice(n.timeout ? NoticeKind::voice_query_timed_out
                            : NoticeKind::voice_query_unreachable);
  }
  Notice operator()(const query_status::HttpFailure& h) const {
    // The service's code is optional, and the notice kind must match the number of arguments:
    // status 403 alone fills one, status 403 with a code fills two.
    if (!h.code) return Notice(NoticeKind::voice_query_http_failed, {h.status});
    return Notice(NoticeKind::voice_query_http_failed_code, {h.status, *h.code});
  }
  Notice operator()(const query_status::InvalidMetadata&) const {
    return Notice(NoticeKind::voice_query_invalid_metadata);
  }
  Notice operator()(const query_status::AnswerUnusable&) const {
    return Notice(NoticeKind::voice_answer_unusable);
  }
};

// A saved Doubao voice can be used while it passes the provider's check and no creation of its
// slot is still unsettled: a settled one (ready, failed, refused) no longer changes the voice.
bool doubao_clone_usable(const VoiceData& settings, const DoubaoClonedVoice& voice) {
  // Wrapping the slot as a target lets receipt_is_open_for compare it with receipts of both
  // providers; a Qwen receipt holds the other alternative and so never matches.
  const CreationTarget slot_target = DoubaoCreationTarget{voice.slot};
  const bool unsettled =
      std::any_of(settings.voice_creations.begin(),
                  settings.voice_creations.end(),
                  [&](const CreationReceipt& r) { return receipt_is_open_for(r, slot_target); });
  return doubao_voice_usable(voice) && !unsettled;
}

}  // namespace

Notice query_status_notice(const VoiceQueryStatus& status) {
  return std::visit(StatusNotice{}, status);
}

// Maps an enrollment error to the status shown for it. Refused has no status of its own and ends
// as WorkerFailure, which carries the error text although StatusNotice does not show it.
VoiceQueryStatus status_from_error(const providers::VoiceEnrollmentError& error) {
  using K = providers::VoiceEnrollmentError::Kind;
  switch (error.kind) {
    case K::MissingApiKey:
      return query_status::NoApiKey{};
    case K::Request:
      return query_status::NetworkFailure{error.timeout};
    case K::Rejected:
      return query_status::HttpFailure{error.status, error.code};
    case K::InvalidResponse:
      return query_status::InvalidMetadata{};
    case K::ClientUnavailable:
      return query_status::NotStarted{};
    case K::Refused:
      break;
  }
  return query_status::WorkerFailure{error.to_string()};
}

QwenVoiceScope configured_qwen_scope(const VoiceData& settings,
                                     const providers::ProviderCredentials& keys) {
  QwenVoiceScope scope;
  // Any region text other than exactly "intl", the empty one included, selects beijing.
  scope.region = settings.qwen_region == "intl" ? QwenRegion::intl : QwenRegion::beijing;
  // A workspace may be configured as its id or as its URL; a text that is neither is kept as
  // it is, for the scope checks to refuse.
  if (keys.qwen_workspace_id) {
    auto parsed = providers::qwen::parse_workspace_id(*keys.qwen_workspace_id);
    scope.workspace_id = parsed ? *parsed : *keys.qwen_workspace_id;
  }
  return scope;
}

// Builds the rows for one provider's page, in saved order. The initializers are positional: row
// key, voice id, name, whether choosing it asks for confirmation, whether it can be used, whether
// it is in use. A voice that cannot be used still gets a row.
SavedVoiceList saved_voice_rows(const VoiceData& settings,
                                const providers::ProviderCredentials& keys, bool doubao_page) {
  SavedVoiceList list;
  if (doubao_page) {
    list.key_present = key_present(keys.doubao);
    for (const auto& saved : settings.doubao_clones) {
      const auto& voice = saved.voice;
      const bool asks = awaits_first_use_confirmation(saved);
      // A chosen voice whose approval was cleared (the service moved it to another slot) does
      // not translate until confirmed again, so its row is not in use and offers the question.
      list.rows.push_back({voice.speaker_id,
                           voice.speaker_id,
                           saved.name,
                           asks,
                           doubao_clone_usable(settings, voice),
                           voice.speaker_id == settings.selected_doubao_clone && !asks});
    }
    return list;
  }
  list.key_present = key_present(keys.dashscope);
  const auto scope = configured_qwen_scope(settings, keys);
  for (const auto& saved : settings.qwen_clones) {
    const auto& voice = saved.voice;
    // The row key joins id and creation time, because store_qwen_voice can keep one id under two
    // scopes. Without a creation time, voice "v1" gets the key "v1 · ".
    list.rows.push_back({fmt::format("{} · {}", voice.voice_id, voice.created_at.value_or("")),
                         voice.voice_id,
                         saved.name,
                         false,
                         qwen_voice_fits(voice, scope),
                         voice.voice_id == settings.selected_qwen_clone});
  }
  return list;
}

// An empty selection leaves its label untouched. A selected id that is no longer in the saved list
// gets the rendered "unavailable" text instead of a name, so a lost voice does not look like no
// choice.
SelectedLabels selected_clone_labels(const VoiceData& settings, bool english) {
  const std::string unavailable =
      texts::render(Notice(manager_refusal_kind(CloneRefusal::Unavailable)), english);
  SelectedLabels labels;
  if (!settings.selected_qwen_clone.empty()) {
    const auto* saved = find_qwen_clone(settings.qwen_clones, settings.selected_qwen_clone);
    labels.qwen = saved ? saved->name : unavailable;
  }
  if (!settings.selected_doubao_clone.empty()) {
    const auto* saved = find_doubao_clone(settings.doubao_clones, settings.selected_doubao_clone);
    labels.doubao = saved ? saved->name : unavailable;
  }
  return labels;
}

// Records a slot's answer in its receipts and saved voices. The returned state is 1 for a usable
// voice, 2 for not found, 3 for training, 4 for failed, and 5 for ready or active without a usable
// voice.
Result<QueryApplied, VoiceQueryStatus> apply_query_result(VoiceData& settings,
                                                          const DoubaoSpeakerStatus& answer,
                                                          const SettingsSave& save) {
  VoiceData copy = settings;
  using S = DoubaoVoiceState;
  // NotFound leaves the receipts alone, so an attempt whose result is unknown is not settled by an
  // answer that knows nothing of the slot.
  if (answer.metadata.state != S::NotFound) {
    for (auto& receipt : copy.voice_creations) {
      const auto* d = std::get_if<DoubaoCreationTarget>(&receipt.target);
      if (d == nullptr || !(d->slot == answer.slot)) continue;
      // An answer for another provider's or another slot's attempt cannot be recorded.
      if (!record_doubao_voice(receipt, answer))
        return std::unexpected(query_status::AnswerUnusable{});
      // The answer just recorded replaces what the receipt held, so the mark left by
      // record_outcome for a changed account is dropped with it.
      receipt.account_changed = false;
    }
  }
  const auto usable = usable_doubao_voice(answer.slot, answer.metadata);
  int state = 1;
  bool must_save = true;
  if (usable) {
    // A query brings no display name, hence the nullopt; record_outcome passes the receipt's name
    // here.
    apply_doubao_slot_report(copy.doubao_clones, answer.slot, usable, std::nullopt);
  } else {
    const std::size_t before = copy.doubao_clones.size();
    saved_voices::remove_slot(copy.doubao_clones, answer.slot);
    // Saving is skipped when no entry was removed and there are no receipts. With 2 entries before
    // and 2 after and no receipts, save is not called and the state is still returned; 2 before
    // and 1 after is saved, and so is any case with a receipt.
    must_save = copy.doubao_clones.size() != before || !copy.voice_creations.empty();
    switch (answer.metadata.state) {
      case S::NotFound:
        state = 2;
        break;
      case S::Training:
        state = 3;
        break;
      case S::Failed:
        state = 4;
        break;
      case S::Ready:
      case S::Active:
        state = 5;
        break;
    }
  }
  if (must_save) {
    if (!save(copy)) return std::unexpected(CloneRefusal::SaveFailed);
    settings = std::move(copy);
  }
  return QueryApplied{state, false};
}

// Walks the receipts from the newest, at the back, and takes the first Doubao one whatever its
// outcome: for Doubao A, Doubao B, Qwen it returns B. Without a Doubao receipt there is nothing to
// query.
std::optional<DoubaoVoiceSlot> slot_to_query(const VoiceData& settings) {
  for (auto it = settings.voice_creations.rbegin(); it != settings.voice_creations.rend(); ++it) {
    if (const auto* d = std::get_if<DoubaoCreationTarget>(&it->target)) return d->slot;
  }
  return std::nullopt;
}

// Blocks until the query ends, which is why start_status_query runs it on a thread. An error
// becomes a status here, so one QueryOutcome carries both kinds of result.
QueryOutcome run_status_query(std::string_view api_key, const DoubaoVoiceSlot& slot,
                              const EnrollmentConnection& connection) {
  auto answer = query_doubao_speaker(connection, api_key, slot);
  if (!answer) return status_from_error(answer.error());
  return std::move(*answer);
}

// The caller gets the receiver and the thread together and owns both. The lambda takes key, slot
// and connection by move, so it does not depend on the caller's variables while it runs.
Result<RunningQuery, ThreadRefusal> start_status_query(std::string api_key, DoubaoVoiceSlot slot,
                                                       EnrollmentConnection connection) {
  auto [sender, receiver] = oneshot::channel<QueryOutcome>();
  auto thread = spawn_named(std::string(kQueryThread),
                            [api_key = std::move(api_key),
                             slot = std::move(slot),
                             connection = std::move(connection),
                             sender = std::move(sender)]() mutable {
                              (void)sender.send(run_status_query(api_key, slot, connection));
                            });
  if (!thread) return std::unexpected(std::move(thread.error()));
  return RunningQuery{std::move(receiver), std::move(*thread)};
}

// Wording for a refused selection. NeedsConfirmation shares its notice with manager_refusal_kind;
// the other refusals have their own kinds here.
Notice refusal_notice(CloneRefusal refusal) {
  switch (refusal) {
    case CloneRefusal::Translating:
      return Notice(NoticeKind::voice_locked_while_translating);
    case CloneRefusal::ScopeMismatch:
      return Notice(NoticeKind::voice_scope_mismatch);
    case CloneRefusal::SaveFailed:
      return Notice(NoticeKind::voice_save_failed);
    case CloneRefusal::NeedsConfirmation:
      return Notice(NoticeKind::voice_manager_needs_confirmation);
    case CloneRefusal::Unavailable:
      break;
  }
  return Notice(NoticeKind::voice_saved_unavailable);
}

namespace {

// Edits the caller's copy, so the approval and the selection are saved together or not at all.
std::expected<void, CloneRefusal> choose_doubao_clone(VoiceData& copy, const CloneChoice& choice) {
  SavedDoubaoVoice* saved = find_doubao_clone(copy.doubao_clones, choice.voice_id);
  // Usability comes before the confirmation question, so the user is not asked to approve a voice
  // that would then be refused.
  if (saved == nullptr || !doubao_clone_usable(copy, saved->voice))
    return std::unexpected(CloneRefusal::Unavailable);
  // The first call without confirmation returns NeedsConfirmation and changes nothing; the same
  // choice with confirmed set stores the approval, and later choices skip the question while it
  // stands.
  if (awaits_first_use_confirmation(*saved)) {
    if (!choice.confirmed) return std::unexpected(CloneRefusal::NeedsConfirmation);
    saved->usage_approved = true;
  }
  copy.selected_doubao_clone = std::string(choice.voice_id);
  return {};
}

// An id that is not saved is Unavailable, while a saved voice from another region or workspace is
// ScopeMismatch, so the notice can tell the two apart.
std::expected<void, CloneRefusal> choose_qwen_clone(VoiceData& copy,
                                                    const providers::ProviderCredentials& keys,
                                                    std::string_view voice_id) {
  const auto* saved = find_qwen_clone(copy.qwen_clones, voice_id);
  if (saved == nullptr) return std::unexpected(CloneRefusal::Unavailable);
  if (!qwen_voice_fits(saved->voice, configured_qwen_scope(copy, keys)))
    return std::unexpected(CloneRefusal::ScopeMismatch);
  copy.selected_qwen_clone = std::string(voice_id);
  // The saved voice speaks in place of the speaker's own: left on, real-time cloning would make
  // the next meeting refuse to start with the voice the window shows chosen.
  copy.qwen_realtime_clone = false;
  return {};
}

}  // namespace

// Selects a saved voice for one provider and leaves the other provider's selection as it is.
// Translating is refused before anything is copied or looked up.
std::expected<void, CloneRefusal> select_saved_clone(VoiceData& settings,
                                                     const providers::ProviderCredentials& keys,
                                                     const CloneChoice& choice, bool translating,
                                                     const SettingsSave& save) {
  if (translating) return std::unexpected(CloneRefusal::Translating);
  VoiceData copy = settings;
  auto chosen = choice.doubao_page ? choose_doubao_clone(copy, choice)
                                   : choose_qwen_clone(copy, keys, choice.voice_id);
  // A refused choice returns before save, and the copy is dropped with whatever was changed in it.
  if (!chosen) return chosen;
  if (!save(copy)) return std::unexpected(CloneRefusal::SaveFailed);
  settings = std::move(copy);
  return {};
}

}  // namespace velsor::voices
