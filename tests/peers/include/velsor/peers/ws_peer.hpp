#pragma once
// A scriptable WebSocket server on 127.0.0.1 (ws, or wss with a test certificate), running on
// its own thread until the object goes. Each connection follows the same script.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velsor::peers {

struct PeerAction {
  enum class Kind {
    send_text,
    send_binary,
    close,           // close frame with code and reason
    drop,            // close the TCP connection without a close frame
    expect_message,  // wait for one message from the client and record it
    await_message,   // record the client's messages until one equals `data`
    wait_release,    // wait until the test has called release() once more than before
    close_reset,     // close frame with code and reason; on the client's reply, a TCP reset
    serve_pushed,    // from here on: read the client's messages and send what the test pushes
    gate,            // wait while the test holds the gate shut, or until the client leaves
    echo_last,       // send the client's last message back as text, `data` replaced by `with`
  };
  Kind kind;
  std::string data;
  std::uint16_t code = 1000;
  std::string with{};

  static PeerAction text(std::string s) { return {Kind::send_text, std::move(s)}; }
  static PeerAction binary(std::string s) { return {Kind::send_binary, std::move(s)}; }
  static PeerAction close_with(std::uint16_t code, std::string reason) {
    return {Kind::close, std::move(reason), code};
  }
  static PeerAction drop_connection() { return {Kind::drop, {}}; }
  // Completes the close handshake (its close frame, the client's reply) and then resets the
  // TCP connection: no TLS close_notify, whatever the client still sends is refused.
  static PeerAction close_then_reset(std::uint16_t code, std::string reason) {
    return {Kind::close_reset, std::move(reason), code};
  }
  static PeerAction expect() { return {Kind::expect_message, {}}; }
  static PeerAction await_exact(std::string s) { return {Kind::await_message, std::move(s)}; }
  static PeerAction hold() { return {Kind::wait_release, {}}; }
  // Passes at once while the gate is open (as it is unless the test shuts it); while it is shut
  // the connection waits, reading nothing, until the test opens it again or the client leaves
  // (its end of the TCP connection closed or reset), which ends the connection there.
  static PeerAction gate() { return {Kind::gate, {}}; }
  // Ends the script: the connection records every message the client sends and, meanwhile,
  // sends each message the test hands to WsPeer::push, as it comes, until the client goes.
  static PeerAction pushed() { return {Kind::serve_pushed, {}}; }
  // Answers the client's last recorded message with itself, the first `from` in it replaced by
  // `to` (as a provider confirms a session set-up by sending the settings back under its own
  // event name); the message as it was when `from` is not in it.
  static PeerAction echo_last(std::string from, std::string to) {
    return {Kind::echo_last, std::move(from), 1000, std::move(to)};
  }
};

struct WsPeerOptions {
  // wss when set: the server certificate and key (PEM files).
  std::optional<std::pair<std::string, std::string>> tls;
  // TLS 1.2 cipher list that the server offers, TLS 1.3 then off (e.g. a weak suite only).
  std::string tls12_only_ciphers;
  // Accept TCP but never answer the TLS handshake (or the upgrade, for ws).
  bool stall = false;
  // Refuse the upgrade with this HTTP status and body.
  std::optional<std::pair<unsigned, std::string>> reject;
  // Asked of each upgrade that `reject` lets through, with its raw request (request line and
  // headers), on the server's thread: a status and body refuse it, as a service that turns away
  // a request it does not honour (a lapsed token, say); none accepts it.
  std::function<std::optional<std::pair<unsigned, std::string>>(const std::string&)> judge;
  // Extra headers of the 101 reply.
  std::vector<std::pair<std::string, std::string>> reply_headers;
  // What to do after the upgrade; after the last action the server reads until the client
  // closes.
  std::vector<PeerAction> script;
  // Whether messages() keeps a message a client sent (unset: every one), asked on the server's
  // thread as each arrives: a test that needs only what a long session's audio says (that it
  // carries speech, say) reads it here rather than holding the whole of it.
  std::function<bool(const std::string&)> keeps;
  // What a connection sends back unasked by the test, as a service answers what it hears: made
  // once for each connection as it begins serving pushed messages, then asked on the server's
  // thread of each message the client sends it, which it answers with the binary messages it
  // returns (none: no answer). They go out before the test's pushed messages waiting then.
  std::function<std::function<std::vector<std::string>(const std::string&)>()> answers;
};

// The server runs on a thread of its own; every function may be called from any thread.
class WsPeer {
 public:
  explicit WsPeer(WsPeerOptions options);
  ~WsPeer();
  WsPeer(const WsPeer&) = delete;
  WsPeer& operator=(const WsPeer&) = delete;

  std::uint16_t port() const;
  // The raw upgrade requests received so far (request line and headers).
  std::vector<std::string> requests() const;
  // Messages received from clients (expect_message and the final reading) that `keeps` kept.
  std::vector<std::string> messages() const;
  // Close frames received from clients after the script, as "{code} {reason}".
  std::vector<std::string> closes() const;
  bool wait_for_closes(std::size_t n,
                       std::chrono::milliseconds bound = std::chrono::seconds(20)) const;
  // Number of TCP connections accepted.
  int accepted() const;
  // Waits (bounded) until `n` messages have been received, kept or not.
  bool wait_for_messages(std::size_t n,
                         std::chrono::milliseconds bound = std::chrono::seconds(20)) const;
  // Lets each connection past its next hold().
  void release();
  // Shuts or opens the gate of PeerAction::gate(): connections that reach it while it is shut
  // wait there; opening it lets every waiting one on.
  void shut_gate();
  void open_gate();
  // Connections waiting at the shut gate now (those that left it, either way, no longer count).
  int at_gate() const;
  bool wait_at_gate(int n, std::chrono::milliseconds bound = std::chrono::seconds(20)) const;
  // Connections on their way to their answer now: accepted (the TLS handshake, the upgrade and
  // the script under way) and neither answered (the message before PeerAction::pushed() written)
  // nor ended nor waiting at the shut gate. A message pushed to each serving connection while one
  // is on its way passes it by or not as the moment decides.
  int unanswered() const;
  bool wait_for_unanswered(int n, std::chrono::milliseconds bound = std::chrono::seconds(20)) const;
  // Upgraded connections that have ended (the client closed, dropped or reset it, or the
  // script closed or dropped it).
  int ended() const;
  bool wait_for_ended(int n, std::chrono::milliseconds bound = std::chrono::seconds(20)) const;
  // Hands a binary message to the connection that serves pushed messages (the newest one); it
  // is sent in turn, or kept until a connection reaches PeerAction::pushed().
  void push(std::string binary);
  // Hands a binary message to every connection serving pushed messages now (dropped when there
  // is none), each sending it in turn; pushed_at does not count it.
  void push_to_each(std::string binary);
  // Hands a binary message to the `connection`-th newest of the connections serving pushed
  // messages now (0 the newest, which push serves; dropped when there is no such one), sent in
  // turn and counted by pushed_at as push's are.
  void push_to(std::size_t connection, std::string binary);
  // When each pushed message had been written to the socket, in order.
  std::vector<std::chrono::steady_clock::time_point> pushed_at() const;
  bool wait_for_pushed(std::size_t n,
                       std::chrono::milliseconds bound = std::chrono::seconds(20)) const;
  // Resets the TCP connection that serves pushed messages (the newest one), without a close
  // frame, as a peer that crashed or lost its network just after sending what it was handed:
  // the messages pushed before this call are written to it first, and all that was written
  // leaves before the reset. Messages pushed later wait for the next connection.
  void reset_pushing();
  // From now on every upgrade is refused with this HTTP status and body (none: accepted again),
  // as a service that turns a session away; connections already upgraded go on.
  void refuse_upgrades(std::optional<std::pair<unsigned, std::string>> reject);
  // Every connection serving pushed messages now sends a close frame with `code` and `reason`
  // once what it was handed is written, as a service that ends a session with its reason.
  void close_serving(std::uint16_t code, std::string reason);
  // Drops every open connection (a TCP reset, as a peer that lost its network) and refuses new
  // ones (nothing listens on the port) until `outage` has passed, then accepts again on the same
  // port, serving its script as before. Messages still to push wait for the next connection.
  void go_away(std::chrono::milliseconds outage);
  // The connections serving pushed messages stay open but go silent for `length`, as a provider
  // that stops answering: nothing is written to them, and nothing more is read from them (so no
  // ping is answered either) once the read under way ends. Pushed messages wait for the end.
  void stall(std::chrono::milliseconds length);
  // Every connection serving pushed messages now goes silent for good, as the connections of a
  // machine whose address changed: nothing more is written to them, what the client sends them
  // is lost, no close frame and no reset comes, and they stay open (and counted as serving)
  // until the peer ends. Connections made later are served as before, and take what is pushed.
  void black_hole_serving();
  // How many connections have reached PeerAction::pushed() so far. A connection whose script
  // sends a message just before pushed() counts from that message on: the client may act on it
  // before the write is done, and messages pushed from then on wait for the connection.
  int pushing() const;
  // How many connections serve pushed messages now (counted as pushing() counts them, and not
  // ended).
  int serving_now() const;
  // Waits (bounded) until `n` connections have reached PeerAction::pushed().
  bool wait_for_pushing(int n, std::chrono::milliseconds bound = std::chrono::seconds(20)) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velsor::peers
