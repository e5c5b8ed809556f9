#include "velsor/api/input_submissions.hpp"

namespace velsor::api {

Result<void> validate_submission_batch(const InputSubmissionBatch& batch) {
  const auto invalid = [] { return fail(std::string(kInvalidInputSubmissionBatch)); };
  const auto& entries = batch.entries;
  if (batch.through < batch.after_sequence) return invalid();
  if (entries.size() > kMaxBatchEntries) return invalid();
  if (entries.empty()) return {};
  if (batch.through == batch.after_sequence || batch.snapshot_required) return invalid();
  const InputSubmissionEntry& first = entries.front();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const InputSubmissionEntry& entry = entries[i];
    const RangeWire& source = entry.range.source;
    const RangeWire& provider = entry.range.provider;
    // A read range never runs backwards; a batch made elsewhere is held to the same rule.
    if (source.begin >= source.end || provider.begin > provider.end) return invalid();
    if (source.end - source.begin != provider.end - provider.begin) return invalid();
    if (entry.source.direction != first.source.direction ||
        entry.source.input_epoch != first.source.input_epoch ||
        entry.range.turn != first.range.turn)
      return invalid();
    if (i > 0 && provider.begin < entries[i - 1].range.provider.end) return invalid();
    for (std::size_t j = 0; j < i; ++j) {
      const InputSubmissionEntry& earlier = entries[j];
      if (earlier.source.direction == entry.source.direction &&
          earlier.source.stream_id == entry.source.stream_id &&
          earlier.source.input_epoch == entry.source.input_epoch &&
          source.begin < earlier.range.source.end)
        return invalid();
    }
  }
  return {};
}

}  // namespace velsor::api
