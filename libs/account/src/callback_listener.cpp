#include "velsor/account/callback_listener.hpp"

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "callback_io.hpp"
#include "velsor/account/account_error.hpp"
#include "velsor/async/channel.hpp"
#include "velsor/async/select.hpp"
#include "velsor/async/task.hpp"
#include "velsor/async/time.hpp"
#include "velsor/core/text.hpp"
#include "velsor/core/url.hpp"

namespace velsor::account {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool is_code(std::string_view code) {
  return code.size() == kCallbackCodeLength && !has_non_token_byte(code);
}

// Compares without stopping at the first difference: the state is the flow's secret.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

std::optional<std::string_view> param(const std::map<std::string, std::string>& params,
                                      std::string_view name) {
  const auto it = params.find(std::string(name));
  if (it == params.end()) return std::nullopt;
  return it->second;
}

CallbackOutcome outcome(CallbackOutcome::Kind kind, std::string code = {}) {
  return CallbackOutcome{kind, std::move(code)};
}

}  // namespace

std::optional<std::map<std::string, std::string>> decode_query(std::string_view query) {
  std::map<std::string, std::string> params;
  std::size_t start = 0;
  while (start < query.size()) {
    const std::size_t amp = std::min(query.find('&', start), query.size());
    const std::string_view pair = query.substr(start, amp - start);
    start = amp + 1;
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    auto key = percent_decode(pair.substr(0, eq));
    auto value = percent_decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (!key || !value) return std::nullopt;
    // A repeated parameter makes the callback ambiguous.
    if (!params.emplace(std::move(*key), std::move(*value)).second) return std::nullopt;
  }
  return params;
}

AccountResult<CallbackOutcome> parse_callback(std::string_view line, std::uint16_t port,
                                              std::string_view expected_state, CallbackFlow flow) {
  using Kind = CallbackOutcome::Kind;
  const auto invalid = [] { return fail(texts::NoticeKind::sign_in_callback_invalid); };
  const std::size_t a = line.find(' ');
  if (a == std::string_view::npos) return invalid();
  const std::size_t b = line.find(' ', a + 1);
  if (b == std::string_view::npos || line.find(' ', b + 1) != std::string_view::npos) {
    return invalid();
  }
  const std::string_view target = line.substr(a + 1, b - a - 1);
  if (line.substr(0, a) != "GET" || line.substr(b + 1) != "HTTP/1.1") return invalid();
  if (!target.starts_with('/') || (target.starts_with("//") && target != "/")) return invalid();
  auto address = url::parse("http://127.0.0.1:" + std::to_string(port) + std::string(target));
  if (!address || address->host != "127.0.0.1" || address->effective_port() != port ||
      address->path != kCallbackPath || address->fragment) {
    return invalid();
  }
  auto params = decode_query(address->query.value_or(""));
  if (!params) return invalid();
  const std::string_view code_name =
      flow == CallbackFlow::sign_in ? "handoff_code" : "binding_code";
  for (const auto& [name, value] : *params) {
    if (name != "state" && name != "error" && name != code_name) return invalid();
  }
  const auto state = param(*params, "state");
  if (!state || !same_secret(*state, expected_state)) {
    return fail(texts::NoticeKind::callback_state_mismatch);
  }
  const auto error = param(*params, "error");
  const auto code = param(*params, code_name);
  if (flow == CallbackFlow::sign_in) {
    if (error && code) return invalid();
    if (error) return outcome(*error == "cancelled" ? Kind::cancelled : Kind::other_error);
    if (!code) return fail(texts::NoticeKind::ticket_missing);
    if (!is_code(*code)) return fail(texts::NoticeKind::ticket_invalid);
    return outcome(Kind::handoff_code, std::string(*code));
  }
  if (code) {
    if (error || !is_code(*code)) return fail(texts::NoticeKind::binding_callback_invalid);
    return outcome(Kind::binding_code, std::string(*code));
  }
  if (!error) return fail(texts::NoticeKind::binding_callback_invalid);
  if (*error == "cancelled") return outcome(Kind::cancelled);
  if (*error == "identity_conflict") return outcome(Kind::identity_conflict);
  if (*error == "reauthentication_required") return outcome(Kind::reauthentication_required);
  return outcome(Kind::other_error);
}

namespace {

// The page the browser shows after the callback: a centred card with the brand line, a mark,
// the title, the Chinese text and a note, in the system's light or dark colours. "{{title}}"
// occurs twice.
constexpr std::string_view kPageTemplate =
    "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>{{title}} · Velsor</title>\n<style>\n"
    "*{box-sizing:border-box}\n"
    ":root{color-scheme:light dark;--text:#24352a;--page:#f8f8f1;--card:#fff;--border:#dce2d3;"
    "--mark:#edf1e5;--para:#546451}\n"
    "@media (prefers-color-scheme:dark){:root{--text:#f1f3ea;--page:#19201b;--card:#242d25;"
    "--border:#465443;--mark:#394535;--para:#c8d1be}}\n"
    "body{margin:0;min-height:100svh;display:flex;align-items:center;justify-content:center;"
    "padding:24px;font-family:system-ui,sans-serif;color:var(--text);background:var(--page)}\n"
    "main{width:100%;max-width:560px;padding:48px 28px;border:1px solid var(--border);"
    "border-radius:24px;background:var(--card);text-align:center}\n"
    ".brand{margin-bottom:24px;font-size:14px;letter-spacing:0.12em}\n"
    ".mark{width:64px;height:64px;margin:0 auto 24px;border-radius:50%;display:flex;"
    "align-items:center;justify-content:center;font-size:36px;background:var(--mark)}\n"
    "h1{margin:0 0 20px;font-size:clamp(24px,5vw,32px);line-height:1.25}\n"
    "p{line-height:1.7;color:var(--para)}\n"
    "</style>\n</head>\n<body>\n<main>\n"
    "<div class=\"brand\">VELSOR</div>\n"
    "<div class=\"mark\" aria-hidden=\"true\">{{symbol}}</div>\n"
    "<h1>{{title}}</h1>\n<p lang=\"zh-CN\">{{chinese}}</p>\n"
    "<p>Return to the Velsor app. You can close this browser tab.</p>\n"
    "</main>\n</body>\n</html>\n";

}  // namespace

std::string callback_page_html(CallbackPage kind) {
  using texts::NoticeKind;
  std::string_view title = "Unable to finish sign-in";
  NoticeKind chinese = NoticeKind::callback_page_unfinished;
  std::string_view symbol = "!";
  switch (kind) {
    case CallbackPage::signed_in:
      title = "You're signed in to Velsor";
      chinese = NoticeKind::callback_page_signed_in;
      symbol = "✓";
      break;
    case CallbackPage::linked:
      title = "Google account linked";
      chinese = NoticeKind::callback_page_linked;
      symbol = "✓";
      break;
    case CallbackPage::cancelled:
      title = "Sign-in cancelled";
      chinese = NoticeKind::callback_page_cancelled;
      symbol = "–";
      break;
    case CallbackPage::unfinished:
      break;
  }
  std::string page = text::replace_all(kPageTemplate, "{{title}}", title);
  // The page always carries its Chinese line beside the English title and note.
  page = text::replace_all(page, "{{chinese}}", texts::render(texts::Notice(chinese), false));
  return text::replace_all(page, "{{symbol}}", symbol);
}

std::string callback_page_reply(CallbackPage page) {
  const std::string body = callback_page_html(page);
  std::string reply =
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: text/html; charset=utf-8\r\n"
      "Cache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; "
      "frame-ancestors 'none'; base-uri 'none'; form-action 'none'\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  reply += body;
  return reply;
}

struct CallbackListener::Impl {
  Impl(async::Executor ex, CallbackLimits limits) : acceptor(ex), limits(limits) {}
  tcp::acceptor acceptor;
  CallbackLimits limits;
  std::optional<tcp::socket> accepted;  // the connection of the valid callback
};

CallbackListener::CallbackListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CallbackListener::~CallbackListener() = default;

async::Task<AccountResult<std::unique_ptr<CallbackListener>>> CallbackListener::bind(
    CallbackLimits limits) {
  auto impl = std::make_unique<Impl>(co_await asio::this_coro::executor, limits);
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // Accepting is polled by the wait's select: it must never block the flow's event loop.
  if (!ec) impl->acceptor.non_blocking(true, ec);
  if (!ec) (void)impl->acceptor.local_endpoint(ec);
  // The system's words (in English, whatever the window's language) are the log's.
  if (ec) {
    co_return fail(AccountError::failed(texts::Notice(texts::NoticeKind::callback_accept_failed),
                                        ec.message()));
  }
  co_return std::make_unique<CallbackListener>(std::move(impl));
}

std::uint16_t CallbackListener::port() const {
  boost::system::error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

std::string CallbackListener::redirect_uri() const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(kCallbackPath);
}

namespace {

// What a connection task reports when it ends: the valid callback with its connection, or
// nothing (refused, failed or cancelled).
struct Served {
  std::uint64_t id = 0;
  std::optional<std::pair<tcp::socket, CallbackOutcome>> found;
};

// Reports the end of a connection task however it ends, so that the wait never keeps counting
// a task that failed inside or was cancelled.
struct ServedReport {
  std::uint64_t id;
  async::chan::Sender<Served> done;
  bool sent = false;
  void send(std::optional<std::pair<tcp::socket, CallbackOutcome>> found) {
    sent = true;
    (void)done.try_send(Served{id, std::move(found)});
  }
  ~ServedReport() {
    if (!sent) (void)done.try_send(Served{id, std::nullopt});
  }
};

struct Expectation {
  std::string state;
  std::uint16_t port = 0;
  CallbackFlow flow = CallbackFlow::sign_in;
  CallbackLimits limits;
};

// `head_read` is raised once the head has been read or has failed: from then on the connection
// is no longer one that a newer connection may push out.
async::Task<void> serve_callback_connection(tcp::socket socket, Expectation expected,
                                            std::uint64_t id, async::chan::Sender<Served> done,
                                            std::shared_ptr<bool> head_read) {
  ServedReport report{id, std::move(done)};
  // Each operation is made on a line of its own: g++ 12 destroys a temporary of a full-expression
  // that also holds a co_await twice.
  auto reading = async::timeout(expected.limits.head, callback_io::read_callback_request(socket));
  auto line = co_await std::move(reading);
  *head_read = true;
  AccountResult<CallbackOutcome> outcome = fail(texts::NoticeKind::callback_timed_out);
  if (line && *line) {
    outcome = parse_callback(**line, expected.port, expected.state, expected.flow);
  } else if (line) {
    outcome = fail((*line).error());
  }
  if (!outcome) {
    // Why it was refused is neither shown nor logged: the browser gets the empty 400.
    auto refusing =
        async::timeout(expected.limits.refusal,
                       callback_io::write_callback_reply(socket, std::string(kBadRequestReply)));
    (void)co_await std::move(refusing);
    co_return;
  }
  report.send(std::pair(std::move(socket), std::move(*outcome)));
}

// Accepting a connection as a select arm: ready once the listening socket is readable, then a
// non-blocking accept takes the connection.
class AcceptArm {
 public:
  using Output = std::expected<tcp::socket, boost::system::error_code>;
  explicit AcceptArm(tcp::acceptor& acceptor) : acceptor_(&acceptor) {}

  std::optional<Output> poll() {
    if (wait_error_) return std::unexpected(wait_error_);
    tcp::socket socket(acceptor_->get_executor());
    boost::system::error_code ec;
    acceptor_->accept(socket, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return std::nullopt;
    if (ec) return std::unexpected(ec);
    return Output(std::move(socket));
  }

  async::Task<void> ready() {
    auto [ec] = co_await acceptor_->async_wait(tcp::acceptor::wait_read,
                                               asio::as_tuple(asio::use_awaitable));
    if (ec && ec != asio::error::operation_aborted) wait_error_ = ec;
  }

 private:
  tcp::acceptor* acceptor_;
  boost::system::error_code wait_error_;
};

// The connection tasks of one wait, by id (ids grow, so the first entry is the oldest).
// Whatever way the wait ends, none of them outlives it: a wait that returns cancels and joins
// them; one that is abandoned cancels them, and they unwind on the event loop right after.
class InFlight {
 public:
  InFlight() = default;
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  ~InFlight() {
    for (auto& [id, task] : tasks_) task.handle.abort();
  }

  std::size_t size() const { return tasks_.size(); }
  void add(std::uint64_t id, async::JoinHandle<void> task, std::shared_ptr<bool> head_read) {
    tasks_.emplace(id, Task{std::move(task), std::move(head_read)});
  }
  void finished(std::uint64_t id) { tasks_.erase(id); }

  // Makes room for one more: cancels the oldest task still reading its head (the oldest of all
  // when every head has arrived, which holds only a bounded 400 reply) and forgets it. Its
  // connection closes unanswered as it unwinds.
  void push_out_oldest() {
    if (tasks_.empty()) return;
    auto victim = tasks_.begin();
    for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
      if (!*it->second.head_read) {
        victim = it;
        break;
      }
    }
    victim->second.handle.abort();
    tasks_.erase(victim);
  }

  async::Task<void> cancel_all() {
    for (auto& [id, task] : tasks_) task.handle.abort();
    for (auto& [id, task] : tasks_) {
      auto joining = task.handle.join();
      (void)co_await std::move(joining);
    }
    tasks_.clear();
  }

 private:
  struct Task {
    async::JoinHandle<void> handle;
    std::shared_ptr<bool> head_read;
  };
  std::map<std::uint64_t, Task> tasks_;
};

}  // namespace

async::Task<AccountResult<CallbackOutcome>> CallbackListener::wait_for_callback(
    std::chrono::milliseconds limit, std::string expected_state, CallbackFlow flow) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto ex = co_await asio::this_coro::executor;
  auto [done_tx, done_rx] = async::chan::unbounded<Served>();
  const Expectation expected{std::move(expected_state), port(), flow, impl_->limits};
  InFlight in_flight;
  std::uint64_t next_id = 0;
  impl_->accepted.reset();
  for (;;) {
    // Fixed order: the deadline first, so that it wins over a callback ready at the same time.
    auto selecting = async::select(async::Order::biased,
                                   async::at(deadline),
                                   async::maybe(in_flight.size() > 0, async::recv(done_rx)),
                                   AcceptArm(impl_->acceptor));
    auto next = co_await std::move(selecting);
    if (next.index() == 0) {
      co_await in_flight.cancel_all();
      co_return fail(flow == CallbackFlow::sign_in ? texts::NoticeKind::sign_in_timed_out
                                                   : texts::NoticeKind::binding_timed_out);
    }
    if (next.index() == 1) {
      auto served = std::move(std::get<1>(next));
      if (!served) continue;  // cannot happen while the wait holds a sender
      in_flight.finished(served->id);
      if (!served->found) continue;
      co_await in_flight.cancel_all();
      impl_->accepted.emplace(std::move(served->found->first));
      co_return std::move(served->found->second);
    }
    auto accepted = std::move(std::get<2>(next));
    if (!accepted) {
      co_await in_flight.cancel_all();
      co_return fail(texts::NoticeKind::callback_accept_failed);
    }
    boost::system::error_code peer_ec;
    const auto peer = accepted->remote_endpoint(peer_ec);
    // Only this machine may answer: anything else is closed at once without a reply.
    if (peer_ec || !peer.address().is_loopback()) continue;
    // Accepting never stops, so idle connections cannot keep the real one waiting in the
    // system's queue: beyond the cap, the oldest connection without its head makes room.
    if (in_flight.size() >= impl_->limits.connections) in_flight.push_out_oldest();
    const std::uint64_t id = next_id++;
    auto head_read = std::make_shared<bool>(false);
    in_flight.add(
        id,
        async::spawn(
            ex, serve_callback_connection(std::move(*accepted), expected, id, done_tx, head_read)),
        head_read);
  }
}

async::Task<void> CallbackListener::send_callback_page(CallbackPage page) {
  if (!impl_->accepted) co_return;
  tcp::socket socket = std::move(*impl_->accepted);
  impl_->accepted.reset();
  auto writing = async::timeout(
      impl_->limits.page, callback_io::write_callback_reply(socket, callback_page_reply(page)));
  (void)co_await std::move(writing);
}

bool has_non_token_byte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
             c == '_' || c == '-');
  });
}

}  // namespace velsor::account
