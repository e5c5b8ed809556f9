#pragma once
// The two tasks that carry a confirmed JSON session (Gemini, Qwen, OpenAI), and the timed
// write and read they are built on.
//
// A SessionConnection owns the session's WebSocket on one strand. A task of its own reads the
// socket into a one-frame channel (a cancelled WebSocket read ruins the socket, so the pumps
// never cancel a read; they wait on the channel). The writer and the reader each hold the
// connection; when both have let go, the pending read is abandoned and the socket closes.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/async/common.hpp"
#include "velsor/core/result.hpp"
#include "velsor/providers/engine_error.hpp"
#include "velsor/providers/provider_session.hpp"
#include "velsor/providers/websocket.hpp"

namespace velsor::providers {

// The pumps' limits; tests shorten them.
struct PumpTimings {
  std::chrono::steady_clock::duration write_deadline = std::chrono::seconds(2);
  // How often a writer blocked on a full queue looks at the session's closed flag.
  std::chrono::steady_clock::duration closed_poll = std::chrono::milliseconds(20);
  // How often a reader waiting for the service's next frame looks at the closed flag, which
  // starts its drain. Between frames the reader would otherwise wake the engine's thread many
  // times a second for nothing; a stop is still seen well within the drain that follows it.
  std::chrono::steady_clock::duration read_closed_poll = std::chrono::milliseconds(250);
  std::chrono::steady_clock::duration drain = std::chrono::seconds(2);
  std::chrono::steady_clock::duration close_write = std::chrono::milliseconds(500);
  std::chrono::steady_clock::duration failure_report = std::chrono::milliseconds(200);
  // How long a failed write waits for the reading to end, to learn whether the peer closed.
  std::chrono::steady_clock::duration peer_close_wait = std::chrono::milliseconds(200);
};

// The connect surroundings every session takes: the connect context (trust anchors, proxy
// environment) and the limits, shortened by tests.
struct SessionEnvironment {
  ConnectContext context;
  SessionTimings timings;
  PumpTimings pumps;
};

// When a session's set-up must be confirmed: the environment's set-up limit, or the provider's
// own when none is set, counted from now (before the connect, so a slow connect leaves less time
// for the replies).
std::chrono::steady_clock::time_point setup_deadline(const SessionEnvironment& environment,
                                                     std::chrono::steady_clock::duration own);

// Opens a session's socket to `service` as a new numbered connect attempt, within the
// environment's connect limit; a personal key the service refuses is told naming it. Engine
// session task.
async::Task<Result<WebSocket, EngineError>> connect_session_socket(
    const SessionEnvironment& environment, provider_wire::ProviderKind service, std::string url,
    HeaderList headers);

inline constexpr std::string_view kSessionClosedText = "provider session closed";
inline constexpr std::string_view kWriteTimedOutText = "provider write timed out";
inline constexpr std::string_view kWriteFailedText = "provider write failed";
inline constexpr std::string_view kReadFailedText = "socket read failed";

// The peer's close frame, as the reading received it (absent: a close without details).
struct PeerClose {
  std::optional<CloseFrame> frame;
};

class SessionConnection {
 public:
  struct Impl;
  // Takes the socket and starts reading it on `strand`, which every user of the connection
  // must run on. `credential` is the key or token the session presented: every failure text
  // the session reports is masked with it.
  static std::shared_ptr<SessionConnection> start(WebSocket socket, async::Executor strand,
                                                  std::string credential = {});
  ~SessionConnection();

  // Writes one message; the text is owned until the write ends. Connection strand only.
  async::Task<Result<void>> write_text(std::string text);
  async::Task<Result<void>> write_binary(std::vector<std::uint8_t> bytes);
  // Sends a close frame (code 0: without code or reason) and waits for the peer's. Connection
  // strand only; the caller bounds it.
  async::Task<Result<void>> close(std::uint16_t code, std::string reason);
  // The next frame read, or end_of_stream once the reading has ended. Returns nullopt when
  // `poll` passes first (the read goes on and its frame is kept). Connection strand only.
  async::Task<std::optional<SocketRead>> next(std::chrono::steady_clock::duration poll);

  // Whether the peer closed the session: waits at most `bound` for the reading to end, and
  // gives the close frame the reading ended with (nullopt: it ended otherwise, or goes on).
  // Connection strand only.
  async::Task<std::optional<PeerClose>> peer_close(std::chrono::steady_clock::duration bound);
  // `text` with the session's credential replaced by "<redacted>". Any thread.
  std::string masked(std::string_view text) const;
  // True for the first caller only: the session's close or failed write is reported once, by
  // whichever pump claims it. Connection strand only.
  bool claim_report();

  explicit SessionConnection(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// The close code a stopped session ends its connection with.
inline constexpr std::uint16_t kStoppedCloseCode = 1000;

// The reader's last step once a stopped session has read all it will read (the drain is over,
// or the service said it finished): the session's close frame, and the service's answer awaited
// within the close bound, so the service sees a session ended on purpose instead of a dropped
// connection. Nothing for a session that was not stopped. The reader task only.
async::Task<void> close_stopped_session(SessionConnection& connection,
                                        const std::atomic<bool>& closed, PumpTimings timings);

// The reader's close frame while the session runs: unless the session was stopped (then it is
// the normal end), the close is reported as the session's failure, if no failed write reported
// it first.
async::Task<void> report_peer_close(SessionConnection& connection, const std::atomic<bool>& closed,
                                    const std::optional<CloseFrame>& frame, EventSender& events);

// A failed write ends the session: unless it was stopped, the flag is raised and the failure
// reported within `timings.failure_report`. A write fails when the peer has gone, so the reading
// is given `timings.peer_close_wait` to end first: when the peer closed the session, its close
// is what is reported (once, by this pump or the reader).
async::Task<void> report_write_failure(SessionConnection& connection, std::atomic<bool>& closed,
                                       EventSender& events, const EngineError& failure,
                                       const PumpTimings& timings);

// Writes one item within the write deadline while watching `closed`: the send is started once
// and never restarted, so an item is never written twice. Failures: "provider session closed",
// "provider write timed out" (also for a send that completes only at the deadline) and
// "provider write failed" (the sink's own error is dropped).
// `send` is started here (it must own what it sends) and reports whether the sink took the item.
async::Task<Result<void, EngineError>> send_with_deadline(async::Task<bool> send,
                                                          std::shared_ptr<std::atomic<bool>> closed,
                                                          PumpTimings timings = {});

// The next frame, polling `closed`; once it is raised the reader has `timings.drain` more
// (the deadline is set on first sight and kept in `drain_deadline`), then gets end_of_stream.
async::Task<SocketRead> next_frame_with_drain(SessionConnection& connection,
                                              const std::atomic<bool>& closed,
                                              std::optional<async::Instant>& drain_deadline,
                                              PumpTimings timings = {});

using AudioEncoder = std::function<std::string(std::span<const std::uint8_t>)>;
using Classifier = std::function<ServerEvent(std::string_view)>;
// For services whose one frame may carry several results (transcripts and audio together).
using MultiClassifier = std::function<std::vector<ServerEvent>(std::string_view)>;
using LatencyObserver = std::function<void(std::string_view, const ServerEvent&)>;

struct WriterSetup {
  std::shared_ptr<SessionConnection> connection;
  std::string close_text;  // empty: nothing is written on stop
  // The session's input rate, which sets the packet size and the tick (writer_pacing).
  std::uint32_t input_sample_rate = 0;
  async::Duration tick{std::chrono::milliseconds(100)};
  std::shared_ptr<std::atomic<bool>> closed;
  AudioEncoder encoder;
  std::optional<EventSender> events;  // always set; optional only to be default-built
  std::size_t packet_size = 3200;
  PumpTimings timings;
};

// Cuts PCM into packets and writes one audio message per packet, silence while no audio comes,
// the close text on stop. Ends on the closed flag, a failed write, or when its PCM channel
// closes (the session's owner is gone; the flag is raised so the reader drains too).
async::Task<void> provider_writer_loop(WriterSetup setup, async::chan::Receiver<PcmChunk> pcm);

struct ReaderSetup {
  std::shared_ptr<SessionConnection> connection;
  std::shared_ptr<std::atomic<bool>> closed;
  std::optional<EventSender> events;  // always set; optional only to be default-built
  Classifier classify;
  // Used instead of `classify` when set; every result is acted on in order.
  MultiClassifier classify_all;
  // Qwen: failure texts also pass through redact_credentials (after the connection's
  // credential is masked), and the observer is given every classified text first.
  bool redact_markers = false;
  LatencyObserver observer;
  PumpTimings timings;
};

// Reads frames and forwards the classified events until the session ends.
async::Task<void> provider_reader_loop(ReaderSetup setup);

// Starts both pumps of a confirmed session on the connection's strand and returns the PCM
// sender for the audio input. `writer.connection` and `reader.connection` are filled in.
async::chan::Sender<PcmChunk> start_session_pumps(const std::shared_ptr<SessionConnection>& conn,
                                                  async::Executor strand, WriterSetup writer,
                                                  ReaderSetup reader);

}  // namespace velsor::providers
