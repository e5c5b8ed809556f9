#pragma once
// The input stage of a translation session: checks that captured audio still belongs to a live
// capture stream, folds it to mono, and either resamples it to the provider's rate and cuts it
// into 16-bit packets, or passes it on as 16-bit samples at the capture rate. Owned by one
// session's drive loop.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "velsor/audio/capture.hpp"
#include "velsor/audio/resampler.hpp"
#include "velsor/core/direction.hpp"
#include "velsor/core/result.hpp"

namespace velsor::audio {

inline constexpr std::uint32_t kSessionMinRate = 8000;
inline constexpr std::uint32_t kSessionMaxRate = 48000;

struct SessionInputFormat {
  std::uint64_t packet_seconds = 0;
  std::uint32_t packet_nanos = 0;
  std::uint32_t sample_rate = 0;
  bool keepalive_silence = false;
};

// A managed run's permission to carry audio, as the gate reads it: whether the lease is valid
// now and still at `expected` generation. Implemented by the managed run's lease cell.
class CaptureLease {
 public:
  virtual ~CaptureLease() = default;
  virtual bool is_current(std::uint64_t expected_generation) const = 0;
};

// Decides whether a chunk still belongs to a live capture stream.
struct CaptureGate {
  RunningFlag running;
  std::optional<std::pair<SharedCounter, std::uint64_t>> generation;
  std::optional<std::pair<std::shared_ptr<const CaptureLease>, std::uint64_t>> lease;
  std::uint64_t stream_token = 0;

  bool is_live() const;
  // The same objects with the same expected values and token.
  bool same_as(const CaptureGate& other) const;
};

// Cuts a byte stream into packets of a fixed size.
class Packetizer {
 public:
  explicit Packetizer(std::size_t bytes_per_packet = 1) { reset(bytes_per_packet); }
  void reset(std::size_t bytes_per_packet) {
    bytes_per_packet_ = std::max<std::size_t>(bytes_per_packet, 1);
    pending_.clear();
  }
  // Every whole packet, oldest first; the rest (shorter than a packet) waits.
  std::vector<std::vector<std::uint8_t>> push(std::span<const std::uint8_t> bytes);
  std::vector<std::uint8_t> silence_packet() const {
    return std::vector<std::uint8_t>(bytes_per_packet_, 0);
  }
  std::size_t pending_bytes() const { return pending_.size(); }
  std::size_t bytes_per_packet() const { return bytes_per_packet_; }

 private:
  std::vector<std::uint8_t> pending_;
  std::size_t bytes_per_packet_ = 1;
};

// What the stage hands to the provider: 16-bit samples at the capture rate, or one packet.
struct SessionSamples {
  std::vector<std::int16_t> samples;
};
struct SessionPacket {
  std::vector<std::uint8_t> bytes;
};
using SessionInputItem = std::variant<SessionSamples, SessionPacket>;

// The parts of a captured chunk the stage reads.
struct SessionChunkView {
  std::span<const float> samples;
  std::uint16_t channels = 0;
  Direction source = Direction::Speak;
  std::uint32_t sample_rate = 0;
  const CaptureGate* gate = nullptr;
};

struct SessionInputState {
  bool stopping = false;
  Packetizer packetizer;
  ResamplerStage resampler;
  std::vector<std::int16_t> translated_log;
  std::vector<std::int16_t> sample_logs[2];
  SessionInputFormat format;
  std::size_t bytes_per_packet = 0;
  std::optional<CaptureGate> gate;
  Direction source = Direction::Speak;
  bool packetized = true;
  bool audio_since_tick = false;

  SessionInputState(Direction source, bool packetized) : source(source), packetized(packetized) {}

  // Drops resampler and pending input, empties the packetizer; keeps logs, gate and format.
  void reset();
  std::vector<SessionInputItem> push_capture(const SessionChunkView& chunk);
  std::optional<SessionPacket> idle_tick();

 private:
  std::vector<SessionInputItem> convert(const SessionChunkView& chunk);

  // A chunk's way to its packets, kept for their room so that a chunk allocates only the packets
  // it completes: empty between calls.
  std::vector<float> mono_;
  std::vector<float> resampled_;
  std::vector<std::uint8_t> bytes_;
};

// "invalid session input format" or "invalid session packet size"; on success the format is
// adopted and the state reset. A refused format leaves the state as it was.
Result<void> validate_session_input_format(SessionInputState& state,
                                           const SessionInputFormat& format);

}  // namespace velsor::audio
