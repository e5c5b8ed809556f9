#pragma once
// The translation node of one managed start, shared by both directions: the account it was
// made for, what the node is for, the node once measured, and marks that later users read.
//
// The resolved node is read and written only while holding `node_lock`; the atomic flags may be
// read from any thread without it. Neither "resolved" nor "failed" is ever undone.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velsor/account/account_error.hpp"
#include "velsor/account/account_state.hpp"
#include "velsor/account/async_lock.hpp"
#include "velsor/account/regions.hpp"
#include "velsor/core/result.hpp"
#include "velsor/providers/engine_error.hpp"

namespace velsor::account {

struct NodeSession {
  AccountScope scope;
  std::string session_id;
  std::string_view mode;  // "meeting" or "venue"
  // The venue run's session id; none for meetings.
  std::optional<std::string> venue_session_id;
  // Live holds of the session. Taken with `take_hold` (never from 0: a session whose last hold
  // was given back stays over) and given back once per hold with `give_back_hold`.
  std::atomic<std::int64_t> active_providers{0};
  AsyncLock node_lock;
  std::optional<RegionOrigin> node;  // under node_lock
  bool rtc = false;
  NodePreference node_preference = NodePreference::automatic;
  provider_wire::ProviderKind provider = provider_wire::ProviderKind::DoubaoAst;
  std::atomic<bool> failed{false};
  // Why the node could not be had: the Velsor service out of reach or late (for the list or for
  // the renewal before it), or its answer stopping the start (account_refused: a refusal, an
  // error, a list that cannot be used), the translation service never asked. Set before the
  // failure returns; unclassified while none failed.
  std::atomic<providers::FailureReason> discovery_failure{providers::FailureReason::unclassified};
  std::atomic<bool> legacy_discovery{false};
  std::atomic<bool> rtc_effective{false};
};

// One more hold on `session`, unless none is left: false then, and the count stays 0. Any
// thread.
bool take_hold(NodeSession& session);
// Gives back the hold that `released` marks, the first time only. Any thread.
void give_back_hold(NodeSession& session, std::atomic<bool>& released);

// A new session with a fresh random id. RTC is used only when the RTC installation asks for
// the meeting transport and the provider is doubao or qwen.
AccountResult<std::shared_ptr<NodeSession>> make_node_session(AccountScope scope,
                                                              std::string_view mode,
                                                              provider_wire::ProviderKind provider,
                                                              NodePreference preference,
                                                              bool rtc_meeting_transport);

}  // namespace velsor::account
