#include "velsor/engine/caption_sink.hpp"

#include <bit>
#include <limits>

#include "velsor/async/select.hpp"
#include "velsor/async/time.hpp"
#include "velsor/core/log.hpp"

namespace velsor::engine {

namespace {

// After a stop: hands on the caption in hand, those already queued and those the drive loop
// still offers until it closes the queue (the provider's last captions come during its bounded
// wait for the final usage), waiting for room in the target no longer than kCaptionDrainLimit
// from the stop.
async::Task<void> hand_on_after_stop(async::chan::Receiver<CaptionEntry>& captions,
                                     CaptionTarget& target, std::optional<CaptionEntry> in_hand) {
  const auto deadline = std::chrono::steady_clock::now() + kCaptionDrainLimit;
  for (;;) {
    if (!in_hand) {
      auto next = co_await captions.recv();
      if (!next) co_return;  // closed and drained
      in_hand.emplace(std::move(*next));
    }
    auto sent = co_await async::select(
        async::Order::biased, async::send(target, *in_hand), async::at(deadline));
    if (sent.index() == 1 || std::get<0>(sent) == async::chan::SendStatus::closed) co_return;
    in_hand.reset();
  }
}

}  // namespace

async::Task<void> forward_captions(async::chan::Receiver<CaptionEntry> captions,
                                   CaptionTarget target, StopReader stop) {
  for (;;) {
    auto got =
        co_await async::select(async::Order::biased, async::changed(stop), async::recv(captions));
    if (got.index() == 0) {
      if (std::get<0>(got)) co_await hand_on_after_stop(captions, target, std::nullopt);
      co_return;
    }
    auto caption = std::move(std::get<1>(got));
    if (!caption) co_return;  // closed and drained
    if (stop.borrow()) {
      co_await hand_on_after_stop(captions, target, std::move(*caption));
      co_return;
    }
    auto sent = co_await async::select(
        async::Order::biased, async::changed(stop), async::send(target, *caption));
    if (sent.index() == 0) {
      if (std::get<0>(sent)) co_await hand_on_after_stop(captions, target, std::move(*caption));
      co_return;
    }
    if (std::get<1>(sent) == async::chan::SendStatus::closed) co_return;
  }
}

CaptionSink::CaptionSink(const async::Executor& executor, CaptionTarget target, StopReader stop) {
  auto [tx, rx] = async::chan::bounded<CaptionEntry>(kCaptionQueueCapacity);
  sender_.emplace(std::move(tx));
  pump_.emplace(
      async::spawn(executor, forward_captions(std::move(rx), std::move(target), std::move(stop))));
}

void CaptionSink::offer(Direction source, provider_wire::CaptionText caption) {
  if (!sender_) {
    count_drop();
    return;
  }
  carried_[index_of(source)] = true;
  // What its end needs of the caption, once its text has gone on.
  const bool translated = caption.translated;
  const provider_wire::CaptionKind kind = caption.kind;
  if (caption.text.size() > kCaptionMaxBytes) {
    count_drop();
    // The text is too long to carry; its end is not.
    owed_ends_.lost(source, translated, kind);
    (void)hand_on_owed_ends();
    return;
  }
  CaptionEntry entry{source, std::move(caption)};
  entry.connection = connection_;
  if (!hand_on_owed_ends() ||
      sender_->try_send(std::move(entry)) != async::chan::SendStatus::sent) {
    count_drop();
    owed_ends_.lost(source, translated, kind);
  }
}

void CaptionSink::next_connection() {
  ++connection_;
  owed_ends_.clear();
  if (!sender_) return;
  for (const Direction d : kDirections) {
    if (!carried_[index_of(d)]) continue;
    CaptionEntry mark{d, {}, false, provider_wire::CaptionKind::fragment};
    mark.connection = connection_;
    // Without room the mark is not needed: the direction's next caption marks the change too.
    (void)sender_->try_send(std::move(mark));
  }
}

bool CaptionSink::hand_on_owed_ends() {
  for (const Direction d : kDirections) {
    while (auto end = owed_ends_.next(d)) {
      CaptionEntry entry{d, *end};
      entry.connection = connection_;
      if (sender_->try_send(std::move(entry)) != async::chan::SendStatus::sent) return false;
      owed_ends_.handed_on(d, *end);
    }
  }
  return true;
}

void CaptionSink::count_drop() {
  if (dropped_events_ == std::numeric_limits<std::uint64_t>::max()) return;
  ++dropped_events_;
  if (std::has_single_bit(dropped_events_)) {
    log::err("VELSOR_CAPTION_QUALITY dropped_events={}", dropped_events_);
  }
}

async::Task<void> CaptionSink::close(async::Duration limit) {
  sender_.reset();
  auto pump = std::exchange(pump_, std::nullopt);
  if (!pump) co_return;
  // After a stop the task hands on what is queued within its own limit, then ends; this limit
  // bounds the rest.
  auto done = co_await async::timeout(limit, pump->join());
  if (!done) pump->abort();
}

}  // namespace velsor::engine
