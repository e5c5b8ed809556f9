/*
 * Fills the venue page from the settings and the device catalogue, and turns the page's choices
 * back into saved settings. refresh_venue_view writes each list both to the view and to the
 * window, so a handler can look up the position the window sends in the view. An edit is refused
 * while a run is busy; otherwise it is made on a copy, saved under the settings lock, and followed
 * by a refresh that takes the lock anew. install_venue builds the controller and its workers
 * before it registers the handlers, and a timer keeps the status current while someone needs it.
 */
#include "venue/venue_controllers.hpp"

#include <fmt/format.h>

#include <QCoreApplication>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <algorithm>
#include <utility>

#include "app/window_text.hpp"
#include "velsor/app/io_notice.hpp"
#include "velsor/app/settings_toml.hpp"
#include "velsor/catalog/languages.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/text.hpp"
#include "velsor/pickers/voice_options.hpp"
#include "velsor/ui/app_window.hpp"
#include "velsor/ui/list_model.hpp"
#include "venue/venue_internal.hpp"

namespace velsor::program {

namespace {

constexpr std::string_view kAutoSource = "auto";

pickers::DeviceList picker_list(const std::vector<devices::DeviceEntry>& entries,
                                const std::optional<std::string>& default_id) {
  pickers::DeviceList list;
  list.default_id = default_id;
  for (const auto& entry : entries) list.entries.push_back({entry.id, entry.name});
  return list;
}

QVariantList label_rows(const std::vector<pickers::DeviceOption>& options) {
  QVariantList rows;
  for (const auto& option : options) rows.push_back(qtext(option.label));
  return rows;
}

// Writes a device list of the page with each row named by its device, so that the list says
// which rows came and went when the catalogue's next pass finds devices plugged in or pulled
// out, and an open picker keeps the keyboard's row on its device.
void show_device_options(ui::ListModel& model, const std::vector<pickers::DeviceOption>& options) {
  // Keys and labels pair up by position, so both are built from the same options in the same
  // order.
  QStringList keys;
  for (const auto& option : options) keys.push_back(qtext(option.id));
  model.replace_with_keys(label_rows(options), keys);
}

// An output row's speakers as its picker lists them: the speakers that can be chosen (the
// empty choice, last when there is one, is what the field says while no speaker is chosen,
// never an entry to choose).
QVariantList choosable_label_rows(const std::vector<pickers::DeviceOption>& options) {
  // Since the empty choice comes last, leaving it out does not move the others. Options A, B and
  // the empty one give rows A and B, and row 1 is still options[1] when edit_outputs looks it up.
  QVariantList rows;
  for (const auto& option : options) {
    if (!option.id.empty()) rows.push_back(qtext(option.label));
  }
  return rows;
}

// The same speakers' saved values ("uid:" and the device's id, "default"), one for each row:
// an open picker keeps its keyboard's row on its speaker while speakers come and go under it.
QVariantList choosable_key_rows(const std::vector<pickers::DeviceOption>& options) {
  QVariantList keys;
  for (const auto& option : options) {
    if (!option.id.empty()) keys.push_back(qtext(option.id));
  }
  return keys;
}

// The label of the empty choice serves as the field's prompt; without such a choice the prompt is
// empty.
QString prompt_of(const std::vector<pickers::DeviceOption>& options) {
  for (const auto& option : options) {
    if (option.id.empty()) return qtext(option.label);
  }
  return {};
}

QVariantList pair_label_rows(const std::vector<std::pair<std::string, std::string>>& options) {
  QVariantList rows;
  for (const auto& option : options) rows.push_back(qtext(option.second));
  return rows;
}

// Searches device options by id and value/label pairs by their first member, chosen at compile
// time. The first match wins, and -1 means that nothing matches, so a caller must test the result
// before it indexes with it.
template <class List, class Value>
int position_in(const List& options, const Value& value) {
  for (std::size_t i = 0; i < options.size(); ++i) {
    if constexpr (std::is_same_v<typename List::value_type, pickers::DeviceOption>) {
      if (options[i].id == value) return static_cast<int>(i);
    } else {
      if (options[i].first == value) return static_cast<int>(i);
    }
  }
  return -1;
}

// The Doubao case leaves the switch for the final return, which also answers for a value outside
// the enumerators. Without a default label, compilers can warn when a new kind is not handled
// here.
std::string service_label(provider_wire::ProviderKind kind) {
  switch (kind) {
    case provider_wire::ProviderKind::GeminiLiveTranslate:
      return "Gemini";
    case provider_wire::ProviderKind::OpenAiTranslate:
      return "OpenAI";
    case provider_wire::ProviderKind::QwenLiveTranslate:
      return "Qwen";
    case provider_wire::ProviderKind::DoubaoAst:
      break;
  }
  return "Doubao";
}

// Keeps the names the catalogue gives its devices for the rest of the run.
void remember_catalog_names(VenueView& view) {
  texts::remember_device_names(view.listed_device_names, view.catalog.inputs);
  texts::remember_device_names(view.listed_device_names, view.catalog.outputs);
}

}  // namespace

pickers::DeviceList venue_capture_list(const venue::DeviceCatalog& catalog) {
  return picker_list(catalog.inputs, catalog.default_microphone);
}

pickers::DeviceList venue_speaker_list(const venue::DeviceCatalog& catalog) {
  return picker_list(catalog.outputs, catalog.default_listen_output);
}

// Lists the speakers one additional output may choose: all labelled options, less those whose
// device another output already uses. A row past the end of the stored outputs is treated as one
// with no speaker chosen. The result's order matters, because the window answers with a position
// in it.
std::vector<pickers::DeviceOption> venue_row_speaker_options(
    const app::VenueSettings& venue, std::size_t row, const venue::DeviceCatalog& catalog,
    bool english, const texts::ListedDeviceNames& listed) {
  const pickers::DeviceList speakers = venue_speaker_list(catalog);
  const std::string own =
      row < venue.additional_outputs.size() ? venue.additional_outputs[row].output : std::string();
  // Output 1 is the main output; additional row r is output r + 2.
  const auto taken =
      pickers::venue::devices_taken_by_other_outputs(app::venue_outputs(venue), row + 1, speakers);
  std::vector<pickers::DeviceOption> options;
  for (auto& option : pickers::device_option_labels(speakers, own, english, listed)) {
    // Options are compared by the device they resolve to, not by their saved value. If another
    // output uses the default device, both "default" and that device's own entry drop out of this
    // list.
    const auto id = pickers::resolve_device_id(speakers, option.id);
    const bool used = id && std::find(taken.begin(), taken.end(), *id) != taken.end();
    // The row's own choice stays even when another output uses the same device; without it
    // position_in would find nothing and the field would look as if no speaker were chosen.
    if (used && option.id != own) continue;
    options.push_back(std::move(option));
  }
  // With no speakers listed all_of is true, so an empty catalogue also gets the wording that asks
  // to connect another one.
  const bool all_used = std::all_of(speakers.entries.begin(), speakers.entries.end(), [&](auto& e) {
    return std::find(taken.begin(), taken.end(), e.id) != taken.end();
  });
  if (own.empty() && all_used) {
    for (auto& option : options)
      if (option.id.empty())
        option.label = texts::render(Notice(NoticeKind::venue_connect_another), english);
  }
  return options;
}

// Returns the source and target as they would be after a swap, or nothing when no swap can be
// offered. Only Doubao with a zh or en source qualifies. For zh to en the candidate is en to zh,
// returned if speech_target accepts it.
std::optional<std::pair<std::string, std::string>> venue_swap_available(
    const app::VenueSettings& venue) {
  const app::VenueSettings effective = pickers::venue_controller::provider_choice(venue);
  if (effective.provider != provider_wire::ProviderKind::DoubaoAst) return std::nullopt;
  if (effective.source_language != "zh" && effective.source_language != "en") return std::nullopt;
  app::VenueSettings swapped = effective;
  std::swap(swapped.source_language, swapped.target_language);
  if (!pickers::venue_settings::speech_target(swapped)) return std::nullopt;
  return std::pair{swapped.source_language, swapped.target_language};
}

// Two calls give the same text as long as the venue record, the number of clones of each kind, the
// Qwen workspace, the window's language and the access mode stay the same. The clones enter by
// their number, not by their content.
std::string venue_settings_signature(const app::Settings& settings, bool managed, bool english) {
  return fmt::format("{}|{}|{}|{}|{}|{}",
                     app::write_venue_toml(settings.venue),
                     settings.qwen_clones.size(),
                     settings.doubao_clones.size(),
                     settings.qwen_workspace_id,
                     english,
                     managed);
}

// Rebuilds the whole page from the settings and the catalogue the view holds. The vectors in the
// view and the window's models must be filled from the same data in the same pass: option_selected
// and edit_outputs turn a position from the window into a value by indexing these vectors. Nothing
// is written back to the settings.
void refresh_venue_view(ui::AppWindow& window, VenueView& view, const app::Settings& settings,
                        bool managed) {
  const bool english = window.get_english_ui();
  // A working copy: normalizing it decides what the page shows, while the stored venue stays as
  // the user left it.
  app::VenueSettings effective = pickers::venue_controller::provider_choice(settings.venue);
  pickers::venue_settings::normalize(effective);
  const bool qwen = effective.provider == provider_wire::ProviderKind::QwenLiveTranslate;

  const pickers::DeviceList capture_list = venue_capture_list(view.catalog);
  const pickers::DeviceList speaker_list = venue_speaker_list(view.catalog);
  // Must come before the labels are built, since these are given the remembered names through
  // listed.
  remember_catalog_names(view);
  const auto& listed = view.listed_device_names;
  view.captures = pickers::device_option_labels(capture_list, effective.input, english, listed);
  view.speakers = pickers::device_option_labels(speaker_list, effective.output, english, listed);

  view.services.clear();
  // The window names each service row by its provider key, and hands that key back as the choice.
  for (const provider_wire::ProviderKind kind : provider_wire::kProviderKinds)
    view.services.emplace_back(std::string(provider_wire::provider_key(kind)), service_label(kind));

  // Qwen gets the automatic source as its one row; the other services choose between zh and en.
  const std::vector<std::string> source_codes =
      qwen ? std::vector<std::string>{std::string(kAutoSource)}
           : std::vector<std::string>{"zh", "en"};
  view.sources =
      pickers::venue_controller::input_language_label(source_codes, effective.provider, english);

  view.targets.clear();
  for (std::string_view code : pickers::venue_settings::offered_targets(effective))
    view.targets.emplace_back(std::string(code), catalog::language_display_name(code, english));

  app::Settings voiced = pickers::venue_settings::settings_with_venue_voice(effective, settings);
  // A managed session is offered voices without a selected clone. Only the copy is cleared, so the
  // stored selection is still there when personal keys are used again.
  if (managed) {
    voiced.selected_qwen_clone.clear();
    voiced.selected_doubao_clone.clear();
  }
  const pickers::VoiceOptions voices = pickers::voice_options::build(voiced, english);
  view.voices.clear();
  int voice_index = 0;
  const auto& labels = qwen ? voices.qwen_labels : voices.doubao_labels;
  const auto& values = qwen ? voices.qwen_values : voices.doubao_values;
  // Labels and values pair by position and the shorter list sets the end: three labels with two
  // values give two rows, so each row has a value to save.
  for (std::size_t i = 0; i < labels.size() && i < values.size(); ++i)
    view.voices.emplace_back(values[i], labels[i]);
  voice_index = qwen ? voices.qwen_index : voices.doubao_index;

  show_device_options(*window.venue_capture_devices_model(), view.captures);
  show_device_options(*window.venue_speaker_devices_model(), view.speakers);
  // The source languages go into venue_voices_model and the voices into venue_targets_model. The
  // indices set further down follow the same pairing: venue_voice_index points at a source and
  // venue_target_index at a voice.
  window.venue_voices_model()->replace(pair_label_rows(view.sources));
  const QVariantList target_rows = pair_label_rows(view.targets);
  if (window.venue_languages_model()->rows() != target_rows)
    window.venue_languages_model()->replace(target_rows);
  window.venue_targets_model()->replace(pair_label_rows(view.voices));
  window.set_venue_multi_output(settings.venue.multi_output);

  // The outputs editor's rows: rebuilt only when the outputs or their choices changed.
  view.rows.clear();
  // Collects everything the rows are drawn from, so that one string comparison tells whether the
  // window needs them again. The control characters keep neighbouring texts apart: "ab" next to
  // "c" must not read the same as "a" next to "bc".
  std::string rows_signature;
  for (std::size_t r = 0; r < effective.additional_outputs.size(); ++r) {
    const auto& output = effective.additional_outputs[r];
    VenueOutputRow row;
    row.speakers = venue_row_speaker_options(effective, r, view.catalog, english, listed);
    row.speaker_index = position_in(row.speakers, output.output);
    row.language_index = position_in(view.targets, output.target_language);
    // Asks the whole catalogue rather than the row's filtered list, so this says whether the
    // device is present, not whether it is free.
    row.speaker_found = pickers::resolve_device_id(speaker_list, output.output).has_value();
    rows_signature +=
        fmt::format("{}\x1f{}\x1f{}\x1f", output.output, output.target_language, row.speaker_found);
    for (const auto& option : row.speakers)
      rows_signature += fmt::format("{}\x1e{}\x1e", option.id, option.label);
    rows_signature += '\x1d';
    view.rows.push_back(std::move(row));
  }
  // The targets belong to the signature because a row stores its language as a position: when the
  // offered list changes, the same position can mean another language.
  for (const auto& target : view.targets) rows_signature += target.first + '\x1c';
  if (view.rows_signature != rows_signature) {
    QVariantList rows;
    for (const VenueOutputRow& row : view.rows) {
      // The test for -1 must come first, as it guards the subscript. With options A and the empty
      // one and nothing chosen, position_in gives 1, whose id is empty: the window then gets index
      // -1 and the prompt instead of a selected row.
      const bool chosen = row.speaker_index >= 0 &&
                          !row.speakers[static_cast<std::size_t>(row.speaker_index)].id.empty();
      rows.push_back(QVariantMap{{"speaker_options", choosable_label_rows(row.speakers)},
                                 {"speaker_keys", choosable_key_rows(row.speakers)},
                                 {"speaker_index", chosen ? row.speaker_index : -1},
                                 {"speaker_prompt", chosen ? QString() : prompt_of(row.speakers)},
                                 {"language_index", row.language_index},
                                 {"speaker_found", row.speaker_found}});
    }
    // A choice in one row changes the other rows too (a speaker one output takes leaves the
    // others' lists), yet the outputs are the same ones: with as many rows as before each is
    // edited in place, so the field the person chose from keeps its card and the keyboard.
    ui::ListModel& model = *window.venue_service_rows_model();
    if (model.count() == rows.size()) {
      for (int r = 0; r < model.count(); ++r) model.set(r, rows.at(r));
    } else {
      model.replace(rows);
    }
    // Stored only once the window has the rows, so the signature describes what is on screen.
    view.rows_signature = std::move(rows_signature);
  }

  window.set_venue_capture_index(position_in(view.captures, effective.input));
  window.set_venue_speaker_index(position_in(view.speakers, effective.output));
  window.set_venue_service_index(
      provider_wire::provider_index(pickers::venue_settings::provider_kind(effective)));
  // Qwen has a single source row, so its index is 0 whatever source language the settings hold.
  window.set_venue_voice_index(qwen ? 0 : position_in(view.sources, effective.source_language));
  // The target that speech_target settles on is preferred; without one the stored code is looked
  // up, and a code that is not offered gives -1.
  const auto target_code = pickers::venue_settings::speech_target(effective);
  window.set_venue_language_index(
      position_in(view.targets, target_code ? target_code->target : effective.target_language));
  window.set_venue_target_index(voice_index);

  // While run_devices holds a pair, the found marks and the names describe those devices. The
  // picker positions set above still follow the settings.
  const auto capture = pickers::resolve_device_id(
      capture_list, view.run_devices ? view.run_devices->first : effective.input);
  const auto speaker = pickers::resolve_device_id(
      speaker_list, view.run_devices ? view.run_devices->second : effective.output);
  // An unset id and an id the list does not hold both give an empty name.
  auto name_of = [](const pickers::DeviceList& list, const std::optional<std::string>& id) {
    if (!id) return std::string();
    for (const auto& entry : list.entries)
      if (entry.id == *id) return entry.name;
    return std::string();
  };
  window.set_venue_capture_found(capture.has_value());
  window.set_venue_capture_label(qtext(name_of(capture_list, capture)));
  window.set_venue_speaker_label(qtext(name_of(speaker_list, speaker)));
  window.set_venue_speaker_found(speaker.has_value());
  window.set_venue_outputs_valid(validate_venue_outputs(effective, view.catalog).has_value());
  window.set_venue_speech_target_ok(target_code.has_value());
  window.set_venue_language_swap_available(!settings.venue.multi_output &&
                                           venue_swap_available(settings.venue).has_value());
}

// ---- Handlers ----

namespace venue_detail {

// Draining counts as busy, so the venue's settings stay fixed until the worker has left that
// stage. Without a worker the stage reads as Idle.
bool venue_busy(const VenueController& c) {
  const auto stage = c.worker ? c.worker->status_snapshot().stage : venue::VenueStage::Idle;
  return stage == venue::VenueStage::Starting || stage == venue::VenueStage::Live ||
         stage == venue::VenueStage::Draining;
}

bool managed_now(const VenueContext& vc) {
  // The lock lasts only for this expression, so the answer is a snapshot of the mode.
  return !*vc.personal_mode->lock();
}

void refresh_page(const VenueContext& vc, VenueController& c, ui::AppWindow& w) {
  const bool managed = managed_now(vc);
  // Copies the settings so that the lock is released before the view is built; window signals
  // raised during the refresh can then take it again. A caller must not hold the settings lock
  // here.
  const app::Settings settings = *vc.settings->lock();
  refresh_venue_view(w, c.view, settings, managed);
}

}  // namespace venue_detail

namespace {

// Saves the settings with `change` applied, shows a failure in the notice and refreshes the page.
template <class Change>
void save_venue_change(const VenueContext& vc, VenueController& c, ui::AppWindow& w,
                       Change&& change) {
  // Carries the outcome out of the locked block, so that the window is written to only after the
  // lock is released.
  bool written = false;
  {
    auto settings = vc.settings->lock();
    if (auto saved = save_changed(*settings, c.ports.save, std::forward<Change>(change)); !saved) {
      c.view.notice = Notice(NoticeKind::venue_save_failed, {app::io_error_notice(saved.error())});
    } else {
      c.view.notice = {};
      written = true;
    }
  }
  // The whole record was written: an earlier refusal's word on the status line no longer holds.
  if (written) show_settings_written(w);
  // Runs after a failed save too: the pickers then show what the settings hold instead of the
  // choice that was refused.
  venue_detail::refresh_page(vc, c, w);
}

using venue_detail::managed_now;
using venue_detail::refresh_page;
using venue_detail::venue_busy;

enum class OutputsEdit { MultiOutput = 0, Add = 1, Remove = 2, Change = 3 };

// The meaning of a, b and d depends on the kind. MultiOutput reads a as the switch, Add reads
// none, Remove reads a as the row, and Change reads a as the row, b as the VenueChoice field and d
// as the option's position.
void edit_outputs(const VenueContext& vc, VenueController& c, ui::AppWindow& w, OutputsEdit kind,
                  int a, int b, int d) {
  if (venue_busy(c)) return;
  const bool english = w.get_english_ui();
  // The cases below edit this copy, so each early return leaves the stored outputs untouched.
  app::VenueSettings venue = vc.settings->lock()->venue;
  const pickers::DeviceList speakers = venue_speaker_list(c.view.catalog);
  switch (kind) {
    case OutputsEdit::MultiOutput:
      venue.multi_output = a != 0;
      // Switching on with no additional output adds one at once. Switching off only clears the
      // flag and keeps the additional outputs for the next time.
      if (venue.multi_output && venue.additional_outputs.empty())
        pickers::venue_controller::add_output(venue, speakers);
      break;
    case OutputsEdit::Add:
      // The 1 stands for the main output, which is not in additional_outputs. With a limit of 4,
      // three additional outputs already fill it.
      if (venue.additional_outputs.size() + 1 >= kVenueMaxOutputs) {
        c.view.notice = Notice(NoticeKind::venue_too_many_outputs);
        return;
      }
      venue.multi_output = true;
      pickers::venue_controller::add_output(venue, speakers);
      break;
    case OutputsEdit::Remove:
      if (a < 0 || static_cast<std::size_t>(a) >= venue.additional_outputs.size()) return;
      venue.additional_outputs.erase(venue.additional_outputs.begin() + a);
      // Removing the last additional output also ends multi-output mode, as only the main output
      // is left.
      if (venue.additional_outputs.empty()) venue.multi_output = false;
      break;
    case OutputsEdit::Change: {
      if (a < 0 || static_cast<std::size_t>(a) >= venue.additional_outputs.size() || d < 0) return;
      const auto row = static_cast<std::size_t>(a);
      const auto option = static_cast<std::size_t>(d);
      if (b == static_cast<int>(pickers::VenueChoice::Output)) {
        // Built afresh from the stored outputs and the present catalogue, because the choices of
        // the other outputs decide which speakers this row may have.
        const auto options = venue_row_speaker_options(
            venue, row, c.view.catalog, english, c.view.listed_device_names);
        // The empty choice is no speaker to choose.
        if (option >= options.size() || options[option].id.empty()) return;
        venue.additional_outputs[row].output = options[option].id;
      } else if (b == static_cast<int>(pickers::VenueChoice::TargetLanguage)) {
        // The targets come from the view, as their positions are those the window was last given.
        if (option >= c.view.targets.size()) return;
        venue.additional_outputs[row].target_language = c.view.targets[option].first;
      } else {
        return;
      }
      break;
    }
  }
  // The edited copy replaces the whole venue record, not just the output that changed.
  save_venue_change(vc, c, w, [&](app::Settings& s) { s.venue = std::move(venue); });
}

// Turns a picker's number and a position in it into the value the settings store. The position is
// checked against the view's list as last filled, so a position past its end is dropped without a
// save.
void option_selected(const VenueContext& vc, VenueController& c, ui::AppWindow& w, int list,
                     int index) {
  // Numbers past Voice are turned away before the cast to VenueChoice, because no case below would
  // give them a value.
  if (venue_busy(c) || list < 0 || list > static_cast<int>(pickers::VenueChoice::Voice) ||
      index < 0)
    return;
  const auto i = static_cast<std::size_t>(index);
  std::string value;
  switch (static_cast<pickers::VenueChoice>(list)) {
    case pickers::VenueChoice::Input:
      if (i >= c.view.captures.size()) return;
      value = c.view.captures[i].id;
      break;
    case pickers::VenueChoice::Output:
      if (i >= c.view.speakers.size()) return;
      value = c.view.speakers[i].id;
      break;
    case pickers::VenueChoice::Provider:
      if (i >= c.view.services.size()) return;
      value = c.view.services[i].first;
      break;
    case pickers::VenueChoice::SourceLanguage:
      if (i >= c.view.sources.size()) return;
      value = c.view.sources[i].first;
      break;
    case pickers::VenueChoice::TargetLanguage:
      if (i >= c.view.targets.size()) return;
      value = c.view.targets[i].first;
      break;
    case pickers::VenueChoice::Voice:
      if (i >= c.view.voices.size()) return;
      value = c.view.voices[i].first;
      break;
  }
  const bool managed = managed_now(vc);
  app::VenueSettings venue = vc.settings->lock()->venue;
  // The choice is tried on a copy, so one that apply_choice turns down ends here with no save and
  // no refresh.
  if (!pickers::venue_controller::apply_choice(venue, list, value, managed)) return;
  save_venue_change(vc, c, w, [&](app::Settings& s) { s.venue = std::move(venue); });
}

void swap_languages(const VenueContext& vc, VenueController& c, ui::AppWindow& w) {
  if (venue_busy(c)) return;
  // The settings lock ends with this statement, which it must, since save_venue_change takes it
  // again.
  const auto swapped = venue_swap_available(vc.settings->lock()->venue);
  if (!swapped) return;
  save_venue_change(vc, c, w, [&](app::Settings& s) {
    // Only the two languages are written; other fields that venue_swap_available adjusted on its
    // own copy do not reach the settings.
    s.venue.source_language = swapped->first;
    s.venue.target_language = swapped->second;
  });
}

// Whether the venue's status has anyone to show it to: its page is shown or a run is under way
// (whose archive record and end the tick follows wherever the window is).
bool venue_status_wanted(const VenueContext& vc, ui::AppWindow& w) {
  // A start that is still waiting is tested on its own through start_waits_since, apart from the
  // worker's stage that venue_busy reads.
  return w.get_current_page() == ui::WindowPage::Venue ||
         (vc.venue && (venue_busy(*vc.venue) || vc.venue->view.start_waits_since));
}

void start_status_timer(const VenueContext& vc, ui::AppWindow& window,
                        std::chrono::milliseconds interval) {
  // Without an event loop (controller tests tick by hand) there is nothing to run a timer.
  auto* application = QCoreApplication::instance();
  if (application == nullptr) return;
  // The application is the timer's parent and deletes it, so no handle to it is kept elsewhere.
  auto* timer = new QTimer(application);
  // The timer runs only while its status is wanted: it stops after the tick that finds the page
  // hidden and no run, and the page's return ticks at once and starts it again.
  QObject::connect(timer, &QTimer::timeout, [vc, timer, weak = window.as_weak()] {
    auto* w = weak.upgrade();
    if (w == nullptr) return;
    venue_status_tick(vc, *w);
    if (!venue_status_wanted(vc, *w)) {
      timer->stop();
      // Nobody sees the venue's pickers: their device lists wait for the page too.
      if (vc.venue && vc.venue->catalog) vc.venue->catalog->set_passes_wanted(false);
    }
  });
  // The timer is the context object of this connection: once it is destroyed Qt drops the
  // connection, and the lambda cannot run with a dangling pointer.
  QObject::connect(&window,
                   &ui::AppWindow::current_page_changed,
                   timer,
                   [vc, timer, interval, weak = window.as_weak()] {
                     auto* w = weak.upgrade();
                     // A timer that is already running is left alone, as starting it again would
                     // put off its next tick.
                     if (w == nullptr || timer->isActive() || !venue_status_wanted(vc, *w)) return;
                     if (vc.venue && vc.venue->catalog) vc.venue->catalog->set_passes_wanted(true);
                     venue_status_tick(vc, *w);
                     timer->start(interval);
                   });
  // Starts even if the page is hidden: the first tick then finds nothing wanted, stops the timer
  // and pauses the catalogue's passes.
  timer->start(interval);
}

}  // namespace

// The order matters: the catalogue, then the session worker, then vc.venue, the first refresh, the
// handlers and the timer. If either worker cannot start, the function shows a notice and returns
// before vc.venue is set or a handler registered.
void install_venue(const VenueContext& vc, ui::AppWindow& window, VenuePorts ports) {
  auto controller = std::make_shared<VenueController>();
  controller->ports = std::move(ports);
  // Without its workers the venue page offers nothing: the window says why.
  auto catalog = controller->ports.start_catalog(controller->ports.catalog);
  if (!catalog) {
    log::err("VELSOR_VENUE catalog worker unavailable: {}", catalog.error().system_text);
    window.show_status_notice(thread_refused_notice(catalog.error()));
    return;
  }
  controller->catalog.emplace(std::move(*catalog));
  auto worker = venue::VenueSessionWorker::spawn(controller->ports.policy, controller->ports.run);
  // At this point only this function owns the controller, so the return also lets go of the
  // catalogue that has already started.
  if (!worker) {
    log::err("VELSOR_VENUE session worker unavailable: {}", worker.error().system_text);
    window.show_status_notice(thread_refused_notice(worker.error()));
    return;
  }
  controller->worker = std::move(*worker);
  // From here the context keeps the controller alive. It is set before the timer and the handlers,
  // which reach the controller's status through vc.venue.
  vc.venue = controller;
  refresh_page(vc, *controller, window);

  const ui::AppWindowWeak weak = window.as_weak();
  // The handlers hold this plain pointer, so vc.venue must keep the controller for as long as the
  // window can raise them. The copied vc holds references, and what these refer to must last as
  // long.
  VenueController* c = controller.get();
  window.on_venue_setting_selected([vc, c, weak](int list, int index) {
    if (auto* w = weak.upgrade()) option_selected(vc, *c, *w, list, index);
  });
  window.on_venue_multi_output_changed([vc, c, weak](bool on) {
    if (auto* w = weak.upgrade()) edit_outputs(vc, *c, *w, OutputsEdit::MultiOutput, on, 0, 0);
  });
  window.on_add_venue_output([vc, c, weak] {
    if (auto* w = weak.upgrade()) edit_outputs(vc, *c, *w, OutputsEdit::Add, 0, 0, 0);
  });
  window.on_remove_venue_output([vc, c, weak](int row) {
    if (auto* w = weak.upgrade()) edit_outputs(vc, *c, *w, OutputsEdit::Remove, row, 0, 0);
  });
  window.on_venue_output_changed([vc, c, weak](int row, int field, int option) {
    if (auto* w = weak.upgrade()) edit_outputs(vc, *c, *w, OutputsEdit::Change, row, field, option);
  });
  window.on_refresh_venue_devices([c] {
    if (c->catalog) c->catalog->refresh();
  });
  window.on_swap_venue_languages([vc, c, weak] {
    if (auto* w = weak.upgrade()) swap_languages(vc, *c, *w);
  });
  window.on_close_venue_session([c, weak] {
    auto* w = weak.upgrade();
    // The session view cannot be closed while the venue is busy; the request is ignored.
    if (w && !venue_busy(*c)) w->set_venue_session_visible(false);
  });
  window.on_open_venue_record([c, weak] {
    auto* w = weak.upgrade();
    if (!w) return;
    // The record is selected before the page changes. Without an archive session the page opens
    // with the selection as it was.
    if (c->view.archive.session) w->invoke_select_record(qtext(*c->view.archive.session));
    w->set_current_page(1);
  });
  venue_detail::install_venue_run_callbacks(vc, window, *c);
  // The window's own texts switch language within the frame; the page's labels written here
  // follow in the same frame rather than at the next status tick.
  QObject::connect(&window, &ui::AppWindow::english_ui_changed, &window, [vc, weak] {
    auto* w = weak.upgrade();
    // When nothing wants the status this does nothing, since the page's return makes a tick of its
    // own and picks up the language then.
    if (w != nullptr && venue_status_wanted(vc, *w)) venue_status_tick(vc, *w);
  });
  // Comes last because a tick relies on the controller being in place.
  start_status_timer(vc, window, c->ports.status_interval);
}

void install_venue(const VenueContext& vc, ui::AppWindow& window,
                   std::shared_ptr<engine_loop::UiPoster> poster) {
  install_venue(vc, window, real_venue_ports(vc, std::move(poster)));
}

}  // namespace velsor::program
