// libFuzzer target: the Gemini session's readers of the peer's text frames, the running session's
// message reader and the set-up's reply reader, on arbitrary text. They must never crash, read
// out of bounds or loop.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "provider_frames.hpp"
#include "velsor/providers/gemini_session.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  const auto events = velsor::providers::gemini::parse_server_message(frame);
  if (events.size() > 3) std::abort();  // a notice alone, or at most two captions and audio
  for (const auto& event : events) velsor::providers::fuzz::check_server_event(event, frame);
  const auto reply = velsor::providers::gemini::classify_setup_reply(frame);
  if (reply != velsor::providers::gemini::SetupReply::complete &&
      reply != velsor::providers::gemini::SetupReply::failed &&
      reply != velsor::providers::gemini::SetupReply::other) {
    std::abort();
  }
  return 0;
}
