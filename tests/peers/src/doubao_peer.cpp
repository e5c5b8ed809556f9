/*
 * Writes and reads protobuf wire-format messages by hand, without generated classes. The builders
 * nest by passing one field's finished bytes as the contents of another, and the length prefix is
 * computed from those bytes. The readers go the other way: `find_path` descends one
 * length-delimited field per step, and `varint_at` and `bytes_at` check the wire type of the last
 * one. No state is kept between calls.
 */
#include "velsor/peers/doubao_peer.hpp"

#include <cstring>

namespace velsor::peers::doubao {

namespace {

constexpr std::uint32_t kVarint = 0;
constexpr std::uint32_t kFixed64 = 1;
constexpr std::uint32_t kBytes = 2;
constexpr std::uint32_t kFixed32 = 5;

// Emits seven bits at a time, lowest first, with the top bit set on every byte but the last: 300
// becomes AC 02. Zero still takes one byte.
void put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

std::string varint_field(std::uint32_t number, std::uint64_t value) {
  std::string out;
  // The key packs the field number above three bits of wire type, so field 2 as a varint has the
  // key 0x10.
  put_varint(out, std::uint64_t{number} << 3 | kVarint);
  put_varint(out, value);
  return out;
}

std::string bytes_field(std::uint32_t number, std::string_view contents) {
  std::string out;
  put_varint(out, std::uint64_t{number} << 3 | kBytes);
  put_varint(out, contents.size());
  out.append(contents);
  return out;
}

std::string float_field(std::uint32_t number, float value) {
  std::string out;
  put_varint(out, std::uint64_t{number} << 3 | kFixed32);
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  // Shifting fixes the order as little-endian whatever the host uses: 1.0f, bits 3F800000, goes
  // out as 00 00 80 3F.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(bits >> (8 * i)));
  return out;
}

// One decoded field; `wire` tells whether `varint` or `bytes` was filled. `bytes` is a view into
// the message searched, so it is valid only as long as that buffer.
struct Field {
  std::uint32_t number = 0;
  std::uint32_t wire = 0;
  std::uint64_t varint = 0;
  std::string_view bytes;
};

// Consumes the bytes it reads from `in`. Gives nullopt when the input ends mid-number or when ten
// bytes all carry the continuation bit.
std::optional<std::uint64_t> get_varint(std::string_view& in) {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 64 && !in.empty(); shift += 7) {
    const auto byte = static_cast<std::uint8_t>(in.front());
    in.remove_prefix(1);
    value |= std::uint64_t{byte & 0x7Fu} << shift;
    if ((byte & 0x80u) == 0) return value;
  }
  return std::nullopt;
}

// The first field `number` of `message`, or nullopt (also for a malformed message).
std::optional<Field> find(std::string_view message, std::uint32_t number) {
  while (!message.empty()) {
    auto key = get_varint(message);
    if (!key) return std::nullopt;
    Field f;
    f.number = static_cast<std::uint32_t>(*key >> 3);
    f.wire = static_cast<std::uint32_t>(*key & 7);
    switch (f.wire) {
      case kVarint: {
        auto v = get_varint(message);
        if (!v) return std::nullopt;
        f.varint = *v;
        break;
      }
      case kBytes: {
        auto n = get_varint(message);
        // The length comes from the message, so it is checked against what remains before
        // `remove_prefix`, which must not go past the end.
        if (!n || *n > message.size()) return std::nullopt;
        f.bytes = message.substr(0, *n);
        message.remove_prefix(*n);
        break;
      }
      case kFixed32:
      case kFixed64: {
        const std::size_t n = f.wire == kFixed32 ? 4 : 8;
        if (message.size() < n) return std::nullopt;
        // Fixed-width values are stepped over and not kept; the caller learns only the number and
        // wire type.
        message.remove_prefix(n);
        break;
      }
      default:
        return std::nullopt;
    }
    if (f.number == number) return f;
  }
  return std::nullopt;
}

// Takes the first match at each level and does not go back to try a later one. With {4, 14} it
// finds field 4, then looks for field 14 inside its bytes. An empty path gives nullopt.
std::optional<Field> find_path(std::string_view message,
                               std::initializer_list<std::uint32_t> path) {
  std::optional<Field> f;
  for (auto number : path) {
    if (f) {
      if (f->wire != kBytes) return std::nullopt;
      message = f->bytes;
    }
    f = find(message, number);
    if (!f) return std::nullopt;
  }
  return f;
}

}  // namespace

std::string event(std::uint64_t code) {
  return varint_field(2, code);
}

std::string session_failed(std::uint64_t status, std::string_view message) {
  return bytes_field(1, varint_field(3, status) + bytes_field(4, message)) +
         varint_field(2, kSessionFailed);
}

std::string usage(const std::vector<std::pair<std::string, float>>& entries) {
  std::string record;
  for (const auto& [name, value] : entries) {
    // Each entry is another occurrence of field 1 in the record, holding the name as its field 1
    // and the value as its field 2.
    record += bytes_field(1, bytes_field(1, name) + float_field(2, value));
  }
  return bytes_field(1, bytes_field(5, record)) + varint_field(2, kUsage);
}

std::string tts_audio(std::string_view pcm) {
  return varint_field(2, kTtsAudio) + bytes_field(3, pcm);
}

std::string subtitle(std::uint64_t code, std::optional<std::string_view> text) {
  std::string out = varint_field(2, code);
  // An absent text leaves field 4 out, while an empty one writes it with length zero, so a reader
  // can tell the two apart.
  if (text) out += bytes_field(4, *text);
  return out;
}

PeerAction await_finish() {
  return PeerAction::await_exact(event(kFinishSession));
}

std::optional<std::uint64_t> varint_at(std::string_view message,
                                       std::initializer_list<std::uint32_t> path) {
  auto f = find_path(message, path);
  if (!f || f->wire != kVarint) return std::nullopt;
  return f->varint;
}

std::optional<std::string> bytes_at(std::string_view message,
                                    std::initializer_list<std::uint32_t> path) {
  auto f = find_path(message, path);
  if (!f || f->wire != kBytes) return std::nullopt;
  return std::string(f->bytes);
}

std::optional<std::uint64_t> event_of(std::string_view message) {
  return varint_at(message, {2});
}

std::optional<std::string> task_audio(std::string_view message) {
  // A message without an event code compares unequal here too, so it also gives nullopt.
  if (event_of(message) != kTaskRequest) return std::nullopt;
  return bytes_at(message, {4, 14});
}

}  // namespace velsor::peers::doubao
