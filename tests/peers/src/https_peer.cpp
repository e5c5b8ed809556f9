// The requests recorded by the HTTPS peers (the server itself is in node_peer.cpp).
#include "velsor/peers/https_peer.hpp"

namespace velsor::peers {

namespace {
bool same_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}
}  // namespace

std::optional<std::string> HttpExchange::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

std::string HttpExchange::path() const {
  return target.substr(0, target.find('?'));
}

}  // namespace velsor::peers
