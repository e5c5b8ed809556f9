/*
 * Picks, for each feature folder, the members of the one `Program` that it works on, and does
 * nothing else. `install_controllers` makes the whole set before some members are filled, so a
 * context has to reach the member itself and not its value at that moment. The values are given by
 * position: a new or moved one must match the order its context type expects.
 */
#include "app/program_contexts.hpp"

namespace velsor::program {

HistoryContext history_context(Program& p) {
  return {p.history};
}

// `p` is const here, so the interface cannot replace these members, though the settings cell
// behind its shared handle can still change.
InterfaceContext interface_context(const Program& p) {
  return {p.settings_store, p.settings, p.devices, p.history, p.account};
}

// Shared by the account and voices contexts below. `start_engine` has by then moved the receiver
// and the generation watch out of `command_path`.
MeetingDirections meeting_directions(Program& p) {
  return {p.run_markers, p.command_path};
}

MeetingContext meeting_context(Program& p) {
  return {p.settings_store,
          p.settings,
          p.run_markers,
          p.command_path,
          p.devices,
          p.microphone,
          p.source_control,
          p.speak_monitor,
          p.history,
          p.account,
          p.session_clock_start,
          p.apply_meeting_languages_forced,
          p.languages,
          p.personal_mode,
          p.selected_service,
          p.effective_keys,
          p.microphone_gate,
          p.account_actions};
}

// `keyring_retry` is still null when `install_controllers` calls this; `install_keyring_retry`
// sets it afterwards.
AccountContext account_context(Program& p) {
  return {p.settings_store,
          p.settings,
          p.account,
          p.account_actions,
          p.account_jobs,
          p.stored_credentials,
          p.credentials_store,
          p.keyring_retry,
          p.settings_notice,
          p.keys_typed_while_withheld,
          p.personal_mode,
          p.selected_service,
          p.effective_keys,
          p.session_clock_start,
          meeting_directions(p)};
}

VenueContext venue_context(Program& p) {
  return {p.settings_store,
          p.settings,
          p.account,
          p.history,
          p.personal_mode,
          p.effective_keys,
          p.venue,
          p.provider_redirect,
          p.devices};
}

VoicesContext voices_context(Program& p) {
  return {p.settings_store,
          p.settings,
          p.effective_keys,
          p.voice_reference,
          p.devices,
          meeting_directions(p),
          p.voice_enrollment};
}

// `device_services` is built from this very context, so it is null on the first calls.
DevicesContext devices_context(Program& p) {
  return {p.settings_store,
          p.settings,
          p.devices,
          p.device_services,
          p.audio_catalog,
          p.microphone,
          p.output,
          p.virtual_mic,
          p.source_control,
          p.run_markers,
          p.command_path,
          p.playbacks,
          p.selected_service,
          p.languages,
          p.host_path,
          p.applications};
}

}  // namespace velsor::program
