#pragma once
// What the venue controller hands to a venue run: its outputs with their sessions and speakers,
// the capture device, the texts that must never appear in a failure, and where the run reports
// its client events.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velsor/providers/provider_session.hpp"

namespace velsor::venue {

// Where a run reports what the service's event log wants to know. Called from the venue worker's
// thread; an implementation must not wait.
class VenueClientEvents {
 public:
  virtual ~VenueClientEvents() = default;
  // The run ended with a failure while it was still the current run.
  virtual void run_failed(const std::string& text) = 0;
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
  ProviderKind kind = ProviderKind::DoubaoAst;
  // Stable identifier of the speaker the output plays on.
  std::string speaker;
  // What the window calls the output (its language's name).
  std::string label;
  // The output's translation session.
  std::unique_ptr<TranslationProvider> session;
};

struct VenueStartRequest {
  std::vector<VenueOutputRequest> outputs;
  // "default", or "uid:" followed by a device identifier.
  std::string capture_device;
  // Keys and tokens the run holds: masked in every text it logs, shows or stores.
  std::vector<std::string> secrets;
  std::shared_ptr<VenueClientEvents> client_events;
};

}  // namespace velsor::venue
