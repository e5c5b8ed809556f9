#include "velsor/devices/cable_test.hpp"

#include <cmath>
#include <deque>
#include <thread>
#include <vector>

#include "velsor/audio/capture.hpp"
#include "velsor/audio/playback.hpp"
#include "velsor/devices/control_notice.hpp"

namespace velsor::devices {
namespace {

constexpr double kBusyLevel = 0.005;
constexpr double kSignalLevel = 0.04;
constexpr double kLeakLevel = 0.01;
constexpr float kToneAmplitude = 0.2f;
constexpr float kTwoPiTimes440 = 2764.6016f;
// How often the meters are looked at while the capture ends start.
constexpr auto kPrimePoll = std::chrono::milliseconds(10);
// The test tone's length: one second of it (test_tone).
constexpr std::chrono::milliseconds kToneLength{1000};
// Seconds of audio the playback of one pass can hold.
constexpr std::uint64_t kPlaybackSeconds = 3;

// Root mean square of what a meter took between two of its readings; the sample count taken as
// at least one.
double level_between(const audio::MeterTotals& from, const audio::MeterTotals& to) {
  const double sum = to.sum_squares - from.sum_squares;
  const std::uint64_t count = std::max<std::uint64_t>(to.samples - from.samples, 1);
  return std::sqrt(std::max(sum, 0.0) / static_cast<double>(count));
}

// A meter read against a baseline, so that "setting it to zero" needs no write to the meter.
class Meter {
 public:
  audio::ChunkOutput callback() const { return meter_.callback(); }
  void zero() { base_ = meter_.totals(); }
  audio::MeterTotals totals() const { return meter_.totals(); }
  std::uint64_t samples() const { return meter_.totals().samples - base_.samples; }
  // Root mean square since the last zero; the sample count taken as at least one.
  double level() const { return level_between(base_, meter_.totals()); }

 private:
  audio::CableTestMeter meter_;
  audio::MeterTotals base_;
};

std::vector<float> test_tone(std::uint32_t rate) {
  std::vector<float> tone(rate);
  const float r = static_cast<float>(rate);
  for (std::uint32_t i = 0; i < rate; ++i) {
    tone[i] = kToneAmplitude * std::sin(static_cast<float>(i) * kTwoPiTimes440 / r);
  }
  return tone;
}

// Waits until both meters have taken audio since their last zero; false when `waits_for` passes
// first.
bool both_heard(const Meter (&meters)[2], std::chrono::milliseconds waits_for) {
  const auto by = std::chrono::steady_clock::now() + waits_for;
  while (meters[0].samples() == 0 || meters[1].samples() == 0) {
    if (std::chrono::steady_clock::now() > by) return false;
    std::this_thread::sleep_for(kPrimePoll);
  }
  return true;
}

// Whether both capture ends are quiet: a stretch of at least `waits.silence` over which each meter
// took audio, none of it above the busy level, found within `waits.prime` after the first such
// stretch could end. It is judged on the audio as it arrives, newest stretch first: a capture
// that a loaded machine held up delivers what it kept (the tail of the tone a pass played before,
// say) in a burst, and a later stretch shows the cable as it is now. Something that plays into a
// cable leaves no quiet stretch at all, and a capture end that delivers nothing none either.
bool both_quiet(const Meter (&meters)[2], const CableTestWaits& waits) {
  using Clock = std::chrono::steady_clock;
  struct Look {
    Clock::time_point at;
    audio::MeterTotals totals[2];
  };
  std::deque<Look> looks;
  const auto first = Clock::now();
  const auto give_up = first + waits.silence + waits.prime;
  for (;;) {
    const auto now = Clock::now();
    const Look newest{now, {meters[0].totals(), meters[1].totals()}};
    looks.push_back(newest);
    // The newest start of a stretch long enough over which both meters took audio.
    for (auto start = looks.rbegin(); start != looks.rend(); ++start) {
      if (now - start->at < waits.silence) continue;
      bool both_took = true;
      for (int i = 0; i < 2; ++i)
        both_took = both_took && newest.totals[i].samples > start->totals[i].samples;
      if (!both_took) continue;
      bool quiet = true;
      for (int i = 0; i < 2; ++i) {
        quiet = quiet && level_between(start->totals[i], newest.totals[i]) <= kBusyLevel;
      }
      if (quiet) return true;
      break;
    }
    if (now > give_up) return false;
    std::this_thread::sleep_for(kPrimePoll);
  }
}

// Waits while the tone plays and reaches the capture ends: `waits.tone` from its start, and on a
// loaded machine, whose output stream can start late, until the output has taken the whole tone
// (within `waits.prime`) and the capture ends have had as long after that as the tone's own
// length leaves them within `waits.tone`.
void listen_for_the_tone(const audio::Playback& playback, const CableTestWaits& waits) {
  const auto pushed = std::chrono::steady_clock::now();
  const auto heard_by = pushed + waits.tone;
  const auto played_by = pushed + waits.prime;
  while (!playback.is_empty() && std::chrono::steady_clock::now() < played_by) {
    std::this_thread::sleep_for(kPrimePoll);
  }
  const auto tail = std::max(waits.tone - kToneLength, std::chrono::milliseconds(0));
  std::this_thread::sleep_until(std::max(heard_by, std::chrono::steady_clock::now() + tail));
}

}  // namespace

CableTestResult test_cable_pair(const WindowsAudioRoutes& routes, const DeviceContext& context,
                                const CableTestWaits& waits) {
  auto refused = [](const audio::ControlFailure& failure) {
    return std::unexpected(control_notice(failure));
  };
  auto controller = audio_controller(context);
  if (!controller) return refused(controller.error());
  auto inputs = controller->enumerate_devices(false);
  if (!inputs) return refused(inputs.error());
  auto outputs = controller->enumerate_devices(true);
  if (!outputs) return refused(outputs.error());
  auto resolved = resolve_routes(routes, *inputs, *outputs);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  const auto& [speak, listen] = *resolved;
  if (listen.first.default_rate != listen.second.default_rate)
    return std::unexpected(texts::Notice(texts::NoticeKind::cable_rates_must_match));

  Meter meters[2];
  // Streams close when these go out of scope, on every return below.
  std::vector<audio::AudioStreamHandle> captures;
  for (int i = 0; i < 2; ++i) {
    const auto& capture = i == 0 ? speak.second : listen.second;
    auto opened = controller->open_stream(
        audio::DeviceSelector::by_id(capture.id), false, meters[i].callback(), nullptr, nullptr);
    if (!opened) return refused(opened.error());
    captures.push_back(std::move(*opened));
  }

  // Primed before any verdict: a cable nothing plays into delivers its first audio only after
  // 0.4 to 1.2 s, and a pass would take that slow start for a busy cable. A capture end that
  // delivers nothing within the bound is unavailable.
  if (!both_heard(meters, waits.prime))
    return std::unexpected(texts::Notice(texts::NoticeKind::cable_busy));

  for (int own = 0; own < 2; ++own) {
    const int other = 1 - own;
    const audio::AudioDevice& render = own == 0 ? speak.first : listen.first;
    auto playback = audio::Playback::with_default_policy(kPlaybackSeconds * render.default_rate);
    auto output = controller->open_output(audio::DeviceSelector::by_id(render.id), playback);
    if (!output) return refused(output.error());
    std::this_thread::sleep_for(waits.settle);
    // Opening the output can hold the captures up for a while on a busy machine: a capture that
    // has taken nothing yet, or is still delivering what it kept, is waited for as at the start,
    // not judged on no audio at all or on audio of an earlier pass.
    if (!both_quiet(meters, waits))
      return std::unexpected(texts::Notice(texts::NoticeKind::cable_busy));
    meters[0].zero();
    meters[1].zero();
    const std::vector<float> tone = test_tone(output->rate);
    playback->push_current(tone);
    listen_for_the_tone(*playback, waits);
    if (meters[own].level() < kSignalLevel)
      return std::unexpected(texts::Notice(texts::NoticeKind::cable_test_failed));
    if (meters[other].level() > kLeakLevel)
      return std::unexpected(texts::Notice(texts::NoticeKind::cable_test_failed));
  }
  return {};
}

}  // namespace velsor::devices
