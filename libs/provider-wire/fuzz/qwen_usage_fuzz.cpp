// libFuzzer target: the reader of Qwen's usage reports ("response.done" frames) on arbitrary
// text, with its detail reader. Never a crash, an out-of-bounds read or a loop; a report read is
// one a bill may carry: every counter finite and not negative, a total present.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "velsor/provider-wire/qwen.hpp"

namespace {

void check_counter(const std::optional<double>& counter) {
  if (counter && (!std::isfinite(*counter) || *counter < 0)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  if (auto usage = velsor::parse_usage_json(frame)) {
    if (!usage->is_present() || !usage->total()) std::abort();
    for (auto counter : {&velsor::TokenUsage::total_tokens,
                         &velsor::TokenUsage::input_tokens,
                         &velsor::TokenUsage::output_tokens,
                         &velsor::TokenUsage::input_text_tokens,
                         &velsor::TokenUsage::input_audio_tokens,
                         &velsor::TokenUsage::output_text_tokens,
                         &velsor::TokenUsage::input_image_tokens,
                         &velsor::TokenUsage::output_audio_tokens}) {
      check_counter((*usage).*counter);
    }
  }
  check_counter(velsor::json_usage_detail(frame, "input_tokens_details", "audio_tokens"));
  return 0;
}
