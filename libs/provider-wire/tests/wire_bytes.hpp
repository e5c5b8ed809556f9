/*
 * Each field helper returns one encoded field, key included, as its own byte vector; cat joins
 * fields into a message, and lfield can wrap that as a nested one.
 */
#pragma once
// Small helpers for building protobuf fixtures by hand in tests.
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace velsor::test {

using Bytes = std::vector<std::uint8_t>;

// Seven bits a byte, lowest first, with 0x80 marking that more follow: 300 becomes AC 02.
inline void varint(Bytes& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

inline Bytes vfield(std::uint64_t n, std::uint64_t v) {
  Bytes out;
  varint(out, n << 3);
  varint(out, v);
  return out;
}

inline Bytes lfield(std::uint64_t n, const Bytes& contents) {
  Bytes out;
  varint(out, n << 3 | 2);
  varint(out, contents.size());
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

inline Bytes sfield(std::uint64_t n, std::string_view text) {
  return lfield(n, Bytes(text.begin(), text.end()));
}

inline Bytes ffield(std::uint64_t n, float value) {
  Bytes out;
  varint(out, n << 3 | 5);
  std::uint32_t bits;
  static_assert(sizeof bits == sizeof value);
  __builtin_memcpy(&bits, &value, 4);
  // Shifting puts the low byte first on any host: 1.0f, bits 0x3F800000, becomes 00 00 80 3F.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace velsor::test
