/*
 * Holds what the providers share: the audio format of each kind, the headers of managed requests,
 * and the hand-over from a running session to the one that replaces it. SlotProvider::connect runs
 * the provider's own connect_session and masks the credential in an error that comes back. Audio
 * passes a sample rate check and then goes into the slot's current attempt. An attempt pairs a
 * stop flag with an input that has a closed flag, and a lock guards which attempt is current.
 */
#include "velsor/providers/provider_session.hpp"

#include "velsor/api/client_events.hpp"
#include "velsor/provider-wire/redact.hpp"

namespace velsor::providers {

SessionInputFormat session_input_format(provider_wire::ProviderKind kind) {
  using std::chrono::milliseconds;
  switch (kind) {
    case provider_wire::ProviderKind::DoubaoAst:
      return {milliseconds(80), 16000, 16000, true};
    case provider_wire::ProviderKind::GeminiLiveTranslate:
      return {milliseconds(100), 16000, 24000, true};
    case provider_wire::ProviderKind::OpenAiTranslate:
      return {milliseconds(200), 24000, 24000, true};
    case provider_wire::ProviderKind::QwenLiveTranslate:
      return {milliseconds(100), 16000, 24000, true};
  }
  // Reached only by a value outside the enum, which gets the same format as Gemini and Qwen.
  return {milliseconds(100), 16000, 24000, true};
}

HeaderList client_version_headers() {
  return {{"x-velsor-client-version", std::string(api::kClientVersion)},
          {"x-velsor-client-build", std::string(api::kClientBuild)}};
}

HeaderList provider_request_headers(const ManagedRoute& route) {
  HeaderList headers;
  headers.emplace_back("Authorization", "Bearer " + route.token);
  headers.emplace_back("X-Velsor-Direction",
                       route.direction == api::Direction::Speak ? "speak" : "listen");
  headers.emplace_back("X-Velsor-Mode", std::string(route.mode));
  for (auto& header : client_version_headers()) headers.push_back(std::move(header));
  if (route.session_run) headers.emplace_back("X-Velsor-Session-Run", *route.session_run);
  return headers;
}

namespace {
SessionSlot::Attempt fresh_attempt() {
  return {std::make_shared<ProviderAudioInput>(std::make_shared<std::atomic<bool>>(false)),
          std::make_shared<std::atomic<bool>>(false)};
}
}  // namespace

SessionSlot::SessionSlot() : current_(fresh_attempt()) {}

SessionSlot::~SessionSlot() {
  request_stop();
}

SessionSlot::Attempt SessionSlot::begin_attempt() {
  Attempt fresh = fresh_attempt();
  std::lock_guard lock(lock_);
  current_.stop_requested->store(true);
  current_.input->closed()->store(true);
  // The old attempt's pumps keep their own references and see its raised flag.
  current_ = fresh;
  return fresh;
}

void SessionSlot::attach(const Attempt& attempt, async::chan::Sender<PcmChunk> sender) {
  attempt.input->attach_writer(std::move(sender));
  // attach_writer clears the closed flag; a stop that came during the set-up (or a newer
  // attempt that replaced this one) must win over it.
  if (attempt.stop_requested->load()) attempt.input->closed()->store(true);
}

void SessionSlot::request_stop() {
  std::lock_guard lock(lock_);
  // stop_requested goes up before closed. attach clears closed and then reads stop_requested, so
  // it either sees the stop or has cleared the flag before the next store raises it again. In the
  // other order a stopped attempt could stay open.
  current_.stop_requested->store(true);
  current_.input->closed()->store(true);
}

Result<void, EngineError> SessionSlot::push(const AudioChunk& chunk, std::uint32_t expected_rate) {
  if (chunk.sample_rate != expected_rate) {
    return std::unexpected(EngineError::sample_rate_mismatch(chunk.sample_rate, expected_rate));
  }
  // current() copies the attempt under the lock and the push runs outside it, so a push never
  // holds up a stop. The copied shared pointers keep the input alive even if a new attempt
  // replaces it meanwhile.
  return current().input->push(chunk.pcm);
}

SessionSlot::Attempt SessionSlot::current() const {
  std::lock_guard lock(lock_);
  return current_;
}

EngineError mask_error(EngineError error, std::string_view secret) {
  if (secret.empty()) return error;
  // Also finds the secret where the peer's JSON wrote it with escapes, which a plain search
  // would miss.
  std::string text = provider_wire::mask_secret(error.text(), secret);
  if (text == error.text()) return error;
  return std::move(error).with_text(std::move(text));
}

std::string SlotProvider::session_credential() const {
  // A managed route wins over a personal key, so the secret that is masked is the one the session
  // really sent.
  if (managed_) return managed_->token;
  return api_key_.value_or(std::string());
}

async::Task<SetupResult> SlotProvider::connect(SessionRequest request, EventSender events) {
  auto connecting = connect_session(std::move(request), std::move(events));
  auto result = co_await std::move(connecting);
  if (!result)
    co_return std::unexpected(mask_error(std::move(result.error()), session_credential()));
  co_return result;
}

async::Task<SetupResult> SlotProvider::reconnect(SessionRequest request, EventSender events) {
  // The running session is told to stop before the new set-up starts, so it ends even when the new
  // one then fails its checks.
  slot_.request_stop();
  auto connecting = connect(std::move(request), std::move(events));
  co_return co_await std::move(connecting);
}

Result<void, EngineError> SlotProvider::push_audio(AudioChunk chunk) {
  return slot_.push(chunk, session_input_format(kind_).input_sample_rate);
}

async::Task<Result<void, EngineError>> SlotProvider::send_audio(AudioChunk chunk) {
  co_return push_audio(std::move(chunk));
}

void SlotProvider::request_stop() {
  slot_.request_stop();
}

}  // namespace velsor::providers
