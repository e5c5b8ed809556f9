#pragma once
// The state one drive loop owns for a whole session: the input stage of the captured audio and
// the event step that decides, event by event, whether the session goes on, ends, fails or
// reconnects. Returned to the session's owner at the end.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "velsor/audio/session_input.hpp"
#include "velsor/core/result.hpp"
#include "velsor/providers/provider_session.hpp"

namespace velsor::engine {

// Translated speech and the non-packetized sample logs are bounded: past the high mark they are
// cut back to their newest half.
inline constexpr std::size_t kSampleLogHighMark = 480'000;
inline constexpr std::size_t kSampleLogKeep = 240'000;
inline constexpr std::uint8_t kReconnectCountMax = 255;

// The words of a lost connection, for the log and the client events; what a person reads of it
// follows from its reason.
inline constexpr std::string_view kConnectionLostText = "translation service connection lost";

struct EventAction {
  struct Continue {};
  struct Stop {};
  struct Reconnect {};
  struct Fail {
    std::string text;
    providers::FailureReason reason = providers::FailureReason::unclassified;
    texts::Notice notice = {};  // what a person reads, when the session knew it
    std::string code = {};      // the service's or the managed run's code, when it gave one

    // The failure as the engine's error.
    providers::EngineError error() && {
      providers::EngineError made =
          code.empty() ? providers::EngineError::protocol(std::move(text), reason)
                       : providers::EngineError::coded(std::move(code), std::move(text), reason);
      return std::move(made).with_notice(std::move(notice));
    }
  };
  std::variant<Continue, Stop, Reconnect, Fail> value;
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
};

struct SessionState {
  // A speak-direction Doubao session; spawned tasks need results that can be made empty.
  SessionState() : SessionState(Direction::Speak, provider_wire::ProviderKind::DoubaoAst, true) {}
  SessionState(Direction source, provider_wire::ProviderKind provider_kind, bool packetized,
               bool reconnect_on_close = false)
      : input(source, packetized),
        provider_kind(provider_kind),
        reconnect_on_close(reconnect_on_close) {}

  audio::SessionInputState input;
  provider_wire::ProviderKind provider_kind;
  bool reconnect_on_close = false;
  bool go_away_seen = false;
  bool reconnected = false;
  std::uint8_t reconnect_count = 0;

  bool stopping() const { return input.stopping; }
  Direction source() const { return input.source; }
  bool packetized() const { return input.packetized; }
  std::uint32_t sample_rate() const { return input.format.sample_rate; }
  // The adopted packet duration; zero before a format was adopted.
  std::chrono::nanoseconds packet_duration() const;

  // The input stage, with the sample logs kept within their bound.
  std::vector<audio::SessionInputItem> push_capture(const audio::SessionChunkView& chunk);

  // The event step. Consumes the event.
  EventAction apply_event(providers::ProviderEvent event);
};

// Adopts a provider's promised format: "invalid session input format" or "invalid session packet
// size" leave the state as it was.
Result<void> adopt_format(SessionState& state, const providers::SessionInputFormat& format);

// The idle timer's period: the adopted packet duration, else the provider kind's own.
std::chrono::nanoseconds idle_period(const SessionState& state);

// Keeps a sample log within kSampleLogHighMark by cutting it back to its newest kSampleLogKeep.
void bound_sample_log(std::vector<std::int16_t>& log);

}  // namespace velsor::engine
