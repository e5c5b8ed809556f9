#pragma once
// What a managed translation node says on the wire besides audio: the facts in its upgrade
// reply headers, the code in a refused upgrade, and the reason in a close frame. A failure made
// here carries its typed notice; its words are that notice as the log reads it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velsor/provider-wire/provider_kind.hpp"
#include "velsor/providers/engine_error.hpp"

namespace velsor::providers {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A refused upgrade's body is read for its "code" only up to this size.
inline constexpr std::size_t kMaxRejectionBodyBytes = 8192;
// A usage session id is 1 to this many bytes.
inline constexpr std::size_t kMaxUsageSessionIdBytes = 128;
// A billing group id is "grp_" and a 36-character UUID.
inline constexpr std::size_t kBillingGroupIdBytes = 40;

struct CloseFrame {
  std::uint16_t code = 0;
  std::string reason;
};

// Every function below is pure and may be called from any thread.

// Facts of a managed node's upgrade reply.
struct NodeFacts {
  std::optional<std::string> billing_group_id;  // exactly 40 bytes when present
  bool continuous_control = false;
  bool meeting_recovery = false;
};

// A failed WebSocket upgrade: either an HTTP reply other than 101 (status and body), or any
// other failure of the client (I/O, TLS, protocol). `client_text` is the WebSocket client's
// own text for the failure.
struct UpgradeFailure {
  std::optional<std::uint16_t> http_status;
  std::string body;
  std::string client_text;
};

// Reads "x-velsor-billing-group-id", "x-velsor-continuous-control" and
// "x-velsor-meeting-recovery" (names in any case, first value wins, invalid values absent).
NodeFacts read_node_facts(const HeaderList& reply_headers);

// Calls `creation_observer` (when set) if `managed` and the reply carries a valid
// "x-velsor-usage-session-id" (1 to 128 of 0-9 A-Z a-z _ -).
void report_usage_session(bool managed, const HeaderList& reply_headers,
                          const std::function<void()>& creation_observer);

// The error for a refused upgrade: a known "code" of a managed node's JSON body (at most 8192
// bytes) gives a Protocol failure with that code's notice; any other HTTP refusal of a managed
// connection gives Network with the node_refused_connection notice of its status; a personal
// key's connection to `key_service` refused with 401 or 403 gives the client's own text as
// Network with the key_refused_by_named_service notice naming that service and the status;
// everything else (such a refusal too where no service's key was sent) the client's own text
// as Network.
EngineError rejection_message_for_code(bool managed, const UpgradeFailure& failure,
                                       std::optional<provider_wire::ProviderKind> key_service);

// What a person reads of how a running socket closed, and the failure's words for the log.
texts::Notice close_frame_notice(const std::optional<CloseFrame>& frame);
std::string close_frame_message(const std::optional<CloseFrame>& frame);
// The reason beside that text: a close without a frame, or one whose code says the service
// failed or went away (1001, 1006, 1011–1014) without a code of its own, is a lost connection.
FailureReason close_frame_reason(const std::optional<CloseFrame>& frame);

}  // namespace velsor::providers
