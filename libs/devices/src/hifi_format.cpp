#include "velsor/devices/hifi_format.hpp"

#include <array>
#include <cstring>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "velsor/texts/notice.hpp"

namespace velsor::devices {
namespace {

using platform::ComFailure;
using platform::WaveFormatBytes;
using texts::Notice;
using texts::NoticeKind;

using Refusal = std::unexpected<Notice>;

// What `WaveFormat::copy` answers for no record; the set-up says it as a notice of its own.
constexpr const char* kAudioFormatEmpty = "Audio format was empty";

Refusal refused(NoticeKind kind) {
  return Refusal(Notice(kind));
}
// A step the system refused: the step's notice with the system's words (a description and the
// code) as its reason.
Notice step_refused(NoticeKind step, const ComFailure& failure) {
  return Notice(step, {texts::Reason{windows_error_text(failure)}});
}
Refusal refused(NoticeKind step, const ComFailure& failure) {
  return Refusal(step_refused(step, failure));
}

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

std::expected<WaveFormat, Notice> read_format(const platform::ComResult<WaveFormatBytes>& read) {
  if (!read) {
    return Refusal(Notice(NoticeKind::hifi_format_unreadable, {hresult_text(read.error().code)}));
  }
  auto format = WaveFormat::copy(*read);
  if (!format) return refused(NoticeKind::hifi_format_empty);
  return std::move(*format);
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

DetectResult run_detection(const HifiSetupEnvironment& environment) {
  return environment.detect ? environment.detect() : detect();
}

// Checks that each end's audio engine runs stereo 48 kHz and runs one shared-mode stream on each
// end, both together for the priming time. No audio is read or written.
std::expected<void, Notice> prime_audio_engine(platform::EndpointEnumerator& enumerator,
                                               const Ids& ids,
                                               const HifiSetupEnvironment& environment) {
  std::vector<std::unique_ptr<platform::AudioClient>> clients;
  for (const std::string& id : ids) {
    auto client = enumerator.activate_audio_client(id);
    if (!client) return refused(NoticeKind::hifi_endpoint_unavailable, client.error());
    auto mix = read_format((*client)->mix_format());
    if (!mix) return Refusal(std::move(mix.error()));
    if (!stereo_48k(*mix)) return refused(NoticeKind::hifi_engine_not_updated);
    if (auto r = (*client)->initialize_shared(kHifiPrimeBuffer100ns, mix->bytes()); !r) {
      return refused(NoticeKind::hifi_stream_open_failed, r.error());
    }
    if (auto r = (*client)->start(); !r) {
      return refused(NoticeKind::hifi_stream_start_failed, r.error());
    }
    clients.push_back(std::move(*client));
  }
  std::this_thread::sleep_for(environment.prime_run);
  for (auto& client : clients) {
    if (auto r = client->stop(); !r) return refused(NoticeKind::hifi_stream_stop_failed, r.error());
  }
  return {};
}

HifiSetupResult verify(platform::FormatPolicy& policy, platform::EndpointEnumerator& enumerator,
                       const Ids& ids, const HifiSetupEnvironment& environment) {
  for (const std::string& id : ids) {
    auto format = read_format(policy.device_format(id));
    if (!format) return Refusal(std::move(format.error()));
    if (!stereo_48k(*format)) return refused(NoticeKind::hifi_readback_mismatch);
  }
  if (auto primed = prime_audio_engine(enumerator, ids, environment); !primed) {
    return Refusal(std::move(primed.error()));
  }
  auto detection = run_detection(environment);
  if (!detection) return Refusal(std::move(detection.error()));
  if (detection->listen_render_id != ids[0] || detection->listen_capture_id != ids[1] ||
      !detection->listen_status.is_ready() || !listed_stereo_48k(*detection, ids)) {
    return refused(NoticeKind::hifi_changed_during_setup);
  }
  return detection;
}

// Puts the saved formats back, from endpoint `highest` down to 0, and wraps `error` in a note for
// each endpoint that could not be restored. The first error stays in front.
Notice restore(platform::FormatPolicy& policy, const Ids& ids,
               const std::array<EndpointFormats, 2>& saved, Notice error, std::size_t highest) {
  for (std::size_t i = highest + 1; i-- > 0;) {
    std::optional<Notice> note;
    const EndpointFormats& old = saved[i];
    if (auto r =
            policy.set_device_format(ids[i], old.device_format.bytes(), old.mix_format.bytes());
        !r) {
      note = step_refused(NoticeKind::hifi_set_format_failed, r.error());
    } else if (auto device = read_format(policy.device_format(ids[i])); !device) {
      note = std::move(device.error());
    } else if (auto mix = read_format(policy.mix_format(ids[i])); !mix) {
      note = std::move(mix.error());
    } else if (*device != old.device_format || *mix != old.mix_format) {
      note = Notice(NoticeKind::hifi_original_differs);
    }
    if (note) {
      error = Notice(NoticeKind::hifi_restore_failed, {std::move(error), i, std::move(*note)});
    }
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

HifiSetupResult configure(const std::optional<CableDetection>& expected,
                          const HifiSetupEnvironment& environment) {
  const platform::HResult entered = environment.com->enter_multithreaded();
  if (entered < 0) {
    return refused(NoticeKind::hifi_audio_interface_unavailable, ComFailure{entered, ""});
  }
  const ComScope apartment(*environment.com);

  auto detection = run_detection(environment);
  if (!detection) return Refusal(std::move(detection.error()));
  if (expected && !same_pair(*expected, *detection)) {
    return refused(NoticeKind::hifi_expected_changed);
  }
  const Ids ids{detection->listen_render_id, detection->listen_capture_id};
  if (ids[0].empty() || ids[1].empty()) {
    return refused(NoticeKind::hifi_endpoints_not_ready);
  }

  auto enumerator = environment.formats->create_enumerator();
  if (!enumerator) return refused(NoticeKind::hifi_endpoints_unlisted, enumerator.error());

  if (detection->listen_status.is_ready() && listed_stereo_48k(*detection, ids)) {
    if (auto primed = prime_audio_engine(**enumerator, ids, environment); !primed) {
      return Refusal(std::move(primed.error()));
    }
    return std::move(*detection);
  }

  auto policy_made = environment.formats->create_policy();
  if (!policy_made) {
    return refused(NoticeKind::hifi_policy_unavailable, policy_made.error());
  }
  platform::FormatPolicy& policy = **policy_made;

  std::array<EndpointFormats, 2> saved;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto device = read_format(policy.device_format(ids[i]));
    if (!device) return Refusal(std::move(device.error()));
    auto mix = read_format(policy.mix_format(ids[i]));
    if (!mix) return Refusal(std::move(mix.error()));
    saved[i] = {std::move(*device), std::move(*mix)};
  }
  bool all_48k = true;
  for (const EndpointFormats& e : saved) {
    if (e.device_format.channels() != kHifiChannels || e.mix_format.channels() != kHifiChannels) {
      return refused(NoticeKind::hifi_not_stereo);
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
      if (!client) return refused(NoticeKind::hifi_endpoint_unavailable, client.error());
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
  if (!chosen) return refused(NoticeKind::hifi_no_common_format);

  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (auto r =
            policy.set_device_format(ids[i], chosen->bytes(), saved[i].mix_format.at_48k().bytes());
        !r) {
      return Refusal(restore(
          policy, ids, saved, step_refused(NoticeKind::hifi_set_format_failed, r.error()), i));
    }
  }
  std::this_thread::sleep_for(environment.settle);
  auto verified = verify(policy, **enumerator, ids, environment);
  if (!verified) {
    return Refusal(restore(policy, ids, saved, std::move(verified.error()), ids.size() - 1));
  }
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

HifiSetupResult configure_hifi_cable(const std::optional<CableDetection>& expected,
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
