// Any input: the control socket's frame reader either refuses it or gives a frame that writes
// back (declaration order, tag first) to text that reads to the same frame, and writes the same
// text again.
#include <cstdlib>

#include "velsor/api/control_frames.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto frame = velsor::api::decode_server_frame(text);
  if (frame) {
    const std::string written = velsor::json::to_json(*frame);
    auto again = velsor::api::decode_server_frame(written);
    if (!again || *again != *frame || velsor::json::to_json(*again) != written) std::abort();
  }
  (void)velsor::api::decode_stop_status(text);
  return 0;
}
