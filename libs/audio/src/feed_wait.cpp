#include "velsor/audio/feed_wait.hpp"

namespace velsor::audio {

Result<FeedWait> FeedWait::open(const async::Executor& ex, std::shared_ptr<CaptureFeed> feed) {
  const int fd = feed->wake_descriptor();
  if (fd < 0) return fail("capture feed without a wake descriptor");
  auto descriptor = async::ReadableDescriptor::open(ex, fd);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  return FeedWait(std::move(feed), std::move(*descriptor));
}

}  // namespace velsor::audio
