#pragma once
// The system proxy settings and the HTTP CONNECT exchange, as pure functions; the socket work
// is in the connect routine.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velsor/core/env.hpp"
#include "velsor/core/result.hpp"
#include "velsor/providers/engine_error.hpp"

namespace velsor::providers::ws_proxy {

// The proxy that the settings name for one lookup.
struct ProxyAnswer {
  std::string scheme;  // as written in the proxy URL, lower-cased ("http", "https", "socks5", …)
  std::string host;    // as the URL gives it (an IPv6 literal keeps its brackets)
  std::optional<std::uint16_t> port;
  // A ready Proxy-Authorization value: "Basic " and the base64 of the percent-decoded
  // "user:password" of the proxy URL.
  std::optional<std::string> authorization;
};

// The proxy for a target, from the environment: `HTTPS_PROXY` for an https lookup and
// `HTTP_PROXY` for an http one, else `ALL_PROXY` (each upper case first, then lower case; an
// empty value counts as unset); nothing when `NO_PROXY` names the host or while
// `REQUEST_METHOD` is set. A proxy value without a scheme is taken as http; a value that is not
// a URL, or whose port is not 1 to 65535, gives Network "invalid proxy URL in {variable}" with
// the variable's name as it was found (never its value, which may hold a password). `NO_PROXY`
// is a comma-separated list of "*" (every host), domain names (each of "example.com",
// ".example.com" and "*.example.com" matches example.com and every name under it), IP
// addresses and CIDR ranges. Any thread; reads the environment afresh on every call.
Result<std::optional<ProxyAnswer>, EngineError> system_proxy_for(const Env& env,
                                                                 std::string_view lookup_scheme,
                                                                 std::string_view host);

// Whether a target host (brackets already removed) is this machine: "localhost" (ASCII case
// ignored), an IPv4 address 127.x.x.x, or exactly ::1. Such targets never use a proxy.
bool is_local_host(std::string_view host);

// "CONNECT {authority} HTTP/1.1\r\nHost: {authority}\r\n[Proxy-Authorization: …\r\n]\r\n".
// The credential must be visible ASCII or tab ("invalid HTTP proxy authorization").
Result<std::string, EngineError> connect_request(std::string_view authority,
                                                 const std::optional<std::string>& authorization);

// The CONNECT reply, blank line included, may be at most this long; its buffer starts at the
// smaller size.
inline constexpr std::size_t kMaxReplyBytes = 16384;
inline constexpr std::size_t kReplyInitialCapacity = 256;

// Whether the reply read so far ends with its blank line.
bool reply_complete(std::string_view reply);

// Accepts a 2xx reply to HTTP/1.0 or HTTP/1.1; otherwise
// "HTTP proxy refused CONNECT (status {})" with the status, or 0 when it is unreadable, and the
// proxy_answer_notice of what was read (no status for another HTTP version); for 407 and 403
// (the person's credential or the proxy's rules) the proxy_refusal of that status. A status line
// without a reason phrase ("HTTP/1.1 200\r\n") is accepted.
Result<void, EngineError> check_reply(std::string_view reply);

// The proxy's refusal of the person: reason `proxy_refused`, the exchange's words for the log
// and the proxy_answer_notice of the status, which a person reads in the window's language
// wherever the refusal surfaces (a start, a meeting, a venue, an account request): trying again
// would only offer the proxy the refused credential once more. Any thread.
EngineError proxy_refusal(std::uint16_t status);

// What a person reads of a CONNECT the proxy did not accept: that it asks for a sign-in (407),
// that its rules forbid the target (403), that it refused with its status, or, with no status,
// that its answer could not be read. Any thread.
texts::Notice proxy_answer_notice(std::optional<std::uint16_t> status);

}  // namespace velsor::providers::ws_proxy
