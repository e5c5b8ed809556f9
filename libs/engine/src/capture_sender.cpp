/*
 * Hands captured chunks to a bounded channel that can be replaced while senders keep running;
 * sending and replacing take the same lock, so each chunk is judged against one channel and its
 * own opening instant.
 */
#include "velsor/engine/capture_sender.hpp"

#include <algorithm>

namespace velsor::engine {

// A capacity of 0 becomes 1. No channel is opened here, so create calls restart before handing the
// sender out.
CaptureSender::CaptureSender(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      started_at_(std::chrono::steady_clock::now()) {}

std::pair<std::shared_ptr<CaptureSender>, CaptureReceiver> CaptureSender::create(
    std::size_t capacity) {
  auto sender = std::make_shared<CaptureSender>(capacity);
  auto receiver = sender->restart();
  return {std::move(sender), std::move(receiver)};
}

CaptureSendOutcome CaptureSender::try_send(CaptureChunk chunk, std::optional<Instant> captured_at,
                                           const std::optional<Generation>& generation) {
  CaptureSendOutcome outcome;
  {
    std::lock_guard lock(lock_);
    // Staleness is decided before the channel is looked at: a chunk tagged 3 is Stale once its
    // counter reads 4, and so is one with a null counter. An absent generation or instant skips
    // its check.
    if (generation && (generation->first == nullptr ||
                       generation->first->load(std::memory_order_acquire) != generation->second)) {
      outcome = CaptureSendOutcome::Stale;
    } else if (captured_at && *captured_at < started_at_) {
      outcome = CaptureSendOutcome::Stale;
    } else if (!channel_) {
      outcome = CaptureSendOutcome::Closed;
    } else {
      switch (channel_->try_send(std::move(chunk))) {
        case async::chan::SendStatus::sent:
          outcome = CaptureSendOutcome::Sent;
          break;
        case async::chan::SendStatus::full:
          outcome = CaptureSendOutcome::Full;
          break;
        case async::chan::SendStatus::closed:
          outcome = CaptureSendOutcome::Closed;
          break;
      }
    }
  }
  // A refused chunk (and its gate) goes here, outside the lock.
  return outcome;
}

CaptureReceiver CaptureSender::restart() {
  auto [tx, rx] = async::chan::bounded<CaptureChunk>(capacity_);
  // Declared outside the locked block so that the replaced sender is destroyed after the lock is
  // released.
  std::optional<async::chan::Sender<CaptureChunk>> old;
  {
    std::lock_guard lock(lock_);
    // Invariant: started_at_ is the opening instant of channel_; both change together.
    started_at_ = std::chrono::steady_clock::now();
    old = std::exchange(channel_, std::move(tx));
  }
  // A structured binding is not moved implicitly on return.
  return std::move(rx);
}

CaptureSender::Instant CaptureSender::started_at() const {
  std::lock_guard lock(lock_);
  return started_at_;
}

}  // namespace velsor::engine
