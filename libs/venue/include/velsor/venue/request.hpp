#pragma once
// What the venue controller hands to a venue run: its outputs with their sessions and speakers,
// the capture device, the texts that must never appear in a failure, the account side of the run
// and where the run reports its client events.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velsor/account/client_event_context.hpp"
#include "velsor/account/run_context.hpp"
#include "velsor/async/task.hpp"
#include "velsor/audio/playback.hpp"
#include "velsor/providers/provider_session.hpp"
#include "velsor/venue/audio_open.hpp"

namespace velsor::venue {

// Where a run reports what the service's event log wants to know. Called from the venue worker's
// thread; an implementation must not wait.
class VenueClientEvents {
 public:
  virtual ~VenueClientEvents() = default;
  // The run ended with a failure while it was still the current run.
  virtual void run_failed(const VenueFailure& failure) = 0;
  // The providers ended every session while nobody asked the run to stop.
  virtual void unexpected_disconnect() = 0;
  // Output 1's session connected.
  virtual void translation_ready() = 0;
  // One output failed; the others go on.
  virtual void output_unavailable() = 0;
};

// One output of the venue, output 1 first.
struct VenueOutputRequest {
  std::string target_language;
  // The venue's input language; absent when the providers detect it.
  std::optional<std::string> source_language;
  bool bilingual = false;
  provider_wire::ProviderKind kind = provider_wire::ProviderKind::DoubaoAst;
  // Stable identifier of the speaker the output plays on.
  std::string speaker;
  // What the window calls the output (its language's name).
  std::string label;
  // The output's translation session; none for output 1 of a managed venue, whose session comes
  // from `VenueStartRequest::managed`.
  std::unique_ptr<providers::TranslationProvider> session;
};

// The RTC media library's own devices while the venue holds them: output 1's playout and the
// venue capture through the library, and the hand-back of the devices to the meeting when the
// run ends.
struct VenueRtcDevices {
  FirstOutputOpener open_first;
  CaptureOpener open_capture;
  std::move_only_function<void()> give_back;
};

// How output 1 of a managed venue is carried: decided once the run knows its node, by the
// route's verdict on RTC. Every call belongs to one run.
class VenueManagedStart {
 public:
  virtual ~VenueManagedStart() = default;
  // Worker loop. The managed start's node step: the start-cancelled check, the account check,
  // the node (cached or probed) and its origin, the route recorded on the client events. Output
  // 1's WebSocket session, or null when its route runs over RTC. Fails with the step's error.
  virtual async::Task<
      Result<std::unique_ptr<providers::TranslationProvider>, providers::EngineError>>
  settle() = 0;
  // Blocking, off the loop; RTC route only. The library's own devices handed to the venue when
  // the installation plays through them, none when it does not. Fails with what the operator
  // reads of it (the devices held by a meeting, the library's owner that did not start) beside
  // its words for the log.
  virtual VenueResult<std::optional<VenueRtcDevices>> take_devices() = 0;
  // Worker loop; RTC route only. Output 1's session: direction 0 of an RTC run with `output`'s
  // languages, rendering into `playback`, whose speaker stream is open; the run's tasks go on
  // `executor` (the worker's loop).
  virtual Result<std::unique_ptr<providers::TranslationProvider>, providers::EngineError>
  rtc_session(const VenueOutputRequest& output, std::shared_ptr<audio::Playback> playback,
              const async::Executor& executor) = 0;
};

struct VenueStartRequest {
  std::vector<VenueOutputRequest> outputs;
  // "default", or "uid:" followed by a device identifier.
  std::string capture_device;
  // Keys and tokens the run holds: masked in every text it logs, shows or stores.
  std::vector<std::string> secrets;
  std::shared_ptr<VenueClientEvents> client_events;
  // Output 1's transport with the managed service; none with personal keys.
  std::shared_ptr<VenueManagedStart> managed;
  // The start's client-event attempt, which `client_events` reports to; none without an account
  // service or when no attempt could be opened.
  account::client_events::SharedContext client_event_attempt;
  // The account side of the run; none for a local run (no account service configured).
  std::optional<account::RunContext> run_context;
};

}  // namespace velsor::venue
