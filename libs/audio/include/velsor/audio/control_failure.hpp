#pragma once
// Why the audio control thread could not do what it was asked: a kind that callers branch on and
// that a person can be told, made where the fault is known, with the lower layer's own words (the
// stream library's error, the device asked for, the system's answer) kept as its detail.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace velsor::audio {

struct ControlFailure {
  enum class Kind : std::uint8_t {
    // The control thread did not answer within its limit: the stream library still waits for an
    // audio server that does not answer. It answers again once the server does.
    not_answering,
    // The stream library could not reach the audio server (its context did not start, or it
    // could not list the devices).
    server_unreachable,
    // The device asked for is not among the server's devices.
    device_missing,
    // More than one device answers to the selection.
    device_ambiguous,
    // The device is there but refused to open or start, or runs in a format the streams cannot
    // take.
    device_refused,
    // A fault of the program itself (its thread could not start, a stream's parts were missing).
    other,
  };

  ControlFailure() = default;
  ControlFailure(Kind k, std::string words, std::string log_words = {})
      : kind(k), detail(std::move(words)), said(std::move(log_words)) {}

  Kind kind = Kind::other;
  // The lower layer's words, shown as they are in both languages; may be empty.
  std::string detail;
  // The failure as the log has always said it ("cubeb context: Error"), where that says more
  // than the kind and the detail; empty otherwise.
  std::string said;

  // The failure as the program's log records it, in English with the lower layer's words.
  std::string text() const;

  friend bool operator==(const ControlFailure&, const ControlFailure&) = default;
  // Written to a stream (a test's message) as its log text; no stream header is needed here.
  template <class Stream>
    requires requires(Stream& out, const std::string& text) { out << text; }
  friend Stream& operator<<(Stream& out, const ControlFailure& failure) {
    out << failure.text();
    return out;
  }
};

// The kind's name in the log ("not_answering", …).
std::string_view kind_name(ControlFailure::Kind kind);

template <class T>
using ControlResult = std::expected<T, ControlFailure>;

// `return control_fail(ControlFailure::Kind::device_missing, id);`
inline std::unexpected<ControlFailure> control_fail(ControlFailure::Kind kind,
                                                    std::string detail = {},
                                                    std::string said = {}) {
  return std::unexpected(ControlFailure(kind, std::move(detail), std::move(said)));
}

}  // namespace velsor::audio
