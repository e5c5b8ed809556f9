// The pumps of a running JSON session. Everything of one session runs on one strand, so the
// socket's single read and single write never touch it at the same instant from two threads.
#include "velsor/providers/session_pumps.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <exception>
#include <utility>
#include <vector>

#include "velsor/async/oneshot.hpp"
#include "velsor/async/select.hpp"
#include "velsor/core/text.hpp"
#include "velsor/provider-wire/redact.hpp"
#include "velsor/providers/connect_stage.hpp"

namespace velsor::providers {

namespace asio = boost::asio;

// How the reading task ended: with the peer's close, or otherwise (nullopt).
using ReadEnding = std::optional<PeerClose>;

struct SessionConnection::Impl {
  Impl(std::shared_ptr<WebSocket> s, async::chan::Receiver<SocketRead> f,
       async::oneshot::Sender<bool> r, async::oneshot::Receiver<ReadEnding> e, std::string c)
      : socket(std::move(s)),
        frames(std::move(f)),
        release(std::move(r)),
        read_ending(std::move(e)),
        credential(std::move(c)) {}
  std::shared_ptr<WebSocket> socket;
  async::chan::Receiver<SocketRead> frames;
  // Dropped with the connection: abandons the read that is still pending.
  async::oneshot::Sender<bool> release;
  // Sent by the reading task as it reads its last frame; closed when it ends otherwise.
  async::oneshot::Receiver<ReadEnding> read_ending;
  std::string credential;
  bool reading_over = false;
  std::optional<ReadEnding> ending;  // read_ending, once taken
  bool reported = false;
};

namespace {

// Read-ahead of the reading task: one frame, so a slow reader holds the socket.
constexpr std::size_t kFrameChannelCapacity = 1;

async::Task<void> read_socket(std::shared_ptr<WebSocket> socket,
                              async::chan::Sender<SocketRead> frames,
                              async::oneshot::Receiver<bool> release,
                              async::oneshot::Sender<ReadEnding> ending) {
  for (;;) {
    std::variant<SocketRead, std::monostate> got;
    try {
      got = co_await async::unless_ready(socket->read(), async::recv(release));
    } catch (const std::exception&) {
      co_return;
    }
    if (got.index() == 1) co_return;
    SocketRead read = std::move(std::get<0>(got));
    const bool last = read.kind == SocketRead::Kind::close ||
                      read.kind == SocketRead::Kind::end_of_stream ||
                      read.kind == SocketRead::Kind::error;
    // Known at once, before the frame waits for the reader: a failed write asks for it.
    if (read.kind == SocketRead::Kind::close) {
      (void)ending.send(PeerClose{read.close});
    } else if (last) {
      (void)ending.send(std::nullopt);
    }
    if (!co_await frames.send(std::move(read))) co_return;
    if (last) co_return;
  }
}

}  // namespace

SessionConnection::SessionConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SessionConnection::~SessionConnection() = default;

std::shared_ptr<SessionConnection> SessionConnection::start(WebSocket socket,
                                                            async::Executor strand,
                                                            std::string credential) {
  auto [tx, rx] = async::chan::bounded<SocketRead>(kFrameChannelCapacity);
  auto [release_tx, release_rx] = async::oneshot::channel<bool>();
  auto [ending_tx, ending_rx] = async::oneshot::channel<ReadEnding>();
  auto impl = std::make_unique<Impl>(std::make_shared<WebSocket>(std::move(socket)),
                                     std::move(rx),
                                     std::move(release_tx),
                                     std::move(ending_rx),
                                     std::move(credential));
  asio::co_spawn(
      strand,
      read_socket(impl->socket, std::move(tx), std::move(release_rx), std::move(ending_tx)),
      asio::detached);
  return std::make_shared<SessionConnection>(std::move(impl));
}

async::Task<std::optional<PeerClose>> SessionConnection::peer_close(
    std::chrono::steady_clock::duration bound) {
  if (!impl_->ending) {
    auto got = co_await async::select(
        async::Order::biased, async::recv(impl_->read_ending), async::after(bound));
    if (got.index() == 1) co_return std::nullopt;  // still reading
    auto& ending = std::get<0>(got);
    impl_->ending.emplace(ending ? std::move(*ending) : std::nullopt);
  }
  co_return *impl_->ending;
}

std::string SessionConnection::masked(std::string_view text) const {
  return provider_wire::mask_secret(text, impl_->credential);
}

bool SessionConnection::claim_report() {
  return !std::exchange(impl_->reported, true);
}

async::Task<Result<void>> SessionConnection::write_text(std::string text) {
  auto socket = impl_->socket;
  co_return co_await socket->write_text(std::move(text));
}

async::Task<Result<void>> SessionConnection::write_binary(std::vector<std::uint8_t> bytes) {
  auto socket = impl_->socket;
  co_return co_await socket->write_binary(std::move(bytes));
}

async::Task<Result<void>> SessionConnection::close(std::uint16_t code, std::string reason) {
  auto socket = impl_->socket;
  co_return co_await socket->close(code, std::move(reason));
}

async::Task<std::optional<SocketRead>> SessionConnection::next(
    std::chrono::steady_clock::duration poll) {
  if (impl_->reading_over) {
    SocketRead end;
    end.kind = SocketRead::Kind::end_of_stream;
    co_return end;
  }
  auto got =
      co_await async::select(async::Order::random, async::recv(impl_->frames), async::after(poll));
  if (got.index() == 1) co_return std::nullopt;
  auto frame = std::move(std::get<0>(got));
  if (!frame) {
    impl_->reading_over = true;
    SocketRead end;
    end.kind = SocketRead::Kind::end_of_stream;
    co_return end;
  }
  co_return std::move(*frame);
}

async::Task<Result<void, EngineError>> send_with_deadline(async::Task<bool> send,
                                                          std::shared_ptr<std::atomic<bool>> closed,
                                                          PumpTimings timings) {
  const auto deadline = std::chrono::steady_clock::now() + timings.write_deadline;
  auto [done_tx, done_rx] = async::oneshot::channel<bool>();
  // The send runs as a task of its own, so the polling below never cancels it: it persists
  // through every turn and is never restarted.
  auto done = std::make_shared<async::oneshot::Sender<bool>>(std::move(done_tx));
  // Awaited apart: in a call that also holds a co_await, g++ 12 destroys the completion
  // lambda (and its share of `done`) twice.
  const auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, std::move(send), [done](std::exception_ptr failure, bool ok) {
    done->send(failure ? false : ok);
  });
  for (;;) {
    if (closed->load()) {
      co_return std::unexpected(
          EngineError::network(std::string(kSessionClosedText), FailureReason::connection_lost));
    }
    auto got = co_await async::select(async::Order::biased,
                                      async::at(deadline),
                                      async::recv(done_rx),
                                      async::after(timings.closed_poll));
    if (got.index() == 0) {
      co_return std::unexpected(
          EngineError::network(std::string(kWriteTimedOutText), FailureReason::write_timed_out));
    }
    if (got.index() == 1) {
      const auto& sent = std::get<1>(got);
      if (sent && *sent) co_return Result<void, EngineError>{};
      co_return std::unexpected(
          EngineError::network(std::string(kWriteFailedText), FailureReason::connection_lost));
    }
  }
}

async::Task<SocketRead> next_frame_with_drain(SessionConnection& connection,
                                              const std::atomic<bool>& closed,
                                              std::optional<async::Instant>& drain_deadline,
                                              PumpTimings timings) {
  for (;;) {
    if (closed.load()) {
      const auto now = std::chrono::steady_clock::now();
      // Set once per reader: frames read during the drain do not extend it.
      if (!drain_deadline) drain_deadline = now + timings.drain;
      if (now >= *drain_deadline) {
        SocketRead end;
        end.kind = SocketRead::Kind::end_of_stream;
        co_return end;
      }
    }
    if (auto frame = co_await connection.next(timings.read_closed_poll)) {
      co_return std::move(*frame);
    }
  }
}

namespace {

// The parameters live in the coroutine's frame, so the write owns what it sends however long
// it outlives its caller.
async::Task<bool> write_owned(std::shared_ptr<SessionConnection> connection, std::string text) {
  auto written = co_await connection->write_text(std::move(text));
  co_return written.has_value();
}

async::Task<Result<void, EngineError>> write_with_deadline(
    const std::shared_ptr<SessionConnection>& connection, std::string text,
    const std::shared_ptr<std::atomic<bool>>& closed, const PumpTimings& timings) {
  co_return co_await send_with_deadline(write_owned(connection, std::move(text)), closed, timings);
}

// Sends an event within `limit`; lost when the channel stays full or is closed.
async::Task<void> report_bounded(EventSender& events, ProviderEvent event, async::Duration limit) {
  (void)co_await async::select(
      async::Order::biased, async::send(events, event), async::after(limit));
}

}  // namespace

async::Task<void> close_stopped_session(SessionConnection& connection,
                                        const std::atomic<bool>& closed, PumpTimings timings) {
  if (!closed.load()) co_return;
  // Made on a line of its own: g++ 12 destroys temporaries of a co_await expression twice.
  auto closing = connection.close(kStoppedCloseCode, std::string());
  (void)co_await async::timeout(timings.close_write, std::move(closing));
}

async::Task<void> report_peer_close(SessionConnection& connection, const std::atomic<bool>& closed,
                                    const std::optional<CloseFrame>& frame, EventSender& events) {
  if (closed.load() || !connection.claim_report()) co_return;
  // Named, not a temporary of the co_await expression: g++ 12 destroys those twice.
  ProviderEvent failed{ProviderEvent::Failed{connection.masked(close_frame_message(frame)),
                                             close_frame_reason(frame),
                                             close_frame_notice(frame)}};
  (void)co_await events.send(std::move(failed));
}

async::Task<void> report_write_failure(SessionConnection& connection, std::atomic<bool>& closed,
                                       EventSender& events, const EngineError& failure,
                                       const PumpTimings& timings) {
  // Stopped (the failure was "provider session closed"), or another party failed first.
  if (closed.load()) co_return;
  // The flag stays down meanwhile: a reader that reads the close now still reports it.
  auto peer = co_await connection.peer_close(timings.peer_close_wait);
  // Of several failing parties only the first reports.
  if (closed.exchange(true) || !connection.claim_report()) co_return;
  const std::string text = peer ? close_frame_message(peer->frame) : failure.text();
  const FailureReason reason = peer ? close_frame_reason(peer->frame) : failure.reason();
  texts::Notice notice = peer ? close_frame_notice(peer->frame) : failure.notice();
  ProviderEvent failed{ProviderEvent::Failed{connection.masked(text), reason, std::move(notice)}};
  // Made on a line of its own: g++ 12 destroys a by-value argument of a co_await call twice.
  auto reporting = report_bounded(events, std::move(failed), timings.failure_report);
  co_await std::move(reporting);
}

async::Task<void> provider_writer_loop(WriterSetup setup, async::chan::Receiver<PcmChunk> pcm) {
  const std::size_t packet_size = setup.packet_size;
  std::vector<std::uint8_t> pending;
  bool audio_arrived = false;
  std::optional<EngineError> failure;
  const std::vector<std::uint8_t> silence(packet_size, 0);

  for (;;) {
    if (setup.closed->load()) break;
    auto got =
        co_await async::select(async::Order::random, async::recv(pcm), async::after(setup.tick));
    if (got.index() == 0) {
      auto chunk = std::move(std::get<0>(got));
      if (!chunk) {
        // The owner of the session is gone (the audio input was dropped or replaced): stop
        // like a requested stop, and let the reader drain, so no stopped session keeps its
        // connection open.
        setup.closed->store(true);
        break;
      }
      audio_arrived = true;
      if (*chunk) pending.insert(pending.end(), (*chunk)->begin(), (*chunk)->end());
      std::size_t offset = 0;
      while (pending.size() - offset >= packet_size) {
        auto text = setup.encoder(std::span(pending.data() + offset, packet_size));
        offset += packet_size;
        auto sent = co_await write_with_deadline(
            setup.connection, std::move(text), setup.closed, setup.timings);
        if (!sent) {
          failure = sent.error();
          break;
        }
      }
      if (failure) break;
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(offset));
      continue;
    }
    if (setup.closed->load()) break;
    if (audio_arrived) {
      audio_arrived = false;
      continue;
    }
    auto sent = co_await write_with_deadline(
        setup.connection, setup.encoder(silence), setup.closed, setup.timings);
    if (!sent) {
      failure = sent.error();
      break;
    }
  }

  if (!failure) {
    if (!setup.close_text.empty()) {
      (void)co_await async::timeout(setup.timings.close_write,
                                    setup.connection->write_text(std::move(setup.close_text)));
    }
    co_return;
  }
  co_await report_write_failure(
      *setup.connection, *setup.closed, *setup.events, *failure, setup.timings);
}

namespace {

// Kept out of line: inlined into the coroutine frame, g++ 12 misreads the variant's storage.
[[gnu::noinline]] std::optional<ProviderEvent> forward(ServerEvent& event, const ReaderSetup& setup,
                                                       bool& last) {
  return std::visit(
      [&](auto& e) -> std::optional<ProviderEvent> {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, ServerEvent::Usage>) {
          return ProviderEvent{ProviderEvent::Usage{std::move(e.usage), std::move(e.response_id)}};
        } else if constexpr (std::is_same_v<T, ServerEvent::Ignore>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, ServerEvent::Audio>) {
          return ProviderEvent{ProviderEvent::Audio{
              std::make_shared<const std::vector<std::uint8_t>>(std::move(e.pcm)), 24000, 1}};
        } else if constexpr (std::is_same_v<T, ServerEvent::Caption>) {
          return ProviderEvent{ProviderEvent::Caption{std::move(e.text), e.translated, e.kind}};
        } else if constexpr (std::is_same_v<T, ServerEvent::Notice>) {
          return ProviderEvent{ProviderEvent::Notice{e.kind}};
        } else if constexpr (std::is_same_v<T, ServerEvent::Closed>) {
          last = true;
          return ProviderEvent{ProviderEvent::Closed{}};
        } else {
          last = true;
          std::string text = setup.connection->masked(e.text);
          if (setup.redact_markers) text = provider_wire::redact_credentials(text);
          return ProviderEvent{ProviderEvent::Failed{std::move(text)}};
        }
      },
      event.value);
}

}  // namespace

async::Task<void> provider_reader_loop(ReaderSetup setup) {
  std::optional<async::Instant> drain;
  for (;;) {
    SocketRead read =
        co_await next_frame_with_drain(*setup.connection, *setup.closed, drain, setup.timings);
    std::string text;
    switch (read.kind) {
      case SocketRead::Kind::end_of_stream:
        co_await close_stopped_session(*setup.connection, *setup.closed, setup.timings);
        co_return;
      case SocketRead::Kind::error: {
        // Named, not a temporary of the co_await expression: g++ 12 destroys those twice.
        ProviderEvent failed{
            ProviderEvent::Failed{std::string(kReadFailedText), FailureReason::connection_lost}};
        (void)co_await setup.events->send(std::move(failed));
        co_return;
      }
      case SocketRead::Kind::close:
        co_await report_peer_close(*setup.connection, *setup.closed, read.close, *setup.events);
        co_return;
      case SocketRead::Kind::text:
        text = std::move(read.data);
        break;
      case SocketRead::Kind::binary:
        text = text::utf8_lossy(read.data);
        break;
    }
    std::vector<ServerEvent> classified;
    if (setup.classify_all) {
      classified = setup.classify_all(text);
    } else {
      classified.push_back(setup.classify(text));
    }
    bool last = false;
    for (auto& event : classified) {
      if (setup.observer) setup.observer(text, event);
      if (auto out = forward(event, setup, last)) {
        // Waits for room without a bound; a closed engine end drops the event and reading
        // goes on.
        (void)co_await setup.events->send(std::move(*out));
      }
      if (last) {
        co_await close_stopped_session(*setup.connection, *setup.closed, setup.timings);
        co_return;
      }
    }
  }
}

async::chan::Sender<PcmChunk> start_session_pumps(const std::shared_ptr<SessionConnection>& conn,
                                                  async::Executor strand, WriterSetup writer,
                                                  ReaderSetup reader) {
  writer.connection = conn;
  reader.connection = conn;
  auto shared_writer = std::make_shared<WriterSetup>(std::move(writer));
  auto shared_reader = std::make_shared<ReaderSetup>(std::move(reader));
  std::string close_text = shared_writer->close_text;
  return spawn_session_pumps(
      strand,
      writer_pacing(shared_writer->input_sample_rate),
      std::move(close_text),
      [shared_writer](async::chan::Receiver<PcmChunk> pcm,
                      WriterPacing pacing,
                      std::string closing) -> async::Task<void> {
        WriterSetup setup = std::move(*shared_writer);
        setup.packet_size = pacing.bytes_per_packet;
        setup.tick = pacing.packet_duration;
        setup.close_text = std::move(closing);
        co_await provider_writer_loop(std::move(setup), std::move(pcm));
      },
      [shared_reader]() -> async::Task<void> {
        co_await provider_reader_loop(std::move(*shared_reader));
      });
}

std::chrono::steady_clock::time_point setup_deadline(const SessionEnvironment& environment,
                                                     std::chrono::steady_clock::duration own) {
  const auto limit = environment.timings.setup_reply;
  return std::chrono::steady_clock::now() + (limit.count() > 0 ? limit : own);
}

async::Task<Result<WebSocket, EngineError>> connect_session_socket(
    const SessionEnvironment& environment, provider_wire::ProviderKind service, std::string url,
    HeaderList headers) {
  ConnectContext context = environment.context;
  context.key_service = service;
  auto connecting = with_connection_scope(next_connection_number(),
                                          std::move(url),
                                          std::move(headers),
                                          std::move(context),
                                          environment.timings.connect_limit);
  auto connected = co_await std::move(connecting);
  if (!connected) co_return std::unexpected(connected.error());
  co_return std::move(connected->stream);
}

}  // namespace velsor::providers
