#pragma once
// Client events on their way to the account service. Producers hand each event to `enqueue`,
// which admits it only for the signed-in account with client events switched on and offers it,
// without waiting, to one bounded queue. The first admitted event starts the uploader on the
// thread "velsor-events": it keeps a pending queue in memory, sends due events in batches of up
// to 16 with POST /v1/client-events, removes what the service acknowledges and retries the rest
// on a fixed schedule. Uploading is best effort: nothing reaches the user, nothing is written
// to disk, and the uploader logs nothing.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "velsor/account/account_state.hpp"
#include "velsor/account/http_client.hpp"
#include "velsor/api/client_events.hpp"
#include "velsor/async/channel.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/clock.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/url.hpp"

namespace velsor::account::client_events {

inline constexpr std::string_view kUploaderThread = "velsor-events";
inline constexpr std::string_view kClientEventsPath = "/v1/client-events";

inline constexpr std::size_t kQueueCapacity = 128;    // the channel between producers and uploader
inline constexpr std::size_t kPendingLimit = 128;     // the uploader's own queue
inline constexpr std::size_t kBatchLimit = 16;        // events per upload
inline constexpr std::size_t kMaxAcknowledged = 16;   // a longer list acknowledges nothing
inline constexpr std::size_t kMaxReplyBody = 32'768;  // bytes of an acknowledgement
inline constexpr std::chrono::milliseconds kWakeUpInterval{250};
inline constexpr std::chrono::seconds kRequestTimeout{4};
// An entry is kept while whole seconds since it was queued are at most 599.
inline constexpr std::chrono::seconds kMaxAge{600};
// An entry whose failed attempts exceed this is dropped at the next pruning.
inline constexpr std::uint8_t kMaxAttempts = 7;
// The wait after the n-th failed attempt is kRetryDelays[min(n - 1, 7)].
inline constexpr std::array<std::chrono::seconds, 8> kRetryDelays = {std::chrono::seconds{2},
                                                                     std::chrono::seconds{5},
                                                                     std::chrono::seconds{15},
                                                                     std::chrono::seconds{30},
                                                                     std::chrono::seconds{60},
                                                                     std::chrono::seconds{120},
                                                                     std::chrono::seconds{180},
                                                                     std::chrono::seconds{180}};

// One event on its way: the account it was recorded for, the record, and its retry state.
struct QueuedClientEvent {
  AccountScope scope;
  api::ClientEvent event;
  Instant enqueued_at{};
  Instant due_at{};           // not sent before this instant
  std::uint8_t attempts = 0;  // failed uploads so far
};

using QueueSender = async::chan::Sender<QueuedClientEvent>;
using QueueReceiver = async::chan::Receiver<QueuedClientEvent>;

// The slot of the account state that keeps the queue's sending end once it exists.
struct QueueSlot {
  QueueSender sender;
};

// Admits `event` for `scope` and offers it to the queue without waiting; drops it when the
// scope is no longer the signed-in account, client events are off, the state's lock is
// poisoned or the queue is full. Starts the uploader on the first admitted event. Any thread.
void enqueue(const AccountService& account, const AccountScope& scope, api::ClientEvent event);

// Creates the queue and starts the thread "velsor-events" that uploads from it to the service
// origin's /v1/client-events; returns the sending end. When the address cannot be formed or the
// thread cannot start, the queue is closed at once and events offered to it are discarded.
// Called by `enqueue` under the state's lock.
QueueSender start_uploader(const AccountService& account);

// Copies of the batch's events, in batch order.
std::vector<api::ClientEvent> batch_events(const std::vector<QueuedClientEvent>& batch);

// Removes, in place and keeping the order of the others, every entry whose event id is
// acknowledged.
void drop_acknowledged(std::vector<QueuedClientEvent>& batch,
                       const std::set<std::string, std::less<>>& acknowledged);

// The uploader's own queue, in order. Used by the uploader's thread only.
class PendingQueue {
 public:
  // Appends the entry unless the queue is full (then it is dropped); whether it was kept.
  bool push(QueuedClientEvent entry);
  // Keeps, in order, the entries younger than kMaxAge, with at most kMaxAttempts failures, whose
  // account is still signed in with client events on (a missing token does not remove them).
  void prune(const AccountState& state, Instant now);
  // Moves the first due entry to the front (those before it go to the back, in order); false
  // when none is due.
  bool rotate_to_due(Instant now);
  // After rotate_to_due: the front entry and the due entries of the same account that follow it
  // directly, at most kBatchLimit, taken off the queue.
  std::vector<QueuedClientEvent> take_batch(Instant now);
  // Counts a failed attempt for each entry and queues it again behind the others, due after the
  // retry delay of its count.
  void requeue(std::vector<QueuedClientEvent> batch, Instant now);

  const std::deque<QueuedClientEvent>& entries() const { return entries_; }

 private:
  std::deque<QueuedClientEvent> entries_;  // at most kPendingLimit
};

// The uploader's waits; tests shorten them and watch the pending queue.
struct UploadLimits {
  std::chrono::milliseconds wake_up = kWakeUpInterval;
  std::chrono::milliseconds request_timeout = kRequestTimeout;
  // Told the pending queue's length after each pruning, under the account state's lock (it must
  // not take that lock). The uploader's thread.
  std::function<void(std::size_t)> watch_pending;
};

// The upload loop: runs until the queue is closed, the account state is gone or its lock is
// poisoned. Runs on its own single-threaded event loop.
async::Task<void> upload_client_events(url::Url endpoint, QueueReceiver queue,
                                       std::weak_ptr<SharedState> state,
                                       std::shared_ptr<const HttpClient> client,
                                       std::shared_ptr<const Clock> clock,
                                       UploadLimits limits = {});

}  // namespace velsor::account::client_events
