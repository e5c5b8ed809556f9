#pragma once
// The client identity every account-service request announces. Pure; any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velsor/api/client_events.hpp"

namespace velsor::account {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// The running client's release: the wire types' version and build texts, the build as a number.
inline constexpr std::string_view kClientVersion = api::kClientVersion;
inline constexpr std::uint64_t kClientBuild = 2026102801;

namespace detail {
constexpr bool decimal_is(std::string_view text, std::uint64_t value) {
  std::uint64_t read = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    read = read * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return !text.empty() && read == value;
}
}  // namespace detail
static_assert(detail::decimal_is(api::kClientBuild, kClientBuild),
              "the build number is one constant of the build");

// ("x-velsor-client-version", "0.1.8"), ("x-velsor-client-build", "2026102801"): the same two
// headers the managed provider connections send, made in one place.
HeaderPairs client_version_headers();
// The two above, then ("x-velsor-regional-origins", "cn-v1"), as a header map.
HeaderPairs bootstrap_headers();
// The pairs as a header map, in list order. A value with a control character (below 32 except
// tab, or 127) is an invariant failure that ends the program.
HeaderPairs desktop_build_identity(HeaderPairs pairs);

}  // namespace velsor::account
