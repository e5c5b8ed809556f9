// The account service's HTTPS client: Beast over Asio SSL with coroutines (heavy to compile).
#include "velsor/account/http_client.hpp"
#include "velsor/account/account_error.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <memory>

#include "velsor/async/oneshot.hpp"
#include "velsor/async/select.hpp"
#include "velsor/core/openssl_errors.hpp"
#include "velsor/core/text.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/providers/proxy.hpp"
#include "velsor/providers/proxy_tunnel.hpp"
#include "velsor/providers/tls.hpp"
#include "velsor/texts/io_notice.hpp"

namespace velsor::account {

namespace detail {
std::string_view built_in_roots_pem();
}  // namespace detail

namespace asio = boost::asio;
namespace ws_proxy = providers::ws_proxy;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable_t<async::Executor>{});
// A proxy URL without a port names the HTTP port.
constexpr std::uint16_t kProxyDefaultPort = 80;

// Adds every certificate of a PEM text to the store; the number added.
int add_pem_certificates(X509_STORE* store, std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return 0;
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  BIO_free(bio);
  ERR_clear_error();  // the end of the text reads as an error
  return added;
}

// TLS 1.3 or 1.2, peer always verified against the given roots only, no client certificate,
// no session cache, identifiers or tickets.
AccountResult<std::unique_ptr<asio::ssl::context>> make_tls_context(
    const std::string& extra_ca_file) {
  providers::install_default_crypto_provider();
  auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX* native = ctx->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_options(native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET);
  SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
  X509_STORE* store = SSL_CTX_get_cert_store(native);
  if (add_pem_certificates(store, detail::built_in_roots_pem()) == 0) {
    return fail(texts::NoticeKind::tls_roots_missing);
  }
  if (!extra_ca_file.empty() && X509_STORE_load_file(store, extra_ca_file.c_str()) != 1) {
    // OpenSSL's own words for the refusal.
    return fail(AccountError(texts::NoticeKind::tls_test_ca_unloadable, {drain_errors()}));
  }
  return ctx;
}

std::string strip_brackets(std::string host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return host;
}

// SNI for DNS names and the expected name or address of the server's certificate. A
// certificate naming the host only in its subject's common name is not accepted.
bool expect_server_name(SSL* ssl, const std::string& host) {
  const std::string bare = strip_brackets(host);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(
      param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  boost::system::error_code ec;
  asio::ip::make_address(bare, ec);
  if (!ec) return X509_VERIFY_PARAM_set1_ip_asc(param, bare.c_str()) == 1;
  if (SSL_set_tlsext_host_name(ssl, bare.c_str()) != 1) return false;
  return X509_VERIFY_PARAM_set1_host(param, bare.c_str(), bare.size()) == 1;
}

std::string target_of(const url::Url& u) {
  std::string target = u.path.empty() ? "/" : u.path;
  if (u.query) target += "?" + *u.query;
  return target;
}

std::unexpected<HttpFailure> failure(std::string text, bool connected = false) {
  return std::unexpected<HttpFailure>(HttpFailure{false, std::move(text), connected});
}

std::unexpected<HttpFailure> failure(std::string_view step, const boost::system::error_code& ec,
                                     bool connected = true) {
  return std::unexpected<HttpFailure>(
      HttpFailure{ec == beast::error::timeout, std::string(step) + ": " + ec.message(), connected});
}

// A tunnel the proxy did not join, as the request's failure: a refusal of the person stays known
// as one, and whatever the proxy answered is what a person reads of it.
std::unexpected<HttpFailure> tunnel_failure(const providers::EngineError& error) {
  auto failed = failure(error.text());
  failed.error().proxy_refused = error.reason() == providers::FailureReason::proxy_refused;
  failed.error().refusal = error.notice();
  return failed;
}

using LookupAnswer = Result<std::vector<tcp::endpoint>, HttpFailure>;

// The addresses of a host (brackets already removed) by the system's resolver, on a thread of
// its own that runs on by itself: the system's lookup cannot be cancelled and blocks for as
// long as its resolver takes. Run by the request's event loop (Asio's resolver), a lookup that
// never answered would hold that loop's end, and the job waiting for the request, with it.
// The system's refusal when it will not start the thread (the body then goes unrun).
Result<void, ThreadRefusal> system_lookup(std::string host, std::uint16_t port,
                                          async::oneshot::Sender<LookupAnswer> answer,
                                          const HttpTestSeams::LookupThread& start) {
  auto body = [host = std::move(host), port, answer = std::move(answer)]() mutable {
    asio::io_context io(1);
    tcp::resolver resolver(io);
    boost::system::error_code ec;
    const auto results = resolver.resolve(host, std::to_string(port), ec);
    LookupAnswer out = std::vector<tcp::endpoint>{};
    if (ec) {
      out = failure("cannot resolve " + host + ": " + ec.message());
    } else {
      for (const auto& entry : results) out->push_back(entry.endpoint());
    }
    (void)answer.send(std::move(out));
  };
  if (start) return start(std::move(body));
  auto started = spawn_named(std::string(kNameLookupThread), std::move(body));
  if (!started) return std::unexpected(std::move(started.error()));
  return {};  // the lookup runs on by itself
}

// The addresses the test seam's lookup gives for a host.
async::Task<void> seam_lookup(HttpTestSeams::NameLookup lookup, std::string host,
                              std::uint16_t port, async::oneshot::Sender<LookupAnswer> answer) {
  LookupAnswer out = std::vector<tcp::endpoint>{};
  auto addresses = co_await lookup(host);
  if (!addresses) {
    out = failure("cannot resolve " + host + ": " + addresses.error());
  } else {
    for (const auto& text : *addresses) {
      boost::system::error_code ec;
      const auto address = asio::ip::make_address(text, ec);
      if (ec) {
        out = failure("cannot resolve " + host + ": not an address");
        break;
      }
      out->emplace_back(address, port);
    }
  }
  (void)answer.send(std::move(out));
}

// The addresses of a host, by `by` at the latest. The lookup runs apart from the request, and
// only the wait for its answer is bounded: a resolver that never answers cannot hold the
// request past its deadline, which bounds the request in all. An answer that comes later goes
// nowhere.
async::Task<LookupAnswer> resolve(const HttpTestSeams& seams, std::string host, std::uint16_t port,
                                  async::Instant by) {
  const HttpTestSeams::NameLookup& lookup = seams.name_lookup;
  auto [answer, answered] = async::oneshot::channel<LookupAnswer>();
  if (lookup) {
    auto executor = co_await asio::this_coro::executor;
    // Made on its own line: g++ 12 mishandles temporaries of a call that also holds a co_await.
    auto looking = seam_lookup(lookup, host, port, std::move(answer));
    asio::co_spawn(executor, std::move(looking), asio::detached);
  } else if (auto started = system_lookup(host, port, std::move(answer), seams.start_lookup_thread);
             !started) {
    // Nothing was asked of the network: the person reads why the system stopped it.
    HttpFailure refused{false, "cannot resolve " + host + ": " + started.error().system_text};
    refused.refusal = texts::thread_refused_notice(started.error());
    co_return std::unexpected(std::move(refused));
  }
  auto got = co_await async::select(async::Order::biased, async::recv(answered), async::at(by));
  if (got.index() == 1) {
    co_return std::unexpected<HttpFailure>(
        HttpFailure{true, "cannot resolve " + host + ": timed out", false});
  }
  auto& outcome = std::get<0>(got);
  if (!outcome) co_return failure("cannot resolve " + host + ": the lookup ended unanswered");
  co_return std::move(*outcome);
}

// The http proxy that the settings name for an https request to `host`, or none. A setting
// that cannot be read, or a proxy of another scheme, is the request's failure: a proxy the
// person relies on is never bypassed.
Result<std::optional<ws_proxy::ProxyAnswer>, HttpFailure> proxy_for(const Env* env,
                                                                    const std::string& host) {
  if (env == nullptr || ws_proxy::is_local_host(host)) return std::nullopt;
  auto lookup = ws_proxy::system_proxy_for(*env, "https", host);
  if (!lookup) return failure(lookup.error().text());
  if (*lookup && (*lookup)->scheme != "http") return failure("the proxy is not an HTTP proxy");
  return std::move(*lookup);
}

}  // namespace

struct HttpClient::Impl {
  HttpClientOptions options;
  HttpTestSeams seams;
  // Where the proxy settings are read: the process environment for the program's client.
  const Env* proxy_env = nullptr;
  std::unique_ptr<asio::ssl::context> tls;
};

namespace {

AccountResult<std::shared_ptr<HttpClient>> make_client(HttpClientOptions options,
                                                       HttpTestSeams seams, const Env* proxy_env) {
  auto tls = make_tls_context(seams.extra_ca_pem_file);
  if (!tls) return fail(tls.error());
  auto impl = std::make_unique<HttpClient::Impl>();
  impl->options = std::move(options);
  impl->seams = std::move(seams);
  impl->proxy_env = proxy_env;
  impl->tls = std::move(*tls);
  return std::make_shared<HttpClient>(std::move(impl));
}

}  // namespace

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

std::chrono::milliseconds HttpClient::short_timeout() const {
  return impl_->options.short_timeout;
}

std::optional<std::string> HttpReply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (text::equals_ignore_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

AccountResult<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientOptions options) {
  return make_client(std::move(options), {}, &system_env());
}

AccountResult<std::shared_ptr<HttpClient>> http_client_for_tests(HttpClientOptions options,
                                                                 HttpTestSeams seams) {
  const Env* proxy_env = seams.proxy_env;
  return make_client(std::move(options), std::move(seams), proxy_env);
}

async::Task<Result<HttpReply, HttpFailure>> HttpClient::send(HttpRequest request) const {
  const Impl& impl = *impl_;
  if (request.url.scheme != "https") co_return failure("only https requests are sent");
  const auto limit = request.timeout.value_or(impl.options.timeout);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Making the connection (the name lookup, the connect and a proxy's tunnel) is bounded by the
  // connect bound where there is one, inside the deadline.
  const auto connect_by =
      impl.options.connect_timeout
          ? std::min(deadline, std::chrono::steady_clock::now() + *impl.options.connect_timeout)
          : deadline;
  const std::uint16_t port = request.url.effective_port().value_or(443);
  auto executor = co_await asio::this_coro::executor;

  // Where to connect: the proxy that the settings name, or the service itself.
  const std::string host = strip_brackets(request.url.host);
  auto proxy = proxy_for(impl.proxy_env, host);
  if (!proxy) co_return std::unexpected(std::move(proxy.error()));
  std::vector<tcp::endpoint> endpoints;
  std::string to = host;
  std::uint16_t to_port = port;
  if (*proxy) {
    to = strip_brackets((*proxy)->host);
    if (to.empty()) co_return failure("HTTP proxy has no host");
    to_port = (*proxy)->port.value_or(kProxyDefaultPort);
  } else if (impl.seams.resolve) {
    if (auto mapped = impl.seams.resolve(request.url.host, port)) {
      boost::system::error_code ec;
      auto address = asio::ip::make_address(mapped->first, ec);
      if (!ec) endpoints.emplace_back(address, mapped->second);
      // A name in place of an address is looked up as the host itself would be.
      to = strip_brackets(std::move(mapped->first));
      to_port = mapped->second;
    }
  }
  if (endpoints.empty()) {
    auto found = co_await resolve(impl.seams, std::move(to), to_port, connect_by);
    if (!found) co_return std::unexpected(std::move(found.error()));
    endpoints = std::move(*found);
  }

  beast::ssl_stream<beast::tcp_stream> stream(executor, *impl.tls);
  beast::get_lowest_layer(stream).expires_at(connect_by);
  {
    auto [ec, ep] = co_await beast::get_lowest_layer(stream).async_connect(endpoints, kAwait);
    if (ec) co_return failure("connect", ec, false);
  }
  if (*proxy) {
    // The tunnel is part of making the connection: the connect bound holds it too. Nothing of
    // the request has reached the service until the proxy has joined the stream to it.
    const std::string authority = (host.find(':') != std::string::npos ? "[" + host + "]" : host) +
                                  ":" + std::to_string(port);
    auto joined = co_await ws_proxy::exchange_connect(
        beast::get_lowest_layer(stream), authority, (*proxy)->authorization);
    if (!joined) co_return tunnel_failure(joined.error());
  }
  beast::get_lowest_layer(stream).expires_at(deadline);
  if (!expect_server_name(stream.native_handle(), request.url.host)) {
    co_return failure("invalid server name");
  }
  {
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::client, kAwait);
    if (ec) co_return failure("TLS handshake", ec, false);
  }

  http::request<http::string_body> req;
  req.method(http::string_to_verb(request.method));
  if (req.method() == http::verb::unknown) co_return failure("unknown method");
  req.target(target_of(request.url));
  req.version(11);
  req.set(http::field::host,
          request.url.port ? request.url.host + ":" + std::to_string(*request.url.port)
                           : request.url.host);
  for (const auto& [name, value] : impl.options.default_headers) req.insert(name, value);
  for (const auto& [name, value] : request.headers) req.insert(name, value);
  req.set(http::field::connection, "close");
  if (!request.body.empty() || req.method() == http::verb::post) {
    req.body() = std::move(request.body);
    req.prepare_payload();
  }
  {
    auto [ec, n] = co_await http::async_write(stream, req, kAwait);
    if (ec) co_return failure("write", ec);
  }

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // The size is checked once the head is in, so that an oversized body is a reply whose body
  // cannot be read rather than a failed exchange (which would be sent again).
  parser.body_limit(boost::none);
  parser.header_limit(64 * 1024);
  {
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, kAwait);
    if (ec) co_return failure("read", ec);
  }
  HttpReply reply;
  reply.status = parser.get().result_int();
  reply.path = request.url.path;
  for (const auto& field : parser.get()) {
    reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  const auto announced = parser.content_length();
  const std::size_t max_body = request.max_body.value_or(impl.options.max_body);
  if (announced && *announced > max_body) {
    reply.body = std::unexpected(BodyError::too_large);
    co_return reply;
  }
  parser.body_limit(max_body);
  auto [ec, n] = co_await http::async_read(stream, buffer, parser, kAwait);
  if (ec == http::error::body_limit) {
    reply.body = std::unexpected(BodyError::too_large);
  } else if (ec && ec != http::error::end_of_stream) {
    reply.body = std::unexpected(BodyError::incomplete);
  } else {
    reply.body = std::move(parser.get().body());
  }
  beast::error_code ignored;
  beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
  co_return reply;
}

}  // namespace velsor::account
