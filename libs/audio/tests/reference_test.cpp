// The reference WAV reader and writer, and the audition.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>

#include "velsor/audio/reference.hpp"
#include "velsor/test/temp_dir.hpp"

namespace velsor::audio {
namespace {

using Error = ReferenceAudioError;

// Builds a RIFF/WAVE file chunk by chunk; the RIFF size is right unless overridden.
struct Wav {
  std::vector<std::uint8_t> body;  // everything after "WAVE"
  // Left empty, bytes() derives the size from the body; set, it is written as it stands, so a case
  // can lie about the file's length without touching a chunk.
  std::optional<std::uint32_t> riff_size;

  // Appends the low byte first, as RIFF stores its numbers. The narrowing cast keeps just the
  // lowest 8 bits, so 24000 (0x5DC0) passed to u32 becomes C0 5D 00 00.
  static void u16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
  }
  static void u32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
  }
  // The tag is copied as exactly four characters, so a short name needs its space, as in "fmt ". A
  // given size replaces just the length field and leaves the bytes that follow alone, which lets a
  // chunk promise more than it holds.
  Wav& chunk(const char* tag, std::vector<std::uint8_t> data, bool pad = true,
             std::optional<std::uint32_t> size = std::nullopt) {
    body.insert(body.end(), tag, tag + 4);
    u32(body, size.value_or(std::uint32_t(data.size())));
    body.insert(body.end(), data.begin(), data.end());
    // RIFF chunks start at even offsets. The pad byte is not counted in the length field: three
    // data bytes are declared as 3 but take 8 + 3 + 1 = 12 bytes in the file.
    if (pad && data.size() % 2 == 1) body.push_back(0);
    return *this;
  }
  // The defaults describe 24 kHz, 16-bit mono PCM and give a 16-byte body, so 24 bytes with the
  // chunk header. Nothing is kept consistent for the caller: changing channels or bits leaves the
  // byte rate and the frame size at their mono 16-bit values.
  Wav& fmt(std::uint16_t tag = 1, std::uint16_t channels = 1, std::uint32_t rate = 24000,
           std::uint16_t bits = 16, std::optional<std::uint32_t> byte_rate = std::nullopt,
           std::uint16_t align = 2, std::size_t extra = 0) {
    std::vector<std::uint8_t> f;
    u16(f, tag);
    u16(f, channels);
    u32(f, rate);
    // Two bytes per frame, whatever the channel count. The default follows the rate, so the cases
    // with a wrong rate do not also carry a wrong byte rate.
    u32(f, byte_rate.value_or(2 * rate));
    u16(f, align);
    u16(f, bits);
    // Grows the body with zero bytes after the 16 known ones, for the case of a longer but valid
    // fmt chunk.
    f.resize(f.size() + extra);
    return chunk("fmt ", f);
  }
  Wav& data(std::vector<std::int16_t> samples) {
    std::vector<std::uint8_t> d;
    // The cast keeps the two's complement bits, so -2 is written as FE FF.
    for (auto s : samples) u16(d, std::uint16_t(s));
    return chunk("data", d);
  }
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> b = {'R', 'I', 'F', 'F'};
    // The size counts the four letters of "WAVE" and the chunks, but not "RIFF" or the size field
    // itself. Three samples after a fmt chunk give a body of 24 + 14 = 38, a size of 42 and a file
    // of 50 bytes.
    u32(b, riff_size.value_or(std::uint32_t(body.size() + 4)));
    b.insert(b.end(), {'W', 'A', 'V', 'E'});
    b.insert(b.end(), body.begin(), body.end());
    return b;
  }
};

struct ParseCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  // Empty means the bytes must parse; otherwise the parse must fail with exactly this error.
  std::optional<Error> error;
};

// The files that need more than one call of the builder are made first, the rest inline in the
// table. Where a size field is not the point of a case it is kept in agreement with the real
// length, so that the refusal comes from the defect named.
std::vector<ParseCase> parse_cases() {
  Wav odd_tail;
  // The body is 24 + 12 + 11 = 47 bytes, so the RIFF size of 51 matches the 59-byte file and the
  // absent pad byte is all that is wrong.
  odd_tail.fmt().data({5, 6}).chunk("LIST", {1, 2, 3}, false);
  Wav wrong_riff;
  wrong_riff.fmt().data({5});
  // Two more than the true value: the body of 34 bytes calls for 38, and the header says 40.
  wrong_riff.riff_size = std::uint32_t(wrong_riff.body.size() + 6);
  Wav bad_chunk_size;
  // The length field promises four bytes and two follow. The RIFF size is counted from the bytes
  // really present, so it still agrees.
  bad_chunk_size.fmt().chunk("data", {1, 0}, true, 4);
  std::vector<std::uint8_t> not_riff = Wav().fmt().data({5}).bytes();
  not_riff[0] = 'X';
  std::vector<std::uint8_t> not_wave = Wav().fmt().data({5}).bytes();
  // Offset 8 is the first letter of "WAVE", after the four of "RIFF" and the four size bytes.
  not_wave[8] = 'X';
  std::vector<std::uint8_t> stray_byte = Wav().fmt().data({5}).bytes();
  stray_byte.push_back(0);
  // Touching the low byte alone is enough, as 38 becomes 39 without a carry.
  stray_byte[4] += 1;  // the RIFF size agrees, but 1 byte cannot hold a chunk header
  // Some rows also fix which error wins. The stereo file has a bad rate, byte rate and frame size
  // as well, yet must be Unsupported, so the format is judged before those fields. The 10,000,000
  // zero bytes are no RIFF file either, yet must be TooLarge, so the length is judged before the
  // contents.
  return {
      {"plain", Wav().fmt().data({1, -2, 3}).bytes(), std::nullopt},
      {"data before fmt", Wav().data({7}).fmt().bytes(), std::nullopt},
      {"odd LIST chunk with its pad byte",
       Wav().fmt().chunk("LIST", {1, 2, 3}).data({9}).bytes(),
       std::nullopt},
      {"longer fmt chunk",
       Wav().fmt(1, 1, 24000, 16, std::nullopt, 2, 2).data({9}).bytes(),
       std::nullopt},
      {"44 bytes with an empty data chunk", Wav().fmt().data({}).bytes(), Error::Invalid},
      {"shorter than a header", std::vector<std::uint8_t>(43, 0), Error::Invalid},
      {"not RIFF", not_riff, Error::Invalid},
      {"not WAVE", not_wave, Error::Invalid},
      {"RIFF size not length - 8", wrong_riff.bytes(), Error::Invalid},
      {"chunk body beyond the end", bad_chunk_size.bytes(), Error::Invalid},
      {"odd last chunk without pad byte", odd_tail.bytes(), Error::Invalid},
      {"chunk header beyond the end", stray_byte, Error::Invalid},
      {"odd data size", Wav().fmt().chunk("data", {1, 2, 3}).bytes(), Error::Invalid},
      {"two data chunks", Wav().fmt().data({1}).data({2}).bytes(), Error::Invalid},
      {"two fmt chunks", Wav().fmt().fmt().data({1}).bytes(), Error::Invalid},
      {"short fmt chunk", Wav().chunk("fmt ", {1, 0, 1, 0}).data({1}).bytes(), Error::Invalid},
      {"no fmt chunk", Wav().data({1}).chunk("LIST", {0, 0}).bytes(), Error::Invalid},
      {"no data chunk",
       Wav().fmt().chunk("LIST", {0, 0, 0, 0, 0, 0, 0, 0}).bytes(),
       Error::Invalid},
      {"stereo, other fields wrong too",
       Wav().fmt(1, 2, 7999, 16, 5, 7).data({1}).bytes(),
       Error::Unsupported},
      {"24-bit mono", Wav().fmt(1, 1, 24000, 24).data({1}).bytes(), Error::Unsupported},
      {"float format", Wav().fmt(3, 1, 24000, 16).data({1}).bytes(), Error::Unsupported},
      {"7999 Hz", Wav().fmt(1, 1, 7999).data({1}).bytes(), Error::Invalid},
      {"192001 Hz", Wav().fmt(1, 1, 192001).data({1}).bytes(), Error::Invalid},
      {"byte rate not twice the rate",
       Wav().fmt(1, 1, 24000, 16, 24000).data({1}).bytes(),
       Error::Invalid},
      {"frame size not 2",
       Wav().fmt(1, 1, 24000, 16, std::nullopt, 4).data({1}).bytes(),
       Error::Invalid},
      {"only zero samples", Wav().fmt().data({0, 0, 0}).bytes(), Error::Silent},
      {"10,000,000 bytes", std::vector<std::uint8_t>(10'000'000), Error::TooLarge},
  };
}

TEST(ParseWav, AcceptsWellFormedMonoPcmAndRefusesTheRest) {
  for (const auto& c : parse_cases()) {
    auto parsed = reference::parse_wav(c.bytes);
    if (c.error) {
      // The ASSERT has to come first, because error() means something only when the parse failed.
      // It also ends the whole loop, whereas a wrong error code lets the later cases run.
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_EQ(parsed.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(parsed) << c.name << " gave " << int(parsed.error());
      // The result keeps the file as it came, header, extra chunks and pad bytes included, not a
      // rewritten copy.
      EXPECT_EQ(parsed->bytes, c.bytes) << c.name;
    }
  }
}

TEST(ParseWav, MeasuresTheSamples) {
  auto one = reference::parse_wav(Wav().fmt(1, 1, 16000).data({1}).bytes());
  ASSERT_TRUE(one);
  // The peak is the largest magnitude divided by 32768, so a sample of 1 gives the smallest peak
  // that is not silence.
  EXPECT_EQ(one->peak, 1.0f / 32768.0f);
  EXPECT_EQ(one->sample_count, 1u);
  // 12 bytes of RIFF header, 24 of fmt chunk and 8 of data chunk header.
  EXPECT_EQ(one->data_offset, 44u);

  auto clipped =
      reference::parse_wav(Wav().chunk("LIST", {1}).fmt().data({-32768, 32767, 0, 3}).bytes());
  ASSERT_TRUE(clipped);
  // Only -32768 reaches exactly 1.0; 32767 alone would stay just below it.
  EXPECT_EQ(clipped->peak, 1.0f);
  // Both ends of the 16-bit range count as clipped, the positive one too although its scaled value
  // is under 1.0.
  EXPECT_EQ(clipped->clipped_samples, 2u);
  // The one-byte LIST chunk takes 8 + 1 + 1 = 10 bytes with its pad, which moves the samples from
  // 44 to 54.
  EXPECT_EQ(clipped->data_offset, 12u + 10u + 24u + 8u);
  // The mean runs over all four samples, the zero included, and the root is then scaled by 32768,
  // which gives about 0.707.
  const double expected_rms = std::sqrt((32768.0 * 32768 + 32767.0 * 32767 + 9) / 4) / 32768.0;
  EXPECT_FLOAT_EQ(clipped->rms, float(expected_rms));
  // Reads the raw 16-bit value, and does so from the moved data offset: a fixed offset of 44 would
  // give bytes of the fmt chunk.
  EXPECT_EQ(clipped->sample(1), 32767);

  // The data chunk comes before fmt here, so the duration can be worked out only after all chunks
  // are read: 48000 samples at 24000 Hz are 2000 ms.
  auto two_seconds =
      reference::parse_wav(Wav().data(std::vector<std::int16_t>(48000, 5)).fmt().bytes());
  ASSERT_TRUE(two_seconds);
  EXPECT_EQ(two_seconds->duration_ms, 2000u);
  EXPECT_EQ(two_seconds->sample_rate, 24000u);
  // The length is that of the whole file, not of the sample data.
  EXPECT_EQ(two_seconds->len, two_seconds->bytes.size());
}

TEST(EncodeReferenceWav, WritesTheHeaderAndKeepsToTheSizeLimit) {
  const std::vector<std::int16_t> samples = {0, 1000, -1000, 32767};
  auto made = reference::encode_reference_wav(24000, samples);
  ASSERT_TRUE(made);
  // The writer must match the test's own builder byte for byte: fmt first, data second and no
  // other chunk.
  EXPECT_EQ(made->bytes, Wav().fmt().data(samples).bytes());
  EXPECT_EQ(made->len, 52u);

  // 44 + 2 * 4,999,977 = 9,999,998 bytes, the longest file under the limit, since a mono 16-bit
  // file with this header has an even length.
  std::vector<std::int16_t> longest(4'999'977, 1);
  auto accepted = reference::encode_reference_wav(24000, longest);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->len, 9'999'998u);
  longest.push_back(1);  // 10,000,000 bytes: written, then refused by the parse
  EXPECT_EQ(reference::encode_reference_wav(24000, longest).error(), Error::TooLarge);
  // Now 10,000,002 bytes, past the limit and not just on it; the answer must not change.
  longest.push_back(1);
  EXPECT_EQ(reference::encode_reference_wav(24000, longest).error(), Error::TooLarge);

  // Twice this rate is 2^32, which does not fit the header's 32-bit byte rate field. The rate must
  // be refused, not wrapped to a byte rate of 0.
  EXPECT_EQ(reference::encode_reference_wav(0x8000'0000u, samples).error(), Error::Invalid);
  EXPECT_EQ(reference::encode_reference_wav(7999, samples).error(), Error::Invalid);
  EXPECT_EQ(reference::encode_reference_wav(24000, std::vector<std::int16_t>(10)).error(),
            Error::Silent);
}

TEST(LoadReferenceAudio, ReadsAFileWhole) {
  velsor::test::TempDir dir;
  const auto write = [&](const char* name, const std::vector<std::uint8_t>& bytes) {
    const auto path = dir.path() / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the caller opens the path to read it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  };
  const auto good_bytes = Wav().fmt().data({1, 2, 3}).bytes();
  auto good = reference::load_reference_audio(write("good.wav", good_bytes));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->bytes, good_bytes);
  EXPECT_EQ(reference::load_reference_audio(dir.path() / "missing.wav").error(), Error::Unreadable);
  // A directory exists but cannot be read as a file, and is reported just like a missing one.
  EXPECT_EQ(reference::load_reference_audio(dir.path()).error(), Error::Unreadable);
  EXPECT_EQ(reference::load_reference_audio(write("big.wav", std::vector<std::uint8_t>(10'000'000)))
                .error(),
            Error::TooLarge);
  // An error from parsing comes through the loader unchanged and is not turned into Unreadable.
  EXPECT_EQ(reference::load_reference_audio(write("stereo.wav", Wav().fmt(1, 2).data({1}).bytes()))
                .error(),
            Error::Unsupported);
}

// Makes a 440 Hz tone of n samples. The encoder's result is dereferenced unchecked, so the rate
// must lie in 8000 to 192000 and n must be at least 2: the first sample is sin(0) = 0, and a clip
// of zeros is refused as silent.
std::shared_ptr<const ReferenceAudio> tone_reference(std::uint32_t rate, std::size_t n) {
  std::vector<std::int16_t> samples(n);
  for (std::size_t i = 0; i < n; ++i) {
    samples[i] = std::int16_t(8000 * std::sin(2 * std::numbers::pi * 440 * double(i) / rate));
  }
  auto made = reference::encode_reference_wav(rate, samples);
  return std::make_shared<const ReferenceAudio>(std::move(*made));
}

// Both limits are inclusive, and they are the same ones parse_wav holds a file's own rate to.
TEST(Audition, RefusesOutputRatesOutsideTheRange) {
  auto ref = tone_reference(24000, 100);
  EXPECT_FALSE(Audition::create(ref, 7999));
  EXPECT_FALSE(Audition::create(ref, 192001));
  EXPECT_TRUE(Audition::create(ref, 8000));
  EXPECT_TRUE(Audition::create(ref, 192000));
}

TEST(Audition, PlaysTheWholeClipAtTheOutputRateWithItsTail) {
  // One second and 123 samples more, so the clip does not end on a round piece and the short rest
  // has to be played too.
  auto ref = tone_reference(24000, 24000 + 123);
  auto audition = Audition::create(ref, 48000);
  ASSERT_TRUE(audition);
  // Room for far more than the 48,246 samples the clip becomes, so no step is held up by a full
  // ring.
  auto playback = Playback::create(384'000, 1000, 1000);
  playback->set_format(48000, 2);
  std::size_t steps = 0;
  for (;;) {
    auto [status, finished] = audition->step(*playback);
    ASSERT_NE(status, Audition::kFailed);
    ++steps;
    if (steps == 1) {
      EXPECT_EQ(audition->position(), 960u);  // 20 ms of 24 kHz
    }
    if (finished) break;
    // Bounds the loop, so that an audition that never finishes fails the test instead of hanging
    // it.
    ASSERT_LT(steps, 1000u);
  }
  // The factor 2 is the rate ratio of 48000 to 24000, not the two output channels: the counts are
  // of mono samples.
  EXPECT_EQ(audition->pushed_samples(), (24000u + 123u) * 2);
  EXPECT_EQ(playback->queued_samples(), (24000u + 123u) * 2);
  // Finished stays finished.
  EXPECT_EQ(audition->step(*playback), std::make_pair(std::uint8_t(0), true));
}

TEST(Audition, AFullRingTakesNothingAndTheBlockWaits) {
  auto ref = tone_reference(48000, 4800);
  // The clip's rate equals the output rate, so 4800 samples stay 4800 and the counts below can be
  // followed directly.
  auto audition = Audition::create(ref, 48000);
  // The ring holds 1500 samples, one piece of 960 and 540 of the next. The status is 1 when a step
  // made progress and 0 when it could do nothing.
  auto playback = Playback::create(1500, 1000, 1000);
  playback->set_format(48000, 1);
  EXPECT_EQ(audition->step(*playback), std::make_pair(std::uint8_t(1), false));  // converted
  EXPECT_EQ(audition->step(*playback), std::make_pair(std::uint8_t(1), false));  // 960 taken
  EXPECT_EQ(audition->step(*playback), std::make_pair(std::uint8_t(1), false));  // next piece
  EXPECT_EQ(audition->step(*playback), std::make_pair(std::uint8_t(1), false));  // 540 of 960
  EXPECT_EQ(audition->step(*playback), std::make_pair(std::uint8_t(0), false));  // full
  EXPECT_EQ(audition->pushed_samples(), 1500u);
  std::vector<float> out(1000);
  // With zero thresholds the read does not wait for a certain amount to be queued. It has to free
  // at least 420 places for the step that follows.
  playback->set_start_thresholds(0);
  playback->read(out.data(), out.size(), 1);
  EXPECT_EQ(audition->step(*playback), std::make_pair(std::uint8_t(1), false));
  // The 420 samples left of the second piece went in, 1500 + 420 = 1920: none was lost or sent
  // twice while the ring was full.
  EXPECT_EQ(audition->pushed_samples(), 1920u);
}

}  // namespace
}  // namespace velsor::audio
