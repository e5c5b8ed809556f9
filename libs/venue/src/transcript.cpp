/*
 * Collects one output's captions in a bounded list and publishes them as row snapshots to a shared
 * status. Every caption publishes the recent rows at once, but the full list goes with them only
 * when kAllRowsInterval has passed since it last did. Until then it stays marked stale, and
 * publish_owed or finish sends it later.
 */
#include "velsor/venue/transcript.hpp"

#include <fmt/format.h>

#include <utility>

#include "velsor/engine/caption_sink.hpp"

namespace velsor::venue {

TranscriptCollector::TranscriptCollector(std::unique_ptr<CaptionList> list, TranscriptSlot slot,
                                         const Clock& clock)
    : list_(std::move(list)), slot_(std::move(slot)), clock_(clock) {}

std::vector<TranscriptRow> TranscriptCollector::labelled(std::vector<TranscriptRow> rows) const {
  // With two outputs and target code "zh", a translation "hello" becomes "[zh] hello"; a single
  // output needs no label.
  if (slot_.outputs > 1) {
    for (TranscriptRow& row : rows)
      row.translation = fmt::format("[{}] {}", slot_.target_code, row.translation);
  }
  return rows;
}

void TranscriptCollector::take(const engine::CaptionEntry& caption) {
  list_->append(caption);
  // Invariant: after every caption the list holds at most kTranscriptEntryLimit entries.
  if (const std::size_t size = list_->size(); size > kTranscriptEntryLimit) {
    list_->drop_front(size - kTranscriptEntryLimit);
    ++trims_;
  }
  all_stale_ = true;
  publish(owed_in() == Clock::Monotonic::duration::zero());
}

std::optional<Clock::Monotonic::duration> TranscriptCollector::owed_in() const {
  // Nullopt means nothing is owed, zero means owed now, and anything else is the time left: a
  // quarter of the interval gone leaves three quarters.
  if (!all_stale_) return std::nullopt;
  if (!all_published_at_) return Clock::Monotonic::duration::zero();
  const auto since = clock_.now() - *all_published_at_;
  return since >= kAllRowsInterval ? Clock::Monotonic::duration::zero() : kAllRowsInterval - since;
}

void TranscriptCollector::publish_owed() {
  if (owed_in() == Clock::Monotonic::duration::zero()) publish(true);
}

void TranscriptCollector::finish() {
  if (all_stale_) publish(true);
}

void TranscriptCollector::publish(bool with_all) {
  CaptionList::Rows shown = list_->rows(true);
  const RowsPlace place{shown.first, trims_};
  auto recent = std::make_shared<const std::vector<TranscriptRow>>(labelled(std::move(shown.rows)));
  auto extras = std::make_shared<const std::vector<std::string>>(std::move(shown.extras));
  std::optional<RowList> all;
  if (with_all) {
    all = std::make_shared<const std::vector<TranscriptRow>>(labelled(list_->rows(false).rows));
    // Set even if the slot then refuses the rows, so a run that was replaced does not rebuild the
    // full list for every caption.
    all_published_at_ = clock_.now();
    all_stale_ = false;
  }
  // A run that is no longer current writes nothing; the collector keeps collecting until its
  // queue closes, as the output's captions may still be on their way.
  (void)slot_.status->publish_output_rows(
      slot_.generation, slot_.index, std::move(recent), std::move(extras), std::move(all), place);
}

}  // namespace velsor::venue
