#pragma once
// The one-shot loopback listener that the browser is sent back to at the end of a Google
// sign-in or linking: HTTP/1.1 on 127.0.0.1 only, on a port the system chooses.
//
// A connection whose peer is not a loopback address is closed without an answer. Every other
// connection is served by a task of its own: its request head must arrive within 5 s and be a
// GET of "/velsor/callback" on this listener's port that carries the flow's state and the
// parameters of the flow's kind. Anything else earns that connection the empty 400 reply
// (written within 1 s) and the wait goes on. The connection of the valid callback stays open for
// the result page.
//
// Connections are always accepted, so that no local program can hold the real callback back in
// the system's accept queue: at most 32 are served at once, and a new one beyond them closes the
// oldest one whose head has not arrived, unanswered. A browser sends its head as soon as it has
// connected; idle or trickling connections are the ones that go. At most 32 heads of 16 KiB are
// held at any time.
//
// One listener serves one flow; all of it runs on the flow's single event loop (the executor of
// the task that called bind()).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velsor/account/account_error.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/result.hpp"

namespace velsor::account {

inline constexpr std::string_view kCallbackPath = "/velsor/callback";
inline constexpr std::string_view kBadRequestReply =
    "HTTP/1.1 400 Bad Request\r\nCache-Control: no-store\r\nContent-Length: 0\r\nConnection: "
    "close\r\n\r\n";
// The length of the handoff and binding codes, and of the flows' state.
inline constexpr std::size_t kCallbackCodeLength = 43;

// True when a byte is outside ASCII letters, digits, '_' and '-' (the URL-safe base64 alphabet);
// false for an empty text. A callback code is 43 bytes of which none is outside.
bool has_non_token_byte(std::string_view text);

enum class CallbackFlow { sign_in, binding };

// The bounds of one wait. The flows use the defaults; tests shorten them.
struct CallbackLimits {
  std::chrono::milliseconds head{std::chrono::seconds(5)};     // per request head
  std::chrono::milliseconds refusal{std::chrono::seconds(1)};  // per 400 reply
  std::chrono::milliseconds page{std::chrono::seconds(2)};     // the result page
  std::size_t connections = 32;  // served at once; a newer one closes the oldest still unread
};

// What a valid callback reports.
struct CallbackOutcome {
  enum class Kind {
    handoff_code,  // sign-in only
    binding_code,  // linking only
    identity_conflict,
    reauthentication_required,
    cancelled,
    other_error,
  };
  Kind kind = Kind::other_error;
  std::string code;  // the two code kinds: 43 characters of [A-Za-z0-9_-]; a secret
  friend bool operator==(const CallbackOutcome&, const CallbackOutcome&) = default;
};

// The callback that a request line carries for a listener on `port` waiting for
// `expected_state` in `flow`, or the reason it is none ("登录回调无效", "登录状态不匹配",
// "登录票据缺失", "登录票据无效", "绑定回调无效"). Pure; any thread.
AccountResult<CallbackOutcome> parse_callback(std::string_view line, std::uint16_t port,
                                              std::string_view expected_state, CallbackFlow flow);

// What the browser's page after a callback tells the person: signed in, the Google account
// linked, the flow cancelled, or not finished (every failure).
enum class CallbackPage : std::uint8_t { signed_in, linked, cancelled, unfinished };

// The bilingual result page.
std::string callback_page_html(CallbackPage page);
// The whole 200 reply that carries that page.
std::string callback_page_reply(CallbackPage page);

class CallbackListener {
 public:
  struct Impl;
  explicit CallbackListener(std::unique_ptr<Impl> impl);
  ~CallbackListener();

  // The flow's task. Binds 127.0.0.1:0 on the calling task's executor; the system's error text
  // on failure.
  static async::Task<AccountResult<std::unique_ptr<CallbackListener>>> bind(
      CallbackLimits limits = {});

  std::uint16_t port() const;
  // "http://127.0.0.1:{port}/velsor/callback".
  std::string redirect_uri() const;

  // The flow's task. Accepts connections until one carries a valid callback, whose connection
  // is kept for send_callback_page(), or `limit` runs out (then the flow's time-out text; the
  // deadline wins over a callback that is ready at the same moment). When it returns, or is
  // abandoned, every other connection task is cancelled and its connection closed unanswered.
  async::Task<AccountResult<CallbackOutcome>> wait_for_callback(std::chrono::milliseconds limit,
                                                                std::string expected_state,
                                                                CallbackFlow flow);

  // The flow's task. Answers the kept connection with the result page for `message` (bounded)
  // and closes it. Write failures are ignored: the flow does not depend on the browser getting
  // the page. Nothing happens without a kept connection.
  async::Task<void> send_callback_page(CallbackPage page);

 private:
  std::unique_ptr<Impl> impl_;
};

// The query of a request target as decoded pairs; a malformed escape or a repeated name gives
// none.
std::optional<std::map<std::string, std::string>> decode_query(std::string_view query);

}  // namespace velsor::account
