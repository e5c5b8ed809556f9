#pragma once
// The error of the engine and of the provider and connection paths. It belongs to the
// translation engine; it sits here, header only, because the connection runtime below the
// engine already returns it.
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "velsor/provider-wire/provider_kind.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::providers {

// Why a run or a start failed, for the code that decides what follows (the window, the
// engine loop, the client events). The text beside it is for people and logs only: a change of
// wording never changes behaviour.
enum class FailureReason : std::uint8_t {
  unclassified,            // a provider's, the service's or a worker's own words
  stopped,                 // the user's stop reached the start or the run first
  connection_lost,         // the link to the translation service broke
  write_timed_out,         // a write to the provider did not complete in time
  connect_timed_out,       // the provider connection was not up in time
  setup_write_timed_out,   // the provider's set-up message did not go out in time
  proxy_timed_out,         // the WebSocket proxy did not answer in time
  proxy_refused,           // the HTTP proxy refused the credential or the target (407, 403)
  node_request_timed_out,  // the service's node list did not arrive in time
  // The Velsor service could not be reached for a managed start: its node list, or the account
  // check or the token renewal before it.
  node_connect_failed,
  speak_unavailable,   // the service gave up the speak direction of the run
  listen_unavailable,  // the service gave up the listen direction of the run
  all_directions_unavailable,
  direction_ended,  // the provider ended the direction on its own
  // The Velsor account service stopped the start before the translation service was asked:
  // it could not be reached, refused the account, or the account changed on the way.
  account_refused,
};

class EngineError {
 public:
  // `Protocol` carries refusals of a request or configuration and provider error replies;
  // `Network` carries time-outs, lost sockets and failed writes (the engine treats it as a lost
  // connection).
  enum class Kind { SampleRateMismatch, Resample, MissingKey, Protocol, Network };

  static EngineError sample_rate_mismatch(std::uint32_t got, std::uint32_t expected) {
    EngineError e(Kind::SampleRateMismatch, {});
    e.got_ = got;
    e.expected_ = expected;
    return e;
  }
  static EngineError resample(std::string text) {
    return EngineError(Kind::Resample, std::move(text));
  }
  static EngineError missing_key(provider_wire::ProviderKind provider) {
    EngineError e(Kind::MissingKey, {});
    e.provider_ = provider;
    return e;
  }
  static EngineError protocol(std::string text,
                              FailureReason reason = FailureReason::unclassified) {
    EngineError e(Kind::Protocol, std::move(text));
    e.reason_ = reason;
    return e;
  }
  static EngineError network(std::string text, FailureReason reason = FailureReason::unclassified) {
    EngineError e(Kind::Network, std::move(text));
    e.reason_ = reason;
    return e;
  }
  // One of the client's own failures, of which a person reads `notice`; its words, for the log
  // and the client events, are that notice in English.
  static EngineError noticed(texts::Notice notice,
                             FailureReason reason = FailureReason::unclassified) {
    EngineError e = protocol(texts::log_text(notice), reason);
    e.notice_ = std::move(notice);
    return e;
  }
  // A Protocol failure named by a code: the service's own error code ("INSUFFICIENT_BALANCE")
  // with the words it sent, or one of a managed run's codes ("RTC_SESSION_LIMIT"), which come
  // without words. Code decides on the code, never on the words.
  static EngineError coded(std::string code, std::string words = {},
                           FailureReason reason = FailureReason::unclassified) {
    EngineError e = protocol(std::move(words), reason);
    e.code_ = std::move(code);
    return e;
  }

  Kind kind() const { return kind_; }
  bool is_network() const { return kind_ == Kind::Network; }
  bool is_protocol() const { return kind_ == Kind::Protocol; }
  // The carried words of Resample, Protocol and Network (empty for the others and for a code
  // that came without words).
  const std::string& text() const { return text_; }
  // The service's or the managed run's code of a coded failure; empty for every other.
  const std::string& code() const { return code_; }
  std::uint32_t got() const { return got_; }
  std::uint32_t expected() const { return expected_; }
  provider_wire::ProviderKind provider() const { return provider_; }
  FailureReason reason() const { return reason_; }
  // The same failure with other words (a masked credential, a redaction); its code, reason and
  // notice stay.
  EngineError with_text(std::string text) && {
    text_ = std::move(text);
    return std::move(*this);
  }
  // The same failure read as `reason`; its words, code and notice stay.
  EngineError with_reason(FailureReason reason) && {
    reason_ = reason;
    return std::move(*this);
  }
  // What a person reads of this failure when the code that failed knows it (a code of the
  // service it read, a lost device, words written for people); empty otherwise, and then
  // failure_notice decides.
  const texts::Notice& notice() const { return notice_; }
  EngineError with_notice(texts::Notice notice) && {
    notice_ = std::move(notice);
    return std::move(*this);
  }

  std::string to_string() const {
    switch (kind_) {
      case Kind::SampleRateMismatch:
        return fmt::format("sample rate {} != {}", got_, expected_);
      case Kind::MissingKey:
        return fmt::format("missing api key for {}", provider_wire::provider_kind_name(provider_));
      default:
        if (code_.empty()) return text_;
        if (text_.empty()) return code_;
        return fmt::format("{}: {}", code_, text_);
    }
  }

  friend bool operator==(const EngineError&, const EngineError&) = default;

 private:
  EngineError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::string code_;
  std::uint32_t got_ = 0;
  std::uint32_t expected_ = 0;
  provider_wire::ProviderKind provider_ = provider_wire::ProviderKind::DoubaoAst;
  FailureReason reason_ = FailureReason::unclassified;
  texts::Notice notice_;
};

}  // namespace velsor::providers
