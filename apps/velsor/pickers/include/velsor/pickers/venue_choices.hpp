#pragma once
// The rules behind the venue page's pickers and the device pickers: which value a choice may
// take and what it changes besides itself, what a new output gets, how the venue's voice
// becomes a run's voice part, how devices are labelled and resolved. UI thread.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velsor/app/credentials.hpp"
#include "velsor/app/settings.hpp"
#include "velsor/pickers/voice_options.hpp"
#include "velsor/texts/device_names.hpp"

class QVariant;
template <typename T>
class QList;
using QVariantList = QList<QVariant>;

namespace velsor::pickers {

// ---- Venue settings rules ----

namespace venue_settings {
// The venue's provider as stored.
provider_wire::ProviderKind provider_kind(const app::VenueSettings& venue);
// The target languages the venue's provider offers after its source language, in list order.
std::vector<std::string_view> offered_targets(const app::VenueSettings& venue);
// Repairs the record in place: a Doubao source other than zh or en becomes zh, a main target
// that is not offered becomes en (or the first offered), additional outputs follow it.
void normalize(app::VenueSettings& venue);
// What one output speaks: the target in the provider's own spelling, the source only for
// Doubao (the other providers detect the spoken language), and the provider.
struct SpeechTarget {
  std::string target;
  std::optional<std::string> source;
  provider_wire::ProviderKind kind = provider_wire::ProviderKind::DoubaoAst;
  friend bool operator==(const SpeechTarget&, const SpeechTarget&) = default;
};
inline constexpr std::string_view kNoVenueSpeech =
    "the selected venue language/voice combination cannot produce speech";
// The main output's speech target; a target the provider does not offer after the source is
// refused with the text above.
std::expected<SpeechTarget, std::string> speech_target(const app::VenueSettings& venue);
// The same for an additional output that speaks `target`.
std::expected<SpeechTarget, std::string> speech_target_for(const app::VenueSettings& venue,
                                                           std::string_view target);
// The application settings with the venue's voice fields.
app::Settings settings_with_venue_voice(const app::VenueSettings& venue,
                                        const app::Settings& settings);
}  // namespace venue_settings

// ---- Venue controller rules ----

// Which field a choice sets.
enum class VenueChoice : std::uint8_t {
  Input = 0,
  Output = 1,
  Provider = 2,
  SourceLanguage = 3,
  TargetLanguage = 4,
  Voice = 5,
};

// One audio endpoint of the catalogue, and the list with the system default's id.
struct DeviceEntry {
  std::string id;
  std::string name;
};
struct DeviceList {
  std::vector<DeviceEntry> entries;
  std::optional<std::string> default_id;
};

struct DeviceOption {
  std::string id;
  std::string label;
  bool operator==(const DeviceOption&) const = default;
};

namespace venue_controller {
// Applies a choice (`choice` is the stored number; anything but 0–5 is refused). On refusal
// the record is unchanged and the text says why.
std::expected<void, std::string> apply_choice(app::VenueSettings& venue, int choice,
                                              std::string_view value, bool managed);
// A copy whose provider is one the venue offers: Gemini and OpenAI become Doubao.
app::VenueSettings provider_choice(const app::VenueSettings& venue);
// The voice part of a venue run; a managed run never carries a personal voice.
std::expected<run_voice::ProviderVoice, providers::EngineError> resolve_voice(
    bool managed, const app::VenueSettings& venue, const app::Settings& settings,
    std::optional<std::string_view> qwen_workspace_id);
// Appends one output on the first free speaker with the first unused offered language. The
// caller enforces the limit on outputs.
void add_output(app::VenueSettings& venue, const DeviceList& devices);
// One (code, label) per offered input language, in order.
std::vector<std::pair<std::string, std::string>> input_language_label(
    const std::vector<std::string>& codes, provider_wire::ProviderKind provider, bool english);
}  // namespace venue_controller

// The options of a device picker: the system default, every endpoint, and the selected id when
// it is none of them, shown not connected by the name `listed` keeps for it.
std::vector<DeviceOption> device_option_labels(const DeviceList& devices, std::string_view selected,
                                               bool english,
                                               const texts::ListedDeviceNames& listed = {});
// The endpoint a settings device id ("default" or "uid:…") denotes, if it is present.
std::optional<std::string> resolve_device_id(const DeviceList& devices, std::string_view device_id);

namespace venue {
// The numbers (from 1, as decimal text) of the outputs whose failure text is not empty, in
// output order.
std::vector<std::string> failed_output_numbers(const std::vector<std::string>& failures);
// The device ids that the outputs other than `edited` play on, in output order: a "uid:"
// selection whose device is in the list, "default" while the default device is known.
std::vector<std::string> devices_taken_by_other_outputs(
    const std::vector<app::VenueOutputSettings>& outputs, std::size_t edited,
    const DeviceList& devices);
}  // namespace venue

// Writes venue_running, venue_state and (when the run is not live) venue_session_visible.
void show_venue_state(ui::AppWindow& window, std::uint8_t state);

// Whether the personal key of provider `kind` is present and not blank.
bool has_key(const app::Credentials& credentials, provider_wire::ProviderKind kind);

// A list of texts as a window list value.
QVariantList string_list_model(const std::vector<std::string>& texts);

}  // namespace velsor::pickers
