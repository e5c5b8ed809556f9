/*
 * Turns captured float chunks into 16-bit session input, either as fixed-size packets at the
 * session's rate or as runs of samples that are also logged. A gate tells whether a capture still
 * counts; when it changes or dies, the resampler and the unfinished packet are dropped, so audio
 * from two captures is not joined. The format must be validated before packets are cut, since that
 * sets their size, and idle ticks can fill quiet spells with silent packets.
 */
#include "velsor/audio/session_input.hpp"

#include <limits>

namespace velsor::audio {
namespace {

constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;

}  // namespace

// The running flag is required, while an absent generation or lease does not count against the
// gate. A lease that is present but has no holder does.
bool CaptureGate::is_live() const {
  if (!running || !running->load(std::memory_order_acquire)) return false;
  if (generation && generation->first->load(std::memory_order_acquire) != generation->second) {
    return false;
  }
  if (lease && (!lease->first || !lease->first->is_current(lease->second))) return false;
  return true;
}

// Flags are compared by identity, not by their current values: two captures that are both running
// still have different gates.
bool CaptureGate::same_as(const CaptureGate& other) const {
  const auto same_generation = [&] {
    if (generation.has_value() != other.generation.has_value()) return false;
    return !generation || (generation->first == other.generation->first &&
                           generation->second == other.generation->second);
  };
  const auto same_lease = [&] {
    if (lease.has_value() != other.lease.has_value()) return false;
    return !lease || (lease->first == other.lease->first && lease->second == other.lease->second);
  };
  return running == other.running && same_generation() && same_lease() &&
         stream_token == other.stream_token;
}

std::vector<std::vector<std::uint8_t>> Packetizer::push(std::span<const std::uint8_t> bytes) {
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  std::vector<std::vector<std::uint8_t>> packets;
  std::size_t at = 0;
  // With packets of 640 bytes, 1500 pending bytes give two packets and leave 220 for the next
  // call.
  while (pending_.size() - at >= bytes_per_packet_) {
    packets.emplace_back(pending_.begin() + static_cast<std::ptrdiff_t>(at),
                         pending_.begin() + static_cast<std::ptrdiff_t>(at + bytes_per_packet_));
    at += bytes_per_packet_;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
  return packets;
}

Result<void> validate_session_input_format(SessionInputState& state,
                                           const SessionInputFormat& format) {
  const auto invalid = [] { return fail("invalid session input format"); };
  if (format.sample_rate < kSessionMinRate || format.sample_rate > kSessionMaxRate) {
    return invalid();
  }
  if (format.packet_seconds == 0 && format.packet_nanos == 0) return invalid();
  // Passes either no whole seconds or exactly one second with no nanoseconds; 1.5 s is refused.
  if (!(format.packet_seconds == 0 || (format.packet_seconds == 1 && format.packet_nanos == 0))) {
    return invalid();
  }
  const unsigned __int128 nanos =
      static_cast<unsigned __int128>(format.packet_seconds) * kNanosPerSecond + format.packet_nanos;
  const unsigned __int128 product = nanos * format.sample_rate;
  // A packet must hold whole samples: 20 ms at 24 kHz is 480, but 1 ms at 22050 Hz would be 22.05
  // and is refused.
  if (product % kNanosPerSecond != 0) return invalid();
  const unsigned __int128 samples = product / kNanosPerSecond;
  if (samples > std::numeric_limits<std::size_t>::max() / 2) {
    return fail("invalid session packet size");
  }
  // Written only after every check, so a refused format leaves the old one in force. The reset
  // comes last because it hands the new packet size to the packetizer.
  state.format = format;
  state.bytes_per_packet = static_cast<std::size_t>(samples * 2);
  state.reset();
  return {};
}

void SessionInputState::reset() {
  resampler.reset();
  packetizer.reset(bytes_per_packet);
  audio_since_tick = false;
}

std::vector<SessionInputItem> SessionInputState::push_capture(const SessionChunkView& chunk) {
  if (chunk.gate != nullptr && !chunk.gate->is_live()) return {};
  const bool same = (chunk.gate == nullptr && !gate) ||
                    (chunk.gate != nullptr && gate && chunk.gate->same_as(*gate));
  if (!same) {
    reset();
    gate = chunk.gate != nullptr ? std::optional<CaptureGate>(*chunk.gate) : std::nullopt;
  }
  auto items = convert(chunk);
  // The capture can stop during the conversion, so the gate is asked again before the items are
  // handed out.
  if (gate && !gate->is_live()) {
    reset();
    return {};
  }
  return items;
}

std::vector<SessionInputItem> SessionInputState::convert(const SessionChunkView& chunk) {
  if (stopping) return {};
  std::vector<SessionInputItem> items;
  if (packetized) {
    if (chunk.source != source) return {};
    // Set even when no packet fills up, so the next idle tick does not put silence into running
    // audio.
    audio_since_tick = true;
    fold_to_mono_into(chunk.samples, chunk.channels, mono_);
    resampler.process_into(mono_, chunk.sample_rate, format.sample_rate, resampled_);
    bytes_.reserve(resampled_.size() * 2);
    for (float s : resampled_) {
      const auto v = static_cast<std::uint16_t>(sample_f32_to_i16(s));
      bytes_.push_back(static_cast<std::uint8_t>(v));
      bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    auto packets = packetizer.push(bytes_);
    // The buffers are appended to and must be empty for the next call; clearing them keeps their
    // capacity.
    mono_.clear();
    resampled_.clear();
    bytes_.clear();
    for (auto& packet : packets) items.emplace_back(SessionPacket{std::move(packet)});
    return items;
  }
  if (chunk.source != source) {
    items.emplace_back(SessionSamples{});
    return items;
  }
  // This mode does not resample: the samples keep the chunk's rate.
  const auto mono = fold_to_mono(chunk.samples, chunk.channels);
  auto pcm = samples_f32_to_i16(mono);
  auto& log = sample_logs[index_of(source)];
  log.insert(log.end(), pcm.begin(), pcm.end());
  items.emplace_back(SessionSamples{std::move(pcm)});
  return items;
}

std::optional<SessionPacket> SessionInputState::idle_tick() {
  if (gate && !gate->is_live()) {
    reset();
    gate.reset();
  }
  if (packetized && !stopping && bytes_per_packet != 0 && format.keepalive_silence) {
    if (audio_since_tick) {
      // The first tick after audio only clears the flag; silence starts with the next tick if no
      // audio came between.
      audio_since_tick = false;
      return std::nullopt;
    }
    return SessionPacket{packetizer.silence_packet()};
  }
  return std::nullopt;
}

}  // namespace velsor::audio
