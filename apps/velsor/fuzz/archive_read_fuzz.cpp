// Any bytes: the reader returns a session or an error, never crashes; a session it returns is
// written and read back unchanged.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velsor/app/archive_records.hpp"

namespace {

bool all_finite(const velsor::app::Session& s) {
  for (const auto& b : s.bills) {
    if (!b.tokens) continue;
    const auto& t = *b.tokens;
    for (const auto& v : {t.total_tokens,
                          t.input_tokens,
                          t.output_tokens,
                          t.input_audio_tokens,
                          t.input_text_tokens,
                          t.input_image_tokens,
                          t.output_audio_tokens,
                          t.output_text_tokens}) {
      if (v && !std::isfinite(*v)) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto session = velsor::app::decode_session(bytes);
  if (!session || !all_finite(*session)) return 0;
  auto again = velsor::app::decode_session(velsor::app::encode_session(*session));
  if (!again || !(*again == *session)) std::abort();
  return 0;
}
