#pragma once
// The seam between the translation engine and the provider sessions: what the engine hands a
// session (requests, PCM), what a session reports back (ProviderEvent), and the interface every
// provider kind implements. Beast stays out of here: sessions hold their sockets in their own
// translation units.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velsor/api/control_ids.hpp"
#include "velsor/api/meeting_messages.hpp"
#include "velsor/async/channel.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/result.hpp"
#include "velsor/provider-wire/caption.hpp"
#include "velsor/provider-wire/token_usage.hpp"
#include "velsor/providers/audio_input.hpp"
#include "velsor/providers/engine_error.hpp"
#include "velsor/providers/managed_replies.hpp"

namespace velsor::providers {

// One block of 16-bit signed little-endian PCM; copies share the buffer.
struct AudioChunk {
  PcmChunk pcm;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 1;
};

// The engine's request for one session attempt; a fresh copy for every attempt.
struct SessionRequest {
  std::string target_language;
  std::optional<std::string> source_language;
  bool bilingual = false;  // read by the Doubao session only
};

// What a successful connect promises about the audio it takes and gives.
struct SessionInputFormat {
  std::chrono::nanoseconds packet_duration{0};
  std::uint32_t input_sample_rate = 0;
  std::uint32_t output_sample_rate = 0;
  bool silence_fill = false;
  friend bool operator==(const SessionInputFormat&, const SessionInputFormat&) = default;
};

// The fixed format of each provider kind.
SessionInputFormat session_input_format(provider_wire::ProviderKind kind);

// How a session reaches the managed service's proxy instead of the provider.
struct ManagedRoute {
  std::string url;
  std::string token;
  std::optional<std::string> session_run;
  std::string_view mode;  // a static text, e.g. "meeting"
  api::Direction direction = api::Direction::Speak;
};

// The two client identity headers, version then build.
HeaderList client_version_headers();

// The upgrade headers of a managed connection: Authorization, X-Velsor-Direction,
// X-Velsor-Mode, the client identity headers, and X-Velsor-Session-Run when there is a run.
HeaderList provider_request_headers(const ManagedRoute& route);

// What a provider says besides its captions, audio and usage: a response's usage cannot be read
// (its bill says so), the server will close the connection soon (the engine reconnects when it
// does), or a session that heals its own connection (a managed RTC run) lost it and asks for it
// again, then has it back (the engine reports the direction reconnecting, then restored, as it
// does for a connection it restores itself). Made where the session reads or heals it.
enum class ProviderNotice : std::uint8_t { usage_unavailable, go_away, healing, healed };

// The notice's name in logs and test listings: "usage_unavailable", "goAway", "healing",
// "healed".
constexpr std::string_view provider_notice_name(ProviderNotice notice) {
  switch (notice) {
    case ProviderNotice::usage_unavailable:
      return "usage_unavailable";
    case ProviderNotice::go_away:
      return "goAway";
    case ProviderNotice::healing:
      return "healing";
    case ProviderNotice::healed:
      return "healed";
  }
  return "";
}

// What a session reports to the engine. Events are moved into the channel, never shared.
struct ProviderEvent {
  struct Usage {
    provider_wire::TokenUsage usage;
    std::string response_id;  // may be empty
  };
  struct Audio {
    PcmChunk pcm;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 1;
  };
  using Caption = provider_wire::CaptionText;
  struct Notice {
    ProviderNotice kind = ProviderNotice::usage_unavailable;
  };
  // A kind without data; the engine ignores it. No session sends it.
  struct Ignored {};
  struct Failed {
    std::optional<std::string> text;  // sessions always give one
    FailureReason reason = FailureReason::unclassified;
    // What a person reads of it, when the session knows (a code of the service it read).
    texts::Notice notice = {};
    // The service's or the managed run's code, when the failure carries one.
    std::string code = {};

    // A failure the session holds as an error value already.
    static Failed of(const EngineError& error) {
      return {error.text(), error.reason(), error.notice(), error.code()};
    }
  };
  struct Closed {};
  // How the service's connection of a managed run's direction is doing; the run's status watch
  // takes it before the engine sees it.
  struct DirectionStatus {
    api::DirectionStatus status;
  };

  std::variant<Usage, Audio, Caption, Notice, Ignored, Failed, Closed, DirectionStatus> value;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T& as() const {
    return std::get<T>(value);
  }
};

// The engine's bounded event channel (the engine gives each connect its own sending end).
using EventSender = async::chan::Sender<ProviderEvent>;

// One classified server text of a JSON session.
struct ServerEvent {
  struct Usage {
    provider_wire::TokenUsage usage;
    std::string response_id;
  };
  struct Ignore {};
  struct Audio {
    std::vector<std::uint8_t> pcm;
  };
  using Caption = provider_wire::CaptionText;
  struct Notice {
    ProviderNotice kind = ProviderNotice::usage_unavailable;
  };
  struct Closed {};
  struct Failure {
    std::string text;
  };

  std::variant<Usage, Ignore, Audio, Caption, Notice, Closed, Failure> value;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T& as() const {
    return std::get<T>(value);
  }
};

using SetupResult = Result<SessionInputFormat, EngineError>;

// Where a session's sockets go: the context of the connect (trust anchors, proxy environment)
// and the limits that tests shorten. Every value outside tests is the production one.
struct SessionTimings {
  std::chrono::steady_clock::duration connect_limit = std::chrono::seconds(60);
  std::chrono::steady_clock::duration setup_write = std::chrono::seconds(2);
  // The confirmation of the set-up (60 s Doubao and Qwen, 12 s Gemini and OpenAI); zero means
  // the provider's own value.
  std::chrono::steady_clock::duration setup_reply{0};
};

// One provider kind's realtime translation session. The engine owns the object and calls
// connect and reconnect from its session task (exclusive use); push_audio, send_audio and
// request_stop may be called from any thread while a connect runs.
class TranslationProvider {
 public:
  virtual ~TranslationProvider() = default;

  // Opens a session; its pumps send their events on `events`. Engine session task only.
  virtual async::Task<SetupResult> connect(SessionRequest request, EventSender events) = 0;
  // Stops the current session's pumps, then runs the set-up of connect. Engine session task.
  virtual async::Task<SetupResult> reconnect(SessionRequest request, EventSender events) = 0;
  // Hands one chunk to the session's writer without waiting. Any thread.
  virtual Result<void, EngineError> push_audio(AudioChunk chunk) = 0;
  // push_audio as a future that completes at once. Any thread.
  virtual async::Task<Result<void, EngineError>> send_audio(AudioChunk chunk) = 0;
  // Whether send_audio is push_audio and never waits, so that the engine may push each packet
  // at once instead of running the send as a task of its own raced against the stop (a task,
  // its result and its reaping are three hand-overs on the engine's thread for every packet).
  // False unless a session says so: a wrapper that changes send_audio must not inherit it.
  // Any thread.
  virtual bool sends_at_once() const { return false; }
  // Whether the engine should drop queued capture after a connect: false for every provider.
  virtual bool flush_input_on_connect() const { return false; }
  // Whether the engine restores a lost session of this provider with `reconnect`: true for the
  // providers' own sessions; a managed RTC run heals its own channels and reconnecting one of
  // its directions would stop the run. Any thread.
  virtual bool restores_by_reconnecting() const { return true; }
  // Raises the current session's closed flag and returns at once. Any thread.
  virtual void request_stop() = 0;
};

// A session that wraps another and passes every operation on unchanged; a wrapper overrides
// only what it changes and reaches the wrapped session through inner(). Thread rules are those
// of TranslationProvider.
class ForwardingProvider : public TranslationProvider {
 public:
  explicit ForwardingProvider(std::unique_ptr<TranslationProvider> inner)
      : inner_(std::move(inner)) {}

  async::Task<SetupResult> connect(SessionRequest request, EventSender events) override {
    return inner_->connect(std::move(request), std::move(events));
  }
  async::Task<SetupResult> reconnect(SessionRequest request, EventSender events) override {
    return inner_->reconnect(std::move(request), std::move(events));
  }
  Result<void, EngineError> push_audio(AudioChunk chunk) override {
    return inner_->push_audio(std::move(chunk));
  }
  async::Task<Result<void, EngineError>> send_audio(AudioChunk chunk) override {
    return inner_->send_audio(std::move(chunk));
  }
  bool flush_input_on_connect() const override { return inner_->flush_input_on_connect(); }
  bool restores_by_reconnecting() const override { return inner_->restores_by_reconnecting(); }
  void request_stop() override { inner_->request_stop(); }

 protected:
  TranslationProvider& inner() const { return *inner_; }

 private:
  std::unique_ptr<TranslationProvider> inner_;
};

// The per-attempt audio input of a provider, with the stop token of that attempt. A stop
// requested while the attempt is still setting up is remembered by the token, so attaching the
// writer (which clears the closed flag) cannot lose it.
class SessionSlot {
 public:
  SessionSlot();
  // Raises the flag of the current attempt: dropping a provider stops its session.
  ~SessionSlot();
  SessionSlot(const SessionSlot&) = delete;
  SessionSlot& operator=(const SessionSlot&) = delete;

  struct Attempt {
    std::shared_ptr<ProviderAudioInput> input;
    std::shared_ptr<std::atomic<bool>> stop_requested;
  };

  // Stops the current attempt and puts a fresh one (flag clear, no writer) in its place.
  // Engine session task.
  Attempt begin_attempt();
  // Attaches the writer of a confirmed attempt; a stop asked for meanwhile is raised again.
  // Engine session task.
  void attach(const Attempt& attempt, async::chan::Sender<PcmChunk> sender);
  // Any thread.
  void request_stop();
  // Checks the rate, then hands the chunk to the current attempt. Any thread.
  Result<void, EngineError> push(const AudioChunk& chunk, std::uint32_t expected_rate);
  // The current attempt. Any thread.
  Attempt current() const;

 private:
  mutable std::mutex lock_;
  Attempt current_;  // replaced whole; never null
};

// `error` with every occurrence of `secret` in its text replaced by "<redacted>". Any thread.
EngineError mask_error(EngineError error, std::string_view secret);

// A provider whose sessions run behind a `SessionSlot`: a reconnect stops the running session
// before its new set-up, audio goes to the current attempt at the kind's input rate, and a stop
// raises the current attempt's flag. The slot lives in this base, so it is destroyed after the
// provider's own members; nothing a running session holds refers to those members.
//
// A session presents one credential, the managed route's token or else the personal key; a
// service may echo it in any reply, so no failure text leaves the session with it: the set-up's
// error is masked here, and the running session masks what its pumps report.
class SlotProvider : public TranslationProvider {
 public:
  // Engine session task.
  async::Task<SetupResult> connect(SessionRequest request, EventSender events) final;
  async::Task<SetupResult> reconnect(SessionRequest request, EventSender events) final;
  // Any thread.
  Result<void, EngineError> push_audio(AudioChunk chunk) override;
  async::Task<Result<void, EngineError>> send_audio(AudioChunk chunk) final;
  // send_audio is push_audio. Any thread.
  bool sends_at_once() const final { return true; }
  // Any thread.
  void request_stop() final;
  // Set by the factory before the first connect.
  void set_managed(std::optional<ManagedRoute> route) { managed_ = std::move(route); }

 protected:
  SlotProvider(provider_wire::ProviderKind kind, std::optional<std::string> api_key)
      : api_key_(std::move(api_key)), kind_(kind) {}
  // One set-up of the provider's session; the slot's attempt is begun and attached there.
  virtual async::Task<SetupResult> connect_session(SessionRequest request, EventSender events) = 0;
  // The credential a session presents: the managed route's token, else the personal key (empty
  // when there is neither).
  std::string session_credential() const;
  // The service this provider's sessions go to.
  provider_wire::ProviderKind kind() const { return kind_; }

  SessionSlot slot_;
  std::optional<std::string> api_key_;
  std::optional<ManagedRoute> managed_;

 private:
  provider_wire::ProviderKind kind_;
};

}  // namespace velsor::providers
