// libFuzzer target: every Doubao server-event reader on arbitrary bytes. Readers must never
// crash, read out of bounds or loop; results are checked for their own invariants.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "velsor/provider-wire/doubao.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velsor::doubao_wire;
  const ByteView message(data, size);
  (void)event_code(message);
  if (auto fields = parse_fields(message)) {
    for (const auto& f : *fields) {
      if (f.kind == FieldKind::bytes && f.start + f.length > size) std::abort();
    }
  }
  if (auto s = subtitle(message)) {
    if (s->kind != 1 && s->kind != 2) std::abort();
  }
  (void)tts_audio(message);
  (void)session_failed_message(message, "secret");
  if (auto u = usage(message)) {
    if (!u->is_present()) std::abort();
  }
  PcmByteCarry carry;
  if (join_pcm_chunk(carry, message).size() % 2 != 0) std::abort();
  return 0;
}
