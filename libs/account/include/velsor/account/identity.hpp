#pragma once
// The client identity every account-service request announces. Pure; any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velsor::account {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kClientVersion = "0.1.8";
inline constexpr std::uint64_t kClientBuild = 2026102801;

// ("x-velsor-client-version", "0.1.8"), ("x-velsor-client-build", "2026102801").
HeaderPairs client_version_headers();
// The two above, then ("x-velsor-regional-origins", "cn-v1"), as a header map.
HeaderPairs bootstrap_headers();
// The pairs as a header map, in list order. A value with a control character (below 32 except
// tab, or 127) is an invariant failure that ends the program.
HeaderPairs desktop_build_identity(HeaderPairs pairs);

}  // namespace velsor::account
