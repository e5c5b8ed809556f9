#include "velsor/audio/feed_wait.hpp"

#include "velsor/async/select.hpp"

namespace velsor::audio {

Result<FeedWait> FeedWait::open(const async::Executor& ex, std::shared_ptr<CaptureFeed> feed) {
  const int fd = feed->wake_descriptor();
  if (fd < 0) return fail("capture feed without a wake descriptor");
  auto descriptor = async::ReadableDescriptor::open(ex, fd);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  return FeedWait(std::move(feed), std::move(*descriptor));
}

async::Task<Result<void>> drain_feed(std::shared_ptr<CaptureFeed> feed,
                                     async::watch::Receiver<bool> stop) {
  auto executor = co_await async::asio::this_coro::executor;
  auto wait = FeedWait::open(executor, feed);
  if (!wait) co_return std::unexpected(std::move(wait.error()));
  for (;;) {
    if (stop.borrow()) break;
    (void)feed->drain();
    // Each round parks its waits afresh rather than leaving them parked: the arm's poll takes
    // the announcement of a wait it finds without a wake-up, so a wait left parked past a round
    // another arm ended would sleep unannounced. The feed first: a wake-up is taken in the round
    // it came.
    auto got = co_await async::select(
        async::Order::biased, wait->arm(), async::changed(stop), async::after(feed->wait_bound()));
    if (got.index() == 1 && !std::get<1>(got)) break;  // the stop's sender went
  }
  co_return Result<void>{};
}

}  // namespace velsor::audio
