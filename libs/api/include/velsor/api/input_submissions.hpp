#pragma once
// The service's receipts for the client's input audio: which stretches of which input stream it
// has handed to the translation provider. Read only, by the control wire rules
// (control_ids.hpp), as the `batch` of the control socket's "input_submissions" frame.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "velsor/api/control_ids.hpp"

namespace velsor::api {

inline constexpr std::string_view kInvalidInputSubmissionBatch = "INVALID_INPUT_SUBMISSION_BATCH";
// A batch holds at most this many entries. The reader refuses a longer one outright; the batch
// check holds the same limit.
inline constexpr std::size_t kMaxBatchEntries = 256;

// The input stream a stretch was taken from.
struct InputSource {
  Direction direction = Direction::Speak;
  OpaqueId stream_id;
  std::uint64_t input_epoch = 0;  // positive
  friend bool operator==(const InputSource&, const InputSource&) = default;
};

// One submitted stretch: where it lies in the client's input and on the provider's side.
struct SubmittedInputRange {
  std::uint64_t turn = 0;          // positive
  std::uint64_t output_epoch = 0;  // positive; passed on unexamined
  RangeWire source;                // sample range
  RangeWire provider;              // sample range
  friend bool operator==(const SubmittedInputRange&, const SubmittedInputRange&) = default;
};

struct InputSubmissionEntry {
  InputSource source;
  SubmittedInputRange range;
  friend bool operator==(const InputSubmissionEntry&, const InputSubmissionEntry&) = default;
};

struct InputSubmissionBatch {
  Scope scope;
  std::uint64_t after_sequence = 0;
  std::uint64_t through = 0;
  bool snapshot_required = false;
  std::vector<InputSubmissionEntry> entries;  // at most kMaxBatchEntries

  // The batch check, which the run logic applies to every batch it has read (the reader does
  // not): success, or "INVALID_INPUT_SUBMISSION_BATCH". Entries are checked in order and the
  // first failure ends the check; `output_epoch` is not examined.
  Result<void> validate() const;

  friend bool operator==(const InputSubmissionBatch&, const InputSubmissionBatch&) = default;
};

}  // namespace velsor::api

template <>
struct velsor::RecordInfo<velsor::api::InputSource> {
  using T = velsor::api::InputSource;
  static constexpr std::string_view name = "InputSource";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{
      required("direction", &T::direction),
      required("stream_id", &T::stream_id),
      required("input_epoch", &T::input_epoch).nonzero(),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::SubmittedInputRange> {
  using T = velsor::api::SubmittedInputRange;
  static constexpr std::string_view name = "SubmittedInputRange";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{
      required("turn", &T::turn).nonzero(),
      required("output_epoch", &T::output_epoch).nonzero(),
      required("source", &T::source).check(&velsor::api::require_sample_range),
      required("provider", &T::provider).check(&velsor::api::require_sample_range),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::InputSubmissionEntry> {
  using T = velsor::api::InputSubmissionEntry;
  static constexpr std::string_view name = "InputSubmissionEntry";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{
      required("source", &T::source),
      required("range", &T::range),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::InputSubmissionBatch> {
  using T = velsor::api::InputSubmissionBatch;
  static constexpr std::string_view name = "InputSubmissionBatch";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{
      required("scope", &T::scope),
      required("after_sequence", &T::after_sequence),
      required("through", &T::through),
      required("snapshot_required", &T::snapshot_required),
      required("entries", &T::entries).max_items(velsor::api::kMaxBatchEntries),
  };
};
