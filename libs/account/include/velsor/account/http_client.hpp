#pragma once
// The HTTPS client of the account service: one request per connection over TLS 1.3 or 1.2,
// trusting only the built-in roots, with the client's default headers on every request, one
// deadline over the whole exchange (connect, TLS, request, reply) and no redirects followed.
//
// A request to a host that is not this machine follows the system proxy settings (the same
// environment variables as the WebSocket connects): through an http proxy it goes in a CONNECT
// tunnel, and TLS runs end to end inside it. A proxy of another scheme fails the request.
//
// A client is shared by every copy of the account handle; send() may be called concurrently
// from any thread's event loop (each call runs on the caller's executor). The Beast and TLS
// machinery lives in one translation unit behind this interface.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velsor/account/account_error.hpp"
#include "velsor/account/identity.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/env.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/core/url.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::account {

inline constexpr std::chrono::seconds kRequestTimeout{60};
// The limit of a request that the window, or a person who pressed a button, waits on: a read of
// the signed-in account (its profile) and the token renewal that it, like every request made for
// the account, may begin with; a sign-in or linking request (a code sent or checked, a Google
// sign-in's start, exchange or confirmation); the request for a top-up link. A network that
// swallows its packets leaves such a request unanswered, and the window reads the account one
// read at a time and renews one token at a time, so it gives up long before kRequestTimeout,
// which bounds the other requests. The reads, the renewal and the sign-in requests are sent once
// more at once after that (the keyed ones with their key, so the service takes the resend for the
// same request: one code sent, one code redeemed); the top-up link, which carries no key, is not
// (a second press asks for another intent, which is harmless: nothing is charged until the person
// pays on the page).
inline constexpr std::chrono::seconds kShortRequestTimeout{10};
// The thread on which the system looks up a host's addresses for one request.
inline constexpr std::string_view kNameLookupThread = "velsor-name-lookup";
// A reply body above this size is not read (a reader gets the body's error).
inline constexpr std::size_t kMaxReplyBody = 8u << 20;

struct HttpRequest {
  std::string method = "GET";
  url::Url url;
  HeaderPairs headers;
  std::string body;
  // A body that is produced while it is sent and cannot be sent a second time.
  bool streamed_body = false;
  // The request's own limits in place of the client's.
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::size_t> max_body;
};

// Why a reply body could not be read: announced or found larger than allowed, or cut off
// (a reset, the deadline).
enum class BodyError { too_large, incomplete };

// Why no reply arrived: the deadline passed, or anything else (no connection, TLS, a reset).
struct HttpFailure {
  bool timeout = false;
  std::string text;
  // The connection was made: the request may have reached the service.
  bool connected = false;
  // The HTTP proxy refused the tunnel (407 or 403: the person's credential or its rules): a
  // request sent again meets it again. `refusal` is what a person reads of any answer of the
  // proxy that did not join the tunnel, and of a name lookup whose thread the system refused;
  // `text` its words for the log.
  bool proxy_refused = false;
  texts::Notice refusal = {};
};

struct HttpReply {
  unsigned status = 0;
  HeaderPairs headers;
  std::string path;  // the path of the request's URL
  std::expected<std::string, BodyError> body;

  // The first header of that name (ASCII case ignored).
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpClientOptions {
  HeaderPairs default_headers;
  std::chrono::milliseconds timeout = kRequestTimeout;
  // The limit of the requests kShortRequestTimeout names, in place of `timeout`.
  std::chrono::milliseconds short_timeout = kShortRequestTimeout;
  std::size_t max_body = kMaxReplyBody;
  // A bound of its own on making the connection, inside the request's deadline; none: only the
  // deadline bounds it.
  std::optional<std::chrono::milliseconds> connect_timeout;
};

// Where tests point the client: an extra trust anchor, a host→address map for direct
// connections and the proxy settings. Reached only through http_client_for_tests; the
// program's own client never has them.
struct HttpTestSeams {
  std::string extra_ca_pem_file;
  // Where the proxy settings are read; none: no proxy (a test client never reads the process
  // environment). Must outlive the client.
  const Env* proxy_env = nullptr;
  // For a direct connection: the numeric address and port to connect to for (host, port), or a
  // name looked up in the host's place, or none for the ordinary lookup of the host.
  std::function<std::optional<std::pair<std::string, std::uint16_t>>(std::string_view,
                                                                     std::uint16_t)>
      resolve;
  // The name lookup of a direct connection in place of the system's resolver: the numeric
  // addresses of the name (the host, or the name `resolve` gives in its place), or the lookup's
  // failure. Empty: the system's resolver. It runs as a task of its own that the request's
  // bounds may leave behind, as the system's lookup does.
  using NameLookup =
      std::function<async::Task<Result<std::vector<std::string>, std::string>>(std::string name)>;
  NameLookup name_lookup;
  // Starts the thread of the system's lookup in place of the program's own start; its refusal
  // is the system's. Empty: the program's own.
  using LookupThread =
      std::function<Result<void, ThreadRefusal>(std::move_only_function<void()> body)>;
  LookupThread start_lookup_thread;
};

class HttpClient {
 public:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The client with the built-in roots. Fails with the TLS library's text.
  static AccountResult<std::shared_ptr<HttpClient>> create(HttpClientOptions options);

  // Sends one request. A reply of any status is a value; no connection, a TLS failure, the
  // deadline before the reply head, or a reset is the error (its text, which callers drop).
  async::Task<Result<HttpReply, HttpFailure>> send(HttpRequest request) const;

  // HttpClientOptions::short_timeout; any thread.
  std::chrono::milliseconds short_timeout() const;

 private:
  friend AccountResult<std::shared_ptr<HttpClient>> http_client_for_tests(HttpClientOptions,
                                                                          HttpTestSeams);
  std::unique_ptr<Impl> impl_;
};

// Test-only: the client with the built-in roots plus the seams.
AccountResult<std::shared_ptr<HttpClient>> http_client_for_tests(HttpClientOptions options,
                                                                 HttpTestSeams seams);

}  // namespace velsor::account
