/*
 * Checks that a batch of input submissions agrees with itself: its cursors, size, ranges, shared
 * identity and order. Each refusal gives the same error, so the caller learns that the batch is
 * invalid but not which rule it broke.
 */
#include "velsor/api/input_submissions.hpp"

namespace velsor::api {

Result<void> InputSubmissionBatch::validate() const {
  const auto invalid = [] { return fail(std::string(kInvalidInputSubmissionBatch)); };
  if (through < after_sequence) return invalid();
  if (entries.size() > kMaxBatchEntries) return invalid();
  // A batch without entries passes whatever its cursors and flag say.
  if (entries.empty()) return {};
  if (through == after_sequence || snapshot_required) return invalid();
  const InputSubmissionEntry& first = entries.front();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const InputSubmissionEntry& entry = entries[i];
    const RangeWire& source = entry.range.source;
    const RangeWire& provider = entry.range.provider;
    // A read range never runs backwards; a batch made elsewhere is held to the same rule.
    if (source.begin >= source.end || provider.begin > provider.end) return invalid();
    // Both ranges must have the same length: source 100 to 260 fits provider 0 to 160.
    if (source.end - source.begin != provider.end - provider.begin) return invalid();
    if (entry.source.direction != first.source.direction ||
        entry.source.input_epoch != first.source.input_epoch ||
        entry.range.turn != first.range.turn)
      return invalid();
    // Provider ranges may leave gaps but not overlap: after 0 to 160 the next may begin at 160 or
    // 200, not at 150.
    if (i > 0 && provider.begin < entries[i - 1].range.provider.end) return invalid();
    // Source ranges are compared only within one stream, so another stream may begin lower.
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
