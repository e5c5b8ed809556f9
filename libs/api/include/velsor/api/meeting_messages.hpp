/*
 * Defines the messages of the meeting socket as plain value types, with the tables that tell the
 * reader how each looks in JSON. decode_server_message picks one alternative of Server by the
 * `type` key and fills it by its RecordInfo; a direction_status message then goes through a second
 * choice, by the `state` key of its inner object. Messages carry no run identity or scope of their
 * own, and many name just a direction, so the receiver has to know which run the socket belongs
 * to. No state is kept between messages, so order, repeats and pairing are the receiver's concern.
 */
#pragma once
// The messages the service sends on a managed run's meeting socket (the run path extended by
// "/meeting"). Read only, by the control wire rules (control_ids.hpp).
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "velsor/api/control_ids.hpp"
#include "velsor/api/output_events.hpp"

namespace velsor::api {

// The states of a direction's connection, tagged by "state".
namespace direction_status {
// Both counts are required integers of 8 bits: 255 is read, 256 refuses the message. Reading does
// not compare attempt with total and accepts 0 in either, so code that shows or divides them must
// allow for that.
struct Retrying {
  std::uint8_t attempt = 0;
  std::uint8_t total = 0;
  friend bool operator==(const Retrying&, const Retrying&) = default;
};
// Has no fields, so the `state` value is the whole content and two of them always compare equal.
// By the control wire rules such a unit kind ignores undeclared keys, where Retrying refuses them.
struct Recovered {
  friend bool operator==(const Recovered&, const Recovered&) = default;
};
struct Unavailable {
  friend bool operator==(const Unavailable&, const Unavailable&) = default;
};
}  // namespace direction_status

using DirectionStatus = std::variant<direction_status::Retrying, direction_status::Recovered,
                                     direction_status::Unavailable>;

// The kinds of Server, tagged by "type".
namespace server {
struct OutputBuffer {
  Direction direction = Direction::Speak;
  // Zero is accepted. The 32 bits hold up to 4,294,967,295 ms, about 49.7 days, so sums of several
  // values belong in a wider type.
  std::uint32_t buffered_ms = 0;
  friend bool operator==(const OutputBuffer&, const OutputBuffer&) = default;
};
struct DirectionStatus {
  Direction direction = Direction::Speak;
  std::uint64_t revision = 0;
  // The qualifier is needed: inside this namespace the bare name DirectionStatus means the
  // enclosing message struct, not the variant of connection states.
  api::DirectionStatus status;
  friend bool operator==(const DirectionStatus&, const DirectionStatus&) = default;
};
struct Heartbeat {
  // Uses the full 64 bits and may be 0. It must stay an integer wherever it is passed on, since a
  // double cannot hold 9007199254740993 exactly.
  std::uint64_t nonce = 0;
  friend bool operator==(const Heartbeat&, const Heartbeat&) = default;
};
// Carries the same page type as the control socket's output_events frame, but without the scope
// that stands beside it there.
struct OutputPage {
  OutputEventPage page;
  friend bool operator==(const OutputPage&, const OutputPage&) = default;
};
// Opens a turn at sample or stream position `begin`, while the matching `end` comes in a separate
// TurnFinished. Reading therefore cannot check that begin does not exceed end, as it does for a
// RangeWire; whoever joins the two has to.
struct TurnReady {
  Direction direction = Direction::Speak;
  std::uint64_t turn = 0;  // positive
  OpaqueId stream_id;
  std::uint64_t begin = 0;
  friend bool operator==(const TurnReady&, const TurnReady&) = default;
};
// Names no stream. Direction and turn are the fields it shares with TurnReady, so the stream_id
// has to be remembered from there.
struct TurnFinished {
  Direction direction = Direction::Speak;
  std::uint64_t turn = 0;  // positive
  std::uint64_t end = 0;
  friend bool operator==(const TurnFinished&, const TurnFinished&) = default;
};
struct Preparing {
  friend bool operator==(const Preparing&, const Preparing&) = default;
};
struct Active {
  friend bool operator==(const Active&, const Active&) = default;
};
struct RenewToken {
  Direction direction = Direction::Speak;
  std::string token;  // a credential: never logged
  // In whole seconds, where the other times in these messages are in milliseconds. Being unsigned,
  // it reaches past 2038, the limit of signed 32-bit time; widen it before multiplying by 1000.
  std::uint32_t expires_at_unix = 0;
  friend bool operator==(const RenewToken&, const RenewToken&) = default;
};
struct Control {
  Direction direction = Direction::Speak;
  OutputControl event;
  friend bool operator==(const Control&, const Control&) = default;
};
struct Span {
  // Qualified because the bare name Span here means the struct being defined, which cannot contain
  // itself.
  api::Span span;
  friend bool operator==(const Span&, const Span&) = default;
};
// Says nothing but that it was sent: unlike the control socket's stopped frame it holds no
// StopStatus, so it cannot show whose stop was recorded.
struct Stopped {
  friend bool operator==(const Stopped&, const Stopped&) = default;
};
struct Error {
  std::string code;  // any string, the empty one included
  friend bool operator==(const Error&, const Error&) = default;
};
}  // namespace server

using Server = std::variant<server::OutputBuffer, server::DirectionStatus, server::Heartbeat,
                            server::OutputPage, server::TurnReady, server::TurnFinished,
                            server::Preparing, server::Active, server::RenewToken, server::Control,
                            server::Span, server::Stopped, server::Error>;

// One text frame of the meeting socket as a message, or the first problem found in it.
ReadResult<Server> decode_server_message(std::string_view bytes);

}  // namespace velsor::api

template <>
struct velsor::RecordInfo<velsor::api::direction_status::Retrying> {
  using T = velsor::api::direction_status::Retrying;
  static constexpr std::string_view name = "Retrying";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields =
      std::tuple{required("attempt", &T::attempt), required("total", &T::total)};
};

// Uses `state` where Server uses `type`. A full message is {"type": "direction_status",
// "direction": "speak", "revision": 7, "status": {"state": "retrying", "attempt": 2, "total": 5}},
// which gives a server::DirectionStatus holding a Retrying of 2 and 5.
template <>
struct velsor::VariantInfo<velsor::api::DirectionStatus> {
  static constexpr std::string_view name = "DirectionStatus";
  static constexpr std::string_view tag = "state";
  static constexpr std::array<std::string_view, 3> names = {"retrying", "recovered", "unavailable"};
};

template <>
struct velsor::RecordInfo<velsor::api::server::OutputBuffer> {
  using T = velsor::api::server::OutputBuffer;
  static constexpr std::string_view name = "OutputBuffer";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields =
      std::tuple{required("direction", &T::direction), required("buffered_ms", &T::buffered_ms)};
};

template <>
struct velsor::RecordInfo<velsor::api::server::DirectionStatus> {
  using T = velsor::api::server::DirectionStatus;
  static constexpr std::string_view name = "DirectionStatus";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{required("direction", &T::direction),
                                            required("revision", &T::revision),
                                            required("status", &T::status)};
};

template <>
struct velsor::RecordInfo<velsor::api::server::Heartbeat> {
  using T = velsor::api::server::Heartbeat;
  static constexpr std::string_view name = "Heartbeat";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{required("nonce", &T::nonce)};
};

template <>
struct velsor::RecordInfo<velsor::api::server::OutputPage> {
  using T = velsor::api::server::OutputPage;
  static constexpr std::string_view name = "OutputPage";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{required("page", &T::page)};
};

template <>
struct velsor::RecordInfo<velsor::api::server::TurnReady> {
  using T = velsor::api::server::TurnReady;
  static constexpr std::string_view name = "TurnReady";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  // Only the turn has to be positive; a begin of 0 is a valid position. The stream_id is checked
  // by its own type, so an empty or overlong one refuses the message.
  static constexpr auto fields = std::tuple{
      required("direction", &T::direction),
      required("turn", &T::turn).nonzero(),
      required("stream_id", &T::stream_id),
      required("begin", &T::begin),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::server::TurnFinished> {
  using T = velsor::api::server::TurnFinished;
  static constexpr std::string_view name = "TurnFinished";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{
      required("direction", &T::direction),
      required("turn", &T::turn).nonzero(),
      required("end", &T::end),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::server::RenewToken> {
  using T = velsor::api::server::RenewToken;
  static constexpr std::string_view name = "RenewToken";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  // The token is taken as a plain string with no check of its form, and the expiry is not compared
  // with the present time.
  static constexpr auto fields = std::tuple{
      required("direction", &T::direction),
      required("token", &T::token),
      required("expires_at_unix", &T::expires_at_unix),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::server::Control> {
  using T = velsor::api::server::Control;
  static constexpr std::string_view name = "Control";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields =
      std::tuple{required("direction", &T::direction), required("event", &T::event)};
};

template <>
struct velsor::RecordInfo<velsor::api::server::Span> {
  using T = velsor::api::server::Span;
  static constexpr std::string_view name = "Span";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{required("span", &T::span)};
};

template <>
struct velsor::RecordInfo<velsor::api::server::Error> {
  using T = velsor::api::server::Error;
  static constexpr std::string_view name = "Error";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{required("code", &T::code)};
};

template <>
struct velsor::VariantInfo<velsor::api::Server> {
  static constexpr std::string_view name = "Server";
  static constexpr std::string_view tag = "type";
  // Must keep the order of the alternatives in Server, since position is the only link. The length
  // is fixed at 13: a further name without raising it does not compile, while raising it without
  // adding a name leaves an empty last entry.
  static constexpr std::array<std::string_view, 13> names = {"output_buffer",
                                                             "direction_status",
                                                             "heartbeat",
                                                             "output_page",
                                                             "turn_ready",
                                                             "turn_finished",
                                                             "preparing",
                                                             "active",
                                                             "renew_token",
                                                             "control",
                                                             "span",
                                                             "stopped",
                                                             "error"};
};
