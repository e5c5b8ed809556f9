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

namespace velsor {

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
  static EngineError missing_key(ProviderKind provider) {
    EngineError e(Kind::MissingKey, {});
    e.provider_ = provider;
    return e;
  }
  static EngineError protocol(std::string text) {
    return EngineError(Kind::Protocol, std::move(text));
  }
  static EngineError network(std::string text) {
    return EngineError(Kind::Network, std::move(text));
  }

  Kind kind() const { return kind_; }
  bool is_network() const { return kind_ == Kind::Network; }
  bool is_protocol() const { return kind_ == Kind::Protocol; }
  // The carried text of Resample, Protocol and Network (empty for the others).
  const std::string& text() const { return text_; }
  std::uint32_t got() const { return got_; }
  std::uint32_t expected() const { return expected_; }
  ProviderKind provider() const { return provider_; }

  std::string to_string() const {
    switch (kind_) {
      case Kind::SampleRateMismatch:
        return fmt::format("sample rate {} != {}", got_, expected_);
      case Kind::MissingKey:
        return fmt::format("missing api key for {}", provider_kind_name(provider_));
      default:
        return text_;
    }
  }

  friend bool operator==(const EngineError&, const EngineError&) = default;

 private:
  EngineError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::uint32_t got_ = 0;
  std::uint32_t expected_ = 0;
  ProviderKind provider_ = ProviderKind::DoubaoAst;
};

}  // namespace velsor
