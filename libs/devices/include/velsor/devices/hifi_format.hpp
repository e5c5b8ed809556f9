#pragma once
// Puts both ends of the Hi-Fi Cable into one common stereo 48 kHz device format, checks the
// result by reading it back and by running a short shared-mode stream on each end, and puts the
// previous formats back when a step after the first write fails. Runs on the calling thread (a
// background job) and blocks for at least kHifiPrimeRun, and for kHifiSettle more when it
// writes. Only one set-up runs at a time in the process: a second caller waits for the first.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velsor/core/result.hpp"
#include "velsor/devices/cables.hpp"
#include "velsor/platform/com.hpp"
#include "velsor/platform/endpoint_formats.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::devices {

inline constexpr std::uint32_t kHifiRate = 48000;
inline constexpr std::uint16_t kHifiChannels = 2;
// Between writing the formats and verifying them.
inline constexpr std::chrono::milliseconds kHifiSettle{250};
// How long the two priming streams run together.
inline constexpr std::chrono::milliseconds kHifiPrimeRun{100};
// The priming streams' buffer: 100 ms in 100 ns units.
inline constexpr std::int64_t kHifiPrimeBuffer100ns = 1'000'000;

// An owned copy of a wave format record, kept in 64-bit words: ⌊(extension + 25) / 8⌋ of them,
// zero-filled beyond the record. Two formats are equal when their whole word images are.
class WaveFormat {
 public:
  // "Audio format was empty" for no record (or one shorter than its own extension size says).
  static Result<WaveFormat> copy(const platform::WaveFormatBytes& bytes);
  // Plain PCM, cbSize 0.
  static WaveFormat pcm(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits);

  platform::WaveFormatFields fields() const;
  std::uint16_t channels() const { return fields().channels; }
  std::uint32_t rate() const { return fields().rate; }
  // The same record at 48 kHz: rate 48000, average bytes = block alignment × 48000.
  WaveFormat at_48k() const;
  // The record's own bytes (18 + extension size).
  platform::WaveFormatBytes bytes() const;

  friend bool operator==(const WaveFormat&, const WaveFormat&) = default;

 private:
  std::vector<std::uint64_t> words_;
};

// What the set-up runs on; tests replace each part.
struct HifiSetupEnvironment {
  const platform::ComApi* com = &platform::system_com();
  const platform::EndpointFormatApi* formats = &platform::pulse_endpoint_formats();
  // The cable detection; empty: detect() on the process-wide device context.
  std::function<DetectResult()> detect;
  std::chrono::milliseconds settle = kHifiSettle;
  std::chrono::milliseconds prime_run = kHifiPrimeRun;
};

// A detection made during the set-up, or why the set-up failed: its own verdicts (the cable
// changed, its ends not ready or not stereo, no common format, a readback that disagrees) and
// its failed steps as notice kinds, a step carrying the system's words (description and code)
// as its reason; the detection's notice as the detector made it; or the system's words alone for
// a call that is no step of its own. A restoration that failed afterwards wraps the first
// failure, which stays in front, with the note of each endpoint that was not put back.
using HifiSetupResult = std::expected<CableDetection, texts::Notice>;

// `expected`: the detection the window shows (the start pre-flight), or none (the automatic
// job). Gives a detection made during the call, whose Hi-Fi pair is the one configured.
HifiSetupResult configure_hifi_cable(const std::optional<CableDetection>& expected,
                                     const HifiSetupEnvironment& environment = {});

// Held by configure_hifi_cable for its whole run; any other job that writes cable formats takes it
// too.
std::mutex& hifi_format_job_lock();

// "<description> (0x…)" with eight upper-case hexadecimal digits, or the hexadecimal code alone
// when no description is known.
std::string windows_error_text(const platform::ComFailure& failure);
// "HRESULT(0x…)".
std::string hresult_text(platform::HResult code);

}  // namespace velsor::devices
