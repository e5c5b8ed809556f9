#pragma once
// A provider's token usage report: eight optional counters (absent means "not reported", which
// is not zero) plus two in-memory fields that tell the usage accounting how to merge reports.
// A plain value: each copy belongs to one thread at a time.
#include <optional>
#include <string>

namespace velsor::provider_wire {

struct TokenUsage {
  std::optional<double> total_tokens;
  std::optional<double> input_tokens;
  std::optional<double> output_tokens;
  std::optional<double> input_audio_tokens;
  std::optional<double> input_text_tokens;
  std::optional<double> input_image_tokens;
  std::optional<double> output_audio_tokens;
  std::optional<double> output_text_tokens;
  // Never written to files: the provider's response id (empty when none) and whether the
  // counters are running totals (a later report replaces) or an increment (to be added).
  std::string response_id;
  bool cumulative = false;

  // The usage total: the explicit total; else input + output when both are present; else the
  // sum of the present detail counters; else absent.
  std::optional<double> total() const;
  // Whether a total can be formed at all.
  bool is_present() const { return total().has_value(); }
  // Adds each counter of `added` that is present into this record (absent here counts as 0).
  // response_id and cumulative are left alone.
  void accumulate(const TokenUsage& added);

  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

}  // namespace velsor::provider_wire
