#pragma once
// The one-shot loopback listener that the browser is sent back to at the end of a Google
// sign-in or linking: HTTP/1.1 on 127.0.0.1 only, on a port the system chooses.
//
// Only a GET of "/velsor/callback" whose `state` equals the flow's state is accepted; any other
// request, a head over 16 KiB, or a head that does not arrive within 10 s is answered with 400
// and the listener goes on waiting. A connection whose peer is not a loopback address is closed
// without an answer. One listener serves one flow on one event loop.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velsor/async/common.hpp"
#include "velsor/core/result.hpp"

namespace velsor::account {

inline constexpr std::string_view kCallbackPath = "/velsor/callback";
inline constexpr std::chrono::seconds kCallbackHeadLimit{10};
inline constexpr std::chrono::seconds kCallbackRefusalLimit{1};
inline constexpr std::chrono::seconds kCallbackPageLimit{2};
inline constexpr std::string_view kBadRequestReply =
    "HTTP/1.1 400 Bad Request\r\nCache-Control: no-store\r\nContent-Length: 0\r\nConnection: "
    "close\r\n\r\n";

enum class CallbackFlow { sign_in, binding };

class CallbackListener {
 public:
  struct Impl;
  explicit CallbackListener(std::unique_ptr<Impl> impl);
  ~CallbackListener();

  // Binds 127.0.0.1:0 on the calling task's executor; "无法接收本机登录回调" on failure.
  static async::Task<Result<std::unique_ptr<CallbackListener>>> bind();

  std::uint16_t port() const;
  // "http://127.0.0.1:{port}/velsor/callback".
  std::string redirect_uri() const;

  // Accepts connections until one carries the callback with `expected_state`; its query
  // parameters (decoded). At the limit: the flow's time-out text.
  async::Task<Result<std::map<std::string, std::string>>> wait_for_callback(
      std::chrono::milliseconds limit, std::string expected_state, CallbackFlow flow);

  // Answers the accepted callback with the result page (bounded by 2 s). I/O errors are
  // ignored: the flow does not depend on the browser receiving the page.
  async::Task<void> answer(std::string reply);

 private:
  std::unique_ptr<Impl> impl_;
};

// The query of a request target as decoded pairs; a malformed escape gives none.
std::optional<std::map<std::string, std::string>> decode_query(std::string_view query);

}  // namespace velsor::account
