/*
 * Checks a local HTTP listener that takes a browser's sign-in or binding callback, from raw bytes
 * up to live connections. The first tests take the steps apart: reading a request head, writing a
 * reply, parsing the request line and building the answer page. The later ones bind a
 * CallbackListener, mostly run its wait beside clients that stall, flood or send wrong requests,
 * and then send the page. The wait comes before send_callback_page, which answers the connection
 * that brought the callback. Clients are declared outside the coroutine, so their answers can be
 * read after block_on returns.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <span>

#include <thread>

#include "account_fixture.hpp"
#include "callback_io.hpp"
#include "raw_client.hpp"
#include "velsor/account/callback_listener.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/async/time.hpp"

namespace velsor::account {
namespace {

namespace asio = boost::asio;
using local_socket = asio::local::stream_protocol::socket;
using namespace std::chrono_literals;

// A stream that hands the reader one byte per read.
struct OneByteAtATime {
  // Held by reference, so the wrapped socket has to outlive this object. read_head keeps both in
  // the same coroutine frame, with the socket declared first.
  local_socket& socket;
  // Has the shape of the socket's own async_read_some, so the head reader can take either one. It
  // uses data() and size() of the buffer it is given, so it expects one contiguous buffer.
  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    // The minimum keeps an empty buffer empty instead of claiming one byte in it. The token is
    // forwarded, so the caller's way of waiting applies to the inner read unchanged.
    return socket.async_read_some(
        asio::buffer(buffers.data(), std::min<std::size_t>(1, buffers.size())),
        std::forward<Token>(token));
  }
};

// Feeds `input` (then closes the sending side) and reads it back with the head reader.
std::string read_head(const std::string& input, bool byte_by_byte) {
  asio::io_context io;  // the writer's, used with blocking calls only
  local_socket writer(io);
  std::thread feed;
  auto got = async::block_on([&]() -> async::Task<AccountResult<std::string>> {
    // The reader belongs to the coroutine's executor and goes when the coroutine ends. That closes
    // its end of the pair, so a writer still blocked on a long input gets an error and the thread
    // can finish.
    local_socket reader(co_await async::asio::this_coro::executor);
    asio::local::connect_pair(reader, writer);
    // The blocking write runs on its own thread because an input such as the 16385 byte one may
    // not fit into the socket's buffer; written from the coroutine it could block before the
    // reader had taken anything.
    feed = std::thread([&] {
      // The error code overloads matter here: the reader may stop early and close, and an
      // exception leaving a thread's function would end the whole test program.
      boost::system::error_code ec;
      asio::write(writer, asio::buffer(input), ec);
      // Ends the input for the reader. Without it the row with no blank line would leave the
      // reader waiting for more bytes instead of seeing the close.
      writer.shutdown(local_socket::shutdown_send, ec);
    });
    if (byte_by_byte) {
      OneByteAtATime slow{reader};
      co_return co_await callback_io::read_callback_request(slow);
    }
    co_return co_await callback_io::read_callback_request(reader);
  }());
  // Joined after block_on, when the reader is already closed, and before input and writer go out
  // of scope, since the thread uses both by reference.
  feed.join();
  // The outer dereference opens block_on's result, the inner one the reader's own. A failure
  // becomes its text, so a table row can hold one string for either outcome.
  return *got ? **got : failure_text((*got).error());
}

// Success gives back the request line alone, without headers or line end. Header names match in
// any letter case, and a content length passes as a single 0 with spaces around it, while 5 and 00
// are refused. A byte after the blank line is refused as well.
TEST(CallbackHead, ReaderTable) {
  const std::string line = "GET /velsor/callback?state=s HTTP/1.1";
  const std::string invalid(zh(texts::NoticeKind::sign_in_callback_invalid));
  struct Case {
    std::string input, result;
  };
  // The line limit is met exactly: "GET /" has 5 characters and " HTTP/1.1" has 9, so 4096 - 14
  // letters make a line of 4096, which passes, and one letter more makes 4097, which does not. The
  // last row has 16385 bytes with no line end and gets the text for a head that is too long.
  const std::vector<Case> cases = {
      {line + "\r\nHost: 127.0.0.1\r\n\r\n", line},
      {line + "\r\n\r\n", line},
      {line + "\r\ncOnTeNt-LeNgTh:  0 \r\n\r\n", line},
      {line + "\r\nContent-Length: 5\r\n\r\n", invalid},
      {line + "\r\nContent-Length: 00\r\n\r\n", invalid},
      {line + "\r\nTRANSFER-encoding: identity\r\n\r\n", invalid},
      {line + "\r\nContent-Length : 5\r\n\r\n", line},
      {line + "\r\nHost: x\r\n\r\nX", invalid},
      {line + "\r\nX-Bad: \xff\xfe\r\n\r\n", invalid},
      {line + "\r\nHost: x\r\n", invalid},  // closed before the blank line
      {"GET /" + std::string(4096 - 14, 'a') + " HTTP/1.1\r\n\r\n",
       "GET /" + std::string(4096 - 14, 'a') + " HTTP/1.1"},
      {"GET /" + std::string(4097 - 14, 'a') + " HTTP/1.1\r\n\r\n", invalid},
      {std::string(16385, 'a'), zh(texts::NoticeKind::sign_in_callback_too_long)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_head(c.input, false), c.result) << c.input.substr(0, 80);
  }
  // One byte per read: the search starts again from the first byte after every read.
  for (const auto& c : {cases[0], cases[3], cases[9], cases[12]}) {
    EXPECT_EQ(read_head(c.input, true), c.result) << c.input.substr(0, 80);
  }
}

// The writer's socket lives inside the coroutine and the reading one outside it. The 300 bytes
// wait in the socket's buffer, so the blocking read can follow after block_on.
TEST(CallbackHead, ReplyIsWrittenWholeThenTheSendingSideCloses) {
  asio::io_context io;
  local_socket b(io);
  const std::string reply(300, 'r');
  auto written = async::block_on([&]() -> async::Task<AccountResult<void>> {
    local_socket a(co_await async::asio::this_coro::executor);
    asio::local::connect_pair(a, b);
    co_return co_await callback_io::write_callback_reply(a, reply);
  }());
  ASSERT_TRUE(written && *written);
  std::string received;
  boost::system::error_code ec;
  // Without a completion condition this read goes on until an error, so it gathers the whole reply
  // and then reports the end of the stream as eof.
  asio::read(b, asio::dynamic_buffer(received), ec);
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_EQ(received, reply);
}

// ---- the callback's request line --------------------------------------------------------------

TEST(CallbackParse, TokenBytesAreTheUrlSafeBase64Alphabet) {
  // The flag says whether a byte outside the alphabet is present, so the empty text gives false:
  // emptiness has to be caught elsewhere. The padding sign = counts as outside, and so does a
  // single byte above the ASCII range.
  for (const auto& [text, outside] :
       std::vector<std::pair<std::string, bool>>{{"abcXYZ019_-", false},
                                                 {"", false},
                                                 {"abc=", true},
                                                 {"a b", true},
                                                 {"\xC3", true},
                                                 {"a/b", true}}) {
    EXPECT_EQ(has_non_token_byte(text), outside) << text;
  }
}

// The order of the checks shows in the texts. A code without a state reports the mismatch, a state
// without a code reports the missing ticket, and an extra, repeated or contradictory parameter
// makes the callback invalid. The two flows accept different code names, and an error value the
// flow has no kind for becomes other_error.
TEST(CallbackParse, Table) {
  using Kind = CallbackOutcome::Kind;
  const std::string state(43, 's');
  const std::string code(40, 'A');
  // 40 letters and the 3 characters "-_9" make 43. Adding "x" gives 44 and is refused for its
  // length, while code + "+ab" has 43 again and is refused for the plus sign.
  const std::string good = code + "-_9";  // 43 characters of the code alphabet
  const auto line = [](std::string target) { return "GET " + target + " HTTP/1.1"; };
  const auto at = [&](std::string query) { return line("/velsor/callback?" + query); };
  struct Case {
    std::string line;
    CallbackFlow flow;
    std::string result;  // "kind:<n>:<code>" or the failure text
  };
  // Writes a success in the form the result column uses, with the kind as its number. The code
  // stays empty for cancelled and error outcomes, which also proves that no code is carried along
  // with them.
  const auto kind = [](Kind k, std::string c = {}) {
    return "kind:" + std::to_string(static_cast<int>(k)) + ":" + c;
  };
  const std::string invalid = "登录回调无效", mismatch = "登录状态不匹配",
                    binding_invalid = "绑定回调无效";
  constexpr auto in = CallbackFlow::sign_in;
  constexpr auto link = CallbackFlow::binding;
  // The rows with a bare target test the path itself: a slash after callback, another path, a
  // fragment and a target that starts with two slashes are refused even where the state is right.
  // Parameter order is free, as the first two rows show.
  const std::vector<Case> cases = {
      {at("state=" + state + "&handoff_code=" + good), in, kind(Kind::handoff_code, good)},
      {at("handoff_code=" + good + "&state=" + state), in, kind(Kind::handoff_code, good)},
      {at("state=" + state + "&error=cancelled"), in, kind(Kind::cancelled)},
      {at("state=" + state + "&error=access_denied"), in, kind(Kind::other_error)},
      {at("state=" + state + "&error=cancelled&handoff_code=" + good), in, invalid},
      {at("state=" + state), in, "登录票据缺失"},
      {at("state=" + state + "&handoff_code=" + good + "x"), in, "登录票据无效"},
      {at("state=" + state + "&handoff_code=" + code + "+ab"), in, "登录票据无效"},
      {at("state=" + state + "&binding_code=" + good), in, invalid},
      {at("state=" + state + "&handoff_code=" + good + "&extra=1"), in, invalid},
      {at("state=" + state + "&state=" + state + "&handoff_code=" + good), in, invalid},
      {at("state=" + std::string(43, 't') + "&handoff_code=" + good), in, mismatch},
      {at("handoff_code=" + good), in, mismatch},
      {line("/velsor/callback/?state=" + state + "&handoff_code=" + good), in, invalid},
      {line("/favicon.ico"), in, invalid},
      {line("//evil/velsor/callback?state=" + state), in, invalid},
      {line("/velsor/callback?state=" + state + "&handoff_code=" + good + "#f"), in, invalid},
      {"POST /velsor/callback?state=" + state + "&handoff_code=" + good + " HTTP/1.1", in, invalid},
      {"GET /velsor/callback?state=" + state + "&handoff_code=" + good + " HTTP/1.0", in, invalid},
      {"GET  /velsor/callback?state=" + state + " HTTP/1.1", in, invalid},
      {"GET /velsor/callback?state=" + state + " HTTP/1.1 x", in, invalid},
      {at("state=" + state + "&handoff_code=" + good + "&state%3D=x"), in, invalid},
      {at("state=" + state + "&binding_code=" + good), link, kind(Kind::binding_code, good)},
      {at("state=" + state + "&binding_code=" + good + "&error=x"), link, binding_invalid},
      {at("state=" + state + "&binding_code=short"), link, binding_invalid},
      {at("state=" + state + "&error=cancelled"), link, kind(Kind::cancelled)},
      {at("state=" + state + "&error=identity_conflict"), link, kind(Kind::identity_conflict)},
      {at("state=" + state + "&error=reauthentication_required"),
       link,
       kind(Kind::reauthentication_required)},
      {at("state=" + state + "&error=other"), link, kind(Kind::other_error)},
      {at("state=" + state), link, binding_invalid},
      {at("state=" + state + "&handoff_code=" + good), link, invalid},
  };
  for (const auto& c : cases) {
    auto got = parse_callback(c.line, 51234, state, c.flow);
    EXPECT_EQ(got ? kind(got->kind, got->code) : failure_text(got.error()), c.result) << c.line;
  }
}

// Compares the reply byte for byte, so a changed, added or reordered header fails here and has to
// be changed in both places.
TEST(CallbackPage, ReplyCarriesThePinnedHeadersAndTheBilingualPage) {
  struct Case {
    CallbackPage kind;
    std::string title, chinese, symbol;
  };
  const std::vector<Case> cases = {
      {CallbackPage::signed_in,
       "You're signed in to Velsor",
       "登录成功，请返回 Velsor 开始使用。",
       "✓"},
      {CallbackPage::linked, "Google account linked", "Google 账号绑定成功，请返回 Velsor。", "✓"},
      {CallbackPage::cancelled, "Sign-in cancelled", "授权已取消，请返回 Velsor 重试。", "–"},
      {CallbackPage::unfinished,
       "Unable to finish sign-in",
       "登录或绑定未完成，请返回 Velsor 查看详情并重试。",
       "!"},
  };
  for (const auto& c : cases) {
    const std::string page = callback_page_html(c.kind);
    EXPECT_NE(page.find("<title>" + c.title + " · Velsor</title>"), std::string::npos) << c.title;
    EXPECT_NE(page.find("<h1>" + c.title + "</h1>"), std::string::npos) << c.title;
    EXPECT_NE(page.find("<p lang=\"zh-CN\">" + c.chinese + "</p>"), std::string::npos) << c.title;
    EXPECT_NE(page.find("aria-hidden=\"true\">" + c.symbol + "</div>"), std::string::npos)
        << c.title;
    // The page is filled in from a template, and a marker left in it would mean that a slot got no
    // value.
    EXPECT_EQ(page.find("{{"), std::string::npos) << c.title;
  }
  // One page is enough for the headers. The length is body.size(), which counts bytes and not
  // characters: a Chinese character takes three bytes in UTF-8, so a count of characters would
  // make the browser cut the page short.
  const std::string reply = callback_page_reply(cases[0].kind);
  const std::string body = callback_page_html(cases[0].kind);
  EXPECT_EQ(reply,
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: "
            "no-store\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: "
            "no-referrer\r\nContent-Security-Policy: default-src 'none'; style-src "
            "'unsafe-inline'; frame-ancestors 'none'; base-uri 'none'; form-action "
            "'none'\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

// ---- the listener over real sockets -----------------------------------------------------------

using testing::RawClient;
using Clients = std::vector<std::unique_ptr<RawClient>>;

// Waits, bounded, until `count` of the clients satisfy `flag`.
async::Task<bool> until(std::span<const std::unique_ptr<RawClient>> clients, std::size_t count,
                        std::atomic<bool> RawClient::*flag) {
  // 4000 rounds of 5 ms give up after about 20 s. The sleep suspends instead of blocking, which
  // leaves the executor free for the listener whose progress is being waited for.
  for (int i = 0; i < 4000; ++i) {
    std::size_t n = 0;
    for (const auto& c : clients) n += (*c.*flag) ? 1 : 0;
    if (n >= count) co_return true;
    co_await async::sleep_for(5ms);
  }
  co_return false;
}

const std::string kState(43, 'S');
const std::string kCode(43, 'C');
// 140 bytes in all: 27 up to the state, 43 for it, 14 for the next parameter name, 43 for the code
// and 13 for the rest. Sent at one byte a second it takes over two minutes, longer than the 60 s
// the tests wait for it.
const std::string kCallback =
    "GET /velsor/callback?state=" + kState + "&handoff_code=" + kCode + " HTTP/1.1\r\n\r\n";

// A reset can throw away reply bytes the client has not read yet. So the full reply, a beginning
// of it and an empty answer pass, while different bytes do not.
bool answered_or_closed(const std::string& answer) {
  return answer == kBadRequestReply || std::string_view(kBadRequestReply).starts_with(answer);
}

TEST(CallbackListener, HostileConnectionsGetTheirAnswerAndTheRealCallbackStillSucceeds) {
  CallbackLimits limits;
  // The limit covers the whole head and does not start again with each byte. The trickling client
  // sends one in time every second and is still cut off, after about two bytes.
  limits.head = 1500ms;  // shortened from 10 s; the trickle below sends a byte at most each 1 s
  struct Case {
    std::string name;
    std::string request;
    bool trickle = false;
    bool may_be_reset = false;  // closed with unread bytes: the answer may be lost to the reset
  };
  // Two rows carry the right state and code and still must not count: the trickled one, which is
  // not finished in time, and the one with a byte after the head.
  const std::vector<Case> cases = {
      {"1 MiB head", std::string(1 << 20, 'a'), false, true},
      {"one byte a second", kCallback, true},
      {"another path", "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {"wrong state",
       "GET /velsor/callback?state=" + std::string(43, 'X') + "&handoff_code=" + kCode +
           " HTTP/1.1\r\n\r\n"},
      {"POST",
       "POST /velsor/callback?state=" + kState + "&handoff_code=" + kCode +
           " HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
      {"malformed", "garbage\r\n\r\n"},
      {"a body after the head", kCallback + "x"},
  };
  Clients hostile;
  std::unique_ptr<RawClient> good;
  auto outcome = async::block_on([&]() -> async::Task<AccountResult<CallbackOutcome>> {
    auto listener = std::move(*co_await CallbackListener::bind(limits));
    const auto port = listener->port();
    // Spawned as a task of its own, so the wait runs while this coroutine starts clients and
    // watches their flags.
    auto waiting = async::spawn(co_await async::asio::this_coro::executor,
                                listener->wait_for_callback(60s, kState, CallbackFlow::sign_in));
    for (const auto& c : cases) {
      hostile.push_back(std::make_unique<RawClient>(
          port, c.request, c.trickle ? std::optional(1000ms) : std::nullopt));
    }
    EXPECT_TRUE(co_await until(hostile, hostile.size(), &RawClient::done));
    // The refused requests must leave the wait running, or the real callback would find nobody
    // waiting for it.
    EXPECT_FALSE(waiting.is_finished());
    good = std::make_unique<RawClient>(port, kCallback);
    auto got = co_await waiting.join();
    // The wait hands back the outcome without answering the browser. The page goes out here, and
    // the check of good->answer below shows that it is the whole answer the browser got.
    co_await listener->send_callback_page(CallbackPage::signed_in);
    co_return got ? std::move(*got) : fail(AccountError::reason("join failed"));
  }());
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ(**outcome, (CallbackOutcome{CallbackOutcome::Kind::handoff_code, kCode}));
  // Joined before the answer is read, so the client has finished with the string.
  good->join();
  EXPECT_EQ(good->answer, callback_page_reply(CallbackPage::signed_in));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].may_be_reset) {
      EXPECT_TRUE(answered_or_closed(hostile[i]->answer)) << cases[i].name;
    } else {
      EXPECT_EQ(hostile[i]->answer, kBadRequestReply) << cases[i].name;
    }
  }
}

// Connections that open and never send: plain blocking sockets, connected in this order (the
// system's accept queue keeps it), closed when the set goes.
struct IdleConnections {
  // Declared before the sockets because members are destroyed in reverse order: the sockets use
  // this context and have to close before it goes.
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> sockets;
  IdleConnections(std::uint16_t port, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      // A blocking connect returns when the system has finished the handshake, without the
      // listener having accepted the connection. A failure throws and ends the test there.
      sockets.emplace_back(io).connect({asio::ip::make_address("127.0.0.1"), port});
    }
  }
};

TEST(CallbackListener, IdleConnectionsBeyondTheCapMakeRoomForTheRealCallback) {
  CallbackLimits limits;
  // Far longer than the wait below: no slot frees by a head's time-out while the callback waits.
  limits.head = 600s;
  Clients hostile;
  std::unique_ptr<RawClient> good;
  // Empty until the port is known, and declared outside the coroutine so the connections stay open
  // through the wait. None of them makes room by closing itself.
  std::optional<IdleConnections> idle;
  auto outcome = async::block_on([&]() -> async::Task<AccountResult<CallbackOutcome>> {
    auto listener = std::move(*co_await CallbackListener::bind(limits));
    const auto port = listener->port();
    auto waiting = async::spawn(co_await async::asio::this_coro::executor,
                                listener->wait_for_callback(60s, kState, CallbackFlow::sign_in));
    // A 1 MiB head and clients that trickle a head byte by byte beside 260 idle connections,
    // all there before the browser comes.
    hostile.push_back(std::make_unique<RawClient>(port, std::string(1 << 20, 'a')));
    for (int i = 0; i < 4; ++i) {
      // At 500 ms a byte the 140 bytes need about 70 s, so none of these four can complete its
      // callback within the 60 s wait.
      hostile.push_back(std::make_unique<RawClient>(port, kCallback, std::optional(500ms)));
    }
    idle.emplace(port, 260);
    EXPECT_TRUE(co_await until(hostile, hostile.size(), &RawClient::connected));
    // Comes last on purpose: 1 + 4 + 260 = 265 connections are ahead of it, so it is served only
    // if older ones give way.
    good = std::make_unique<RawClient>(port, kCallback);
    auto got = co_await waiting.join();
    co_await listener->send_callback_page(CallbackPage::signed_in);
    co_return got ? std::move(*got) : fail(AccountError::reason("join failed"));
  }());
  ASSERT_TRUE(outcome && *outcome) << (outcome ? failure_text(outcome->error()) : "");
  EXPECT_EQ(**outcome, (CallbackOutcome{CallbackOutcome::Kind::handoff_code, kCode}));
  good->join();
  EXPECT_EQ(good->answer, callback_page_reply(CallbackPage::signed_in));
}

// With room for two, the third connection closes the first, and the callback closes the second.
// The long head limit rules out a time-out as the reason for either.
TEST(CallbackListener, ANewConnectionBeyondTheCapClosesTheOldestUnreadOne) {
  CallbackLimits limits;
  limits.head = 600s;
  limits.connections = 2;
  Clients silent;
  std::unique_ptr<RawClient> good;
  bool first_closed_alone = false;
  auto outcome = async::block_on([&]() -> async::Task<AccountResult<CallbackOutcome>> {
    auto listener = std::move(*co_await CallbackListener::bind(limits));
    const auto port = listener->port();
    auto waiting = async::spawn(co_await async::asio::this_coro::executor,
                                listener->wait_for_callback(60s, kState, CallbackFlow::sign_in));
    // Three that send nothing (the second one a part of a head), connected one after another.
    for (const std::string request : {"", "GET /velsor/callback?sta", ""}) {
      silent.push_back(std::make_unique<RawClient>(port, request));
      // Waiting for each client before starting the next fixes their age, and which one is the
      // oldest decides which one is closed.
      EXPECT_TRUE(co_await until(std::span(&silent.back(), 1), 1, &RawClient::connected));
    }
    // The third one pushes the first out, unanswered; the other two stay.
    EXPECT_TRUE(co_await until(std::span(&silent.front(), 1), 1, &RawClient::done));
    // Taken before the callback connects, because that connection is meant to push out the second
    // client and would change the answer.
    first_closed_alone = !silent[1]->done && !silent[2]->done;
    // The callback pushes out the second one and is served.
    good = std::make_unique<RawClient>(port, kCallback);
    auto got = co_await waiting.join();
    // Covers the third client as well. No newer connection pushed it out; it closes because the
    // callback was found, while the listener is still alive and before the page is sent.
    EXPECT_TRUE(co_await until(silent, silent.size(), &RawClient::done));
    co_await listener->send_callback_page(CallbackPage::signed_in);
    co_return got ? std::move(*got) : fail(AccountError::reason("join failed"));
  }());
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ((*outcome)->kind, CallbackOutcome::Kind::handoff_code);
  EXPECT_TRUE(first_closed_alone);
  for (const auto& c : silent) EXPECT_EQ(c->answer, "");
}

TEST(CallbackListener, AFoundCallbackClosesTheOtherConnectionsAtOnce) {
  Clients stalled;
  std::unique_ptr<RawClient> good;
  bool closed_at_once = false;
  auto outcome = async::block_on([&]() -> async::Task<AccountResult<CallbackOutcome>> {
    auto listener = std::move(*co_await CallbackListener::bind());  // 10 s per head
    const auto port = listener->port();
    auto waiting = async::spawn(co_await async::asio::this_coro::executor,
                                listener->wait_for_callback(60s, kState, CallbackFlow::sign_in));
    stalled.push_back(std::make_unique<RawClient>(port, "GET /velsor/callback?sta"));
    EXPECT_TRUE(co_await until(stalled, 1, &RawClient::connected));
    good = std::make_unique<RawClient>(port, kCallback);
    auto got = co_await waiting.join();
    // Well before the stalled head's own 10 s run out.
    auto closing = async::timeout(5s, until(stalled, 1, &RawClient::done));
    auto closed = co_await std::move(closing);
    // The outer result tells whether the 5 s were kept, the inner one whether the client was seen
    // closed. Both are needed.
    closed_at_once = closed && *closed;
    co_await listener->send_callback_page(CallbackPage::signed_in);
    co_return got ? std::move(*got) : fail(AccountError::reason("join failed"));
  }());
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_TRUE(closed_at_once);
  EXPECT_EQ(stalled[0]->answer, "");
}

// No client connects, so the 50 ms run out, and the state passed in is not compared with anything.
// The two flows share the code path here but must end in different texts.
TEST(CallbackListener, TimeLimitEndsTheWaitWithTheFlowsText) {
  for (auto [flow, text] :
       {std::pair{CallbackFlow::binding, "绑定超时，请返回 App 重试"},
        std::pair{CallbackFlow::sign_in, "登录超时，请返回 App 重新开始 Google 登录"}}) {
    auto outcome = async::block_on([flow]() -> async::Task<std::string> {
      auto listener = std::move(*co_await CallbackListener::bind());
      auto got = co_await listener->wait_for_callback(50ms, "s", flow);
      co_return got ? "ok" : failure_text(got.error());
    }());
    EXPECT_EQ(*outcome, text);
  }
}

// A listener the system will not open (here: no file descriptor left) is told in the window's
// language; the system's own words stay for the log.
TEST(CallbackListener, AListenerTheSystemRefusesIsToldInTheWindowsLanguage) {
  auto outcome = async::block_on([]() -> async::Task<AccountResult<void>> {
    // The event loop's own descriptors are made before the limit falls.
    asio::ip::tcp::socket warm(co_await asio::this_coro::executor);
    warm.open(asio::ip::tcp::v4());
    rlimit before{};
    ::getrlimit(RLIMIT_NOFILE, &before);
    // dup returns the lowest free number. If that is 9, then 0 to 8 are in use, and a limit of 9
    // allows just those, so the next descriptor is refused while the open ones go on working.
    const int lowest_free = ::dup(0);
    ::close(lowest_free);
    rlimit none_left = before;
    // Only the soft limit falls. The hard one stays as it was, so the old value can be set again
    // without special rights.
    none_left.rlim_cur = static_cast<rlim_t>(lowest_free);
    ::setrlimit(RLIMIT_NOFILE, &none_left);
    // The limit is put back right after this call, before the result is looked at, so that nothing
    // later in the test program runs short of descriptors.
    auto bound = co_await CallbackListener::bind();
    ::setrlimit(RLIMIT_NOFILE, &before);
    if (!bound) co_return std::unexpected(std::move(bound.error()));
    co_return AccountResult<void>{};
  }());
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  const AccountError& error = outcome->error();
  EXPECT_EQ(error.notice(), texts::Notice(texts::NoticeKind::callback_accept_failed));
  EXPECT_EQ(texts::render(error.notice(), false), "无法接收本机登录回调");
  EXPECT_EQ(texts::render(error.notice(), true), "Unable to receive the local sign-in callback.");
  EXPECT_FALSE(error.log_text().empty());
  // The log text has to hold more than the notice in its log form, or the system's reason for the
  // refusal would be lost.
  EXPECT_NE(error.log_text(), texts::log_text(error.notice()));
}

TEST(CallbackListener, APageForABrowserThatLeftFailsSilently) {
  std::unique_ptr<RawClient> gone;
  auto outcome = async::block_on([&]() -> async::Task<bool> {
    auto listener = std::move(*co_await CallbackListener::bind());
    auto waiting = listener->wait_for_callback(60s, kState, CallbackFlow::sign_in);
    // Started before the wait is awaited. The port is already bound, so the connection can stay in
    // the system's queue until the listener accepts it.
    gone = std::make_unique<RawClient>(listener->port(), kCallback, std::nullopt, true);
    auto got = co_await std::move(waiting);
    // The client has to be finished before the page is sent, otherwise the page could still reach
    // it and the failing write would not be tested.
    EXPECT_TRUE(co_await until(std::span(&gone, 1), 1, &RawClient::done));
    co_await listener->send_callback_page(CallbackPage::signed_in);
    co_return got.has_value();
  }());
  EXPECT_TRUE(outcome && *outcome);
}

}  // namespace
}  // namespace velsor::account
