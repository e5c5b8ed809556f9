// libFuzzer target: what the program reads of the audio host, on arbitrary bytes: its process
// list (the list run's output), its event lines, and its PCM (in two reads,
// an odd byte carried between them). Never a crash, an out-of-bounds read or a loop; every
// sample read lies in [-1, 1).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velsor/devices/audio_host.hpp"
#include "velsor/platform/audio_host_events.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace host = velsor::devices::audio_host;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)host::parse_process_list(bytes);
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    (void)velsor::platform::read_host_event(rest.substr(0, end));
    rest = end == rest.size() ? std::string_view() : rest.substr(end + 1);
  }
  host::ByteCarry carry;
  const std::size_t half = size / 2;
  std::size_t samples = 0;
  for (const std::string_view part : {bytes.substr(0, half), bytes.substr(half)}) {
    for (const float sample : host::pcm16_to_f32(part, carry)) {
      if (!(sample >= -1.0F && sample < 1.0F)) std::abort();
      ++samples;
    }
  }
  if (samples != size / 2 || carry.pending != (size % 2 == 1)) std::abort();
  return 0;
}
