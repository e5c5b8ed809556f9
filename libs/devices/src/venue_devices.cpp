/*
 * Checks that a venue session's microphone and speakers are present, and publishes the state of
 * its outputs to a shared view. The check lists inputs, then outputs, and returns the first
 * problem as a notice; it takes the listing as callables, so the same rules run on whatever lists
 * they give. View updates happen under the view's mutex and carry a session generation, which
 * keeps a late update from an earlier session out of the current view.
 */
#include "velsor/devices/venue_devices.hpp"

#include <set>

namespace velsor::devices::venue_session {

namespace {

std::unexpected<texts::Notice> problem(texts::NoticeKind kind,
                                       std::vector<texts::NoticeArg> args = {}) {
  return std::unexpected(texts::Notice(kind, std::move(args)));
}

}  // namespace

std::expected<void, texts::Notice> check_devices_with(const std::string& input_value,
                                                      const std::vector<VenueOutputDevice>& outputs,
                                                      const DeviceLister& list_inputs,
                                                      const DeviceLister& list_outputs) {
  using texts::NoticeKind;
  auto inputs = list_inputs();
  if (!inputs) return std::unexpected(control_notice(inputs.error()));
  constexpr std::string_view kUid = "uid:";
  // The prefix selects the field to compare: "uid:abc" looks for the id "abc", while a value
  // without it has to equal a device name in full.
  const bool by_id = input_value.starts_with(kUid);
  const std::string wanted = by_id ? input_value.substr(kUid.size()) : input_value;
  bool found = false;
  for (const auto& entry : *inputs) {
    if ((by_id ? entry.id : entry.name) == wanted) found = true;
  }
  if (!found) return problem(NoticeKind::venue_microphone_unavailable);
  auto speakers = list_outputs();
  if (!speakers) return std::unexpected(control_notice(speakers.error()));
  std::set<std::string> used;
  for (const auto& output : outputs) {
    bool present = false;
    for (const auto& entry : *speakers) present = present || entry.id == output.speaker_id;
    if (!present) return problem(NoticeKind::venue_speaker_unavailable);
    // insert reports false in second for an id already in the set, so two outputs on the same
    // speaker are refused. Speakers are matched by id only, never by name.
    if (!used.insert(output.speaker_id).second) return problem(NoticeKind::venue_speakers_shared);
  }
  return {};
}

std::expected<void, texts::Notice> check_devices(const std::string& input_value,
                                                 const std::vector<VenueOutputDevice>& outputs,
                                                 const DeviceContext& context) {
  return check_devices_with(
      input_value,
      outputs,
      [&] { return list_physical_inputs(context); },
      [&] { return list_physical_outputs(context); });
}

void update_output(const VenueViewHandle& handle, std::uint64_t generation, std::size_t index,
                   VenueOutputState state) {
  std::lock_guard lock(*handle.mutex);
  // Compared while holding the mutex, before anything in the view is touched, so a stale update
  // leaves both the content and the revision unchanged.
  if (handle.session_generation->load(std::memory_order_acquire) != generation) return;
  VenueView& view = *handle.view;
  // The index must lie within the existing outputs; at throws std::out_of_range otherwise, before
  // the view is altered.
  view.outputs.at(index) = std::move(state);
  std::string status_text;
  std::string transcript_text;
  std::vector<std::string> languages;
  std::vector<std::string> statuses;
  std::vector<std::string> errors;
  // Everything is rebuilt from all outputs, not just the changed one. Transcript lines exist only
  // for outputs with a caption, so they can be fewer than the status lines, whereas the three
  // lists get one entry per output and share its index, with an empty string for no error.
  for (const auto& output : view.outputs) {
    if (!status_text.empty()) status_text += '\n';
    status_text += output.language + " · " + output.speaker_name + ": " + output.status;
    if (!output.caption.empty()) {
      if (!transcript_text.empty()) transcript_text += '\n';
      transcript_text += output.language + ": " + output.caption;
    }
    languages.push_back(output.language);
    statuses.push_back(output.status);
    errors.push_back(output.error.value_or(std::string()));
  }
  view.status_text = std::move(status_text);
  view.transcript_text = std::move(transcript_text);
  // New vectors replace the old ones instead of being edited in place, so a reader still holding
  // an earlier pointer keeps an unchanging list.
  view.languages = std::make_shared<const std::vector<std::string>>(std::move(languages));
  view.statuses = std::make_shared<const std::vector<std::string>>(std::move(statuses));
  view.errors = std::make_shared<const std::vector<std::string>>(std::move(errors));
  ++view.revision;  // the window notices the change by this
}

}  // namespace velsor::devices::venue_session
