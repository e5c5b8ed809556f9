/*
 * Derives a total from whichever token counters are set and adds one usage record to another,
 * keeping "not reported" apart from zero.
 */
#include "velsor/provider-wire/token_usage.hpp"

namespace velsor::provider_wire {
namespace {

constexpr std::optional<double> TokenUsage::*kCounters[] = {
    &TokenUsage::total_tokens,
    &TokenUsage::input_tokens,
    &TokenUsage::output_tokens,
    &TokenUsage::input_audio_tokens,
    &TokenUsage::input_text_tokens,
    &TokenUsage::input_image_tokens,
    &TokenUsage::output_audio_tokens,
    &TokenUsage::output_text_tokens,
};

constexpr std::optional<double> TokenUsage::*kDetails[] = {
    &TokenUsage::input_audio_tokens,
    &TokenUsage::input_text_tokens,
    &TokenUsage::input_image_tokens,
    &TokenUsage::output_audio_tokens,
    &TokenUsage::output_text_tokens,
};

}  // namespace

std::optional<double> TokenUsage::total() const {
  if (total_tokens) return total_tokens;
  // Both sides are needed; with input alone the sum falls back to the detail counters, and the
  // input count is not used.
  if (input_tokens && output_tokens) return *input_tokens + *output_tokens;
  std::optional<double> sum;
  for (auto member : kDetails) {
    if (const auto& v = this->*member) sum = sum.value_or(0.0) + *v;
  }
  return sum;
}

void TokenUsage::accumulate(const TokenUsage& added) {
  for (auto member : kCounters) {
    // A counter unset on both sides stays unset; unset plus 5 gives 5.
    if (const auto& v = added.*member) this->*member = *v + (this->*member).value_or(0.0);
  }
}

}  // namespace velsor::provider_wire
