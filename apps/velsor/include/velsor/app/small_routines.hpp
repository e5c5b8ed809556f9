#pragma once
// Small routines other parts of the program call: ordering of probed translation nodes, the
// Google sign-in start body, sentence-end search for caption rows, hex digests and the check
// of sign-in callback values.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "velsor/core/record.hpp"

namespace velsor::app {

namespace regional {

// Orders probed node candidates, fastest first; among equal latencies the preferred node goes
// first. Stable: other equal candidates keep their order. `C` has `node_id` (text) and
// `latency` (a std::chrono duration).
template <class C>
void sort_node_candidates(std::vector<C>& candidates, std::optional<std::string_view> preferred) {
  auto before = [&](const C& x, const C& y) {
    if (x.latency != y.latency) return x.latency < y.latency;
    return preferred && x.node_id == *preferred && y.node_id != *preferred;
  };
  std::stable_sort(candidates.begin(), candidates.end(), before);
}

}  // namespace regional

struct GoogleStartQuery {
  std::string state;
  std::string code_challenge;
  std::string loopback_uri;
  std::optional<std::string> intent;  // "bind_confirm" when linking
};

// Compact JSON, keys in declaration order; an unset intent writes nothing.
void write_google_start_query(const GoogleStartQuery& query, std::string& out);

namespace chat {

struct SentenceCut {
  std::size_t distance;
  std::size_t position;
};

// Scans `text` from character `start` for sentence terminators (. ! ? 。 ！ ？); a cut after
// one qualifies when lower_bound < cut < length; the cut nearest to `target` wins, the
// earliest of equally near ones. Positions count characters.
SentenceCut nearest_sentence_end(std::string_view text, std::size_t start, std::size_t lower_bound,
                                 std::size_t target, SentenceCut best);

}  // namespace chat

// Two lower-case hex digits per byte.
void append_lower_hex(std::span<const std::uint8_t> bytes, std::string& out);

// True when a byte is outside ASCII letters, digits, '_' and '-'.
bool has_non_token_byte(std::string_view text);

}  // namespace velsor::app

template <>
struct velsor::RecordInfo<velsor::app::GoogleStartQuery> {
  using T = velsor::app::GoogleStartQuery;
  static constexpr std::string_view name = "GoogleStartQuery";
  static constexpr auto absent = velsor::Absent::omit;
  static constexpr auto fields = std::tuple{
      velsor::required("state", &T::state),
      velsor::required("code_challenge", &T::code_challenge),
      velsor::required("loopback_uri", &T::loopback_uri),
      velsor::optional("intent", &T::intent),
  };
};
