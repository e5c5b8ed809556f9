/*
 * Holds events for the signed-in account and uploads them in batches from a background thread.
 * enqueue checks the scope under the account lock, starts the uploader with the first event and
 * sends into a bounded channel. The uploader moves channel items into its own PendingQueue, prunes
 * it, brings a due entry to the front and sends a batch belonging to one account. The reply
 * decides whether entries are removed, retried after a delay, or recording is switched off. The
 * thread keeps only a weak reference to the account state between rounds and during requests, so
 * it ends once the state or the senders are gone.
 */
#include "velsor/account/client_events.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include "velsor/account/service_origin.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/async/select.hpp"
#include "velsor/core/thread.hpp"

namespace velsor::account::client_events {

namespace {

// Both generation and user must match, so an event from an earlier generation does not count even
// when the user is the same.
bool scope_holds(const AccountState& s, const AccountScope& scope) {
  return !s.sign_out_incomplete && s.profile && s.generation == scope.generation &&
         s.profile->user.id == scope.user_id;
}

bool same_account(const QueuedClientEvent& a, const QueuedClientEvent& b) {
  return a.scope.generation == b.scope.generation && a.scope.user_id == b.scope.user_id;
}

// How one upload ended, for the batch.
enum class Settlement { acknowledged, retry, drop, disable };

// The defaults mean "retry, nothing acknowledged", which is what each plain return {} in
// read_outcome relies on.
struct UploadOutcome {
  Settlement settlement = Settlement::retry;
  std::set<std::string, std::less<>> acknowledged;
};

UploadOutcome read_outcome(const Result<HttpReply, HttpFailure>& sent) {
  if (!sent) return {};
  const HttpReply& reply = *sent;
  const unsigned status = reply.status;
  if (status >= 200 && status <= 299) {
    // Too large (announced or read), cut off, unreadable or too long a list: nothing is
    // acknowledged, and the whole batch is tried again.
    if (!reply.body) return {};
    auto ack = api::decode_acknowledged(*reply.body);
    if (!ack || ack->event_ids.size() > kMaxAcknowledged) return {};
    UploadOutcome out{Settlement::acknowledged, {}};
    out.acknowledged.insert(ack->event_ids.begin(), ack->event_ids.end());
    return out;
  }
  // Has to be tested before the general 4xx rule, which would drop this batch but leave recording
  // on.
  if (status == 404) return {Settlement::disable, {}};
  // Repeating a request refused with 4xx is not attempted, except for 429. That status, 5xx and
  // whatever else remains fall through to a retry.
  if (status >= 400 && status <= 499 && status != 429) return {Settlement::drop, {}};
  return {};
}

}  // namespace

// When the queue is full the new entry is lost and the older ones stay; requeue ignores the
// result, so this applies to retries too.
bool PendingQueue::push(QueuedClientEvent entry) {
  if (entries_.size() >= kPendingLimit) return false;
  entries_.push_back(std::move(entry));
  return true;
}

void PendingQueue::prune(const AccountState& state, Instant now) {
  std::erase_if(entries_, [&](const QueuedClientEvent& e) {
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - e.enqueued_at);
    // Attempts count the requeues, so the limit allows the first upload plus kMaxAttempts retries:
    // with a limit of 3, an entry is sent up to four times. The age is cut to whole seconds before
    // it is compared.
    if (age >= kMaxAge || e.attempts > kMaxAttempts) return true;
    return client_events_scope_gone(state, e.scope);
  });
}

// Keeps the circular order: if only B is due, A, B, C becomes B, C, A. When it returns true the
// front entry is due, which take_batch relies on.
bool PendingQueue::rotate_to_due(Instant now) {
  auto due = std::find_if(entries_.begin(), entries_.end(), [now](const QueuedClientEvent& e) {
    return e.due_at <= now;
  });
  if (due == entries_.end()) return false;
  std::rotate(entries_.begin(), due, entries_.end());
  return true;
}

// Takes the front entry without checking its due time, so rotate_to_due must have succeeded with
// the same now. It stops at the first entry that does not fit instead of skipping it: A1, A2, B1,
// A3 gives A1 and A2.
std::vector<QueuedClientEvent> PendingQueue::take_batch(Instant now) {
  std::vector<QueuedClientEvent> batch;
  if (entries_.empty()) return batch;
  batch.push_back(std::move(entries_.front()));
  entries_.pop_front();
  while (batch.size() < kBatchLimit && !entries_.empty()) {
    const QueuedClientEvent& next = entries_.front();
    if (!same_account(next, batch.front()) || next.due_at > now) break;
    batch.push_back(std::move(entries_.front()));
    entries_.pop_front();
  }
  return batch;
}

void PendingQueue::requeue(std::vector<QueuedClientEvent> batch, Instant now) {
  for (auto& entry : batch) {
    // Stops at the maximum so that the count cannot wrap to 0, which would make an old entry look
    // new and break the index below.
    if (entry.attempts < UINT8_MAX) ++entry.attempts;
    // The first retry uses the first delay, and later ones stay at the last: with three delays,
    // attempt 5 gives min(4, 2) = 2.
    const std::size_t index = std::min<std::size_t>(entry.attempts - 1u, kRetryDelays.size() - 1);
    entry.due_at = now + kRetryDelays[index];
    push(std::move(entry));
  }
}

// Copies the events because the batch itself is still needed for a requeue after the reply.
std::vector<api::ClientEvent> batch_events(const std::vector<QueuedClientEvent>& batch) {
  std::vector<api::ClientEvent> events;
  events.reserve(batch.size());
  for (const auto& entry : batch) events.push_back(entry.event);
  return events;
}

void drop_acknowledged(std::vector<QueuedClientEvent>& batch,
                       const std::set<std::string, std::less<>>& acknowledged) {
  std::erase_if(
      batch, [&](const QueuedClientEvent& e) { return acknowledged.contains(e.event.event_id); });
}

async::Task<void> upload_client_events(url::Url endpoint, QueueReceiver queue,
                                       std::weak_ptr<SharedState> state,
                                       std::shared_ptr<const HttpClient> client,
                                       std::shared_ptr<const Clock> clock, UploadLimits limits) {
  PendingQueue pending;
  for (;;) {
    // The timer wakes the loop even when no new event arrives; without it, entries waiting for a
    // retry or a token would sit until the next event.
    auto got = co_await async::select(
        async::Order::biased, async::recv(queue), async::after(limits.wake_up));
    if (got.index() == 0) {
      auto& item = std::get<0>(got);
      if (!item) co_return;  // every sending end is gone
      pending.push(std::move(*item));
    }
    while (auto more = queue.try_recv()) pending.push(std::move(*more));

    auto shared = state.lock();
    if (!shared) co_return;  // the account service is gone
    std::vector<QueuedClientEvent> batch;
    std::string token;
    {
      // This block ends before the request is awaited, so the account lock is never held across a
      // co_await.
      auto s = shared->lock();
      if (s.was_poisoned()) co_return;
      const Instant now = clock->now();
      pending.prune(*s, now);
      if (limits.watch_pending) limits.watch_pending(pending.entries().size());
      if (!pending.rotate_to_due(now)) continue;
      auto scoped =
          scoped_access_token(*s, pending.entries().front().scope, now, clock->wall_now());
      auto* valid = std::get_if<std::string>(&scoped);
      if (valid == nullptr) continue;  // no usable token yet: the entries wait
      token = std::move(*valid);
      // Taken only once a token is there, because the early continue above would otherwise lose
      // entries already removed from the queue.
      batch = pending.take_batch(now);
    }
    // The batch holds at least one entry here, since rotate_to_due returned true under the same
    // now. One scope serves the whole batch, as take_batch does not mix accounts.
    const AccountScope scope = batch.front().scope;
    shared.reset();  // the state is held only weakly while the request is under way

    HttpRequest request;
    request.method = "POST";
    request.url = endpoint;
    request.headers.emplace_back("Authorization", "Bearer " + token);
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = api::encode_client_event_batch({scope.user_id, batch_events(batch)});
    request.timeout = limits.request_timeout;
    request.max_body = kMaxReplyBody;
    auto sent = co_await client->send(std::move(request));
    const UploadOutcome outcome = read_outcome(sent);

    switch (outcome.settlement) {
      case Settlement::acknowledged:
        drop_acknowledged(batch, outcome.acknowledged);
        // Entries the service did not acknowledge count as a failed attempt and wait for their
        // next delay; an empty rest adds nothing.
        pending.requeue(std::move(batch), clock->now());
        break;
      case Settlement::retry:
        pending.requeue(std::move(batch), clock->now());
        break;
      case Settlement::disable: {
        // The service does not take this account's events: stop recording them until a
        // profile read turns them on again. The next pruning drops the account's entries.
        shared = state.lock();
        if (!shared) co_return;
        auto s = shared->lock();
        // The account may have changed during the request, so the scope is checked again: a reply
        // for the previous account must not switch off recording for the current one.
        if (!s.was_poisoned() && scope_holds(*s, scope)) s->client_events_enabled = false;
        break;
      }
      case Settlement::drop:
        break;
    }
  }
}

QueueSender start_uploader(const AccountService& account) {
  auto [sender, receiver] = async::chan::bounded<QueuedClientEvent>(kQueueCapacity);
  auto endpoint = service_url(account.origin(), kClientEventsPath);
  if (!endpoint) return std::move(sender);  // the receiver goes: the queue is closed
  // The state holds the queue slot with the sender. A strong reference in the thread would keep
  // both alive, and the loop could then miss either of its ends.
  std::weak_ptr<SharedState> state = account.state();
  auto body = [endpoint = std::move(*endpoint),
               receiver = std::move(receiver),
               state = std::move(state),
               client = account.client(),
               clock = account.clock()]() mutable {
    (void)async::block_on(upload_client_events(std::move(endpoint),
                                               std::move(receiver),
                                               std::move(state),
                                               std::move(client),
                                               std::move(clock)));
  };
  // Nobody joins the uploader: it ends with the queue or the account state. A thread that
  // cannot start takes the receiver with it, which closes the queue.
  (void)spawn_named(std::string(kUploaderThread), std::move(body));
  // The name is a structured binding, which a return statement does not move by itself.
  return std::move(sender);
}

void enqueue(const AccountService& account, const AccountScope& scope, api::ClientEvent event) {
  auto s = account.state()->lock();
  if (s.was_poisoned()) return;
  if (!scope_holds(*s, scope) || !s->client_events_enabled) return;
  if (!s->client_event_queue) {
    // Done under the account lock, so two first events at the same time cannot start two
    // uploaders.
    s->client_event_queue = std::make_shared<QueueSlot>(QueueSlot{start_uploader(account)});
  }
  const Instant now = account.now();
  // The two equal times make the entry due at once and start its age now; the count of attempts
  // begins at 0.
  QueuedClientEvent entry{scope, std::move(event), now, now, 0};
  // A full or closed queue drops the event.
  (void)s->client_event_queue->sender.try_send(std::move(entry));
}

}  // namespace velsor::account::client_events
