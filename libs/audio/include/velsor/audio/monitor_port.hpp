#pragma once
// What an output stream needs of the speak monitor: telling it the output's format and
// readiness, and a mixer that adds the monitor's signal inside the output callback.
#include <cstdint>
#include <memory>

namespace velsor::audio {

// Mixes the monitor into one output's buffer. Called only from that output's callback: it must
// not wait, lock or allocate.
class OutputMix {
 public:
  virtual ~OutputMix() = default;
  // `output` holds `frames` interleaved frames of the channel count the mix was made for.
  virtual void mix_into(float* output, std::uint32_t frames) = 0;
  // Whether it holds audio to add: an output with nothing else to play rests only while this
  // says no. Any thread; a mix that cannot tell always says yes.
  virtual bool has_pending() const { return true; }
};

class OutputMonitor {
 public:
  virtual ~OutputMonitor() = default;
  virtual void configure_output(std::uint32_t rate, std::uint32_t channels) = 0;
  virtual void set_output_ready(bool ready) = 0;
  // A mixer for an output of `rate` Hz and `channels` channels.
  virtual std::unique_ptr<OutputMix> new_mix(std::uint32_t rate, std::uint16_t channels) = 0;
};

}  // namespace velsor::audio
