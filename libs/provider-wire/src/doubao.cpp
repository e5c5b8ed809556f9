/*
 * Writes and reads the service's protobuf messages by hand: small put helpers append tagged
 * fields, and the session start, audio and finish messages are built from them. Replies are read
 * in two ways. A lenient scan that stops at the wanted field serves audio, subtitles and failures,
 * while a strict parse of whole messages serves token usage, where one malformed part discards the
 * report. No function keeps state between calls; the odd audio byte that must survive from one
 * chunk to the next lives in a carry the caller holds.
 */
#include "velsor/provider-wire/doubao.hpp"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "velsor/core/text.hpp"
#include "velsor/provider-wire/redact.hpp"

namespace velsor::provider_wire::doubao_wire {
namespace {

// The wire type is the low three bits of a tag and tells how the field's value is laid out; the
// field number sits above it.
constexpr unsigned kWireVarint = 0;
constexpr unsigned kWireFixed64 = 1;
constexpr unsigned kWireBytes = 2;
constexpr unsigned kWireFixed32 = 5;

// A 64-bit varint takes at most 10 bytes; the tenth carries only the top bit.
constexpr std::size_t kMaxVarintBytes = 10;

// The PCM that the session sends: 16 kHz, 16-bit, mono.
constexpr std::uint64_t kPcmSampleRate = 16000;
constexpr std::uint64_t kPcmBitsPerSample = 16;
constexpr std::uint64_t kPcmChannels = 1;

// Writes seven bits per byte, lowest group first, with the top bit set on every byte but the last.
// 300 becomes 0xAC 0x02, and 0 still takes one byte.
void put_varint(Bytes& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

// The shift binds tighter than the or: field 4 with wire type 2 gives 0x22. Field numbers up to 15
// fit in a one-byte tag, which the size sums below count on.
void put_tag(Bytes& out, std::uint64_t field, unsigned wire) {
  put_varint(out, field << 3 | wire);
}

void put_varint_field(Bytes& out, std::uint64_t field, std::uint64_t value) {
  put_tag(out, field, kWireVarint);
  put_varint(out, value);
}

void put_bytes_field(Bytes& out, std::uint64_t field, ByteView contents) {
  put_tag(out, field, kWireBytes);
  put_varint(out, contents.size());
  out.insert(out.end(), contents.begin(), contents.end());
}

void put_text_field(Bytes& out, std::uint64_t field, std::string_view text) {
  put_bytes_field(out, field, view(text));
}

// Appends the audio format message (without its own tag) to `out`.
void write_audio_format_body(Bytes& out, std::optional<ByteView> pcm) {
  put_text_field(out, 4, "pcm");
  put_varint_field(out, 7, kPcmSampleRate);
  put_varint_field(out, 8, kPcmBitsPerSample);
  put_varint_field(out, 9, kPcmChannels);
  if (pcm) put_bytes_field(out, 14, *pcm);
}

// The audio format without a chunk is 12 bytes; a chunk adds field 14 (tag, length, data).
std::size_t audio_format_size(std::size_t pcm_len) {
  std::size_t n = 12;
  n += 1;  // tag 14 << 3 | 2 = 0x72
  std::size_t len = pcm_len;
  // Counts the bytes of the length varint; an empty chunk still needs one. A chunk of 3200 bytes
  // needs two, so the whole is 12 + 1 + 2 + 3200 = 3215.
  do {
    ++n;
    len >>= 7;
  } while (len != 0);
  return n + pcm_len;
}

// Walks the top-level fields for the two scanners; a callback returns true to stop there.
template <class OnVarint, class OnBytes>
void scan_fields(ByteView m, OnVarint on_varint, OnBytes on_bytes) {
  // Malformed or truncated input ends the walk without an error, and fields already handed to the
  // callbacks stand.
  std::size_t pos = 0;
  while (pos < m.size()) {
    auto tag = read_varint(m.subspan(pos));
    if (!tag) return;
    pos += tag->length;
    const std::uint64_t number = tag->value >> 3;
    const unsigned wire = static_cast<unsigned>(tag->value & 7);
    if (wire == kWireVarint) {
      auto v = read_varint(m.subspan(pos));
      if (!v) return;
      pos += v->length;
      if (on_varint(number, v->value)) return;
    } else if (wire == kWireBytes) {
      auto len = read_varint(m.subspan(pos));
      if (!len) return;
      pos += len->length;
      // Compared in 64 bits against what is left, before the cast: adding an enormous length to
      // pos could wrap around and pass.
      if (len->value > m.size() - pos) return;
      const auto contents = m.subspan(pos, static_cast<std::size_t>(len->value));
      pos += static_cast<std::size_t>(len->value);
      if (on_bytes(number, contents)) return;
    } else {
      // The other wire types, fixed32 and fixed64 included, also end the walk, so the fields
      // behind them are not visited. Usage reports carry fixed32 values and go through
      // parse_fields instead.
      return;
    }
  }
}

std::optional<std::string> utf8_text(ByteView bytes) {
  std::string value(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!text::is_valid_utf8(value)) return std::nullopt;
  return value;
}

// Each row pairs a voice id with the model sent beside it in the start request.
constexpr std::string_view kBuiltinVoices[][2] = {
    {"zh_female_vv_uranus_bigtts", "seed-tts-2.0"},
    {"zh_male_jingqiangkanye_emo_mars_bigtts", "seed-tts-1.0"},
};

}  // namespace

// Gives the value and the number of bytes it took, so callers can step past it; 0xAC 0x02 reads as
// 44 + 2 * 128 = 300, length 2. Empty input, input that ends inside a number and a number too
// large for 64 bits give nullopt.
std::optional<Varint> read_varint(ByteView bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes.size() && i < kMaxVarintBytes; ++i) {
    const std::uint8_t b = bytes[i];
    if (i == kMaxVarintBytes - 1) {
      // Nine bytes have filled 63 bits, so only 0 or 1 fits here. The test also refuses a
      // continuation bit, which would announce an eleventh byte.
      if (b > 1) return std::nullopt;
      value |= static_cast<std::uint64_t>(b) << 63;
      return Varint{value, kMaxVarintBytes};
    }
    value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) return Varint{value, i + 1};
  }
  return std::nullopt;
}

// Gives the first length-delimited field with this number; the same number under another wire type
// does not match. The result points into the message's own bytes and is valid only as long as they
// are.
std::optional<ByteView> find_field(ByteView message, std::uint32_t number) {
  std::optional<ByteView> found;
  scan_fields(
      message,
      [](std::uint64_t, std::uint64_t) { return false; },
      [&](std::uint64_t n, ByteView contents) {
        if (n != number) return false;
        found = contents;
        return true;
      });
  return found;
}

std::optional<std::uint64_t> find_varint_field(ByteView message, std::uint64_t number) {
  std::optional<std::uint64_t> found;
  scan_fields(
      message,
      [&](std::uint64_t n, std::uint64_t value) {
        if (n != number) return false;
        found = value;
        return true;
      },
      [](std::uint64_t, ByteView) { return false; });
  return found;
}

std::optional<std::uint64_t> event_code(ByteView message) {
  return find_varint_field(message, 2);
}

// Strict counterpart of scan_fields: one malformed field makes the whole result nullopt. Offsets
// count from the start of this buffer, so a field's contents must be cut from the same buffer that
// was parsed.
std::optional<std::vector<ProtoField>> parse_fields(ByteView m) {
  std::vector<ProtoField> fields;
  std::size_t pos = 0;
  while (pos < m.size()) {
    auto tag = read_varint(m.subspan(pos));
    // A tag below 8 has field number 0, which protobuf does not allow.
    if (!tag || tag->value < 8) return std::nullopt;
    pos += tag->length;
    ProtoField f;
    f.number = tag->value >> 3;
    switch (tag->value & 7) {
      case kWireVarint: {
        auto v = read_varint(m.subspan(pos));
        if (!v) return std::nullopt;
        pos += v->length;
        f.kind = FieldKind::varint;
        f.varint = v->value;
        break;
      }
      case kWireFixed64:
        if (m.size() - pos < 8) return std::nullopt;
        pos += 8;
        f.kind = FieldKind::fixed64;
        break;
      case kWireBytes: {
        auto len = read_varint(m.subspan(pos));
        if (!len) return std::nullopt;
        pos += len->length;
        if (len->value > m.size() - pos) return std::nullopt;
        f.kind = FieldKind::bytes;
        f.start = pos;
        f.length = static_cast<std::size_t>(len->value);
        pos += f.length;
        break;
      }
      case kWireFixed32:
        if (m.size() - pos < 4) return std::nullopt;
        f.kind = FieldKind::fixed32;
        // Assembled lowest byte first, as the wire orders it, so the result does not depend on the
        // machine's byte order.
        f.fixed32 = static_cast<std::uint32_t>(m[pos]) |
                    static_cast<std::uint32_t>(m[pos + 1]) << 8 |
                    static_cast<std::uint32_t>(m[pos + 2]) << 16 |
                    static_cast<std::uint32_t>(m[pos + 3]) << 24;
        pos += 4;
        break;
      default:
        return std::nullopt;
    }
    fields.push_back(f);
  }
  return fields;
}

Bytes audio_format(std::optional<ByteView> pcm) {
  Bytes out;
  out.reserve(pcm ? audio_format_size(pcm->size()) : 12);
  write_audio_format_body(out, pcm);
  return out;
}

// Nested messages are built first, because each is written behind its own length. Without a voice,
// request fields 4, 7 and 8 are left out altogether; field 7 appears only for a cloned voice.
Bytes start_session(std::string_view session_id, std::string_view source, std::string_view target,
                    const std::optional<DoubaoSessionVoice>& voice, std::string_view platform) {
  Bytes meta;
  put_text_field(meta, 4, "volc.service_type.10053");
  put_text_field(meta, 6, session_id);
  put_varint_field(meta, 7, 0);

  Bytes user;
  put_text_field(user, 1, "velsor");
  put_text_field(user, 3, platform);

  const Bytes format = audio_format(std::nullopt);

  Bytes request;
  put_text_field(request, 1, "s2s");
  put_text_field(request, 2, source);
  put_text_field(request, 3, target);
  if (voice) {
    put_text_field(request, 4, voice->speaker_id);
    if (voice->cloned) put_varint_field(request, 7, 1);
    put_text_field(request, 8, voice->model);
  }

  Bytes out;
  put_bytes_field(out, 1, meta);
  put_varint_field(out, 2, kStartSessionEvent);
  put_bytes_field(out, 3, user);
  // The same format, without audio data, goes into both fields 4 and 5.
  put_bytes_field(out, 4, format);
  put_bytes_field(out, 5, format);
  put_bytes_field(out, 6, request);
  return out;
}

Result<Bytes> start_session_for_platform(std::string_view session_id, std::string_view source,
                                         std::string_view target,
                                         std::optional<std::string_view> voice,
                                         std::string_view platform) {
  if (platform != "ios" && platform != "macos" && platform != "windows" && platform != "android") {
    return fail("unsupported source platform");
  }
  // A missing voice and an empty one mean the same, and neither restricts the target language; the
  // zh or en rule below applies to built-in voices only.
  if (!voice || voice->empty()) {
    return start_session(session_id, source, target, std::nullopt, platform);
  }
  std::string_view model;
  for (const auto& row : kBuiltinVoices) {
    if (*voice == row[0]) model = row[1];
  }
  if (model.empty()) return fail("unsupported doubao voice");
  if (target != "zh" && target != "en")
    return fail("doubao fixed voices require a zh or en target");
  return start_session(session_id,
                       source,
                       target,
                       DoubaoSessionVoice{std::string(*voice), std::string(model), false},
                       platform);
}

Result<Bytes> start_session_with_fixed_voice(std::string_view session_id, std::string_view source,
                                             std::string_view target,
                                             std::optional<std::string_view> voice) {
  return start_session_for_platform(session_id, source, target, voice, "macos");
}

// Replaces the contents of out, so one buffer can serve many packets. The pcm view must not point
// into out, which is cleared before the audio is copied.
void write_task_request(ByteView pcm, Bytes& out) {
  out.clear();
  const std::size_t inner = audio_format_size(pcm.size());
  // Event field (3 bytes), field 4's tag (1) and its length varint, then the audio format.
  out.reserve(3 + 1 + kMaxVarintBytes + inner);
  put_varint_field(out, 2, kTaskRequestEvent);
  put_tag(out, 4, kWireBytes);
  put_varint(out, inner);
  write_audio_format_body(out, pcm);
}

Bytes task_request(ByteView pcm) {
  Bytes out;
  write_task_request(pcm, out);
  return out;
}

Bytes finish_session() {
  // Tag 0x10 is field 2 as a varint, and 0x66 is event 102.
  return Bytes{0x10, 0x66};
}

// Copies the audio out of the message. A message without the field and one with an empty field
// both give an empty result.
Bytes tts_audio(ByteView message) {
  auto field = find_field(message, 3);
  if (!field) return {};
  return Bytes(field->begin(), field->end());
}

// Keeps the output on whole 16-bit samples. A first chunk of 3 bytes gives 2 and holds one back; a
// second of 3 then gives 4 and leaves nothing. Each audio stream needs its own carry, or bytes of
// different streams would form one sample.
Bytes join_pcm_chunk(PcmByteCarry& carry, ByteView chunk) {
  Bytes out;
  out.reserve(chunk.size() + 1);
  if (carry.pending) out.push_back(carry.byte);
  carry = PcmByteCarry{};
  out.insert(out.end(), chunk.begin(), chunk.end());
  if (out.size() % 2 == 1) {
    carry.pending = true;
    carry.byte = out.back();
    out.pop_back();
  }
  return out;
}

std::optional<DoubaoSubtitle> subtitle(ByteView message) {
  const auto code = event_code(message);
  if (!code) return std::nullopt;
  bool translated;
  CaptionKind kind;
  switch (*code) {
    case 651:
      translated = false;
      kind = CaptionKind::snapshot;
      break;
    case 652:
      translated = false;
      kind = CaptionKind::completed;
      break;
    case 654:
      translated = true;
      kind = CaptionKind::snapshot;
      break;
    case 655:
      translated = true;
      kind = CaptionKind::completed;
      break;
    default:
      return std::nullopt;
  }
  if (auto field = find_field(message, 4)) {
    if (auto text = utf8_text(*field)) return DoubaoSubtitle{std::move(*text), translated, kind};
  }
  // A completed caption is reported even when its text is missing or not valid UTF-8, so that the
  // caller still learns the segment ended. A snapshot without readable text has nothing to tell
  // and is dropped.
  if (kind == CaptionKind::completed) return DoubaoSubtitle{std::string(), translated, kind};
  return std::nullopt;
}

std::string session_failed_message(ByteView message, std::string_view secret) {
  const auto meta = find_field(message, 1);
  if (!meta) return "doubao SessionFailed";
  const std::uint64_t status = find_varint_field(*meta, 3).value_or(0);
  std::string text = "SessionFailed";
  if (auto field = find_field(*meta, 4)) {
    if (auto t = utf8_text(*field)) text = std::move(*t);
  }
  // The secret is masked first, while it is whole: redact_credentials stops a value at a space,
  // quote or ampersand, and could leave the rest of a secret holding one unrecognisable to
  // mask_secret.
  text = redact_credentials(mask_secret(text, secret));
  return fmt::format("doubao session failed ({}): {}", status, text);
}

namespace {

// When a singular field is repeated the last one counts, as protobuf prescribes.
const ProtoField* last_bytes_field(const std::vector<ProtoField>& fields, std::uint64_t number) {
  const ProtoField* last = nullptr;
  for (const auto& f : fields) {
    if (f.number == number && f.kind == FieldKind::bytes) last = &f;
  }
  return last;
}

ByteView contents(ByteView buffer, const ProtoField& f) {
  return buffer.subspan(f.start, f.length);
}

// Maps a counter's wire name to the member that holds it, or to a null member pointer for a name
// not in the table.
std::optional<double> TokenUsage::*counter_for(std::string_view name) {
  static constexpr std::pair<std::string_view, std::optional<double> TokenUsage::*> table[] = {
      {"total_tokens", &TokenUsage::total_tokens},
      {"input_tokens", &TokenUsage::input_tokens},
      {"output_tokens", &TokenUsage::output_tokens},
      {"input_audio_tokens", &TokenUsage::input_audio_tokens},
      {"input_text_tokens", &TokenUsage::input_text_tokens},
      {"input_image_tokens", &TokenUsage::input_image_tokens},
      {"output_audio_tokens", &TokenUsage::output_audio_tokens},
      {"output_text_tokens", &TokenUsage::output_text_tokens},
  };
  for (const auto& [n, member] : table) {
    if (n == name) return member;
  }
  return nullptr;
}

}  // namespace

// Descends from the message to field 1, to its field 5, and then through that record's repeated
// field 1, one name and value per entry. The result keeps cumulative at false, so its counters are
// an increment to be added.
std::optional<TokenUsage> usage(ByteView message) {
  const auto top = parse_fields(message);
  if (!top) return std::nullopt;
  bool is_usage = false;
  for (const auto& f : *top) {
    if (f.number == 2 && f.kind == FieldKind::varint && f.varint == kUsageEvent) is_usage = true;
  }
  if (!is_usage) return std::nullopt;

  const ProtoField* meta_field = last_bytes_field(*top, 1);
  if (!meta_field) return std::nullopt;
  const ByteView meta = contents(message, *meta_field);
  const auto meta_fields = parse_fields(meta);
  if (!meta_fields) return std::nullopt;

  const ProtoField* record_field = last_bytes_field(*meta_fields, 5);
  if (!record_field) return std::nullopt;
  const ByteView record = contents(meta, *record_field);
  const auto entries = parse_fields(record);
  if (!entries) return std::nullopt;

  TokenUsage result;
  for (const auto& e : *entries) {
    if (e.number != 1 || e.kind != FieldKind::bytes) continue;
    const ByteView entry = contents(record, e);
    const auto parts = parse_fields(entry);
    if (!parts) return std::nullopt;
    const ProtoField* name_field = last_bytes_field(*parts, 1);
    if (!name_field) return std::nullopt;
    const auto name = utf8_text(contents(entry, *name_field));
    if (!name) return std::nullopt;
    const auto member = counter_for(*name);
    // An unknown counter is skipped before its value is looked at, so a new kind of counter does
    // not void the report.
    if (member == nullptr) continue;

    const ProtoField* value_field = nullptr;
    for (const auto& p : *parts) {
      if (p.number == 2) value_field = &p;
    }
    // An entry without a value field counts as 0, the protobuf default for an omitted number.
    double value = 0.0;
    if (value_field != nullptr) {
      if (value_field->kind != FieldKind::fixed32) return std::nullopt;
      // The 32 bits are a float's own pattern, not an integer: 0x3F800000 is 1.0.
      value = static_cast<double>(std::bit_cast<float>(value_field->fixed32));
    }
    if (!std::isfinite(value) || value < 0.0) return std::nullopt;
    auto& counter = result.*member;
    // Entries with the same name add up: 10 and then 5 give 15.
    counter = value + counter.value_or(0.0);
  }
  if (!result.is_present()) return std::nullopt;
  return result;
}

// Two-way sessions name both sides "zhen"; one-way sessions take zh to en or en to zh, never a
// language to itself.
bool language_pair_supported(std::string_view source, std::string_view target, bool two_way) {
  if (two_way) return source == "zhen" && target == "zhen";
  return (source == "zh" && target == "en") || (source == "en" && target == "zh");
}

}  // namespace velsor::provider_wire::doubao_wire
