/*
 * Turns the choices for listening source, microphone and speaker into lists for display, into the
 * text a setting saves, and back from saved text to a position in a list. The lists are built from
 * plain device and process rows, and the index functions may append a placeholder so that a saved
 * choice that is gone still shows. SourceControl then runs the chosen listening source on a worker
 * thread. A selection raises a shared generation counter, travels to the worker through a channel,
 * and its outcome comes back through a guarded state. The counter ties these together: a request
 * or state whose generation is no longer current is dropped.
 */
#include "velsor/devices/audio_sources.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>

#include "velsor/core/log.hpp"
#include "velsor/core/text.hpp"
#include "velsor/devices/cables.hpp"
#include "velsor/devices/routes.hpp"
#include "velsor/texts/device_names.hpp"
#include "velsor/texts/io_notice.hpp"

namespace velsor::devices::audio_sources {
namespace {

constexpr std::string_view kAppPrefix = "app:";
constexpr std::string_view kUidPrefix = "uid:";
constexpr std::string_view kDevicePrefix = "device:";

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr clamps the length, so a text shorter than the prefix compares unequal instead of
  // reading past its end.
  return text.substr(0, prefix.size()) == prefix;
}

// "pid:" followed by a decimal number that fits a signed 32-bit integer (a sign allowed).
std::optional<std::int32_t> row_pid(std::string_view id) {
  constexpr std::string_view kPid = "pid:";
  if (!starts_with(id, kPid)) return std::nullopt;
  std::string_view digits = id.substr(kPid.size());
  bool negative = false;
  // from_chars takes a minus but no plus, so the sign is read by hand to accept both.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // A second sign must be refused here: from_chars would read the rest of "pid:--5" as -5, and the
  // negation below would turn it into 5.
  if (digits.empty() || digits[0] == '+' || digits[0] == '-') return std::nullopt;
  // Parsed in 64 bits so that "pid:-2147483648" passes: its digits alone, 2147483648, do not fit a
  // signed 32-bit integer until the sign is applied.
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The number must reach the end of the text, so "pid:12x" is refused and not read as 12.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

// Gives the text under which a source is saved, which listen_source_choice_index also compares to
// find it again. A running program and its missing placeholder give the same text, so a saved
// program keeps its setting while it is not running and matches again once it is.
std::string listen_source_setting(const ListenSource& source) {
  struct Visit {
    std::string operator()(const ListenOff&) const { return "off"; }
    std::string operator()(const ListenMeetingBus&) const { return "meeting-bus"; }
    std::string operator()(const ListenSystem&) const { return "system"; }
    std::string operator()(const ListenApp& a) const { return std::string(kAppPrefix) + a.exe; }
    std::string operator()(const ListenMissingApp& a) const {
      return std::string(kAppPrefix) + a.exe;
    }
  };
  return std::visit(Visit{}, source);
}

texts::Notice listen_source_notice(const ListenSource& source, bool meeting_bus_recommended) {
  using texts::Notice;
  using texts::NoticeKind;
  struct Visit {
    bool recommended;
    Notice operator()(const ListenOff&) const { return Notice(NoticeKind::device_off); }
    Notice operator()(const ListenMeetingBus&) const {
      return Notice(recommended ? NoticeKind::meeting_bus_choice_recommended
                                : NoticeKind::meeting_bus_choice_not_ready,
                    {kMeetingBusName});
    }
    Notice operator()(const ListenSystem&) const { return Notice(NoticeKind::system_audio); }
    Notice operator()(const ListenApp& a) const {
      // The process id follows the label, so a program labelled Player with process 412 reads
      // "Player (412)" and two programs with the same label can be told apart.
      return texts::verbatim_notice(a.label + " (" + std::to_string(a.pid) + ")");
    }
    Notice operator()(const ListenMissingApp& a) const {
      return Notice(NoticeKind::app_not_running, {a.exe});
    }
  };
  return std::visit(Visit{meeting_bus_recommended}, source);
}

std::string listen_source_label(const ListenSource& source) {
  return texts::render(listen_source_notice(source), false);
}

// Builds the list in a fixed order: Off, the meeting bus when it is ready, System, then the
// programs sorted by label. Off has to stay first, since listen_source_choice_index falls back to
// position 0.
std::vector<ListenSource> listen_source_choices_from(
    const std::vector<audio_host::ProcessRow>& rows, std::uint32_t own_pid,
    bool meeting_bus_ready) {
  std::vector<ListenSource> choices{ListenOff{}};
  if (meeting_bus_ready) choices.emplace_back(ListenMeetingBus{});
  choices.emplace_back(ListenSystem{});

  // One choice per program: its saved value names the program's path, so a program running as
  // several processes is offered once, by the process that started first. That is the one a
  // program started again usually hands its windows to, the parent of the processes it starts
  // itself (whose audio the capture takes with its own), and the one a meeting that captures the
  // program already hears. A process whose start is unknown cannot be captured, so it is
  // offered only when no other process of its program runs.
  const auto earlier = [](const ListenApp& a, const ListenApp& b) {
    // When just one of the two starts is known, that process wins, whatever the ids are.
    if (a.start_time.has_value() != b.start_time.has_value()) return a.start_time.has_value();
    // The starts differ here only if both are known, because two unknown ones compare equal; so
    // neither dereference meets an empty value. Equal starts fall through to the lower process id.
    if (a.start_time != b.start_time) return *a.start_time < *b.start_time;
    return a.pid < b.pid;
  };
  // Keyed by the exact text of the program's path, the same text that the saved value carries
  // after "app:".
  std::map<std::string, ListenApp> first_of_program;
  for (const auto& row : rows) {
    const auto pid = row_pid(row.id);
    // Process ids run from 1; the own process is never offered.
    if (!pid || *pid <= 0 || static_cast<std::uint32_t>(*pid) == own_pid) continue;
    ListenApp app{row.start_time, row.exe, row.label, static_cast<std::uint32_t>(*pid)};
    // The entry is given a copy of app, so app is still whole for the comparison and the move on
    // the next line. With processes started at 50, 20 and 30, the second replaces the first and
    // the third changes nothing.
    auto [at, added] = first_of_program.try_emplace(app.exe, app);
    if (!added && earlier(app, at->second)) at->second = std::move(app);
  }
  struct Keyed {
    std::string key;
    ListenApp app;
  };
  std::vector<Keyed> apps;
  for (auto& [exe, app] : first_of_program) {
    // The label must be read before app is moved from; the braces guarantee that order, as their
    // elements are evaluated left to right.
    apps.push_back({text::to_lower(listen_source_label(app)), std::move(app)});
  }
  // Keys are lower-cased labels, so case does not affect the order. They are compared as text,
  // process id included: "player (10)" comes before "player (9)".
  std::stable_sort(
      apps.begin(), apps.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  for (auto& a : apps) choices.emplace_back(std::move(a.app));
  return choices;
}

Result<std::vector<ListenSource>, audio_host::ProcessListFailure> listen_source_choices(
    const audio_host::ApplicationList& applications, std::uint32_t own_pid,
    std::chrono::milliseconds bound, const DeviceContext& context) {
  // Without the host only the choices that need none are offered (start-up says once that it
  // is missing), rather than a failure at every refresh.
  if (!applications.host_available()) {
    auto choices = listen_source_choices_from({}, own_pid, listen_cable_ready(context));
    // System audio is captured through the host, as Worker::apply shows, so it goes when there is
    // no host. The empty row list has already left out the programs, which leaves Off and perhaps
    // the meeting bus.
    std::erase_if(choices, [](const ListenSource& source) {
      return std::holds_alternative<ListenSystem>(source);
    });
    return choices;
  }
  auto rows = applications.rows(bound);
  // The failure is passed on unchanged; process_list_notice turns it into words for display.
  if (!rows) return std::unexpected(rows.error());
  return listen_source_choices_from(*rows, own_pid, listen_cable_ready(context));
}

texts::Notice process_list_notice(const audio_host::ProcessListFailure& failure) {
  using Kind = audio_host::ProcessListFailure::Kind;
  using texts::Notice;
  using texts::NoticeKind;
  switch (failure.kind) {
    case Kind::too_long:
      return Notice(NoticeKind::application_list_too_long);
    case Kind::unreadable:
      return Notice(NoticeKind::application_list_unreadable);
    case Kind::ended:
      // Leaves the switch for the return below it, which also gives a value outside the
      // enumeration a notice.
      break;
  }
  return Notice(NoticeKind::application_list_ended);
}

bool names_application(const std::string& saved) {
  return starts_with(saved, kAppPrefix);
}

// Finds the position of a saved setting, appending an entry when the saved source is known but not
// listed. The index therefore refers to the list as it is after the call, and the list must not be
// empty, since 0 is the last resort.
std::size_t listen_source_choice_index(std::vector<ListenSource>& choices,
                                       const std::string& saved) {
  for (std::size_t i = 0; i < choices.size(); ++i) {
    // Programs match by path and not by process id, so one that was restarted under a new id is
    // still found.
    if (listen_source_setting(choices[i]) == saved) return i;
  }
  if (starts_with(saved, kAppPrefix)) {
    // The placeholder gives back the same "app:" text it was made from, so saving the list's
    // current choice again leaves the setting as it was.
    choices.emplace_back(ListenMissingApp{saved.substr(kAppPrefix.size())});
    return choices.size() - 1;
  }
  // Reached when the list has no System entry, as listen_source_choices returns it without a host.
  // The saved choice is put back so that it shows as selected and no other takes its place.
  if (saved == "system") {
    choices.emplace_back(ListenSystem{});
    return choices.size() - 1;
  }
  if (saved == "meeting-bus") {
    choices.emplace_back(ListenMeetingBus{});
    return choices.size() - 1;
  }
  // The saved text names nothing known, an empty setting for instance. The meeting bus is
  // preferred if offered, then System, then the first entry.
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (std::holds_alternative<ListenMeetingBus>(choices[i])) return i;
  }
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (std::holds_alternative<ListenSystem>(choices[i])) return i;
  }
  return 0;
}

// Gives the saved text of a microphone. A present device and its missing placeholder both save as
// "uid:" and the id, so unplugging a microphone does not change the setting; a device known just
// by name keeps its "device:" form.
std::string mic_source_setting(const MicSource& source) {
  struct Visit {
    std::string operator()(const MicOff&) const { return "off"; }
    std::string operator()(const MicDeviceByName& d) const {
      return std::string(kDevicePrefix) + d.name;
    }
    std::string operator()(const MicDevice& d) const { return std::string(kUidPrefix) + d.id; }
    std::string operator()(const MicMissingDevice& d) const {
      return std::string(kUidPrefix) + d.id;
    }
    std::string operator()(const MicSystemDefault&) const { return "default"; }
  };
  return std::visit(Visit{}, source);
}

texts::Notice mic_source_notice(const MicSource& source) {
  using texts::Notice;
  using texts::NoticeKind;
  struct Visit {
    Notice operator()(const MicOff&) const { return Notice(NoticeKind::device_off); }
    Notice operator()(const MicDeviceByName& d) const {
      return texts::disconnected_device_notice(d.name);
    }
    Notice operator()(const MicDevice& d) const { return texts::verbatim_notice(d.label); }
    Notice operator()(const MicMissingDevice& d) const {
      return texts::disconnected_device_notice(d.label);
    }
    Notice operator()(const MicSystemDefault&) const {
      // A notice may take another notice as its argument; here the inner one stands where a
      // device's name would.
      return Notice(NoticeKind::system_default_device,
                    {Notice(NoticeKind::device_default_missing)});
    }
  };
  return std::visit(Visit{}, source);
}

std::string mic_source_label(const MicSource& source) {
  return texts::render(mic_source_notice(source), false);
}

std::vector<MicSource> microphone_choices_from(const std::vector<DeviceEntry>& inputs) {
  // Off comes first because mic_source_choice_index answers "off" with 0 without searching the
  // list.
  std::vector<MicSource> choices{MicOff{}};
  for (const auto& entry : inputs) choices.emplace_back(MicDevice{entry.id, entry.name});
  return choices;
}

audio::ControlResult<std::vector<MicSource>> build_microphone_choices(
    const DeviceContext& context) {
  auto inputs = list_physical_inputs(context);
  if (!inputs) return std::unexpected(inputs.error());
  return microphone_choices_from(*inputs);
}

namespace {

// The description a microphone had in an earlier listing: its own, or what its placeholder
// kept; empty when none named it.
std::string known_microphone_label(const std::vector<MicSource>& known, const std::string& id) {
  for (const auto& choice : known) {
    if (const auto* device = std::get_if<MicDevice>(&choice); device && device->id == id) {
      return device->label;
    }
    // Reading placeholders too carries a name across several refreshes: the first listing after
    // unplugging takes it from the device, later ones from the placeholder made then.
    if (const auto* missing = std::get_if<MicMissingDevice>(&choice);
        missing && missing->id == id) {
      return missing->label;
    }
  }
  return {};
}

// The placeholder label of a missing output: the name an earlier listing showed for it (its own
// name, or what its placeholder showed), else a saved device's neutral name.
texts::Notice missing_output_label(const std::vector<DeviceChoice>& known,
                                   const std::string& value) {
  using texts::NoticeKind;
  for (const auto& choice : known) {
    // Values are compared whole, prefix included, so an output is recognised by its id even if its
    // name has changed.
    if (choice.value != value) continue;
    if (choice.label.kind() == NoticeKind::device_disconnected) return choice.label;
    // A present output's label is its bare name as a verbatim notice. It is taken out and wrapped
    // again, so "Desk Speakers" becomes the disconnected notice for "Desk Speakers".
    if (choice.label.kind() == NoticeKind::verbatim && !choice.label.args().empty()) {
      return texts::disconnected_device_notice(choice.label.args()[0].text());
    }
  }
  return texts::disconnected_device_notice(std::string());
}

}  // namespace

// Finds the position of a saved microphone and, like its listening counterpart, may append a
// placeholder, so the index holds for the list after the call. It relies on Off being at position
// 0. The earlier listing in known serves to name a device that has gone.
std::size_t mic_source_choice_index(std::vector<MicSource>& choices, const std::string& saved,
                                    const std::optional<std::string>& default_input_id,
                                    const std::vector<MicSource>& known) {
  if (saved == "off") return 0;
  if (saved == "default") {
    // "default" has no entry of its own in a fresh list, so it resolves to the device that is the
    // default now. Without a default id the loop does not run and the entry below is appended.
    for (std::size_t i = 0; default_input_id && i < choices.size(); ++i) {
      const auto* device = std::get_if<MicDevice>(&choices[i]);
      if (device != nullptr && device->id == *default_input_id) return i;
    }
    // Off would read as the person's own choice, and a later pick of it would save "off".
    choices.emplace_back(MicSystemDefault{});
    return choices.size() - 1;
  }
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (mic_source_setting(choices[i]) == saved) return i;
  }
  if (starts_with(saved, kUidPrefix)) {
    std::string id = saved.substr(kUidPrefix.size());
    // The label has to be looked up before the id is moved into the placeholder on the next line.
    std::string label = known_microphone_label(known, id);
    choices.emplace_back(MicMissingDevice{std::move(id), std::move(label)});
    return choices.size() - 1;
  }
  // A setting by name is resolved to a device only if exactly one present device carries that
  // name. With two called "USB Mic" the count is 2, neither is picked, and a placeholder keeps the
  // name as saved.
  if (starts_with(saved, kDevicePrefix)) {
    const std::string name = saved.substr(kDevicePrefix.size());
    std::optional<std::size_t> found;
    int matches = 0;
    for (std::size_t i = 0; i < choices.size(); ++i) {
      const auto* device = std::get_if<MicDevice>(&choices[i]);
      if (device != nullptr && device->label == name) {
        ++matches;
        found = i;
      }
    }
    // With one match, found holds that match; with more it would hold the last one, which is why
    // the count decides.
    if (matches == 1) return *found;
    choices.emplace_back(MicDeviceByName{name});
    return choices.size() - 1;
  }
  // Text of no known form, the empty one included, selects Off, so no microphone is opened on an
  // unclear setting.
  return 0;
}

std::vector<DeviceChoice> build_output_device_choices(
    const std::vector<DeviceEntry>& outputs, const std::optional<std::string>& default_output_id) {
  std::vector<DeviceChoice> choices;
  // Stands unless the default id is found among the outputs below; an id that is not listed leaves
  // the default shown as missing.
  texts::Notice label(texts::NoticeKind::default_speaker_missing);
  if (default_output_id) {
    for (const auto& entry : outputs) {
      if (entry.id == *default_output_id) {
        label = texts::Notice(texts::NoticeKind::system_default_device, {entry.name});
        break;
      }
    }
  }
  // The default entry is added even when no output exists. It has to be first, as
  // device_choice_index answers "default" with 0, and the list is then never empty.
  choices.push_back({"default", std::move(label)});
  for (const auto& entry : outputs) {
    choices.push_back({std::string(kUidPrefix) + entry.id, texts::verbatim_notice(entry.name)});
  }
  return choices;
}

std::size_t device_choice_index(std::vector<DeviceChoice>& choices, const std::string& saved,
                                const std::vector<DeviceChoice>& known) {
  if (saved == "default") return 0;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (choices[i].value == saved) return i;
  }
  // A bare "uid:" names no device, so it gets no placeholder and falls to the default entry.
  if (starts_with(saved, kUidPrefix) && saved.size() > kUidPrefix.size()) {
    choices.push_back({saved, missing_output_label(known, saved)});
    return choices.size() - 1;
  }
  return 0;
}

// Leaves out the outputs that are in use elsewhere, while the list's own current value stays even
// if its device is among them. The default entry is judged by the device it stands for: if
// "default" means output A and A is in use, both "default" and "uid:A" go, unless one of them is
// the own value. Positions in the result can thus differ from those in choices.
std::vector<DeviceChoice> exclude_used_speakers(const std::vector<DeviceChoice>& choices,
                                                const std::string& own_value,
                                                const std::vector<DeviceEntry>& devices,
                                                const std::optional<std::string>& default_output_id,
                                                const std::set<std::string>& ids_in_use) {
  const auto resolve = [&](const std::string& value) -> std::optional<std::string> {
    if (value == "default") {
      // Without a default id or any listed device, "default" stands for nothing that could be in
      // use, so the entry is kept.
      if (default_output_id && !devices.empty()) return default_output_id;
      return std::nullopt;
    }
    if (starts_with(value, kUidPrefix)) return value.substr(kUidPrefix.size());
    return std::nullopt;
  };
  std::vector<DeviceChoice> kept;
  for (const auto& choice : choices) {
    bool drop = false;
    if (choice.value != own_value) {
      if (const auto id = resolve(choice.value)) {
        const bool present = std::any_of(
            devices.begin(), devices.end(), [&](const DeviceEntry& d) { return d.id == *id; });
        // An id that is in use but not among the devices does not remove its entry, so
        // placeholders of disconnected outputs stay.
        drop = present && ids_in_use.contains(*id);
      }
    }
    if (!drop) kept.push_back(choice);
  }
  return kept;
}

// ---- Source control ----

texts::Notice listen_start_notice(const audio_host::ListenStartFailure& failure) {
  using Kind = audio_host::ListenStartFailure::Kind;
  using texts::Notice;
  using texts::NoticeKind;
  switch (failure.kind) {
    case Kind::process_unconfirmed:
      return Notice(NoticeKind::listen_app_unconfirmed);
    case Kind::helper_not_started:
      // When the system refused a thread, that refusal makes the notice, as it says more than that
      // the helper did not start.
      if (failure.refusal) return texts::thread_refused_notice(*failure.refusal);
      return Notice(NoticeKind::capture_helper_not_started);
    case Kind::helper_exited:
      return Notice(NoticeKind::capture_helper_exited);
    case Kind::audio_server_lost:
      return kHelperServerLost;
    case Kind::meeting_bus_unavailable:
      return Notice(NoticeKind::meeting_bus_capture_unavailable);
    case Kind::meeting_bus_not_started:
      break;
  }
  return Notice(NoticeKind::meeting_bus_capture_not_started);
}

// Stores a state if it belongs to the current selection and differs from the stored one. Both the
// worker and request_source_selection publish through here, so the checks and the replacement
// happen under one lock.
void publish_source_state(const SharedSourceState& shared,
                          const std::atomic<std::uint64_t>& selection_generation,
                          SourceState state) {
  // A poisoned lock is used as it is: the state is replaced whole.
  auto stored = shared->lock();
  // A late result of a replaced selection ends here. The counter may still move just after this
  // check, but request_source_selection then publishes its own state under the same lock and
  // overwrites this one.
  if (state.generation != selection_generation.load(std::memory_order_acquire)) return;
  // The worker publishes on each poll, so an unchanged state must not count as news. The revision
  // is left out of the comparison because it is set below.
  if (stored->generation == state.generation && stored->ready == state.ready &&
      stored->delivering == state.delivering && stored->status_revision == state.status_revision &&
      stored->selection == state.selection && stored->error == state.error) {
    return;
  }
  // Counts on from the stored revision, whatever the caller put there, so a reader can tell a
  // change by comparing two revisions.
  state.revision = stored->revision + 1;
  *stored = std::move(state);
  log::err("VELSOR_SOURCE_STATE selection={} source={} ready={} error={}",
           stored->generation,
           listen_source_setting(stored->selection),
           stored->ready ? "true" : "false",
           text::debug_option(texts::log_text(stored->error)));
}

namespace {

// The part that runs on the control's thread. It alone handles the tap, while the state, the
// counter and the shutdown flag are shared with SourceControl; as shared pointers they stay valid
// for a worker that outlives its control. spawn fills the fields by position, so their order
// matters.
struct Worker {
  SourceControlContext context;
  SharedSourceState state;
  audio::SharedCounter selection_generation;
  std::shared_ptr<std::atomic<bool>> shutdown;
  chan::Receiver<SelectionRequest> requests;
  audio_host::TapRecord tap;

  // Whether the source now delivers audio, or why it cannot.
  Result<bool, audio_host::ListenStartFailure> apply(std::uint64_t g, const ListenSource& choice) {
    using Failure = audio_host::ListenStartFailure;
    // A newer selection has been made, so nothing is stopped or started for this one; the newer
    // request is taken in a following pass.
    if (selection_generation->load(std::memory_order_acquire) != g) return false;
    // The previous source is stopped before the next one starts, so that two do not deliver at
    // once.
    audio_host::stop_capture_helper(tap);
    // New flags are made instead of clearing the old ones: whatever still holds the previous
    // source's flags then cannot mark the new source as failed.
    tap.helper_failed = std::make_shared<std::atomic<bool>>(false);
    tap.server_lost = std::make_shared<std::atomic<bool>>(false);
    if (std::holds_alternative<ListenSystem>(choice)) {
      auto started = audio_host::start_capture_helper(
          tap, audio_host::CaptureTarget{}, g, audio_host::kOriginSystem);
      if (!started) return std::unexpected(started.error());
      return true;
    }
    if (const auto* app = std::get_if<ListenApp>(&choice)) {
      auto started = audio_host::start_capture_helper(
          tap,
          audio_host::CaptureTarget{audio_host::ProcessTarget{app->pid, app->exe, app->start_time}},
          g,
          audio_host::kOriginProcess);
      if (!started) return std::unexpected(started.error());
      return true;
    }
    if (std::holds_alternative<ListenMeetingBus>(choice)) {
      if (!context.start_meeting_bus) {
        return std::unexpected(
            Failure{Failure::Kind::meeting_bus_unavailable, "meeting bus monitor: not available"});
      }
      auto follower = context.start_meeting_bus(selection_generation, g);
      if (!follower) {
        return std::unexpected(
            Failure{Failure::Kind::meeting_bus_not_started, std::move(follower.error())});
      }
      tap.meeting_bus_follower = std::move(*follower);
      // The follower may not be ready yet. That is no failure: run reads its status again on later
      // passes and publishes the change.
      return tap.meeting_bus_follower->status().ready;
    }
    return false;  // Off and MissingApp: the previous source is stopped, nothing starts
  }

  // Repeats one pass: take the newest request, apply it if it is current, publish the health of
  // what runs, then wait. The initial selection arrives as latest, so it is handled like a
  // request.
  void run(SelectionRequest latest, std::optional<chan::Sender<bool>> started) {
    bool is_new = true;
    for (;;) {
      if (shutdown->load(std::memory_order_acquire)) break;
      // Drains the queue so that only the newest request is applied. If selections 4, 5 and 6 are
      // waiting, 4 and 5 are never started.
      while (auto more = requests.try_recv()) {
        latest = std::move(*more);
        is_new = true;
      }
      if (is_new && latest.generation == selection_generation->load(std::memory_order_acquire)) {
        auto applied = apply(latest.generation, latest.source);
        SourceState next;
        next.selection = latest.source;
        next.generation = latest.generation;
        if (applied) {
          // False is no error: Off, a missing program or a bus still starting is published as not
          // ready with an empty error.
          next.ready = *applied;
        } else {
          // The window reads the kind; the log keeps the lower layer's words.
          log::err("VELSOR_SOURCE_START selection={} failed: {}",
                   latest.generation,
                   applied.error().words);
          next.error = listen_start_notice(applied.error());
        }
        publish_source_state(state, *selection_generation, std::move(next));
      }
      // Cleared so that a pass after a mere timeout looks at the running source without starting
      // it again.
      is_new = false;
      if (tap.meeting_bus_follower) {
        const MeetingBusStatus bus = tap.meeting_bus_follower->status();
        publish_source_state(state,
                             *selection_generation,
                             SourceState{latest.source,
                                         bus.error,
                                         latest.generation,
                                         bus.version,
                                         0,
                                         bus.ready,
                                         bus.delivering});
      } else if (tap.helper_failed->load(std::memory_order_acquire)) {
        // A host whose output ended before its last event was read is published failed at
        // once, and told as the server's going a pass later if that is what its event says.
        const bool server_lost = tap.server_lost->load(std::memory_order_acquire);
        // The two errors differ, so when the server's loss is noticed a pass later,
        // publish_source_state sees a change and stores it. Passes with the same error store
        // nothing.
        publish_source_state(state,
                             *selection_generation,
                             SourceState{latest.source,
                                         server_lost ? kHelperServerLost : kHelperFailed,
                                         latest.generation,
                                         1,
                                         0,
                                         false});
      }
      // Sent once, after the first pass, whether or not the initial source could start. spawn thus
      // waits for the attempt, and a failure of it is read from the state.
      if (started) {
        (void)started->try_send(true);
        started.reset();
      }
      // With nothing running only a request can change the state: wait for one (the channel
      // closes when the control goes) instead of looking again every kSourcePoll.
      if (!tap.child && !tap.meeting_bus_follower) {
        auto request = requests.recv();
        if (!request) break;
        latest = std::move(*request);
        is_new = true;
        continue;
      }
      // A timeout is the normal case while a source runs: it leads to another pass, which reads
      // the bus status or failure flags again.
      auto next = requests.recv_timeout(kSourcePoll);
      if (next) {
        latest = std::move(*next);
        is_new = true;
      } else if (next.error() == chan::RecvError::closed) {
        break;
      }
    }
    // Each way out of the loop comes here, so a running capture is stopped when the worker ends.
    audio_host::stop_capture_helper(tap);
  }
};

}  // namespace

Result<std::unique_ptr<SourceControl>> SourceControl::spawn(SourceControlContext context,
                                                            ListenSource initial) {
  std::unique_ptr<SourceControl> control(new SourceControl());
  // The shared parts are made before the first return, since the destructor runs on the failure
  // paths too and uses the shutdown flag.
  control->state_ = std::make_shared<Guarded<SourceState>>();
  control->selection_generation_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  control->shutdown_ = std::make_shared<std::atomic<bool>>(false);
  auto [tx, rx] = chan::unbounded<SelectionRequest>();
  // Room for one message lets the worker report its start without waiting for spawn to be
  // listening.
  auto [started_tx, started_rx] = chan::bounded<bool>(1);
  // Must come before the worker is made, as context is moved into it there while its host path and
  // sink are needed here.
  auto tap =
      audio_host::new_tap_record(control->selection_generation_, context.host_path, context.sink);
  auto worker = std::make_shared<Worker>(Worker{std::move(context),
                                                control->state_,
                                                control->selection_generation_,
                                                control->shutdown_,
                                                std::move(rx),
                                                std::move(tap)});
  auto thread = spawn_named(
      "velsor-source-control",
      [worker, initial = std::move(initial), started = std::move(started_tx)]() mutable {
        // The initial selection has generation 0, the counter's starting value. Requests count
        // from 1, so the first one makes it outdated.
        worker->run(SelectionRequest{std::move(initial), 0}, std::move(started));
      });
  if (!thread) return fail("source control worker: " + thread.error().system_text);
  control->thread_ = std::move(*thread);
  control->requests_ = std::move(tx);
  // Ends in one of three ways: the worker reports, the time runs out, or the worker ends without
  // reporting and the channel closes.
  auto started = started_rx.recv_timeout(kReadyLimit);
  if (started) return control;
  if (started.error() == chan::RecvError::timeout) {
    // A worker stuck in its first selection is told to stop and left to end on its own: the
    // handle must not wait for it.
    control->shutdown_->store(true, std::memory_order_release);
    { auto detached = std::move(control->thread_); }
    return fail("source control did not start within 15 s");
  }
  return fail("source control exited during initialization");
}

SourceControl::~SourceControl() {
  // The flag has to be set before the channel closes: a worker that wakes checks it first and
  // leaves without starting a request that was still queued. Closing is needed as well, since a
  // worker with no source running waits without a time limit and the join would not return.
  shutdown_->store(true, std::memory_order_release);
  requests_.reset();  // wakes the worker at once
  (void)thread_.join();
}

// Records a new selection and hands it to the worker without waiting for the source to start. The
// returned generation lets the caller recognise the states that belong to this selection.
Result<std::uint64_t, texts::Notice> SourceControl::request_source_selection(ListenSource choice) {
  // The counter is raised before anything is published or sent, because both publish_source_state
  // and the worker drop what does not match it. From 4 it goes to 5, and from then on results of
  // selection 4 are ignored.
  const std::uint64_t g = selection_generation_->fetch_add(1, std::memory_order_acq_rel) + 1;
  SourceState pending;
  pending.selection = choice;
  pending.generation = g;
  // Shows the new choice at once as not ready and without error, replacing whatever the previous
  // source had reported.
  publish_source_state(state_, *selection_generation_, std::move(pending));
  if (!requests_ ||
      requests_->try_send(SelectionRequest{std::move(choice), g}) != chan::SendStatus::sent) {
    return std::unexpected(texts::Notice(texts::NoticeKind::source_worker_closed));
  }
  return g;
}

SourceState SourceControl::snapshot() const {
  // The lock is held until the copy is complete, so the caller gets one consistent state and keeps
  // no hold on the shared one.
  return *state_->lock();
}

}  // namespace velsor::devices::audio_sources
