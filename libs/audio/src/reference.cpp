/*
 * Reads, checks and builds 16-bit mono PCM WAV clips, and feeds a clip to a playback piece by
 * piece. Loading and encoding both end in parse_wav, so a clip built here meets the same checks as
 * one from disk and gets its duration, peak and RMS from the same code. Audition then walks a
 * shared clip: each step either pushes what is left of the current block or, when nothing is left,
 * prepares the next one, ending with the tail drained from its clock.
 */
#include "velsor/audio/reference.hpp"

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>

namespace velsor::audio {
namespace {

using Error = ReferenceAudioError;

// Joins the bytes low first, whatever the host's byte order: 0x34 0x12 gives 0x1234. Bounds are
// not checked here, so callers must know that the bytes exist.
std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::uint64_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::uint64_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
bool tag_at(const std::vector<std::uint8_t>& b, std::uint64_t at, const char* tag) {
  return std::memcmp(b.data() + at, tag, 4) == 0;
}

void put_u16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_tag(std::vector<std::uint8_t>& b, const char* tag) {
  b.insert(b.end(), tag, tag + 4);
}

}  // namespace

namespace reference {

Result<ReferenceAudio, ReferenceAudioError> load_reference_audio(
    const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected(Error::Unreadable);
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(Error::Unreadable);
  if (size >= kReferenceMaxBytes) return std::unexpected(Error::TooLarge);
  // Read at most the limit, whatever the size said: the file may have grown meanwhile.
  std::vector<std::uint8_t> bytes(kReferenceMaxBytes);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer ends the read with eof and fail set, which is the normal case,
  // so only bad counts as an error.
  if (file.bad()) return std::unexpected(Error::Unreadable);
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  bytes.shrink_to_fit();
  return parse_wav(std::move(bytes));
}

Result<ReferenceAudio, ReferenceAudioError> parse_wav(std::vector<std::uint8_t> bytes) {
  const std::uint64_t len = bytes.size();
  if (len >= kReferenceMaxBytes) return std::unexpected(Error::TooLarge);
  // The length test must come first because the reads after it check no bounds. The RIFF size
  // leaves out the first 8 bytes, so a 46-byte file must state 38; a truncated file or trailing
  // bytes are refused.
  if (len < kWavHeaderBytes || !tag_at(bytes, 0, "RIFF") || !tag_at(bytes, 8, "WAVE") ||
      std::uint64_t{u32_at(bytes, 4)} + 8 != len) {
    return std::unexpected(Error::Invalid);
  }
  std::optional<std::pair<std::uint64_t, std::uint64_t>> data;  // body position, size
  std::optional<std::uint32_t> rate;
  std::uint64_t p = 12;
  while (p < len) {
    if (p + 8 > len) return std::unexpected(Error::Invalid);
    const std::uint64_t s = u32_at(bytes, p + 4);
    // The sum is made in 64 bits, so a chunk size near 2^32 cannot wrap around and pass.
    if (p + 8 + s > len) return std::unexpected(Error::Invalid);
    const std::uint64_t body = p + 8;
    if (tag_at(bytes, p, "data")) {
      if (data || s == 0 || s % 2 != 0) return std::unexpected(Error::Invalid);
      data.emplace(body, s);
    } else if (tag_at(bytes, p, "fmt ")) {
      // The fields read below reach body + 15, hence at least 16 bytes; a longer chunk's extra
      // bytes are skipped. A second format chunk is refused.
      if (rate || s < 16) return std::unexpected(Error::Invalid);
      // A different encoding, channel count or sample width is reported as unsupported, while
      // fields that contradict each other or a rate out of range are invalid.
      if (u16_at(bytes, body) != 1 || u16_at(bytes, body + 2) != 1 ||
          u16_at(bytes, body + 14) != 16) {
        return std::unexpected(Error::Unsupported);
      }
      const std::uint32_t r = u32_at(bytes, body + 4);
      if (std::uint64_t{u32_at(bytes, body + 8)} != 2 * std::uint64_t{r} ||
          u16_at(bytes, body + 12) != 2 || r < kReferenceMinRate || r > kReferenceMaxRate) {
        return std::unexpected(Error::Invalid);
      }
      rate = r;
    }
    // A chunk at 12 with 5 bytes of body is followed by one at 26. If the last chunk is odd and
    // lacks its padding byte, p passes the end and the file is refused.
    p = p + 8 + s + (s % 2);  // chunks are padded to an even length
    if (p > len) return std::unexpected(Error::Invalid);
  }
  // The two chunks may come in either order, so their presence can be judged only after the walk.
  if (!data || !rate) return std::unexpected(Error::Invalid);

  ReferenceAudio audio;
  audio.len = len;
  audio.data_offset = data->first;
  audio.sample_count = data->second / 2;
  audio.sample_rate = *rate;
  audio.duration_ms = audio.sample_count * 1000 / *rate;
  std::uint32_t peak = 0;
  double sum_squares = 0.0;
  audio.bytes = std::move(bytes);
  for (std::uint64_t i = 0; i < audio.sample_count; ++i) {
    // Widened to 32 bits so that -32768 can be negated.
    const std::int32_t v = audio.sample(i);
    const auto magnitude = static_cast<std::uint32_t>(v < 0 ? -v : v);
    peak = std::max(peak, magnitude);
    if (v == -32768 || v == 32767) ++audio.clipped_samples;
    sum_squares += static_cast<double>(v) * static_cast<double>(v);
  }
  // A clip of zeros only is refused, which also applies to a freshly encoded take.
  if (peak == 0) return std::unexpected(Error::Silent);
  audio.peak = static_cast<float>(peak) / 32768.0f;
  audio.rms = static_cast<float>(std::sqrt(sum_squares / static_cast<double>(audio.sample_count)) /
                                 32768.0);
  return audio;
}

Result<ReferenceAudio, ReferenceAudioError> encode_reference_wav(
    std::uint32_t rate, std::span<const std::int16_t> samples) {
  // Tested before the byte count is narrowed to 32 bits below.
  if (samples.size() > kReferenceMaxEncodedSamples) return std::unexpected(Error::TooLarge);
  if (rate > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::unexpected(Error::Invalid);
  }
  const auto data_bytes = static_cast<std::uint32_t>(2 * samples.size());
  std::vector<std::uint8_t> b;
  b.reserve(kWavHeaderBytes + data_bytes);
  put_tag(b, "RIFF");
  // The 44 header bytes less the first 8: one sample gives 2 + 36 = 38.
  put_u32(b, data_bytes + 36);
  put_tag(b, "WAVE");
  put_tag(b, "fmt ");
  put_u32(b, 16);
  put_u16(b, 1);  // PCM
  put_u16(b, 1);  // mono
  put_u32(b, rate);
  put_u32(b, 2 * rate);  // bytes per second; a rate above 2^31 was refused above
  put_u16(b, 2);         // bytes per frame
  put_u16(b, 16);        // bits per sample
  put_tag(b, "data");
  put_u32(b, data_bytes);
  for (std::int16_t s : samples) put_u16(b, static_cast<std::uint16_t>(s));
  return parse_wav(std::move(b));
}

}  // namespace reference

std::optional<Audition> Audition::create(std::shared_ptr<const ReferenceAudio> reference,
                                         std::uint32_t output_rate) {
  if (!reference || output_rate < kReferenceMinRate || output_rate > kReferenceMaxRate) {
    return std::nullopt;
  }
  return Audition(std::move(reference), output_rate);
}

// The first value says what this step achieved, the second whether the audition is over. A failure
// also ends it.
std::pair<std::uint8_t, bool> Audition::step(Playback& playback) {
  if (block_pushed_ < block_.size()) {
    const auto rest = std::span<const float>(block_).subspan(block_pushed_);
    // The playback returns how many samples it did not take. If 480 are offered and 100 come back,
    // block_pushed_ grows by 380 and the next step offers the remaining 100.
    const std::uint64_t left = playback.push_current(rest);
    const std::uint64_t taken = rest.size() - left;
    block_pushed_ += taken;
    pushed_samples_ += taken;
    if (left > 0) return {taken > 0 ? kProgress : kNothingTaken, false};
    block_.clear();
    block_pushed_ = 0;
    return {kProgress, drained_};
  }
  const std::uint64_t data_bytes = 2 * reference_->sample_count;
  if (position_ >= data_bytes) {
    if (drained_) return {kNothingTaken, true};
    auto tail = clock_.drain();
    if (!tail) return {kFailed, true};
    block_ = std::move(*tail);
    block_pushed_ = 0;
    drained_ = true;
  } else {
    // The next 20 ms of the clip.
    const std::uint64_t piece =
        std::min<std::uint64_t>(2 * (reference_->sample_rate / 50), data_bytes - position_);
    // At 24 kHz a piece is 960 bytes, or 480 samples; the last may be shorter. Pieces are even, so
    // position_ does not split a sample.
    std::vector<std::int16_t> samples(static_cast<std::size_t>(piece / 2));
    const std::uint64_t first = position_ / 2;
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = reference_->sample(first + i);
    block_ = clock_.process(samples, reference_->sample_rate);
    block_pushed_ = 0;
    position_ += piece;
  }
  // The new block is checked before any of it is pushed; pushing starts with the next step.
  for (float v : block_) {
    if (!std::isfinite(v)) return {kFailed, true};
  }
  return {kProgress, drained_ && block_.empty()};
}

}  // namespace velsor::audio
