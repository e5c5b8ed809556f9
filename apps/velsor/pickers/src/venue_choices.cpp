/*
 * Turns a venue record, the device list and the saved settings into what the venue page and a run
 * need: repaired languages, speech targets, a voice part, picker rows and device ids. Language
 * codes follow one path: offered_targets lists what the provider can speak, provider_spelling
 * brings a stored code into that list's form, and normalize and speech_target_for check it there.
 * apply_choice edits the record and, after a provider, source or voice choice, lets renormalize
 * repair the languages for the provider the venue effectively uses. No state is kept here between
 * calls; the record belongs to the caller.
 */
#include "velsor/pickers/venue_choices.hpp"

#include <fmt/format.h>

#include <QVariantList>
#include <algorithm>

#include "velsor/catalog/languages.hpp"
#include "velsor/core/text.hpp"
#include "velsor/provider-wire/qwen.hpp"
#include "velsor/texts/notice.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::pickers {
namespace {

using texts::NoticeKind;

// Stored device ids have two forms: this prefix followed by an endpoint id, or the bare word
// below, which follows whatever the system default is at the time it is resolved.
constexpr std::string_view kUidPrefix = "uid:";
constexpr std::string_view kDefaultDevice = "default";

constexpr std::string_view kInvalidChoice = "invalid venue choice";
constexpr std::string_view kManagedPersonalVoice =
    "personal voice ids are unavailable in managed mode";
constexpr std::string_view kHiddenDoubaoVoice = "saved Doubao voice is hidden";

// Venue run states shown as running.
constexpr std::uint8_t kFirstRunningState = 1;
constexpr std::uint8_t kLastRunningState = 3;

// Doubao leaves the switch and shares the final return, so a kind outside the enumerators also
// gets the Doubao list instead of running off the end.
std::span<const std::string_view> target_list(provider_wire::ProviderKind kind) {
  switch (kind) {
    case provider_wire::ProviderKind::QwenLiveTranslate:
      return catalog::qwen_target_languages();
    case provider_wire::ProviderKind::GeminiLiveTranslate:
      return catalog::gemini_languages();
    case provider_wire::ProviderKind::OpenAiTranslate:
      return catalog::openai_languages();
    case provider_wire::ProviderKind::DoubaoAst:
      break;
  }
  return catalog::doubao_languages();
}

// Compares codes exactly, so "zh" does not match a listed "zh-Hans"; callers holding a stored main
// target pass it through provider_spelling first.
bool offered(const std::vector<std::string_view>& targets, std::string_view code) {
  return std::find(targets.begin(), targets.end(), code) != targets.end();
}

// Whether an output's device id uses the endpoint `endpoint`.
bool uses_endpoint(std::string_view device_id, const DeviceList& devices,
                   std::string_view endpoint) {
  // An output on "default" occupies the endpoint that is the default now. With default_id "a",
  // both "default" and "uid:a" count as using "a"; with no default known, "default" uses nothing.
  if (device_id == kDefaultDevice) return devices.default_id && *devices.default_id == endpoint;
  return device_id.starts_with(kUidPrefix) && device_id.substr(kUidPrefix.size()) == endpoint;
}

bool has_endpoint(const DeviceList& devices, std::string_view id) {
  return std::any_of(devices.entries.begin(), devices.entries.end(), [&](const DeviceEntry& e) {
    return e.id == id;
  });
}

}  // namespace

// ---- Venue settings rules ----

provider_wire::ProviderKind venue_settings::provider_kind(const app::VenueSettings& venue) {
  return venue.provider;
}

// Only Doubao is filtered by source language; the other lists are returned whole. The views come
// from the catalogue's lists and not from the record, so normalize can overwrite the record's
// languages while it still holds them.
std::vector<std::string_view> venue_settings::offered_targets(const app::VenueSettings& venue) {
  const provider_wire::ProviderKind kind = provider_kind(venue);
  std::vector<std::string_view> targets;
  for (std::string_view code : target_list(kind)) {
    if (kind == provider_wire::ProviderKind::DoubaoAst &&
        !catalog::provider_supports_pair(kind, venue.source_language, code))
      continue;
    targets.push_back(code);
  }
  return targets;
}

namespace {
// Gemini names Chinese and Portuguese by their written variety.
std::string_view provider_spelling(provider_wire::ProviderKind kind, std::string_view code) {
  // Codes already in the written variety, and codes of other providers, pass through unchanged, so
  // applying this twice gives the same result.
  if (kind == provider_wire::ProviderKind::GeminiLiveTranslate) {
    if (code == "zh") return "zh-Hans";
    if (code == "pt") return "pt-BR";
  }
  return code;
}
}  // namespace

std::expected<venue_settings::SpeechTarget, std::string> venue_settings::speech_target(
    const app::VenueSettings& venue) {
  return speech_target_for(venue, venue.target_language);
}

// The code is respelled before the check: on Gemini a stored "zh" is looked up, and returned, as
// "zh-Hans". The result owns its strings, so it stays valid when the record changes later.
std::expected<venue_settings::SpeechTarget, std::string> venue_settings::speech_target_for(
    const app::VenueSettings& venue, std::string_view target) {
  const provider_wire::ProviderKind kind = provider_kind(venue);
  const std::string_view code = provider_spelling(kind, target);
  if (!offered(offered_targets(venue), code)) return std::unexpected(std::string(kNoVenueSpeech));
  SpeechTarget result{std::string(code), std::nullopt, kind};
  if (kind == provider_wire::ProviderKind::DoubaoAst) result.source = venue.source_language;
  return result;
}

void venue_settings::normalize(app::VenueSettings& venue) {
  const provider_wire::ProviderKind kind = provider_kind(venue);
  // The source has to be repaired before offered_targets runs, because for Doubao the offered list
  // depends on it. A source of "fr" would otherwise be paired with the targets instead of "zh".
  if (kind == provider_wire::ProviderKind::DoubaoAst && venue.source_language != "zh" &&
      venue.source_language != "en")
    venue.source_language = "zh";
  // The main target is tried in three steps: its own respelled code, then "en", then the head of
  // the list. When the provider offers nothing, it stays as it was.
  const std::vector<std::string_view> targets = offered_targets(venue);
  const std::string_view wanted = provider_spelling(kind, venue.target_language);
  if (offered(targets, wanted)) {
    venue.target_language = std::string(wanted);
  } else if (offered(targets, "en")) {
    venue.target_language = "en";
  } else if (!targets.empty()) {
    venue.target_language = std::string(targets.front());
  }
  // This runs after the main target is settled, because an output whose language is not offered
  // takes over that repaired value.
  for (app::VenueOutputSettings& output : venue.additional_outputs)
    if (!offered(targets, output.target_language)) output.target_language = venue.target_language;
}

// Only the voice selection comes from the venue. The saved clone lists and everything else stay
// those of the settings, so a selected clone id is still looked up among the program's saved
// voices. The caller's settings are not touched.
app::Settings venue_settings::settings_with_venue_voice(const app::VenueSettings& venue,
                                                        const app::Settings& settings) {
  app::Settings copy = settings;
  copy.qwen_voice = venue.qwen_voice;
  copy.qwen_realtime_clone = venue.qwen_realtime_clone;
  copy.selected_qwen_clone = venue.selected_qwen_clone;
  copy.doubao_voice = venue.doubao_voice;
  copy.selected_doubao_clone = venue.selected_doubao_clone;
  return copy;
}

// ---- Venue controller rules ----

app::VenueSettings venue_controller::provider_choice(const app::VenueSettings& venue) {
  // The languages are normalized only when the provider was replaced, since they may not fit
  // Doubao. A Qwen or Doubao record comes back as an unchanged copy, which is why renormalize
  // calls normalize again itself.
  app::VenueSettings copy = venue;
  if (copy.provider == provider_wire::ProviderKind::GeminiLiveTranslate ||
      copy.provider == provider_wire::ProviderKind::OpenAiTranslate) {
    copy.provider = provider_wire::ProviderKind::DoubaoAst;
    venue_settings::normalize(copy);
  }
  return copy;
}

namespace {

// Repairs the languages against the effective provider but leaves venue.provider alone. With
// Gemini stored and source "fr", the copy becomes Doubao with source "zh"; "zh" is written back
// while the record still says Gemini. For Qwen the source is not written back, as normalize
// changes it only for Doubao.
void renormalize(app::VenueSettings& venue) {
  app::VenueSettings normalized = venue_controller::provider_choice(venue);
  venue_settings::normalize(normalized);
  venue.target_language = normalized.target_language;
  venue.additional_outputs = normalized.additional_outputs;
  if (normalized.provider == provider_wire::ProviderKind::DoubaoAst)
    venue.source_language = normalized.source_language;
}

}  // namespace

// Each refusal returns before the first write of its branch, which is what keeps the record
// unchanged on failure. Keep new checks ahead of the assignments.
std::expected<void, std::string> venue_controller::apply_choice(app::VenueSettings& venue,
                                                                int choice, std::string_view value,
                                                                bool managed) {
  auto refuse = [](std::string_view why) { return std::unexpected(std::string(why)); };
  switch (choice) {
    case static_cast<int>(VenueChoice::Input):
      venue.input = std::string(value);
      return {};
    case static_cast<int>(VenueChoice::Output):
      venue.output = std::string(value);
      return {};
    case static_cast<int>(VenueChoice::Provider):
      // Any of the four services is kept as chosen; one a venue cannot run on (Gemini, OpenAI)
      // starts and shows as Doubao, the effective record. The window names it by its key.
      if (const std::optional<provider_wire::ProviderKind> chosen =
              provider_wire::provider_of_key(value)) {
        // The provider must be stored before renormalize, which reads it to decide which languages
        // are offered.
        venue.provider = *chosen;
        renormalize(venue);
        return {};
      }
      return refuse(kInvalidChoice);
    case static_cast<int>(VenueChoice::SourceLanguage):
      venue.source_language = std::string(value);
      // A new source can remove targets from Doubao's list, so the main target and the additional
      // outputs are checked again at once.
      renormalize(venue);
      return {};
    case static_cast<int>(VenueChoice::TargetLanguage):
      // Stored as given, without a repair; speech_target is where a target that cannot be spoken
      // is reported.
      venue.target_language = std::string(value);
      return {};
    case static_cast<int>(VenueChoice::Voice):
      // A voice value means something different for each provider, so it is handled after the
      // switch.
      break;
    default:
      return refuse(kInvalidChoice);
  }
  const provider_wire::ProviderKind provider = venue.provider;
  if (provider == provider_wire::ProviderKind::QwenLiveTranslate) {
    // The three Qwen voice states exclude one another: real-time cloning, a built-in voice, or a
    // saved clone. Each branch sets both the flag and the clone id, so nothing of the previous
    // state lingers. The last built-in voice stays in qwen_voice in the other two cases.
    if (value == run_voice::kQwenRealtimeVoice) {
      venue.selected_qwen_clone.clear();
      venue.qwen_realtime_clone = true;
    } else if (provider_wire::qwen::is_builtin_voice(value)) {
      venue.qwen_realtime_clone = false;
      venue.selected_qwen_clone.clear();
      venue.qwen_voice = std::string(value);
    } else {
      // A value that is neither real-time nor built-in is taken as a saved voice id. It is refused
      // here, before the flag is cleared, so a managed record keeps its earlier choice.
      if (managed) return refuse(kManagedPersonalVoice);
      venue.qwen_realtime_clone = false;
      venue.selected_qwen_clone = std::string(value);
    }
    renormalize(venue);
    return {};
  }
  if (provider == provider_wire::ProviderKind::DoubaoAst) {
    // The empty value is valid and stands for the first row of the Doubao picker, which names no
    // built-in voice. Any other value has to be a built-in one, so a saved clone cannot be chosen
    // this way.
    if (!value.empty() && !run_voice::is_builtin_doubao_voice(value))
      return refuse(kHiddenDoubaoVoice);
    venue.doubao_voice = std::string(value);
    venue.selected_doubao_clone.clear();
    renormalize(venue);
    return {};
  }
  return refuse(kInvalidChoice);
}

std::expected<run_voice::ProviderVoice, providers::EngineError> venue_controller::resolve_voice(
    bool managed, const app::VenueSettings& venue, const app::Settings& settings,
    std::optional<std::string_view> qwen_workspace_id) {
  // The effective provider is used, so a venue stored with Gemini or OpenAI resolves a Doubao
  // voice.
  const provider_wire::ProviderKind kind = provider_choice(venue).provider;
  app::Settings copy = venue_settings::settings_with_venue_voice(venue, settings);
  // Managed mode drops personal voices twice: the selections are cleared before resolving, and
  // qwen_clone is reset on the result, so none remains whatever the resolver filled in. An error
  // from the resolver is passed on unchanged.
  if (managed) {
    copy.selected_qwen_clone.clear();
    copy.selected_doubao_clone.clear();
  }
  auto voice = run_voice::resolve_provider_voice(kind, copy, qwen_workspace_id);
  if (voice && managed) voice->qwen_clone.reset();
  return voice;
}

// The outputs are read before the new one is appended, so it is compared only with those already
// there.
void venue_controller::add_output(app::VenueSettings& venue, const DeviceList& devices) {
  const std::vector<app::VenueOutputSettings> current = app::venue_outputs(venue);
  // Stays empty when every endpoint is in use; device_option_labels shows an empty selection as a
  // prompt to choose. With endpoints "a" and "b", "a" being the default, and one output on
  // "default", the new output gets "uid:b".
  std::string device;
  for (const DeviceEntry& endpoint : devices.entries) {
    const bool used = std::any_of(current.begin(), current.end(), [&](const auto& output) {
      return uses_endpoint(output.output, devices, endpoint.id);
    });
    if (!used) {
      device = fmt::format("uid:{}", endpoint.id);
      break;
    }
  }
  const std::vector<std::string_view> targets = venue_settings::offered_targets(venue);
  std::string language = "en";
  if (!targets.empty()) {
    // The first offered language is the fallback when each one is already spoken, so a duplicate
    // language is possible. "en" remains only when the provider offers nothing.
    language = std::string(targets.front());
    for (std::string_view code : targets) {
      const bool taken = std::any_of(current.begin(), current.end(), [&](const auto& output) {
        return output.target_language == code;
      });
      if (!taken) {
        language = std::string(code);
        break;
      }
    }
  }
  venue.additional_outputs.push_back({std::move(device), std::move(language)});
}

std::vector<std::pair<std::string, std::string>> venue_controller::input_language_label(
    const std::vector<std::string>& codes, provider_wire::ProviderKind provider, bool english) {
  std::vector<std::pair<std::string, std::string>> labels;
  for (const std::string& code : codes) {
    // Qwen's automatic detection has its own label text; the returned code is still "auto", so the
    // stored value does not depend on the label.
    if (code == "auto" && provider == provider_wire::ProviderKind::QwenLiveTranslate)
      labels.emplace_back(
          code, texts::render(texts::Notice(NoticeKind::qwen_auto_detect_sixty), english));
    else
      labels.emplace_back(code, catalog::meeting_language_label(code, english));
  }
  return labels;
}

std::vector<DeviceOption> device_option_labels(const DeviceList& devices, std::string_view selected,
                                               bool english,
                                               const texts::ListedDeviceNames& listed) {
  std::vector<DeviceOption> options;
  // The "missing" text stays in the default row unless the default id is known and also found
  // among the endpoints.
  std::string default_name =
      texts::render(texts::Notice(NoticeKind::device_default_missing), english);
  if (devices.default_id) {
    for (const DeviceEntry& e : devices.entries)
      if (e.id == *devices.default_id) {
        default_name = e.name;
        break;
      }
  }
  options.push_back(
      {std::string(kDefaultDevice),
       fmt::format("{} · {}",
                   texts::render(texts::Notice(NoticeKind::device_system_default), english),
                   default_name)});
  for (const DeviceEntry& e : devices.entries)
    options.push_back({fmt::format("uid:{}", e.id), e.name});
  // Ids are compared in their stored form, with the prefix, so a selected "uid:a" matches the row
  // built for endpoint "a".
  const bool present = std::any_of(
      options.begin(), options.end(), [&](const DeviceOption& o) { return o.id == selected; });
  if (selected != kDefaultDevice && !present) {
    if (selected.empty()) {
      options.push_back({std::string(selected),
                         texts::render(texts::Notice(NoticeKind::device_select_prompt), english)});
    } else {
      // The part after the prefix is used to look up a remembered name: "uid:abc" gives "abc", and
      // a text without the prefix gives an empty id. The row keeps the full selected text as its
      // id, so the picker can still show it as the current selection.
      const std::size_t at = selected.find(kUidPrefix);
      const std::string_view rest = at == std::string_view::npos
                                        ? std::string_view{}
                                        : selected.substr(at + kUidPrefix.size());
      options.push_back({std::string(selected),
                         texts::render(texts::disconnected_device_notice(listed, rest), english)});
    }
  }
  return options;
}

// Returns the bare endpoint id without the prefix. A default id that is not among the entries
// resolves to nothing, like an unplugged "uid:" device or a text in neither form.
std::optional<std::string> resolve_device_id(const DeviceList& devices,
                                             std::string_view device_id) {
  if (device_id == kDefaultDevice) {
    if (devices.default_id && !devices.entries.empty() &&
        has_endpoint(devices, *devices.default_id))
      return *devices.default_id;
    return std::nullopt;
  }
  if (device_id.starts_with(kUidPrefix)) {
    const std::string_view id = device_id.substr(kUidPrefix.size());
    if (has_endpoint(devices, id)) return std::string(id);
  }
  return std::nullopt;
}

std::vector<std::string> venue::failed_output_numbers(const std::vector<std::string>& failures) {
  std::vector<std::string> numbers;
  // Numbers are positions, not a running count: failures {"", "x", "y"} give "2" and "3".
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (!failures[i].empty()) numbers.push_back(std::to_string(i + 1));
  }
  return numbers;
}

std::vector<std::string> venue::devices_taken_by_other_outputs(
    const std::vector<app::VenueOutputSettings>& outputs, std::size_t edited,
    const DeviceList& devices) {
  std::vector<std::string> taken;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (i == edited) continue;
    // Resolving first makes "default" and the matching "uid:" selection yield the same id. Outputs
    // whose device is absent add nothing, and two outputs on one device add it twice.
    if (auto id = resolve_device_id(devices, outputs[i].output)) taken.push_back(std::move(*id));
  }
  return taken;
}

// States 1 to 3 count as running. The session view is only ever hidden here, when the run is not
// live; showing it is left to other code.
void show_venue_state(ui::AppWindow& window, std::uint8_t state) {
  const bool running = state >= kFirstRunningState && state <= kLastRunningState;
  window.set_venue_running(running);
  window.set_venue_state(state);
  if (!running) window.set_venue_session_visible(false);
}

bool has_key(const app::Credentials& credentials, provider_wire::ProviderKind kind) {
  const std::optional<std::string>* key = &credentials.doubao;
  if (kind == provider_wire::ProviderKind::GeminiLiveTranslate) key = &credentials.gemini;
  if (kind == provider_wire::ProviderKind::OpenAiTranslate) key = &credentials.openai;
  if (kind == provider_wire::ProviderKind::QwenLiveTranslate) key = &credentials.qwen;
  // The presence test must come first, since the key is dereferenced next. A key of spaces alone
  // counts as absent.
  return key->has_value() && !text::trim(**key).empty();
}

QVariantList string_list_model(const std::vector<std::string>& texts) {
  QVariantList list;
  for (const std::string& t : texts) list.push_back(QString::fromStdString(t));
  return list;
}

}  // namespace velsor::pickers
