// The Doubao session. Coroutine-heavy: the set-up races the socket against its deadline, and
// the three session tasks wait on channels, the socket and timers.
#include "velsor/providers/doubao_session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "velsor/async/select.hpp"
#include "velsor/async/standing_waits.hpp"
#include "velsor/async/task.hpp"
#include "velsor/async/time.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/text.hpp"
#include "velsor/provider-wire/doubao.hpp"
#include "velsor/provider-wire/redact.hpp"
#include "velsor/providers/connect_stage.hpp"

// g++ 12 pairs the coroutine frame's sized operator delete with the wrong allocation function
// in long coroutines and warns falsely; the frame is allocated and freed by Asio's own pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace velsor::providers {

namespace asio = boost::asio;
using Bytes = std::vector<std::uint8_t>;

namespace doubao {

namespace {

using texts::Notice;
using texts::NoticeKind;

constexpr std::uint64_t kSourceFragment = 651;
constexpr std::uint64_t kSourceCompleted = 652;
constexpr std::uint64_t kTranslationFragment = 654;
constexpr std::uint64_t kTranslationCompleted = 655;
constexpr std::uint32_t kOutputRate = 16000;

bool is_fixed_voice_target(std::string_view target) {
  return target == "zh" || target == "en";
}

EngineError voice_target_refused() {
  return EngineError::protocol("doubao fixed voices require a zh or en target")
      .with_notice(Notice(NoticeKind::doubao_voice_target_unsupported));
}

}  // namespace

Result<std::string, EngineError> endpoint_url(const std::optional<std::string>& endpoint_override) {
  if (!endpoint_override) return std::string(kDefaultEndpoint);
  if (endpoint_override->find(kDialoguePath) != std::string::npos) {
    return std::unexpected(EngineError::protocol("dialogue endpoint is not the translation product")
                               .with_notice(Notice(NoticeKind::doubao_dialogue_endpoint)));
  }
  return *endpoint_override;
}

Result<LanguagePair, EngineError> session_languages(const SessionRequest& request) {
  LanguagePair pair;
  if (request.bilingual) {
    pair = {std::string(kBilingualCode), std::string(kBilingualCode)};
  } else {
    // An empty source is kept as given, and refused below.
    pair = {request.source_language.value_or(std::string(kDefaultSource)), request.target_language};
  }
  if (!provider_wire::doubao_wire::language_pair_supported(
          pair.source, pair.target, request.bilingual)) {
    return std::unexpected(
        EngineError::protocol("unsupported doubao speech language/voice combination")
            .with_notice(Notice(NoticeKind::doubao_languages_unsupported)));
  }
  return pair;
}

Result<Bytes, EngineError> start_session_message(std::string_view session_id,
                                                 const LanguagePair& languages,
                                                 const VoiceChoice& voice) {
  using E = EngineError;
  if (voice.clone) {
    if (voice.managed) {
      return std::unexpected(
          E::protocol("personal cloned voice cannot be used with the Velsor managed service")
              .with_notice(Notice(NoticeKind::cloned_voice_not_managed)));
    }
    if (auto checked = doubao_enrollment::validate_cloned_voice(*voice.clone); !checked) {
      return std::unexpected(E::noticed(checked.error().notice()));
    }
    if (!is_fixed_voice_target(languages.target)) return std::unexpected(voice_target_refused());
    return provider_wire::doubao_wire::start_session(
        session_id,
        languages.source,
        languages.target,
        provider_wire::doubao_wire::DoubaoSessionVoice{
            voice.clone->speaker_id, std::string(kClonedVoiceModel), true},
        kPlatform);
  }
  std::optional<std::string_view> voice_id;
  if (voice.voice_id && !voice.voice_id->empty()) voice_id = *voice.voice_id;
  // The target is checked here, before the wire's checks, so that its refusal has a notice of
  // its own; the platform is this program's own and valid, so the wire refuses only a voice.
  if (voice_id && !is_fixed_voice_target(languages.target))
    return std::unexpected(voice_target_refused());
  auto built = provider_wire::doubao_wire::start_session_for_platform(
      session_id, languages.source, languages.target, voice_id, kPlatform);
  if (!built) {
    return std::unexpected(E::protocol(std::move(built.error()))
                               .with_notice(Notice(NoticeKind::doubao_voice_unsupported)));
  }
  return std::move(*built);
}

FrameOutcome read_frame(std::string_view frame, std::string_view secret, ReaderState& state) {
  const auto bytes = provider_wire::doubao_wire::view(frame);
  const auto code = provider_wire::doubao_wire::event_code(bytes);
  if (!code) return {};
  switch (*code) {
    case provider_wire::doubao_wire::kTtsAudioEvent: {
      const Bytes audio = provider_wire::doubao_wire::tts_audio(bytes);
      if (audio.size() % 2 != 0) ++state.odd_chunks;
      provider_wire::doubao_wire::PcmByteCarry carry{state.has_carry, state.carry};
      Bytes whole = provider_wire::doubao_wire::join_pcm_chunk(carry, audio);
      state.has_carry = carry.pending;
      state.carry = carry.byte;
      if (whole.empty()) return {};
      return {ProviderEvent{ProviderEvent::Audio{
                  std::make_shared<const Bytes>(std::move(whole)), kOutputRate, 1}},
              false};
    }
    case kSourceFragment:
    case kSourceCompleted:
    case kTranslationFragment:
    case kTranslationCompleted: {
      auto caption = provider_wire::doubao_wire::subtitle(bytes);
      if (!caption) return {};
      return {ProviderEvent{ProviderEvent::Caption{
                  std::move(caption->text), caption->translated, caption->kind}},
              false};
    }
    case provider_wire::doubao_wire::kUsageEvent: {
      if (auto usage = provider_wire::doubao_wire::usage(bytes)) {
        return {ProviderEvent{ProviderEvent::Usage{std::move(*usage), {}}}, false};
      }
      return {ProviderEvent{ProviderEvent::Notice{ProviderNotice::usage_unavailable}}, false};
    }
    case provider_wire::doubao_wire::kSessionFinishedEvent:
      return {ProviderEvent{ProviderEvent::Closed{}}, true};
    case provider_wire::doubao_wire::kSessionFailedEvent:
      return {ProviderEvent{ProviderEvent::Failed{
                  provider_wire::doubao_wire::session_failed_message(bytes, secret)}},
              true};
    default:
      return {};
  }
}

namespace {

// Queues one message for the socket writer within the write deadline while watching the
// closed flag, with the failures of send_with_deadline. A select, not a spawned send: the
// channel usually has room, and a send that completes inline must not outlive its waiter.
async::Task<Result<void, EngineError>> queue_with_deadline(async::chan::Sender<Bytes>& messages,
                                                           Bytes message,
                                                           const std::atomic<bool>& closed,
                                                           const PumpTimings& timings) {
  const auto deadline = std::chrono::steady_clock::now() + timings.write_deadline;
  for (;;) {
    if (closed.load()) {
      co_return std::unexpected(
          EngineError::network(std::string(kSessionClosedText), FailureReason::connection_lost));
    }
    auto got = co_await async::select(async::Order::biased,
                                      async::at(deadline),
                                      async::send(messages, message),
                                      async::after(timings.closed_poll));
    if (got.index() == 0) {
      co_return std::unexpected(
          EngineError::network(std::string(kWriteTimedOutText), FailureReason::write_timed_out));
    }
    if (got.index() == 1) {
      if (std::get<1>(got) == async::chan::SendStatus::sent) co_return Result<void, EngineError>{};
      co_return std::unexpected(
          EngineError::network(std::string(kWriteFailedText), FailureReason::connection_lost));
    }
  }
}

async::Task<bool> write_owned(std::shared_ptr<SessionConnection> connection, Bytes message) {
  auto written = co_await connection->write_binary(std::move(message));
  co_return written.has_value();
}

// Cuts PCM into 80 ms TaskRequests, silence while no audio comes; FinishSession on stop.
async::Task<void> packetizer_task(async::chan::Receiver<PcmChunk> pcm,
                                  async::chan::Sender<Bytes> messages,
                                  std::shared_ptr<std::atomic<bool>> closed, PumpTimings timings) {
  Bytes pending;
  bool audio_arrived = false;
  const Bytes silence(kPacketBytes, 0);
  const auto queue = [&](std::span<const std::uint8_t> packet) {
    return queue_with_deadline(
        messages, provider_wire::doubao_wire::task_request(packet), *closed, timings);
  };

  // The sources keep their waits parked from round to round: a chunk costs the task one
  // hand-over, where a select each round armed the silence timer anew and cancelled it again.
  enum Source : std::size_t { kPcm, kTick };
  async::QuietTick tick(kSilenceTick);
  // Awaited apart: g++ 12 destroys the temporaries of a full-expression that holds a co_await
  // twice.
  const auto executor = co_await asio::this_coro::executor;
  async::StandingSelect sources(executor, async::recv(pcm), tick.arm());
  for (;;) {
    if (closed->load()) break;
    auto got = co_await sources.next(async::Order::random);
    if (got.index() == kPcm) {
      // Silence is owed a whole tick after the last chunk, as after every pause.
      if (tick.heard()) sources.renew(kTick);
      auto chunk = std::move(std::get<kPcm>(got));
      if (!chunk) {
        // The session's owner is gone (its audio input was dropped or replaced): end as on a
        // stop, so the socket writer sends FinishSession and the reader drains, instead of
        // sending silence on a connection that nobody owns.
        closed->store(true);
        break;
      }
      audio_arrived = true;
      if (*chunk) pending.insert(pending.end(), (*chunk)->begin(), (*chunk)->end());
      std::size_t offset = 0;
      while (pending.size() - offset >= kPacketBytes) {
        auto sent = co_await queue(std::span(pending.data() + offset, kPacketBytes));
        if (!sent) co_return;  // no event and no FinishSession
        offset += kPacketBytes;
      }
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(offset));
      continue;
    }
    if (closed->load()) break;
    if (audio_arrived) {
      // The first quiet tick after audio only notes the pause.
      audio_arrived = false;
      continue;
    }
    auto sent = co_await queue(silence);
    if (!sent) co_return;
    // The next silence a whole tick after this one went, however long the queue took it.
    tick.restart();
  }
  Bytes finish = provider_wire::doubao_wire::finish_session();
  (void)co_await async::select(
      async::Order::biased, async::send(messages, finish), async::after(timings.close_write));
}

// Writes the queued messages as binary frames; on stop, FinishSession in place of the next.
async::Task<void> socket_writer_task(std::shared_ptr<SessionConnection> connection,
                                     async::chan::Receiver<Bytes> messages,
                                     std::shared_ptr<std::atomic<bool>> closed, EventSender events,
                                     PumpTimings timings) {
  // The socket takes one write at a time, so a write under way is let finish (its deadline
  // still bounds it) rather than abandoned on a stop: FinishSession must be able to follow it.
  static const auto never_closed = std::make_shared<std::atomic<bool>>(false);
  for (;;) {
    auto message = co_await messages.recv();
    // Also when the packetizer has gone: a stopped session always says it is finished.
    if (closed->load()) {
      (void)co_await async::timeout(
          timings.close_write,
          write_owned(connection, provider_wire::doubao_wire::finish_session()));
      co_return;
    }
    if (!message) co_return;
    auto sent = co_await send_with_deadline(
        write_owned(connection, std::move(*message)), never_closed, timings);
    if (sent) continue;
    co_await report_write_failure(*connection, *closed, events, sent.error(), timings);
    co_return;
  }
}

// Kept out of line: inlined into the coroutine frame, g++ 12 misreads the variant's storage.
[[gnu::noinline]] ProviderEvent failure_event(std::string text, FailureReason reason) {
  return ProviderEvent{ProviderEvent::Failed{std::move(text), reason}};
}

[[gnu::noinline]] FrameOutcome read_binary(const std::string& frame, const std::string& secret,
                                           ReaderState& state) {
  return read_frame(frame, secret, state);
}

async::Task<void> reader_task(std::string secret, std::shared_ptr<SessionConnection> connection,
                              std::shared_ptr<std::atomic<bool>> closed, EventSender events,
                              PumpTimings timings, bool diagnostics) {
  std::optional<async::Instant> drain;
  ReaderState state;
  for (;;) {
    SocketRead read = co_await next_frame_with_drain(*connection, *closed, drain, timings);
    switch (read.kind) {
      case SocketRead::Kind::end_of_stream:
        co_await close_stopped_session(*connection, *closed, timings);
        co_return;
      case SocketRead::Kind::error: {
        ProviderEvent failed =
            failure_event(std::string(kReadFailedText), FailureReason::connection_lost);
        (void)co_await events.send(std::move(failed));
        co_return;
      }
      case SocketRead::Kind::close:
        // The service closing a session that was asked to stop is its normal end.
        co_await report_peer_close(*connection, *closed, read.close, events);
        co_return;
      case SocketRead::Kind::text:
        continue;
      case SocketRead::Kind::binary:
        break;
    }
    FrameOutcome outcome = read_binary(read.data, secret, state);
    if (outcome.last && diagnostics && outcome.event &&
        outcome.event->is<ProviderEvent::Closed>()) {
      log::err(
          "VELSOR_DOUBAO_TTS odd_chunks={} trailing_byte={}", state.odd_chunks, state.has_carry);
    }
    if (outcome.event) {
      // Waits for room without a bound; a closed engine end drops the event and reading goes
      // on.
      (void)co_await events.send(std::move(*outcome.event));
    }
    if (outcome.last) {
      co_await close_stopped_session(*connection, *closed, timings);
      co_return;
    }
  }
}

}  // namespace
}  // namespace doubao

DoubaoProvider::DoubaoProvider(std::optional<std::string> api_key,
                               std::optional<std::string> endpoint_override)
    : SlotProvider(provider_wire::ProviderKind::DoubaoAst, std::move(api_key)),
      endpoint_override_(std::move(endpoint_override)) {}

async::Task<SetupResult> DoubaoProvider::connect_session(SessionRequest request,
                                                         EventSender events) {
  using E = EngineError;
  const SessionSlot::Attempt attempt = slot_.begin_attempt();

  auto languages = doubao::session_languages(request);
  if (!languages) co_return std::unexpected(languages.error());

  auto session_id = text::Uuid::new_v4();
  if (!session_id) co_return std::unexpected(E::network(session_id.error()));
  auto start = doubao::start_session_message(
      session_id->hyphenated(), *languages, {clone_, voice_, managed_.has_value()});
  if (!start) co_return std::unexpected(start.error());

  std::string url;
  HeaderList headers;
  std::string secret;
  if (managed_) {
    url = managed_->url;
    headers = provider_request_headers(*managed_);
    secret = managed_->token;
  } else {
    if (!api_key_)
      co_return std::unexpected(E::missing_key(provider_wire::ProviderKind::DoubaoAst));
    auto endpoint = doubao::endpoint_url(endpoint_override_);
    if (!endpoint) co_return std::unexpected(endpoint.error());
    url = std::move(*endpoint);
    headers.emplace_back("X-Api-Key", *api_key_);
    headers.emplace_back("X-Api-Resource-Id", std::string(doubao::kResourceId));
    secret = *api_key_;
  }

  const auto& timings = environment_.timings;
  const auto deadline =
      setup_deadline(environment_, std::chrono::steady_clock::duration(doubao::kSetupDeadline));
  auto connecting =
      connect_session_socket(environment_, kind(), std::move(url), std::move(headers));
  auto connected = co_await std::move(connecting);
  if (!connected) co_return std::unexpected(connected.error());
  WebSocket socket = std::move(*connected);

  auto written = co_await async::timeout(timings.setup_write, socket.write_binary(*start));
  if (!written)
    co_return std::unexpected(
        E::network("provider setup write timed out", FailureReason::setup_write_timed_out));
  if (!*written) co_return std::unexpected(E::network(written->error()));

  auto started = co_await doubao::wait_session_started(socket, secret, deadline);
  if (!started) co_return std::unexpected(started.error());

  // Everything of the running session shares one strand, so the socket's one read and one
  // write never touch it from two threads at once. The strand lies on the runtime itself, not
  // on the set-up task's strand: a strand inside strands passes every hand-over of every chunk
  // and frame through each of them in turn.
  async::Executor strand = asio::make_strand(async::unstranded(co_await asio::this_coro::executor));
  auto connection = SessionConnection::start(std::move(socket), strand, secret);
  auto [message_tx, message_rx] = async::chan::bounded<Bytes>(doubao::kMessageChannelCapacity);
  auto [pcm_tx, pcm_rx] = async::chan::bounded<PcmChunk>(kPcmChannelCapacity);
  const auto& closed = attempt.input->closed();
  const bool diagnostics = environment_.context.env != nullptr &&
                           environment_.context.env->get("VELSOR_AUDIO_DIAGNOSTICS").has_value();
  asio::co_spawn(
      strand,
      doubao::packetizer_task(std::move(pcm_rx), std::move(message_tx), closed, environment_.pumps),
      asio::detached);
  asio::co_spawn(strand,
                 doubao::socket_writer_task(
                     connection, std::move(message_rx), closed, events, environment_.pumps),
                 asio::detached);
  asio::co_spawn(strand,
                 doubao::reader_task(std::move(secret),
                                     std::move(connection),
                                     closed,
                                     std::move(events),
                                     environment_.pumps,
                                     diagnostics),
                 asio::detached);
  slot_.attach(attempt, std::move(pcm_tx));
  co_return session_input_format(provider_wire::ProviderKind::DoubaoAst);
}

}  // namespace velsor::providers
