#pragma once
// What the cloned-voice controllers reach of the program: the settings and their store, the keys
// the sessions use (a creation or query is made with them), the reference page's state, the
// device view whose microphone records a reference, and the meeting's directions, stopped when
// the translated voice changes. Made once at start-up; everything it refers to outlives the
// controllers. UI thread.
#include <memory>

#include "app/settings_bridge.hpp"
#include "meeting/meeting_stop.hpp"
#include "velsor/app/settings_store.hpp"
#include "velsor/core/guarded.hpp"
#include "velsor/program/device_view.hpp"
#include "velsor/providers/provider_credentials.hpp"
#include "velsor/voices/enrollment.hpp"

namespace velsor::workers {
struct ReferenceState;
}  // namespace velsor::workers

namespace velsor::program {

struct VoicesContext {
  const std::shared_ptr<const app::SettingsStore>& settings_store;
  const SharedSettings& settings;
  // Null in a program without keys (tests); the cell the sessions read otherwise.
  const std::shared_ptr<Guarded<providers::ProviderCredentials>>& effective_keys;
  // Made by install_voice_reference when start-up has none.
  std::shared_ptr<workers::ReferenceState>& voice_reference;
  const DeviceView& devices;
  MeetingDirections meeting;
  // Where creations and status queries go (the services' public hosts in the program).
  const voices::EnrollmentConnection& enrollment;
};

}  // namespace velsor::program
