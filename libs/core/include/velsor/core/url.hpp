#pragma once
// URL helpers: parsing into normalised parts, origins (default ports dropped), the WebSocket
// scheme of an origin, joining paths, form encoding, and the bare-origin check.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velsor/core/result.hpp"

namespace velsor::url {

struct Url {
  std::string scheme;          // lower case
  bool has_user_info = false;  // anything between "//" and "@", even empty
  std::string user;            // as written (percent-encoded)
  std::string password;
  std::string host;                     // lower case; IPv6 in brackets
  std::optional<std::uint16_t> port;    // explicit port, unless it is the scheme's default
  std::string path;                     // "/" when empty
  std::optional<std::string> query;     // without '?', as written
  std::optional<std::string> fragment;  // without '#', as written

  // The explicit port, else the scheme's default (80 http/ws, 443 https/wss), else none.
  std::optional<std::uint16_t> effective_port() const;
  // "scheme://host[:port]", the port only when it is not the scheme's default.
  std::string origin() const;
  // The whole URL in normalised form.
  std::string serialize() const;
};

// Parses an absolute URL with an authority (scheme://host…). Scheme and host are lower-cased,
// a default port is dropped and an empty path becomes "/". An empty port ("h:/") counts as
// none; any other port must pass parse_port ("invalid URL: invalid port number").
Result<Url> parse(std::string_view text);

std::optional<std::uint16_t> default_port(std::string_view scheme);

// A port text as it stands in a URL or a proxy setting: ASCII digits only (no sign, no space),
// with the value 1 to 65535. Anything else, 0 and values that do not fit in 16 bits included,
// is nullopt: a port is never wrapped or clamped into another one.
std::optional<std::uint16_t> parse_port(std::string_view text);

// The origin of an http(s) URL with its scheme turned into the WebSocket one:
// https → wss, http → ws. Other schemes are refused.
Result<std::string> websocket_origin(std::string_view url);

// An origin (with or without a final '/') and a path (with or without a leading '/') joined by
// exactly one '/'.
std::string join(std::string_view origin, std::string_view path);

// application/x-www-form-urlencoded: ASCII letters, digits and "*-._" stay; space becomes '+';
// every other byte is %XX (upper case).
std::string form_encode_component(std::string_view text);
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

// True for a URL that is a bare origin: no user info, query or fragment, and the path "/".
bool is_bare_origin(const Url& url);

}  // namespace velsor::url
