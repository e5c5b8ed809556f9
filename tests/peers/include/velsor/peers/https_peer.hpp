#pragma once
// A scriptable HTTPS service on 127.0.0.1 with a test certificate, running on its own thread
// until the object goes: each request is answered by a handler that the test supplies (status,
// headers, body, a delay before answering, an answer held until the test lets it go, a stall, or
// a dropped connection). It plays the account service and the translation nodes in the account
// client's tests.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velsor::peers {

struct HttpExchange {
  std::string method;
  std::string target;  // path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (ASCII case ignored).
  std::optional<std::string> header(std::string_view name) const;
  // The path without the query.
  std::string path() const;
};

struct HttpAnswer {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds delay{0};  // wait this long before answering
  bool stall = false;                  // never answer; keep the connection until the peer goes
  bool drop = false;                   // close the connection without an answer
  bool chunked = false;                // send the body chunked, without a Content-Length
  std::optional<std::size_t> declared_length;  // a Content-Length other than the body's own
  // Asked once the delay has passed: true closes the connection then, without an answer, as
  // when the network goes while the answer is on its way.
  std::function<bool()> drop_when_due;
  // Asked on the peer's thread once the delay has passed, and again every millisecond while it
  // says true: the answer waits for the test to let it go, where a delay would guess how long the
  // test's own steps take.
  std::function<bool()> held;

  static HttpAnswer json(unsigned status, std::string body) {
    HttpAnswer a;
    a.status = status;
    a.headers.emplace_back("content-type", "application/json");
    a.body = std::move(body);
    return a;
  }
  static HttpAnswer dropped() {
    HttpAnswer a;
    a.drop = true;
    return a;
  }
  static HttpAnswer stalled() {
    HttpAnswer a;
    a.stall = true;
    return a;
  }
};

class HttpsPeer {
 public:
  // Called on the peer's thread, one request at a time.
  using Handler = std::function<HttpAnswer(const HttpExchange&)>;

  HttpsPeer(std::string cert_file, std::string key_file, Handler handler);
  ~HttpsPeer();
  HttpsPeer(const HttpsPeer&) = delete;
  HttpsPeer& operator=(const HttpsPeer&) = delete;

  std::uint16_t port() const;
  // Every request received so far, in order of arrival.
  std::vector<HttpExchange> requests() const;
  // Requests received for `path` (query ignored).
  std::vector<HttpExchange> requests_for(std::string_view path) const;
  // Waits (bounded) until `n` requests for `path` have arrived.
  bool wait_for_requests(std::string_view path, std::size_t n,
                         std::chrono::milliseconds bound = std::chrono::seconds(20)) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velsor::peers
