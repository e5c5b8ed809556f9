#pragma once
// The Doubao simultaneous-interpretation wire messages: a schema-less protobuf writer for the
// three client requests and readers for the parts of the server events that the session uses.
//
// Every function is pure (no I/O, no shared state) apart from join_pcm_chunk's carry, and may
// run on any thread. Readers never fail loudly: malformed input gives nullopt.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/core/result.hpp"
#include "velsor/provider-wire/caption.hpp"
#include "velsor/provider-wire/token_usage.hpp"

namespace velsor::provider_wire::doubao_wire {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::uint64_t kStartSessionEvent = 100;
inline constexpr std::uint64_t kFinishSessionEvent = 102;
inline constexpr std::uint64_t kTaskRequestEvent = 200;
inline constexpr std::uint64_t kSessionStartedEvent = 150;
inline constexpr std::uint64_t kSessionFinishedEvent = 152;
inline constexpr std::uint64_t kSessionFailedEvent = 153;
inline constexpr std::uint64_t kUsageEvent = 154;
inline constexpr std::uint64_t kTtsAudioEvent = 352;

struct Varint {
  std::uint64_t value;
  std::size_t length;
};

// At most 10 bytes; the tenth may only be 0 or 1. nullopt for a longer or unterminated number.
std::optional<Varint> read_varint(ByteView bytes);

enum class FieldKind { varint, bytes, fixed32, fixed64 };

struct ProtoField {
  std::uint64_t number = 0;
  FieldKind kind = FieldKind::varint;
  std::uint32_t fixed32 = 0;  // fixed32 only
  std::uint64_t varint = 0;   // varint only
  std::size_t start = 0;      // bytes only: offset of the contents in the parsed buffer
  std::size_t length = 0;     // bytes only
};

// Contents of the first top-level length-delimited field `number`. The scan stops (nullopt) at
// the first fixed-width or group field: such a field cannot be stepped over here.
std::optional<ByteView> find_field(ByteView message, std::uint32_t number);
// Value of the first top-level varint field `number`, with the same scanning rule.
std::optional<std::uint64_t> find_varint_field(ByteView message, std::uint64_t number);
// The varint field 2 of a server message.
std::optional<std::uint64_t> event_code(ByteView message);
// Every top-level field in order, or nullopt when anything is malformed (field number 0, a
// value running past the end, wire types 3, 4, 6 or 7).
std::optional<std::vector<ProtoField>> parse_fields(ByteView message);

struct DoubaoSessionVoice {
  std::string speaker_id;
  std::string model;
  bool cloned = false;
};

// Audio format {4 "pcm", 7 16000, 8 16, 9 1, 14 the chunk when given}.
Bytes audio_format(std::optional<ByteView> pcm);
// StartSession (event 100). Writes what it is given; no checks.
Bytes start_session(std::string_view session_id, std::string_view source, std::string_view target,
                    const std::optional<DoubaoSessionVoice>& voice, std::string_view platform);
// StartSession for one of the two built-in voices (or none), after checking the platform, the
// voice and the target ("unsupported source platform", "unsupported doubao voice",
// "doubao fixed voices require a zh or en target").
Result<Bytes> start_session_for_platform(std::string_view session_id, std::string_view source,
                                         std::string_view target,
                                         std::optional<std::string_view> voice,
                                         std::string_view platform);
// start_session_for_platform with the platform "macos".
Result<Bytes> start_session_with_fixed_voice(std::string_view session_id, std::string_view source,
                                             std::string_view target,
                                             std::optional<std::string_view> voice);
// TaskRequest (event 200) carrying one PCM packet.
Bytes task_request(ByteView pcm);
// Appends the TaskRequest for `pcm` to `out` (cleared first); lets a writer reuse its buffer.
void write_task_request(ByteView pcm, Bytes& out);
// FinishSession (event 102): the two bytes 0x10 0x66.
Bytes finish_session();

// Field 3 of a translated-speech event (empty when absent).
Bytes tts_audio(ByteView message);

// The odd last byte of a TTS payload, held until the next payload, so that 16-bit samples are
// never split. One per reader.
struct PcmByteCarry {
  bool pending = false;
  std::uint8_t byte = 0;
};
// The carried byte (if any) followed by `chunk`, cut to an even length; the odd byte left over
// goes into the carry.
Bytes join_pcm_chunk(PcmByteCarry& carry, ByteView chunk);

// A subtitle is a snapshot of the sentence under way or the completed sentence.
using DoubaoSubtitle = CaptionText;
// Subtitle of events 651, 652 (source) and 654, 655 (translation).
std::optional<DoubaoSubtitle> subtitle(ByteView message);

// "doubao session failed ({status}): {message}" from the response meta of event 153, with
// `secret` masked and credential values redacted; "doubao SessionFailed" without a meta.
std::string session_failed_message(ByteView message, std::string_view secret);

// Usage of event 154: the name/value entries of field 1 → 5 → repeated 1. Strict: any bad entry
// gives nullopt, as does a record without a total. response_id empty, cumulative false.
std::optional<TokenUsage> usage(ByteView message);

// With the two-way flag both codes must be "zhen"; otherwise only zh→en and en→zh.
bool language_pair_supported(std::string_view source, std::string_view target, bool two_way);

inline ByteView view(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace velsor::provider_wire::doubao_wire
