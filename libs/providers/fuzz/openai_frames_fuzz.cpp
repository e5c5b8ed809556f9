// libFuzzer target: the OpenAI session's readers of the peer's text frames (the running
// session's classifier and the event type the set-up reads), on arbitrary text. They must never
// crash, read out of bounds or loop.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "provider_frames.hpp"
#include "velsor/providers/openai_session.hpp"
#include "velsor/providers/runtime_helpers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  velsor::providers::fuzz::check_server_event(velsor::providers::openai::parse_server_event(frame),
                                              frame);
  (void)velsor::providers::provider_event_type(frame);
  return 0;
}
