/*
 * Holds the session's decisions: captured chunks go through the input state, and provider events
 * come back as an action to continue, reconnect, stop or fail. Translated audio is logged on the
 * way, within the same bound as the capture logs. The flags for a seen go-away, a used
 * reconnection and a stopping input decide together how a failure or a close ends.
 */
#include "velsor/engine/session_state.hpp"

#include <algorithm>
#include <cstring>

namespace velsor::engine {

namespace {

// Joins byte pairs low byte first, so 0x34 0x12 becomes 0x1234. The halved size rounds down, so an
// odd last byte is dropped and the index stays in range.
std::vector<std::int16_t> pcm16_from_bytes(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::int16_t> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto lo = static_cast<std::uint16_t>(bytes[2 * i]);
    const auto hi = static_cast<std::uint16_t>(bytes[2 * i + 1]);
    out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
  }
  return out;
}

EventAction reconnect(SessionState& state) {
  // Cleared so that a notice from the old connection can't explain a close of the new one.
  state.go_away_seen = false;
  state.reconnected = true;
  // The count stays at its maximum instead of wrapping to zero.
  state.reconnect_count = state.reconnect_count >= kReconnectCountMax - 1
                              ? kReconnectCountMax
                              : static_cast<std::uint8_t>(state.reconnect_count + 1);
  return {EventAction::Reconnect{}};
}

}  // namespace

std::chrono::nanoseconds SessionState::packet_duration() const {
  return std::chrono::seconds(input.format.packet_seconds) +
         std::chrono::nanoseconds(input.format.packet_nanos);
}

void bound_sample_log(std::vector<std::int16_t>& log) {
  // Trimming waits until the log passes the high mark and then cuts to the kept length, so the
  // newest samples aren't moved on every append. The kept length must not exceed the high mark.
  if (log.size() <= kSampleLogHighMark) return;
  log.erase(log.begin(), log.end() - static_cast<std::ptrdiff_t>(kSampleLogKeep));
}

std::vector<audio::SessionInputItem> SessionState::push_capture(
    const audio::SessionChunkView& chunk) {
  auto items = input.push_capture(chunk);
  // Only the non-packetized path logs samples; keep both logs within their bound.
  for (auto& log : input.sample_logs) bound_sample_log(log);
  return items;
}

EventAction SessionState::apply_event(providers::ProviderEvent event) {
  if (event.is<providers::ProviderEvent::Audio>()) {
    const auto& pcm = event.as<providers::ProviderEvent::Audio>().pcm;
    if (pcm) {
      auto samples = pcm16_from_bytes(*pcm);
      auto& log = input.translated_log;
      // Room for the whole bound at once: growing by doubling would copy the log and touch fresh
      // memory at every step, for every session of a venue.
      if (log.capacity() < kSampleLogHighMark) log.reserve(kSampleLogHighMark);
      log.insert(log.end(), samples.begin(), samples.end());
      bound_sample_log(log);
    }
    return {EventAction::Continue{}};
  }
  if (event.is<providers::ProviderEvent::Notice>()) {
    if (event.as<providers::ProviderEvent::Notice>().kind == providers::ProviderNotice::go_away)
      go_away_seen = true;
    return {EventAction::Continue{}};
  }
  // Once reconnect() has set the flag, later failures and closes take the ending branches.
  const bool may_reconnect = reconnect_on_close && !reconnected;
  if (event.is<providers::ProviderEvent::Failed>()) {
    // Checked before the reconnection: a failure while the input is stopping is a normal stop.
    if (input.stopping) return {EventAction::Stop{}};
    // A failure is a failure even without an explanation: it may use the one reconnection, and
    // otherwise ends the session as a lost connection.
    if (may_reconnect) return reconnect(*this);
    auto& failed = event.as<providers::ProviderEvent::Failed>();
    if (!failed.text) {
      return {EventAction::Fail{std::string(kConnectionLostText),
                                providers::FailureReason::connection_lost}};
    }
    return {EventAction::Fail{
        std::move(*failed.text), failed.reason, std::move(failed.notice), std::move(failed.code)}};
  }
  if (event.is<providers::ProviderEvent::Closed>()) {
    if (input.stopping) return {EventAction::Stop{}};
    // Unlike a failure, a close reconnects only when a go-away notice came first.
    if (may_reconnect && go_away_seen) return reconnect(*this);
    // A clean close is a normal end, also after the one reconnection was used.
    return {EventAction::Stop{}};
  }
  return {EventAction::Continue{}};
}

Result<void> adopt_format(SessionState& state, const providers::SessionInputFormat& format) {
  // Splits the duration into whole seconds and the rest: 1,500,000,000 ns gives 1 s and
  // 500,000,000 ns. A negative duration becomes zero in both parts.
  const auto ns = format.packet_duration.count();
  audio::SessionInputFormat adopted;
  adopted.packet_seconds = ns < 0 ? 0 : static_cast<std::uint64_t>(ns / 1'000'000'000);
  adopted.packet_nanos = ns < 0 ? 0 : static_cast<std::uint32_t>(ns % 1'000'000'000);
  adopted.sample_rate = format.input_sample_rate;
  adopted.keepalive_silence = format.silence_fill;
  return audio::validate_session_input_format(state.input, adopted);
}

std::chrono::nanoseconds idle_period(const SessionState& state) {
  // The session's own packet length wins only when both rate and length are set; otherwise the
  // period depends on the provider.
  if (state.sample_rate() != 0 && state.packet_duration() > std::chrono::nanoseconds::zero()) {
    return state.packet_duration();
  }
  switch (state.provider_kind) {
    case provider_wire::ProviderKind::DoubaoAst:
      return std::chrono::milliseconds(80);
    case provider_wire::ProviderKind::GeminiLiveTranslate:
      return std::chrono::milliseconds(100);
    case provider_wire::ProviderKind::OpenAiTranslate:
      return std::chrono::milliseconds(200);
    case provider_wire::ProviderKind::QwenLiveTranslate:
      return std::chrono::milliseconds(100);
  }
  return std::chrono::milliseconds(100);
}

}  // namespace velsor::engine
