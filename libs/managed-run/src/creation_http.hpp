#pragma once
// What the creation and the stop paths share about their requests to a node: the bearer
// header check and the node's endpoints.
#include <optional>
#include <string>
#include <string_view>

#include "velsor/core/url.hpp"

namespace velsor::managed_run::detail {

inline constexpr std::size_t kMaxAccessTokenBytes = 4'096;

// Whether "Bearer {token}" may go out as a header value: 1 to 4,096 bytes, no control
// character but tab. A token that fails is never sent: it could split the request's head.
inline bool usable_bearer_token(std::string_view token) {
  if (token.empty() || token.size() > kMaxAccessTokenBytes) return false;
  for (const unsigned char c : token) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// `path` resolved against the node's base address; none when that is no URL.
inline std::optional<url::Url> node_endpoint(std::string_view base, std::string_view path) {
  auto parsed = url::parse(url::join(base, path));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace velsor::managed_run::detail
