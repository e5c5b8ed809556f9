#pragma once
// A capture feed drained by a coroutine on an event loop: the arm of its select that wakes when
// every input of a pollable feed (CaptureFeed::create_pollable) has a chunk finished, or the
// feed's wake() was called. The stream library's thread then wakes the loop's thread directly,
// through the loop's own reactor, and the loop drains the feed itself: the chunks reach their
// outputs on the loop's thread, with no capture thread between.
//
//   auto wait = FeedWait::open(executor, feed);
//   for (;;) {
//     auto got = co_await select(Order::biased, wait->arm(), after(feed->wait_bound()));
//     (void)feed->drain();
//   }
//
// Included only where such a loop is written: it brings the event loop's headers.
#include <memory>
#include <optional>
#include <utility>

#include "velsor/async/descriptor.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/audio/capture.hpp"

namespace velsor::audio {

// The loop's wait on one feed. Every call on the loop's executor (one strand), the feed's one
// consumer.
class FeedWait {
 public:
  // "capture feed without a wake descriptor" for a feed made by create(); the descriptor
  // wait's own failure otherwise.
  static Result<FeedWait> open(const async::Executor& ex, std::shared_ptr<CaptureFeed> feed);

  // The arm of a select: ready once a wake-up came since the last one it took, when a drain is
  // due. It takes only the wake-up; the loop drains the feed itself.
  class Arm {
   public:
    using Output = async::Readable;
    explicit Arm(FeedWait& wait) : wait_(&wait) {}
    std::optional<Output> poll() {
      if (wait_->feed_->take_wake()) return async::Readable{};
      return std::nullopt;
    }
    // The wait is announced once it is parked with the loop's reactor, which reports each write
    // of the descriptor once (edge-triggered): a write between an announcement and the park
    // could reach another thread of the loop while no wait is parked, and be lost. Announced
    // after the park, a wake-up that came before makes the descriptor readable at once.
    auto ready_op(const async::Executor&) {
      return async::asio::async_initiate<const async::asio::deferred_t&,
                                         void(boost::system::error_code)>(
          [wait = wait_](auto handler) {
            wait->descriptor_.wait_op()(std::move(handler));
            wait->feed_->announce_wait();
          },
          async::asio::deferred);
    }

   private:
    FeedWait* wait_;
  };
  Arm arm() { return Arm(*this); }

  CaptureFeed& feed() const { return *feed_; }

 private:
  FeedWait(std::shared_ptr<CaptureFeed> feed, async::ReadableDescriptor descriptor)
      : feed_(std::move(feed)), descriptor_(std::move(descriptor)) {}
  std::shared_ptr<CaptureFeed> feed_;
  async::ReadableDescriptor descriptor_;
};

// Drains `feed` on the calling coroutine's loop for as long as the loop keeps it: whenever its
// inputs wake the loop, and at the latest once the feed's wait bound has passed (an input whose
// peer stopped being called back, an input whose stream stopped). Ends when `stop` reads true
// or its sender goes; "capture feed without a wake descriptor" for a feed made by create(). The
// loop's strand is the feed's one consumer meanwhile.
async::Task<Result<void>> drain_feed(std::shared_ptr<CaptureFeed> feed,
                                     async::watch::Receiver<bool> stop);

}  // namespace velsor::audio
