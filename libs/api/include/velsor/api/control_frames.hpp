/*
 * Defines, as plain value types and compile-time tables, what the service can say about a run's
 * lease, its output, its input receipts and its end. decode_server_frame takes one text message,
 * finds the alternative of ServerFrame through the VariantInfo table at the end, and fills it by
 * that alternative's RecordInfo. Nothing here keeps state between messages, so a frame that reads
 * well may still be for another run or an older epoch: comparing scope, run and challenge_seq with
 * the current ones is left to the receiver.
 */
#pragma once
// The frames the service sends on a managed run's control socket ("v1/rtc/runs/{}/control"),
// and the stop status that is both the stopped frame's body and the stop request's reply. Read
// only, by the control wire rules (control_ids.hpp).
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "velsor/api/control_ids.hpp"
#include "velsor/api/input_submissions.hpp"
#include "velsor/api/output_events.hpp"

namespace velsor::api {

// Travels in a Bound frame by name, not by number. A Bound frame whose phase is `stopped` is not a
// Stopped frame: it carries no stop_id, so it cannot confirm a stop.
enum class LeasePhase : std::uint8_t { preparing, active, recovering, stopped };

// A run's stop status. A stop counts as confirmed when `run` and `stop_id` are the client's and
// `stop_recorded` is set.
struct StopStatus {
  RunIdentity run;
  OpaqueId stop_id;
  // The two flags below do not count towards confirmation and may still be false in a confirmed
  // status. All five keys are required, so a false in a read status was sent as false and is never
  // a left-over default.
  bool stop_recorded = false;
  bool stop_applied = false;
  bool usage_finalized = false;
  friend bool operator==(const StopStatus&, const StopStatus&) = default;
};

// The kinds of ServerFrame, tagged by "type".
namespace server_frame {
struct OutputEvents {
  Scope scope;
  OutputEventPage page;
  friend bool operator==(const OutputEvents&, const OutputEvents&) = default;
};
// Has no scope beside the batch because the batch holds its own. Reading checks single fields
// only, so the receiver still has to call validate() on the batch.
struct InputSubmissions {
  InputSubmissionBatch batch;
  friend bool operator==(const InputSubmissions&, const InputSubmissions&) = default;
};
struct Bound {
  std::uint16_t protocol_version = 0;
  Scope scope;
  LeasePhase phase = LeasePhase::preparing;
  // A length of time, not a clock time, so it has to be counted from a moment on the receiver's
  // own clock. Zero is accepted.
  std::uint64_t remaining_ms = 0;
  friend bool operator==(const Bound&, const Bound&) = default;
};
struct Challenge {
  Scope scope;
  std::uint64_t challenge_seq = 0;  // positive
  friend bool operator==(const Challenge&, const Challenge&) = default;
};
// Shares scope and challenge_seq with Challenge, which is what lets a receiver pair the two;
// reading does not compare them.
struct Renewed {
  Scope scope;
  std::uint64_t challenge_seq = 0;  // positive
  std::uint64_t remaining_ms = 0;
  friend bool operator==(const Renewed&, const Renewed&) = default;
};
// Identifies its run through the status alone, so there is no control epoch or instance id to
// compare, unlike in the frames with a scope.
struct Stopped {
  StopStatus status;
  friend bool operator==(const Stopped&, const Stopped&) = default;
};
struct Error {
  std::string code;  // any string, the empty one included
  friend bool operator==(const Error&, const Error&) = default;
};
}  // namespace server_frame

using ServerFrame = std::variant<server_frame::OutputEvents, server_frame::InputSubmissions,
                                 server_frame::Bound, server_frame::Challenge,
                                 server_frame::Renewed, server_frame::Stopped, server_frame::Error>;

// One text message of the control socket as a frame, or the first problem found in it.
ReadResult<ServerFrame> decode_server_frame(std::string_view bytes);

// The whole reply body of the stop request, read by the same rules as a stopped frame's status.
ReadResult<StopStatus> decode_stop_status(std::string_view bytes);

}  // namespace velsor::api

// Both "active" and {"active": null} read as LeasePhase::active. The array takes its length from
// its rows, so a new enumerator without a row still compiles but has no wire name.
template <>
struct velsor::EnumInfo<velsor::api::LeasePhase> {
  static constexpr std::string_view name = "LeasePhase";
  static constexpr std::array values = {
      std::pair{velsor::api::LeasePhase::preparing, std::string_view{"preparing"}},
      std::pair{velsor::api::LeasePhase::active, std::string_view{"active"}},
      std::pair{velsor::api::LeasePhase::recovering, std::string_view{"recovering"}},
      std::pair{velsor::api::LeasePhase::stopped, std::string_view{"stopped"}},
  };
};

template <>
struct velsor::RecordInfo<velsor::api::StopStatus> {
  using T = velsor::api::StopStatus;
  static constexpr std::string_view name = "StopStatus";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{
      required("run", &T::run),
      required("stop_id", &T::stop_id),
      required("stop_recorded", &T::stop_recorded),
      required("stop_applied", &T::stop_applied),
      required("usage_finalized", &T::usage_finalized),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::server_frame::OutputEvents> {
  using T = velsor::api::server_frame::OutputEvents;
  static constexpr std::string_view name = "OutputEvents";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields =
      std::tuple{required("scope", &T::scope), required("page", &T::page)};
};

template <>
struct velsor::RecordInfo<velsor::api::server_frame::InputSubmissions> {
  using T = velsor::api::server_frame::InputSubmissions;
  static constexpr std::string_view name = "InputSubmissions";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{required("batch", &T::batch)};
};

template <>
struct velsor::RecordInfo<velsor::api::server_frame::Bound> {
  using T = velsor::api::server_frame::Bound;
  static constexpr std::string_view name = "Bound";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{
      required("protocol_version", &T::protocol_version),
      required("scope", &T::scope),
      required("phase", &T::phase),
      required("remaining_ms", &T::remaining_ms),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::server_frame::Challenge> {
  using T = velsor::api::server_frame::Challenge;
  static constexpr std::string_view name = "Challenge";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  // A challenge_seq of 0 refuses the whole message, so the default 0 never equals one that was
  // read.
  static constexpr auto fields = std::tuple{
      required("scope", &T::scope),
      required("challenge_seq", &T::challenge_seq).nonzero(),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::server_frame::Renewed> {
  using T = velsor::api::server_frame::Renewed;
  static constexpr std::string_view name = "Renewed";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{
      required("scope", &T::scope),
      required("challenge_seq", &T::challenge_seq).nonzero(),
      required("remaining_ms", &T::remaining_ms),
  };
};

// The status is nested here, as in {"type": "stopped", "status": {...}}, while the stop request's
// reply is the bare inner object. That is why decode_stop_status exists beside
// decode_server_frame.
template <>
struct velsor::RecordInfo<velsor::api::server_frame::Stopped> {
  using T = velsor::api::server_frame::Stopped;
  static constexpr std::string_view name = "Stopped";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{required("status", &T::status)};
};

template <>
struct velsor::RecordInfo<velsor::api::server_frame::Error> {
  using T = velsor::api::server_frame::Error;
  static constexpr std::string_view name = "Error";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{required("code", &T::code)};
};

template <>
struct velsor::VariantInfo<velsor::api::ServerFrame> {
  static constexpr std::string_view name = "ServerFrame";
  static constexpr std::string_view tag = "type";
  // Names carry no type, so position alone ties them to ServerFrame: "bound" is third here as
  // Bound is third there. Swapping two entries on one side only would still compile and read
  // messages as the wrong kind.
  static constexpr std::array<std::string_view, 7> names = {
      "output_events", "input_submissions", "bound", "challenge", "renewed", "stopped", "error"};
};
