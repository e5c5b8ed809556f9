#pragma once
// Output 1 of a managed venue where the RTC route is installed: the venue's hold on its start
// slot, and the transport output 1 settles on once its node is known (the node's WebSocket proxy,
// or direction 0 of an RTC run that renders into output 1's own playback ring).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velsor/account/client_event_context.hpp"
#include "velsor/account/service.hpp"
#include "velsor/app/rtc_installation.hpp"
#include "velsor/app/settings.hpp"
#include "velsor/providers/provider_credentials.hpp"
#include "velsor/providers/provider_factory.hpp"
#include "velsor/start/direction_start.hpp"
#include "velsor/venue/request.hpp"

namespace velsor::start {

// What output 1 of a managed venue is started from.
struct VenueManagedInputs {
  account::AccountService account;
  provider_wire::ProviderKind provider = provider_wire::ProviderKind::DoubaoAst;
  providers::ProviderCredentials credentials;
  // The run's voice and route settings.
  providers::ProviderOptions options;
  app::NodePreference translation_node = app::NodePreference::Auto;
  // The venue record's session id: every start of a venue has a start slot of its own.
  std::optional<std::string> venue_session_id;
  account::client_events::SharedContext client_events;
  const app::InstallationCell* installation = &app::process_installation_cell();
  std::shared_ptr<RtcRunOwner> rtc_owner = process_rtc_run_owner();
  // None in the program: the service's nodes.
  std::optional<ManagedNodeRedirect> managed_node;
  // None in the program: output 1's WebSocket sessions reach their node's proxy address.
  std::optional<ProviderRedirect> session_redirect;
};

struct VenueManagedStart {
  // None where the installation offers no RTC route: output 1 then takes the service's proxy.
  std::shared_ptr<venue::VenueManagedStart> output;
  // Gives the venue's hold on its start slot back: the venue was stopped, and a start still
  // under way ends with "RTC_START_CANCELLED". Any thread; once, however often it is called.
  std::function<void()> release;
};

// Takes the venue's hold on a start slot of the scene "venue", issued for RTC, when the
// installation asks for the RTC transport; without it there is nothing to hold (an empty start).
// Fails when no account is signed in. UI thread.
Result<VenueManagedStart, providers::EngineError> make_venue_managed_start(VenueManagedInputs in);

}  // namespace velsor::start
