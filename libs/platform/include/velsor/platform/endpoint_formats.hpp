#pragma once
// The endpoint-format interfaces that setting a cable's device format drives: the policy client
// that reads and writes an endpoint's device format, and the enumerator that activates an audio
// client on an endpoint (to ask whether a format is supported and to run a short shared-mode
// stream). Formats travel as the byte image of a wave format record: tag u16, channels u16, rate
// u32, average bytes per second u32, block alignment u16, bits per sample u16, extension size u16,
// then that many extension bytes, all little-endian. Failures carry a result code and, when there
// is one, a description.
//
// On PulseAudio (or pipewire-pulse) an endpoint's device format is its sample spec; the mix format
// is 32-bit float at the same rate and channels; writing a format reloads the module of one of our
// own virtual devices (a null sink or a remap source) under the same name at the new rate,
// channels and sample format, so the endpoint id stays the same, and leaves the server's default
// devices as they were. Other devices refuse a write. PipeWire runs every device in 32-bit float:
// there only the rate and channels can be set, and any other sample format is refused (neither
// supported nor written).
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velsor::platform {

using HResult = std::int32_t;

inline constexpr HResult kHrOk = 0;
inline constexpr HResult kHrFalse = 1;
inline constexpr HResult kHrFail = static_cast<HResult>(0x80004005);
inline constexpr HResult kHrNotImplemented = static_cast<HResult>(0x80004001);
inline constexpr HResult kHrNotFound = static_cast<HResult>(0x80070490);
inline constexpr HResult kHrUnsupportedFormat = static_cast<HResult>(0x88890008);
inline constexpr HResult kHrNotInitialized = static_cast<HResult>(0x88890001);
inline constexpr HResult kHrServiceNotRunning = static_cast<HResult>(0x88890010);

struct ComFailure {
  HResult code = kHrFail;
  std::string description;  // empty: none known
};
template <class T>
using ComResult = std::expected<T, ComFailure>;

// Our own description of the codes this layer produces; empty for any other code.
std::string hresult_description(HResult code);

// A wave format record's byte image; empty when the call gave no format at all.
using WaveFormatBytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t kWaveFormatPcm = 1;
inline constexpr std::uint16_t kWaveFormatFloat = 3;
inline constexpr std::uint16_t kWaveFormatExtensible = 0xFFFE;
inline constexpr std::size_t kWaveFormatHeaderBytes = 18;
inline constexpr std::size_t kWaveFormatExtensibleBytes = 22;

// The fixed fields of a record.
struct WaveFormatFields {
  std::uint16_t tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint32_t avg_bytes_per_sec = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits = 0;
  std::uint16_t extension_size = 0;
};

// None when `bytes` is shorter than the fixed fields.
std::optional<WaveFormatFields> read_wave_fields(const WaveFormatBytes& bytes);
// Writes the fixed fields over the first 18 bytes (which must exist).
void write_wave_fields(WaveFormatBytes& bytes, const WaveFormatFields& fields);
// The sample kind a record describes, looking through an extensible record's sub-format:
// kWaveFormatPcm, kWaveFormatFloat, or 0 for anything else.
std::uint16_t wave_sample_kind(const WaveFormatBytes& bytes);

// IAudioClient on one endpoint. Used by one thread at a time.
class AudioClient {
 public:
  virtual ~AudioClient() = default;
  virtual ComResult<WaveFormatBytes> mix_format() = 0;
  // kHrOk when the endpoint can run `format` in exclusive mode, else kHrFalse or a failure code.
  virtual HResult is_format_supported_exclusive(const WaveFormatBytes& format) = 0;
  // Shared mode, no stream flags, periodicity 0, no session.
  virtual ComResult<void> initialize_shared(std::int64_t buffer_duration_100ns,
                                            const WaveFormatBytes& format) = 0;
  virtual ComResult<void> start() = 0;
  virtual ComResult<void> stop() = 0;
};

class EndpointEnumerator {
 public:
  virtual ~EndpointEnumerator() = default;
  // Finds the endpoint and activates an audio client on it.
  virtual ComResult<std::unique_ptr<AudioClient>> activate_audio_client(
      const std::string& endpoint_id) = 0;
};

class FormatPolicy {
 public:
  virtual ~FormatPolicy() = default;
  // The stored device format (not the default one).
  virtual ComResult<WaveFormatBytes> device_format(const std::string& endpoint_id) = 0;
  virtual ComResult<WaveFormatBytes> mix_format(const std::string& endpoint_id) = 0;
  virtual ComResult<void> set_device_format(const std::string& endpoint_id,
                                            const WaveFormatBytes& endpoint_format,
                                            const WaveFormatBytes& mix_format) = 0;
};

class EndpointFormatApi {
 public:
  virtual ~EndpointFormatApi() = default;
  // Any thread; each object lives for one job and is used by that job's thread only.
  virtual ComResult<std::unique_ptr<EndpointEnumerator>> create_enumerator() const = 0;
  virtual ComResult<std::unique_ptr<FormatPolicy>> create_policy() const = 0;
};

// The audio server named by the environment (PULSE_SERVER).
const EndpointFormatApi& pulse_endpoint_formats();

}  // namespace velsor::platform
