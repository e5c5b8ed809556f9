// velsor_tone_player FREQUENCY: plays a sine tone (stereo float, 48 kHz) until it is killed.
#include <pulse/error.h>
#include <pulse/simple.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Opens one playback stream on the default server and sink and fills it block by block from a
// running phase, ending with status 2 for a wrong argument count and 1 when connecting or writing
// fails.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velsor_tone_player FREQUENCY\n");
    return 2;
  }
  const double frequency = std::atof(argv[1]);
  constexpr unsigned kRate = 48000;
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 2};
  int error = 0;
  pa_simple* out = pa_simple_new(
      nullptr, "velsor tone", PA_STREAM_PLAYBACK, nullptr, "tone", &spec, nullptr, nullptr, &error);
  if (out == nullptr) {
    std::fprintf(stderr, "tone player: %s\n", pa_strerror(error));
    return 1;
  }
  // A block is 20 ms: 48000 / 50 = 960 frames, or 1920 interleaved floats.
  constexpr unsigned kFrames = kRate / 50;
  std::vector<float> block(kFrames * 2);
  const double step = 2.0 * M_PI * frequency / kRate;
  double phase = 0.0;
  for (;;) {
    for (unsigned i = 0; i < kFrames; ++i) {
      const auto v = static_cast<float>(0.5 * std::sin(phase));
      block[2 * i] = v;
      block[2 * i + 1] = v;
      // Carried across blocks so the wave has no jump at their seams, and wrapped so that a long
      // run keeps its precision.
      phase = std::fmod(phase + step, 2.0 * M_PI);
    }
    // Blocks while the server's buffer is full, which paces the endless loop.
    if (pa_simple_write(out, block.data(), block.size() * sizeof(float), &error) < 0) {
      std::fprintf(stderr, "tone player: %s\n", pa_strerror(error));
      return 1;
    }
  }
}
