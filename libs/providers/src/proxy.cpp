#include "velsor/providers/proxy.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <charconv>
#include <vector>

#include "velsor/core/text.hpp"
#include "velsor/core/url.hpp"

namespace velsor::providers::ws_proxy {
namespace {

namespace ip = boost::asio::ip;

// The proxy's answers that turn the person down rather than fail on the way: it wants another
// credential, or its rules forbid the target.
constexpr std::uint16_t kProxyAuthenticationRequired = 407;
constexpr std::uint16_t kProxyForbidden = 403;

std::string refused_connect_words(std::uint16_t status) {
  return fmt::format("HTTP proxy refused CONNECT (status {})", status);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view strip_brackets(std::string_view host) {
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  return host;
}

// A proxy variable's value and the name it was found under (upper case first, then lower case;
// an empty value counts as unset).
struct Setting {
  std::string name;
  std::string value;
};

std::optional<Setting> var(const Env& env, std::string_view upper) {
  for (std::string name : {std::string(upper), text::to_lower_ascii(upper)}) {
    if (auto v = env.get(name); v && !v->empty()) return Setting{std::move(name), std::move(*v)};
  }
  return std::nullopt;
}

// Reads a proxy URL; nullopt when it is not one (its text is never quoted anywhere: it may hold
// a password).
std::optional<ProxyAnswer> parse_proxy(std::string value) {
  if (value.find("://") == std::string::npos) value = "http://" + value;
  auto parsed = boost::urls::parse_uri(value);
  if (!parsed) return std::nullopt;
  const auto& u = *parsed;
  ProxyAnswer answer;
  answer.scheme = text::to_lower_ascii(u.scheme());
  answer.host = std::string(u.encoded_host_address());
  // After the authority the path is empty or begins with '/': Boost.URL 1.81 reads "p:+80" as
  // an empty port followed by the path "+80".
  if (!u.encoded_path().empty() && u.encoded_path().front() != '/') return std::nullopt;
  // An empty port ("http://p:") is no port, as in any URL.
  if (u.has_port() && !u.port().empty()) {
    answer.port = url::parse_port(std::string_view(u.port().data(), u.port().size()));
    if (!answer.port) return std::nullopt;
  }
  if (u.has_userinfo()) {
    std::string user = u.user();
    std::string password = u.password();
    answer.authorization = "Basic " + text::base64_encode(user + ":" + password);
  }
  return answer;
}

bool no_proxy_matches(std::string_view list, std::string_view raw_host) {
  const std::string host = text::to_lower_ascii(strip_brackets(raw_host));
  boost::system::error_code ec;
  const auto host_ip = ip::make_address(host, ec);
  const bool host_is_ip = !ec;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    std::string entry = text::to_lower_ascii(trim(list.substr(start, comma - start)));
    start = comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (host_is_ip) {
      const auto slash = entry.find('/');
      if (slash != std::string::npos) {
        if (host_ip.is_v4()) {
          auto net = ip::make_network_v4(entry, ec);
          if (!ec && ip::make_network_v4(host_ip.to_v4(), net.prefix_length()).canonical() ==
                         net.canonical()) {
            return true;
          }
        } else {
          auto net = ip::make_network_v6(entry, ec);
          if (!ec && ip::make_network_v6(host_ip.to_v6(), net.prefix_length()).canonical() ==
                         net.canonical()) {
            return true;
          }
        }
        continue;
      }
      auto entry_ip = ip::make_address(std::string(strip_brackets(entry)), ec);
      if (!ec && entry_ip == host_ip) return true;
      continue;
    }
    // "example.com", ".example.com" and "*.example.com" all name the domain and every name
    // under it.
    std::string_view domain = entry;
    if (domain.starts_with("*.")) {
      domain.remove_prefix(2);
    } else if (domain.starts_with('.')) {
      domain.remove_prefix(1);
    }
    if (domain.empty()) continue;
    if (host == domain) return true;
    if (host.size() > domain.size() && host.ends_with(domain) &&
        host[host.size() - domain.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace

bool is_local_host(std::string_view host) {
  if (text::to_lower_ascii(host) == "localhost") return true;
  boost::system::error_code ec;
  const auto addr = ip::make_address(std::string(host), ec);
  if (ec) return false;
  if (addr.is_v4()) return addr.to_v4().to_bytes()[0] == 127;
  return addr.to_v6() == ip::address_v6::loopback();
}

Result<std::optional<ProxyAnswer>, EngineError> system_proxy_for(const Env& env,
                                                                 std::string_view lookup_scheme,
                                                                 std::string_view host) {
  if (auto cgi = env.get("REQUEST_METHOD"); cgi && !cgi->empty()) return std::nullopt;
  std::optional<Setting> setting =
      var(env, lookup_scheme == "https" ? "HTTPS_PROXY" : "HTTP_PROXY");
  if (!setting) setting = var(env, "ALL_PROXY");
  if (!setting) return std::nullopt;
  if (auto no_proxy = var(env, "NO_PROXY"); no_proxy && no_proxy_matches(no_proxy->value, host)) {
    return std::nullopt;
  }
  auto answer = parse_proxy(std::move(setting->value));
  if (!answer) {
    // Going direct instead would bypass a proxy the user relies on; the value itself may carry
    // a password, so only the variable is named.
    return std::unexpected(EngineError::network("invalid proxy URL in " + setting->name));
  }
  return answer;
}

Result<std::string, EngineError> connect_request(std::string_view authority,
                                                 const std::optional<std::string>& authorization) {
  std::string request;
  request.reserve(64 + authority.size() * 2);
  request.append("CONNECT ").append(authority).append(" HTTP/1.1\r\nHost: ").append(authority);
  request.append("\r\n");
  if (authorization) {
    for (unsigned char c : *authorization) {
      if (c != '\t' && (c < 0x20 || c > 0x7E)) {
        return std::unexpected(EngineError::network("invalid HTTP proxy authorization"));
      }
    }
    request.append("Proxy-Authorization: ").append(*authorization).append("\r\n");
  }
  request.append("\r\n");
  return request;
}

bool reply_complete(std::string_view reply) {
  return reply.ends_with("\r\n\r\n");
}

Result<void, EngineError> check_reply(std::string_view reply) {
  std::string_view line = reply.substr(0, reply.find('\n'));
  // A status line that ends right after the code still carries its CR: the code is read
  // without it, so "HTTP/1.1 200" alone is a valid reply.
  if (line.ends_with('\r')) line.remove_suffix(1);
  const auto space = line.find(' ');
  const std::string_view version = line.substr(0, space);
  std::optional<std::uint16_t> status;
  if (space != std::string_view::npos) {
    std::string_view rest = line.substr(space + 1);
    std::string_view code = rest.substr(0, rest.find(' '));
    if (code.starts_with('+')) code.remove_prefix(1);
    std::uint16_t value = 0;
    if (!code.empty()) {
      auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), value);
      if (ec == std::errc() && end == code.data() + code.size()) status = value;
    }
  }
  const bool readable = (version == "HTTP/1.0" || version == "HTTP/1.1") && status;
  if (readable && *status >= 200 && *status <= 299) return {};
  if (status == kProxyAuthenticationRequired || status == kProxyForbidden) {
    return std::unexpected(proxy_refusal(*status));
  }
  // A refusal on the way (a 502 of a proxy that cannot reach the provider for now) stays a loss
  // that may be tried again; the person still reads what the proxy answered.
  return std::unexpected(EngineError::network(refused_connect_words(status.value_or(0)))
                             .with_notice(proxy_answer_notice(readable ? status : std::nullopt)));
}

EngineError proxy_refusal(std::uint16_t status) {
  // The log keeps the exchange's words; a person reads the notice, in the window's language.
  return EngineError::network(refused_connect_words(status), FailureReason::proxy_refused)
      .with_notice(proxy_answer_notice(status));
}

texts::Notice proxy_answer_notice(std::optional<std::uint16_t> status) {
  using texts::NoticeKind;
  if (!status) return texts::Notice(NoticeKind::proxy_answer_unreadable);
  if (*status == kProxyAuthenticationRequired) return texts::Notice(NoticeKind::proxy_asks_sign_in);
  if (*status == kProxyForbidden) return texts::Notice(NoticeKind::proxy_forbids_target);
  return texts::Notice(NoticeKind::proxy_refused_status, {*status});
}

}  // namespace velsor::providers::ws_proxy
