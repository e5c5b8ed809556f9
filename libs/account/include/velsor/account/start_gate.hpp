#pragma once
// The account side of a managed meeting start. At the start click the window starts the
// prefetch, which reads the profile (and measures a node when the node is chosen automatically)
// while the engine gets ready; a moment later the engine connects a direction through an
// AccountGatedProvider, whose connect runs the account phase (same account, current profile,
// client not outdated, not stopped, admitted) under the start's deadline before the real
// provider connects. Both share one MeetingStartContext, so a start reads the profile once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "velsor/account/account_error.hpp"
#include "velsor/account/account_state.hpp"
#include "velsor/account/admission.hpp"
#include "velsor/account/async_lock.hpp"
#include "velsor/account/client_event_context.hpp"
#include "velsor/api/profile.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/result.hpp"
#include "velsor/providers/provider_session.hpp"

namespace velsor::account {

// From this long after the click on, the start's shared profile read is no longer consulted.
inline constexpr std::chrono::seconds kStartProfileShareWindow{30};
// A direction must have connected within this long of the click (of its own connect without a
// start context).
inline constexpr std::chrono::seconds kStartDeadline{60};
// How often a waiting account phase re-checks the deadline and the account.
inline constexpr std::chrono::milliseconds kStartRecheckInterval{20};

inline constexpr std::string_view kProviderConnectTimedOut = "provider connection timed out";

// What one managed meeting start shares between its prefetch and its directions. Made at the
// start click; shared by reference count.
class MeetingStartContext {
 public:
  MeetingStartContext(AccountService account, AccountScope scope, Instant clicked_at,
                      client_events::SharedContext client_events = nullptr)
      : account_(std::move(account)),
        scope_(std::move(scope)),
        clicked_at_(clicked_at),
        client_events_(std::move(client_events)) {}

  const AccountService& account() const { return account_; }
  const AccountScope& scope() const { return scope_; }
  Instant clicked_at() const { return clicked_at_; }
  // The start attempt's client-event trail; none when it could not be opened. Any thread.
  const client_events::SharedContext& client_events() const { return client_events_; }

  // The start's one profile read: the first caller reads, and every caller (waiting or later)
  // gets a copy of that result, success or failure. Any event loop.
  async::Task<AccountResult<api::Profile>> shared_profile();

 private:
  AccountService account_;
  AccountScope scope_;
  Instant clicked_at_;
  client_events::SharedContext client_events_;
  AsyncLock fill_lock_;  // held by the one caller that reads
  std::mutex cell_mutex_;
  std::optional<AccountResult<api::Profile>> cell_;  // under cell_mutex_; filled at most once
};

namespace meeting_start {
// At the start click of a managed meeting: the signed-in account's start context, with its
// client-event attempt (scene "meeting") opened at `clicked_at`. Fails when signed out, when the
// state's lock is poisoned, and with account_state_changed when a sign-out has begun or the
// account changed meanwhile. Any thread.
AccountResult<std::shared_ptr<MeetingStartContext>> begin_client_event(
    const AccountService& account, Instant clicked_at);
}  // namespace meeting_start

// The profile for a start: read once per start within 30 s of the click (afresh later), for
// the account of the click only, refused when the service requires a client update.
async::Task<AccountResult<api::Profile>> profile_for_start(
    std::shared_ptr<MeetingStartContext> context);

// The prefetch job of the start click: the start's profile, then (with `probe_node`) the route
// probe of `provider` in meeting mode, whose failure is dropped; logs
// "VELSOR_START phase=prefetch elapsed_ms={}" unless the profile failed. Background-job
// thread.
async::Task<AccountResult<void>> prefetch_session_route(
    AccountService service, std::shared_ptr<MeetingStartContext> context, bool probe_node,
    provider_wire::ProviderKind provider, bool rtc_meeting_transport);

// A managed direction's provider behind the account phase of the start.
class AccountGatedProvider final : public providers::TranslationProvider {
 public:
  // `admission` is what the start's admission weighs besides the profile.
  AccountGatedProvider(AccountService account, AccountScope scope,
                       std::shared_ptr<providers::TranslationProvider> inner,
                       std::shared_ptr<MeetingStartContext> start_context,
                       AdmissionInputs admission);

  // Engine session task. The account phase under the start's deadline, then the inner connect.
  async::Task<providers::SetupResult> connect(providers::SessionRequest request,
                                              providers::EventSender events) override;
  // Engine session task. Account and stop re-checked, then the inner reconnect.
  async::Task<providers::SetupResult> reconnect(providers::SessionRequest request,
                                                providers::EventSender events) override;
  // Any thread; forwarded unchanged.
  Result<void, providers::EngineError> push_audio(providers::AudioChunk chunk) override;
  async::Task<Result<void, providers::EngineError>> send_audio(
      providers::AudioChunk chunk) override;
  // Any thread. The inner provider's answer: both sends are forwarded unchanged.
  bool sends_at_once() const override;
  bool flush_input_on_connect() const override;
  // Any thread. The inner provider's answer.
  bool restores_by_reconnecting() const override;
  // Any thread. Marks the gate stopped for good, then stops the inner provider.
  void request_stop() override;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;  // what the account phase task holds while it runs
};

}  // namespace velsor::account
