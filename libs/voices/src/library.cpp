#include "velsor/voices/library.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "velsor/core/text.hpp"
#include "velsor/providers/qwen_session.hpp"

namespace velsor::voices {

namespace {

// Message texts shown as stored in Chinese and as their twin in English.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kMessageTwins = {{
    {kInvalidMetadataText, "The returned voice metadata is invalid. Check its status again."},
    {kSaveFailedText, "Could not save voice settings. Try again."},
    {kQueryStartFailedText, "Could not start the voice query. Try again."},
    {kNotReadyText, "The voice is not ready. Check its creation status."},
    {kUnavailableText, "The saved voice is unavailable. Select another voice."},
    {kConfirmFirstUseText, "Confirm the first-use cost for this postpaid voice."},
    {kTranslatingText, "Stop translation before changing voices."},
    {kNoKeyText, "Configure this service's API key in translation settings first."},
    {kScopeMismatchText,
     "The voice model, region or workspace does not match your translation settings."},
}};

std::string pick(bool english, std::string_view zh, std::string_view en) {
  return std::string(english ? en : zh);
}

bool key_present(const std::optional<std::string>& key) {
  return key && !text::trim(*key).empty();
}

}  // namespace

std::string query_status_message(const VoiceQueryStatus& status, bool english) {
  using namespace query_status;
  if (std::holds_alternative<Idle>(status)) return {};
  if (std::holds_alternative<NoApiKey>(status)) {
    return pick(english, kNoKeyText, kMessageTwins[7].second);
  }
  if (const auto* n = std::get_if<NetworkFailure>(&status)) {
    return n->timeout ? pick(english,
                             "音色查询超时，请检查网络连接后重试。",
                             "The voice query timed out. Check your connection and try again.")
                      : pick(english,
                             "无法连接音色服务，请检查网络连接。",
                             "Could not connect to the voice service. Check your connection.");
  }
  if (const auto* h = std::get_if<HttpFailure>(&status)) {
    const std::string code = h->code ? fmt::format(", code {}", *h->code) : std::string();
    return english ? fmt::format("Voice query failed (HTTP {}{}).", h->status, code)
                   : fmt::format("音色查询失败（HTTP {}{}）。", h->status, code);
  }
  if (std::holds_alternative<InvalidMetadata>(status)) {
    return pick(english,
                "音色服务返回的元数据无效，请重新查询状态。",
                "The voice service returned invalid metadata. Check its status again.");
  }
  if (const auto* w = std::get_if<WorkerFailure>(&status)) {
    if (w->detail == kQueryWorkerStopped || w->detail == "cannot initialize voice query runtime" ||
        w->detail == "cannot initialize voice enrollment client") {
      return pick(english, kQueryStartFailedText, kMessageTwins[2].second);
    }
    return pick(english,
                "请检查音色 ID，以及翻译设置中的 API key 和业务空间。",
                "Check the voice ID, API key and workspace in translation settings.");
  }
  const auto& text = std::get<Message>(status).text;
  for (const auto& [zh, en] : kMessageTwins) {
    if (text == zh) return pick(english, zh, en);
  }
  return pick(english,
              "返回的音色元数据无效，请重新查询状态。",
              "The returned voice metadata is invalid. Check its status again.");
}

VoiceQueryStatus status_from_error(const VoiceEnrollmentError& error) {
  using K = VoiceEnrollmentError::Kind;
  switch (error.kind) {
    case K::MissingApiKey:
      return query_status::NoApiKey{};
    case K::Request:
      return query_status::NetworkFailure{error.timeout};
    case K::Rejected:
      return query_status::HttpFailure{error.status, error.code};
    case K::InvalidResponse:
      return query_status::InvalidMetadata{};
    case K::Message:
      break;
  }
  return query_status::WorkerFailure{std::string(error.text)};
}

QwenVoiceScope configured_qwen_scope(const VoiceData& settings, const ProviderCredentials& keys) {
  QwenVoiceScope scope;
  scope.region = settings.qwen_region == "intl" ? QwenRegion::intl : QwenRegion::beijing;
  // A workspace may be configured as its id or as its URL; a text that is neither is kept as
  // it is, for the scope checks to refuse.
  if (keys.qwen_workspace_id) {
    auto parsed = qwen::parse_workspace_id(*keys.qwen_workspace_id);
    scope.workspace_id = parsed ? *parsed : *keys.qwen_workspace_id;
  }
  return scope;
}

SavedVoiceList saved_voice_rows(const VoiceData& settings, const ProviderCredentials& keys,
                                bool doubao_page) {
  SavedVoiceList list;
  if (doubao_page) {
    list.key_present = key_present(keys.doubao);
    for (const auto& saved : settings.doubao_clones) {
      const auto& voice = saved.voice;
      const bool receipt_for_slot = std::any_of(settings.voice_creations.begin(),
                                                settings.voice_creations.end(),
                                                [&](const CreationReceipt& r) {
                                                  const auto* d =
                                                      std::get_if<DoubaoCreationTarget>(&r.target);
                                                  return d != nullptr && d->slot == voice.slot;
                                                });
      list.rows.push_back({voice.speaker_id,
                           voice.speaker_id,
                           saved.name,
                           awaits_first_use_confirmation(saved),
                           doubao_voice_usable(voice) && !receipt_for_slot,
                           voice.speaker_id == settings.selected_doubao_clone});
    }
    return list;
  }
  list.key_present = key_present(keys.dashscope);
  const auto scope = configured_qwen_scope(settings, keys);
  for (const auto& saved : settings.qwen_clones) {
    const auto& voice = saved.voice;
    list.rows.push_back({fmt::format("{} · {}", voice.voice_id, voice.created_at.value_or("")),
                         voice.voice_id,
                         saved.name,
                         false,
                         qwen_voice_fits(voice, scope),
                         voice.voice_id == settings.selected_qwen_clone});
  }
  return list;
}

SelectedLabels selected_clone_labels(const VoiceData& settings, bool english) {
  const std::string unavailable = pick(english, kUnavailableText, kMessageTwins[4].second);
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

Result<QueryApplied> apply_query_result(VoiceData& settings, const DoubaoSpeakerStatus& answer,
                                        const SettingsSave& save) {
  VoiceData copy = settings;
  using S = DoubaoVoiceState;
  if (answer.metadata.state != S::NotFound) {
    for (auto& receipt : copy.voice_creations) {
      const auto* d = std::get_if<DoubaoCreationTarget>(&receipt.target);
      if (d == nullptr || !(d->slot == answer.slot)) continue;
      if (auto ok = record_doubao_voice(receipt, answer); !ok) return std::unexpected(ok.error());
      receipt.account_changed = false;
    }
  }
  const auto usable = usable_doubao_voice(answer.slot, answer.metadata);
  int state = 1;
  bool must_save = true;
  if (usable) {
    apply_doubao_slot_report(copy.doubao_clones, answer.slot, usable, std::nullopt);
  } else {
    const std::size_t before = copy.doubao_clones.size();
    saved_voices::remove_slot(copy.doubao_clones, answer.slot);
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
    if (!save(copy)) return std::unexpected(std::string(kSaveFailedText));
    settings = std::move(copy);
  }
  return QueryApplied{state, false};
}

std::optional<DoubaoVoiceSlot> slot_to_query(const VoiceData& settings) {
  for (auto it = settings.voice_creations.rbegin(); it != settings.voice_creations.rend(); ++it) {
    if (const auto* d = std::get_if<DoubaoCreationTarget>(&it->target)) return d->slot;
  }
  return std::nullopt;
}

QueryOutcome run_status_query(std::string_view api_key, const DoubaoVoiceSlot& slot,
                              const EnrollmentConnection& connection) {
  auto answer = query_doubao_speaker(connection, api_key, slot);
  if (!answer) return status_from_error(answer.error());
  return std::move(*answer);
}

Result<RunningQuery> start_status_query(std::string api_key, DoubaoVoiceSlot slot,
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

std::string_view refusal_text(CloneRefusal refusal) {
  switch (refusal) {
    case CloneRefusal::Translating:
      return kTranslatingText;
    case CloneRefusal::ScopeMismatch:
      return kScopeMismatchText;
    case CloneRefusal::SaveFailed:
      return kSaveFailedText;
    case CloneRefusal::Unavailable:
      break;
  }
  return kUnavailableText;
}

std::expected<void, CloneRefusal> select_saved_clone(VoiceData& settings,
                                                     const ProviderCredentials& keys,
                                                     std::string_view voice_id, bool doubao_page,
                                                     bool translating, const SettingsSave& save) {
  if (doubao_page) return std::unexpected(CloneRefusal::Unavailable);
  if (translating) return std::unexpected(CloneRefusal::Translating);
  const auto* saved = find_qwen_clone(settings.qwen_clones, voice_id);
  if (saved == nullptr) return std::unexpected(CloneRefusal::Unavailable);
  if (!qwen_voice_fits(saved->voice, configured_qwen_scope(settings, keys)))
    return std::unexpected(CloneRefusal::ScopeMismatch);
  VoiceData copy = settings;
  copy.selected_qwen_clone = std::string(voice_id);
  if (!save(copy)) return std::unexpected(CloneRefusal::SaveFailed);
  settings = std::move(copy);
  return {};
}

}  // namespace velsor::voices
