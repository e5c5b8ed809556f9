// libFuzzer target: the Qwen session's readers of the peer's text frames, the running session's
// classifier and the set-up's reader, on arbitrary text. They must never crash, read out of
// bounds or loop; the set-up's phase only ever moves forward.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "provider_frames.hpp"
#include "velsor/providers/qwen_session.hpp"
#include "velsor/providers/runtime_helpers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  velsor::providers::fuzz::check_server_event(velsor::providers::qwen::parse_server_event(frame),
                                              frame);
  (void)velsor::providers::provider_event_type(frame);
  for (std::uint8_t start = 0; start <= 2; ++start) {
    std::uint8_t phase = start;
    if (auto error = velsor::providers::qwen::observe_setup_event(phase, frame)) {
      if (*error != frame) std::abort();
    }
    if (phase < start || phase > 2) std::abort();
  }
  return 0;
}
