/*
 * Parses absolute URLs with Boost.URL into a Url of separate parts, and builds origins, joined
 * paths and form-encoded text. parse lowers the scheme and host, drops a default port and turns an
 * empty path into `/`, and the origin helpers build on that normal form. User, password, path,
 * query and fragment stay percent-encoded, so serialize joins them without encoding again.
 */
#include "velsor/core/url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "velsor/core/text.hpp"

namespace velsor::url {

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

// Takes 1 to 65535 in plain digits and refuses signs, spaces and 0. Leading zeros pass, so `0080`
// gives 80.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  constexpr std::uint32_t kMaxPort = 65535;
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked on every digit, so that a long run of digits cannot overflow `value`.
    if (value > kMaxPort) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<std::uint16_t> Url::effective_port() const {
  if (port) return port;
  return default_port(scheme);
}

std::string Url::origin() const {
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

// An empty password loses its colon, so `u:@h` comes back as `u@h`. A query that is present but
// empty keeps its `?`, because the optional is tested and not the text.
std::string Url::serialize() const {
  std::string out = scheme + "://";
  if (has_user_info) {
    out += user;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Result<Url> parse(std::string_view text) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) {
    // An absolute URI may not carry a fragment; try the fuller grammar.
    auto with_fragment = boost::urls::parse_uri(text);
    if (!with_fragment) return fail("invalid URL: " + with_fragment.error().message());
    parsed = *with_fragment;
  }
  const boost::urls::url_view& u = *parsed;
  if (!u.has_authority()) return fail("invalid URL: no authority");
  Url out;
  out.scheme = text::to_lower_ascii(std::string_view(u.scheme().data(), u.scheme().size()));
  out.has_user_info = u.has_userinfo();
  out.user = std::string(u.encoded_user());
  out.password = std::string(u.encoded_password());
  out.host = text::to_lower_ascii(std::string(u.encoded_host()));
  if (out.host.empty()) return fail("invalid URL: empty host");
  // Brackets keep the colons of an IPv6 address apart from the port separator; the front test
  // avoids adding them twice.
  if (u.host_type() == boost::urls::host_type::ipv6 && out.host.front() != '[')
    out.host = "[" + out.host + "]";
  if (u.has_port()) {
    const auto port_text = u.port();
    if (port_text.empty()) {
      out.port = std::nullopt;
    } else {
      const auto port = parse_port(std::string_view(port_text.data(), port_text.size()));
      if (!port) return fail("invalid URL: invalid port number");
      out.port = *port;
    }
  }
  if (out.port && out.port == default_port(out.scheme)) out.port.reset();
  out.path = std::string(u.encoded_path());
  // After an authority the path is empty or begins with '/' (Boost 1.81 lets "h:+1/" through).
  if (!out.path.empty() && out.path.front() != '/') return fail("invalid URL: invalid port number");
  if (out.path.empty()) out.path = "/";
  if (u.has_query()) out.query = std::string(u.encoded_query());
  if (u.has_fragment()) out.fragment = std::string(u.encoded_fragment());
  return out;
}

// The scheme can change after parse has dropped a default port because http and ws share 80, and
// https and wss share 443. Input that is already ws or wss is refused.
Result<std::string> websocket_origin(std::string_view text) {
  auto u = parse(text);
  if (!u) return std::unexpected(u.error());
  if (u->scheme == "https") {
    u->scheme = "wss";
  } else if (u->scheme == "http") {
    u->scheme = "ws";
  } else {
    return fail("unsupported URL scheme: " + u->scheme);
  }
  return u->origin();
}

std::string join(std::string_view origin, std::string_view path) {
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string out(origin);
  out.push_back('/');
  out.append(path);
  return out;
}

std::string form_encode_component(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // A char above 127 may be negative, and shifting it would give a negative index into kHex. As
    // unsigned, the byte C3 becomes `%C3`.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    // Every pair adds at least `=`, so the separator is right even after a pair with an empty key
    // and value.
    if (!out.empty()) out.push_back('&');
    out += form_encode_component(k);
    out.push_back('=');
    out += form_encode_component(v);
  }
  return out;
}

bool is_bare_origin(const Url& url) {
  return !url.has_user_info && !url.query && !url.fragment && url.path == "/";
}

}  // namespace velsor::url
