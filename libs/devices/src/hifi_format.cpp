#include "velsor/devices/hifi_format.hpp"

#include <array>
#include <cstring>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "device_texts.hpp"

namespace velsor::devices {
namespace {

using platform::ComFailure;
using platform::WaveFormatBytes;

constexpr const char* kAudioFormatEmpty = "Audio format was empty";
constexpr const char* kNoCommonFormat = "No common stereo 48 kHz format is supported";
constexpr const char* kReadbackMismatch = "Device format readback did not match stereo 48 kHz";
constexpr const char* kEngineNotUpdated = "Audio engine format did not update to stereo 48 kHz";
constexpr const char* kOriginalDiffers = "Original format readback differs";

constexpr std::size_t kWordBytes = 8;
constexpr std::size_t kWordPadding = 25;  // 18 fixed bytes rounded up to whole words
constexpr std::uint16_t kCandidateBits[] = {16, 24, 32};

struct EndpointFormats {
  WaveFormat device_format;
  WaveFormat mix_format;
};

using Ids = std::array<std::string, 2>;  // render end (endpoint 0), capture end (endpoint 1)

bool stereo_48k(const WaveFormat& format) {
  return format.rate() == kHifiRate && format.channels() == kHifiChannels;
}

Result<WaveFormat> read_format(const platform::ComResult<WaveFormatBytes>& read) {
  if (!read) return fail("Read audio format: " + hresult_text(read.error().code));
  return WaveFormat::copy(*read);
}

bool same_pair(const CableDetection& a, const CableDetection& b) {
  return a.listen_render_id == b.listen_render_id && a.listen_capture_id == b.listen_capture_id;
}

// Every listed device with one of the Hi-Fi ids runs stereo 48 kHz.
bool listed_stereo_48k(const CableDetection& detection, const Ids& ids) {
  for (const auto& device : detection.devices) {
    if (device.id != ids[0] && device.id != ids[1]) continue;
    if (device.default_rate != kHifiRate || device.max_channels != kHifiChannels) return false;
  }
  return true;
}

Result<CableDetection> run_detection(const HifiSetupEnvironment& environment) {
  auto detection = environment.detect ? environment.detect() : detect();
  if (!detection) return fail(stored_text(detection.error()));
  return std::move(*detection);
}

// Checks that each end's audio engine runs stereo 48 kHz and runs one shared-mode stream on each
// end, both together for the priming time. No audio is read or written.
Result<void> prime_audio_engine(platform::EndpointEnumerator& enumerator, const Ids& ids,
                                const HifiSetupEnvironment& environment) {
  std::vector<std::unique_ptr<platform::AudioClient>> clients;
  for (const std::string& id : ids) {
    auto client = enumerator.activate_audio_client(id);
    if (!client) return fail(windows_error_text(client.error()));
    auto mix = read_format((*client)->mix_format());
    if (!mix) return std::unexpected(mix.error());
    if (!stereo_48k(*mix)) return fail(kEngineNotUpdated);
    if (auto r = (*client)->initialize_shared(kHifiPrimeBuffer100ns, mix->bytes()); !r) {
      return fail("Open audio stream: " + windows_error_text(r.error()));
    }
    if (auto r = (*client)->start(); !r) {
      return fail("Start audio stream: " + windows_error_text(r.error()));
    }
    clients.push_back(std::move(*client));
  }
  std::this_thread::sleep_for(environment.prime_run);
  for (auto& client : clients) {
    if (auto r = client->stop(); !r) return fail(windows_error_text(r.error()));
  }
  return {};
}

Result<CableDetection> verify(platform::FormatPolicy& policy,
                              platform::EndpointEnumerator& enumerator, const Ids& ids,
                              const HifiSetupEnvironment& environment) {
  for (const std::string& id : ids) {
    auto format = read_format(policy.device_format(id));
    if (!format) return std::unexpected(format.error());
    if (!stereo_48k(*format)) return fail(kReadbackMismatch);
  }
  if (auto primed = prime_audio_engine(enumerator, ids, environment); !primed) {
    return std::unexpected(primed.error());
  }
  auto detection = run_detection(environment);
  if (!detection) return std::unexpected(detection.error());
  if (detection->listen_render_id != ids[0] || detection->listen_capture_id != ids[1] ||
      !detection->listen_status.is_ready() || !listed_stereo_48k(*detection, ids)) {
    return fail(stored_text(texts::NoticeKind::hifi_changed_during_setup));
  }
  return detection;
}

// Puts the saved formats back, from endpoint `highest` down to 0, and appends a note to `error`
// for each endpoint that could not be restored. The first error stays in front.
std::string restore(platform::FormatPolicy& policy, const Ids& ids,
                    const std::array<EndpointFormats, 2>& saved, std::string error,
                    std::size_t highest) {
  for (std::size_t i = highest + 1; i-- > 0;) {
    std::optional<std::string> note;
    const EndpointFormats& old = saved[i];
    if (auto r =
            policy.set_device_format(ids[i], old.device_format.bytes(), old.mix_format.bytes());
        !r) {
      note = "Set audio format: " + windows_error_text(r.error());
    } else if (auto device = read_format(policy.device_format(ids[i])); !device) {
      note = device.error();
    } else if (auto mix = read_format(policy.mix_format(ids[i])); !mix) {
      note = mix.error();
    } else if (*device != old.device_format || *mix != old.mix_format) {
      note = kOriginalDiffers;
    }
    if (note) error += fmt::format("; restoration failed for endpoint {}: {}", i, *note);
  }
  return error;
}

// Leaves the apartment on every return.
class ComScope {
 public:
  explicit ComScope(const platform::ComApi& com) : com_(com) {}
  ~ComScope() { com_.leave(); }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  const platform::ComApi& com_;
};

Result<CableDetection> configure(const std::optional<CableDetection>& expected,
                                 const HifiSetupEnvironment& environment) {
  const platform::HResult entered = environment.com->enter_multithreaded();
  if (entered < 0) {
    return fail(windows_error_text({entered, ""}));
  }
  const ComScope apartment(*environment.com);

  auto detection = run_detection(environment);
  if (!detection) return std::unexpected(detection.error());
  if (expected && !same_pair(*expected, *detection))
    return fail(stored_text(texts::NoticeKind::hifi_expected_changed));
  const Ids ids{detection->listen_render_id, detection->listen_capture_id};
  if (ids[0].empty() || ids[1].empty()) {
    return fail(stored_text(texts::NoticeKind::hifi_endpoints_not_ready));
  }

  auto enumerator = environment.formats->create_enumerator();
  if (!enumerator) return fail(windows_error_text(enumerator.error()));

  if (detection->listen_status.is_ready() && listed_stereo_48k(*detection, ids)) {
    if (auto primed = prime_audio_engine(**enumerator, ids, environment); !primed) {
      return std::unexpected(primed.error());
    }
    return detection;
  }

  auto policy_made = environment.formats->create_policy();
  if (!policy_made) {
    return fail("Automatic audio configuration is unavailable: " +
                windows_error_text(policy_made.error()));
  }
  platform::FormatPolicy& policy = **policy_made;

  std::array<EndpointFormats, 2> saved;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto device = read_format(policy.device_format(ids[i]));
    if (!device) return std::unexpected(device.error());
    auto mix = read_format(policy.mix_format(ids[i]));
    if (!mix) return std::unexpected(mix.error());
    saved[i] = {std::move(*device), std::move(*mix)};
  }
  bool all_48k = true;
  for (const EndpointFormats& e : saved) {
    if (e.device_format.channels() != kHifiChannels || e.mix_format.channels() != kHifiChannels) {
      return fail(stored_text(texts::NoticeKind::hifi_not_stereo));
    }
    all_48k = all_48k && stereo_48k(e.device_format) && stereo_48k(e.mix_format);
  }
  if (all_48k) return verify(policy, **enumerator, ids, environment);

  // The first candidate both ends accept in exclusive mode.
  std::vector<WaveFormat> candidates{saved[0].device_format.at_48k()};
  for (std::uint16_t bits : kCandidateBits) {
    candidates.push_back(WaveFormat::pcm(kHifiChannels, kHifiRate, bits));
  }
  std::optional<WaveFormat> chosen;
  {
    std::array<std::unique_ptr<platform::AudioClient>, 2> clients;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      auto client = (*enumerator)->activate_audio_client(ids[i]);
      if (!client) return fail(windows_error_text(client.error()));
      clients[i] = std::move(*client);
    }
    for (const WaveFormat& candidate : candidates) {
      const WaveFormatBytes bytes = candidate.bytes();
      if (clients[0]->is_format_supported_exclusive(bytes) == platform::kHrOk &&
          clients[1]->is_format_supported_exclusive(bytes) == platform::kHrOk) {
        chosen = candidate;
        break;
      }
    }
  }  // both clients released here
  if (!chosen) return fail(kNoCommonFormat);

  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (auto r =
            policy.set_device_format(ids[i], chosen->bytes(), saved[i].mix_format.at_48k().bytes());
        !r) {
      return fail(
          restore(policy, ids, saved, "Set audio format: " + windows_error_text(r.error()), i));
    }
  }
  std::this_thread::sleep_for(environment.settle);
  auto verified = verify(policy, **enumerator, ids, environment);
  if (!verified) return fail(restore(policy, ids, saved, verified.error(), ids.size() - 1));
  return verified;
}

}  // namespace

Result<WaveFormat> WaveFormat::copy(const WaveFormatBytes& bytes) {
  auto fields = platform::read_wave_fields(bytes);
  if (!fields) return fail(kAudioFormatEmpty);
  const std::size_t size = platform::kWaveFormatHeaderBytes + fields->extension_size;
  if (bytes.size() < size) return fail(kAudioFormatEmpty);
  WaveFormat format;
  format.words_.assign((fields->extension_size + kWordPadding) / kWordBytes, 0);
  std::memcpy(format.words_.data(), bytes.data(), size);
  return format;
}

WaveFormat WaveFormat::pcm(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  WaveFormatBytes bytes(platform::kWaveFormatHeaderBytes, 0);
  const auto block = static_cast<std::uint16_t>(channels * (bits / 8));
  platform::write_wave_fields(
      bytes, {platform::kWaveFormatPcm, channels, rate, block * rate, block, bits, 0});
  return *copy(bytes);
}

WaveFormatBytes WaveFormat::bytes() const {
  if (words_.empty()) return {};
  WaveFormatBytes all(words_.size() * kWordBytes);
  std::memcpy(all.data(), words_.data(), all.size());
  const auto fields = platform::read_wave_fields(all);
  all.resize(platform::kWaveFormatHeaderBytes + fields->extension_size);
  return all;
}

platform::WaveFormatFields WaveFormat::fields() const {
  return platform::read_wave_fields(bytes()).value_or(platform::WaveFormatFields{});
}

WaveFormat WaveFormat::at_48k() const {
  WaveFormatBytes image = bytes();
  if (image.empty()) return *this;
  platform::WaveFormatFields f = fields();
  f.rate = kHifiRate;
  f.avg_bytes_per_sec = static_cast<std::uint32_t>(f.block_align) * kHifiRate;
  platform::write_wave_fields(image, f);
  return *copy(image);
}

std::mutex& hifi_format_job_lock() {
  static std::mutex lock;
  return lock;
}

Result<CableDetection> configure_hifi_cable(const std::optional<CableDetection>& expected,
                                            const HifiSetupEnvironment& environment) {
  // Two jobs writing the cable's formats at once would each save the other's half-written
  // format as "the old one" and could restore it.
  std::lock_guard job(hifi_format_job_lock());
  return configure(expected, environment);
}

std::string windows_error_text(const ComFailure& failure) {
  const std::string code = fmt::format("0x{:08X}", static_cast<std::uint32_t>(failure.code));
  const std::string description = failure.description.empty()
                                      ? platform::hresult_description(failure.code)
                                      : failure.description;
  if (description.empty()) return code;
  return fmt::format("{} ({})", description, code);
}

std::string hresult_text(platform::HResult code) {
  return fmt::format("HRESULT(0x{:08X})", static_cast<std::uint32_t>(code));
}

}  // namespace velsor::devices
