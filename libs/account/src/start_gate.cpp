/*
 * Holds the start of a translation connection back until the account behind it has been checked. A
 * click captures the account scope in a MeetingStartContext, which a prefetch and the gated
 * connect can share so that one profile read serves both. The connect runs its account checks and
 * the inner provider's connect as a separate task, while its own loop watches the deadline and the
 * account scope. Once connected, audio goes straight to the inner provider, and a reconnect
 * rechecks just the scope and the stop flag.
 */
#include "velsor/account/start_gate.hpp"

#include <algorithm>

#include "velsor/account/account_error.hpp"
#include "velsor/account/node_probe.hpp"
#include "velsor/account/profile.hpp"
#include "velsor/account/run_errors.hpp"
#include "velsor/async/oneshot.hpp"
#include "velsor/async/select.hpp"
#include "velsor/async/task.hpp"
#include "velsor/core/log.hpp"

namespace velsor::account {

namespace {

std::uint64_t elapsed_ms(Instant since, Instant now) {
  // A clock reading at or before the start gives 0; a negative count cast to unsigned would log as
  // an enormous number.
  if (now <= since) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
}

// A refusal of the account, written for the person who started: what they read is its notice.
// Its reason says that the account service, out of reach or answering, not the translation
// service, stopped the start.
providers::EngineError message(const AccountError& failure) {
  return start_stopped_error(failure);
}

// The account changed under a running direction: it ends a connection that was made, so its
// reason stays unclassified.
providers::EngineError running_account_changed(const AccountError& failure) {
  return providers::EngineError::protocol(failure.log_text()).with_notice(failure.notice());
}

providers::EngineError message(texts::Notice notice) {
  return providers::EngineError::noticed(std::move(notice),
                                         providers::FailureReason::account_refused);
}

providers::EngineError timed_out() {
  return providers::EngineError::network(std::string(kProviderConnectTimedOut),
                                         providers::FailureReason::connect_timed_out);
}

// The user's stop reached the start first.
providers::EngineError stopped() {
  return providers::EngineError::noticed(texts::Notice(texts::NoticeKind::translation_stopped),
                                         providers::FailureReason::stopped);
}

// Aborts the account phase on every way out of the gate's connect.
struct AbortOnExit {
  // Aborting in the destructor covers each co_return of the connect loop and also the connect
  // coroutine being destroyed while it is suspended.
  async::AbortHandle handle;
  ~AbortOnExit() { handle.abort(); }
};

}  // namespace

namespace meeting_start {

// Captures the scope first and then confirms it under the state lock, because the account can
// change between the two steps. The context it returns carries the click time from which the
// profile window and the start deadline are counted.
AccountResult<std::shared_ptr<MeetingStartContext>> begin_client_event(
    const AccountService& account, Instant clicked_at) {
  auto scope = account.current_account_scope();
  if (!scope) return fail(scope.error());
  {
    auto s = account.state()->lock();
    if (s.was_poisoned()) return fail(texts::NoticeKind::account_state_unavailable);
    // The generation catches a new sign-in even by the same user: a scope taken at generation 4 is
    // refused once the state says 5, although the user id still matches.
    if (s->sign_out_incomplete || !s->profile || s->generation != scope->generation ||
        s->profile->user.id != scope->user_id) {
      return fail(texts::NoticeKind::account_state_changed);
    }
    // This meeting gets a slot of its own, never one that an earlier meeting left behind.
    s->last_start_slot.reset();
  }
  // Opened after the lock is let go: queueing its first event takes the lock again.
  auto events = client_events::begin_attempt(account, *scope, "meeting", clicked_at);
  return std::make_shared<MeetingStartContext>(
      account, std::move(*scope), clicked_at, std::move(events));
}

}  // namespace meeting_start

// Reads the profile at most once per context, however many callers arrive together. cell_mutex_
// guards the cell for short moments and is never held across a co_await; fill_lock_ is the
// awaitable lock that queues callers while one of them does the read.
async::Task<AccountResult<api::Profile>> MeetingStartContext::shared_profile() {
  {
    std::lock_guard lock(cell_mutex_);
    if (cell_) co_return *cell_;
  }
  auto filling = co_await fill_lock_.lock();
  {
    std::lock_guard lock(cell_mutex_);
    // Looked at again because a caller that waited for fill_lock_ usually finds the cell filled by
    // the one before it; without this second look each waiter would repeat the request.
    if (cell_) co_return *cell_;
  }
  auto read = co_await fetch_profile(account_, std::nullopt, true);
  // A failed read is stored too, so later callers of this context get the same error and not a new
  // attempt. The fill lock is still held here, so the next waiter cannot get past it before the
  // cell is set.
  std::lock_guard lock(cell_mutex_);
  cell_ = read;  // filled once: every later caller finds it before reading
  co_return read;
}

async::Task<AccountResult<api::Profile>> profile_for_start(
    std::shared_ptr<MeetingStartContext> context) {
  // The reference stays valid across the awaits because this coroutine's own context parameter
  // keeps the object alive.
  const AccountService& account = context->account();
  if (auto same = account.ensure_same_account(context->scope()); !same) {
    co_return fail(same.error());
  }
  // (No co_await inside a conditional expression: g++ 12 destroys its result twice.)
  AccountResult<api::Profile> profile = fail(texts::NoticeKind::account_state_unavailable);
  // Inside the window after the click the shared read is recent enough to use. From the window's
  // end on, inclusive, the profile is read afresh, so a connect that comes late does not rely on
  // an old cell.
  if (account.now() - context->clicked_at() >= kStartProfileShareWindow) {
    profile = co_await fetch_profile(account, std::nullopt, true);
  } else {
    profile = co_await context->shared_profile();
  }
  if (!profile) co_return profile;
  // The account may have changed while the read was suspended; without this second check a profile
  // could be accepted for a scope that is no longer current.
  if (auto same = account.ensure_same_account(context->scope()); !same) {
    co_return fail(same.error());
  }
  if (upgrade_required(*profile)) co_return fail(texts::NoticeKind::upgrade_required);
  co_return profile;
}

// Takes the service by value, so the coroutine owns its copy while suspended. A profile failure is
// returned, whereas the outcome of the route probe never changes the result.
async::Task<AccountResult<void>> prefetch_session_route(
    AccountService service, std::shared_ptr<MeetingStartContext> context, bool probe_node,
    provider_wire::ProviderKind provider, bool rtc_meeting_transport) {
  const Instant started = service.now();
  auto profile = co_await profile_for_start(std::move(context));
  if (!profile) co_return fail(profile.error());
  if (probe_node) {
    // Only warms the route for the start; the start measures again if this failed.
    (void)co_await probe_translation_route(service, provider, "meeting", rtc_meeting_transport);
  }
  log::err("VELSOR_START phase=prefetch elapsed_ms={}", elapsed_ms(started, service.now()));
  co_return AccountResult<void>{};
}

// State shared by the provider and its running coroutines. Each coroutine keeps its own
// shared_ptr, so a connect or send in flight does not depend on the provider object still
// existing.
struct AccountGatedProvider::Shared {
  Shared(AccountService a, AccountScope sc, std::shared_ptr<providers::TranslationProvider> in,
         std::shared_ptr<MeetingStartContext> context, AdmissionInputs admit)
      : account(std::move(a)),
        scope(std::move(sc)),
        inner(std::move(in)),
        start_context(std::move(context)),
        admission(admit) {}

  AccountService account;
  AccountScope scope;
  std::shared_ptr<providers::TranslationProvider> inner;
  // May be null: the account phase then reads the profile itself, and the deadline counts from the
  // connect call instead of the click.
  std::shared_ptr<MeetingStartContext> start_context;
  AdmissionInputs admission;
  std::atomic<bool> stopped{false};  // set by request_stop; never cleared
};

AccountGatedProvider::AccountGatedProvider(AccountService account, AccountScope scope,
                                           std::shared_ptr<providers::TranslationProvider> inner,
                                           std::shared_ptr<MeetingStartContext> start_context,
                                           AdmissionInputs admission)
    : shared_(std::make_shared<Shared>(std::move(account), std::move(scope), std::move(inner),
                                       std::move(start_context), std::move(admission))) {}

namespace {

// S is deduced as AccountGatedProvider::Shared, so these free functions need not name the nested
// type. The checks run from scope to profile, upgrade, scope again, stop and admission, and the
// inner provider is contacted only when all of them pass.
template <class S>
async::Task<providers::SetupResult> account_phase(std::shared_ptr<S> s, Instant began,
                                                  providers::SessionRequest request,
                                                  providers::EventSender events) {
  if (auto same = s->account.ensure_same_account(s->scope); !same) {
    co_return std::unexpected(message(same.error()));
  }
  AccountResult<api::Profile> profile = fail(texts::NoticeKind::account_state_unavailable);
  if (s->start_context) {
    profile = co_await profile_for_start(s->start_context);
  } else {
    profile = co_await fetch_profile(s->account, std::nullopt, true);
  }
  if (!profile) co_return std::unexpected(message(profile.error()));
  // Needed for the branch without a start context: profile_for_start has already made this check,
  // a plain fetch_profile has not.
  if (upgrade_required(*profile)) {
    co_return std::unexpected(message(texts::Notice(texts::NoticeKind::upgrade_required)));
  }
  if (auto same = s->account.ensure_same_account(s->scope); !same) {
    co_return std::unexpected(message(same.error()));
  }
  // Catches a stop requested while the profile was being read, before a connection is opened for a
  // start nobody wants any more. The acquire load pairs with the release store in request_stop.
  if (s->stopped.load(std::memory_order_acquire)) {
    co_return std::unexpected(stopped());
  }
  // An empty notice means the start is admitted; any other is passed on as the refusal text.
  if (auto refusal = start_refusal_notice(check_start_admission(&*profile, s->admission));
      !refusal.empty()) {
    co_return std::unexpected(message(std::move(refusal)));
  }
  log::err("VELSOR_START phase=account elapsed_ms={}", elapsed_ms(began, s->account.now()));
  co_return co_await s->inner->connect(std::move(request), std::move(events));
}

template <class S>
async::Task<void> run_account_phase(std::shared_ptr<S> s, Instant began,
                                    providers::SessionRequest request,
                                    providers::EventSender events,
                                    async::oneshot::Sender<providers::SetupResult> result) {
  // The sender lives in this coroutine's frame, so an abort destroys it unsent and the receiver in
  // connect sees a channel without a value.
  result.send(co_await account_phase(std::move(s), began, std::move(request), std::move(events)));
}

}  // namespace

async::Task<providers::SetupResult> AccountGatedProvider::connect(providers::SessionRequest request,
                                                                  providers::EventSender events) {
  auto s = shared_;
  const Instant began = s->account.now();
  // Time spent between the click and this call counts against the start: with a click 3 seconds
  // ago, the connect has kStartDeadline less 3 seconds left.
  const Instant deadline =
      (s->start_context ? s->start_context->clicked_at() : began) + kStartDeadline;
  // Checked before spawning, so a start that is already too late opens no task and sends no
  // request.
  if (began >= deadline) co_return std::unexpected(timed_out());

  // The phase runs as a task of its own so that the deadline and the account can be checked
  // while it waits; leaving this function drops it, and the events sender with it.
  auto [result_tx, result_rx] = async::oneshot::channel<providers::SetupResult>();
  auto phase = async::spawn(
      co_await async::asio::this_coro::executor,
      run_account_phase(s, began, std::move(request), std::move(events), std::move(result_tx)));
  // Declared after the spawn and before the loop, so a timeout or an account change below cannot
  // leave the phase running on its own.
  AbortOnExit abort_phase{phase.abort_handle()};

  for (;;) {
    const Instant now = s->account.now();
    if (now >= deadline) co_return std::unexpected(timed_out());
    if (auto same = s->account.ensure_same_account(s->scope); !same) {
      co_return std::unexpected(message(same.error()));
    }
    // The time left is measured on the account's clock and then laid onto steady_clock for the
    // timer. The shorter span wins: with less than one recheck interval left, the wake-up falls on
    // the deadline itself and not after it.
    const auto tick =
        std::chrono::steady_clock::now() +
        std::min<std::chrono::steady_clock::duration>(kStartRecheckInterval, deadline - now);
    // The select is biased with the result arm first, so an outcome that is ready together with
    // the tick is taken rather than left for another round.
    auto got = co_await async::select(
        async::Order::biased, async::OneshotArm(result_rx), async::DeadlineArm(tick));
    // Index 1 is the tick: go round again to recheck the deadline and the account while the phase
    // keeps running.
    if (got.index() != 0) continue;
    // The deadline is looked at before the phase's outcome.
    if (s->account.now() >= deadline) co_return std::unexpected(timed_out());
    auto outcome = std::move(std::get<0>(got));
    // The phase ended without sending a result, which is reported as a stop.
    if (!outcome) co_return std::unexpected(stopped());
    co_return std::move(*outcome);
  }
}

// Reads no profile and applies neither admission nor the start deadline, since those belong to the
// start. An account change is reported here as a protocol error with a notice, not as a refused
// start.
async::Task<providers::SetupResult> AccountGatedProvider::reconnect(
    providers::SessionRequest request, providers::EventSender events) {
  auto s = shared_;
  if (auto same = s->account.ensure_same_account(s->scope); !same) {
    co_return std::unexpected(running_account_changed(same.error()));
  }
  if (s->stopped.load(std::memory_order_acquire)) {
    co_return std::unexpected(stopped());
  }
  co_return co_await s->inner->reconnect(std::move(request), std::move(events));
}

// No account check on the audio path: chunks go to the inner provider as they are, and its errors
// come back unchanged.
Result<void, providers::EngineError> AccountGatedProvider::push_audio(providers::AudioChunk chunk) {
  return shared_->inner->push_audio(std::move(chunk));
}

async::Task<Result<void, providers::EngineError>> AccountGatedProvider::send_audio(
    providers::AudioChunk chunk) {
  // This copy keeps the inner provider alive while the send is suspended.
  auto s = shared_;
  co_return co_await s->inner->send_audio(std::move(chunk));
}

// This and the next two answers are the inner provider's own, so callers treat the gate just as
// they would the provider it wraps.
bool AccountGatedProvider::sends_at_once() const {
  return shared_->inner->sends_at_once();
}

bool AccountGatedProvider::restores_by_reconnecting() const {
  return shared_->inner->restores_by_reconnecting();
}

bool AccountGatedProvider::flush_input_on_connect() const {
  return shared_->inner->flush_input_on_connect();
}

void AccountGatedProvider::request_stop() {
  // The flag is set before the inner provider is told, so an account phase still waiting for its
  // profile finds it before it would connect. As it is never cleared, a later connect or reconnect
  // on this object cannot reach the inner provider either.
  shared_->stopped.store(true, std::memory_order_release);
  shared_->inner->request_stop();
}

}  // namespace velsor::account
