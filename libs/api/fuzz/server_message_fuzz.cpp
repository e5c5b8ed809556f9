// Any input: the meeting socket's message reader either refuses it or gives a message that
// writes back (declaration order, tag first) to text that reads to the same message, and writes
// the same text again.
#include <cstdlib>

#include "velsor/api/meeting_messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = velsor::api::decode_server_message(text);
  if (message) {
    const std::string written = velsor::json::to_json(*message);
    auto again = velsor::api::decode_server_message(written);
    if (!again || *again != *message || velsor::json::to_json(*again) != written) std::abort();
  }
  return 0;
}
