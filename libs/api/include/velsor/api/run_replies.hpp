#pragma once
// The account service's replies about a managed run: creation with its RTC channels, the
// creation query, the status query and the lease view inside it. Read by the account reply rule
// (service_reply.hpp) except that unknown keys are refused, here and in every record they embed.
// The stop request's reply is StopStatus (control_frames.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velsor/api/control_frames.hpp"
#include "velsor/api/control_ids.hpp"
#include "velsor/api/service_reply.hpp"

namespace velsor::api {

// The credentials to join one RTC room for one direction.
struct Channel {
  Direction direction = Direction::Speak;
  std::string name;
  std::string token;  // the join credential: passed on unchanged, never logged
  std::uint32_t uid = 0;
  std::uint32_t gateway_uid = 0;
  std::uint32_t expires_at_unix = 0;
  friend bool operator==(const Channel&, const Channel&) = default;
};

// The reply of the run-creation request (POST "v1/rtc/meetings").
struct Created {
  std::uint16_t protocol_version = 0;
  Identity identity;
  std::string app_id;
  std::vector<Channel> channels;
  std::uint32_t playback_buffer_ms = 0;
  bool continuous_playback = false;
  std::uint32_t maximum_run_ms = 0;
  bool packet_media = false;
  std::optional<std::string> billing_group_id;
  bool direction_status = false;  // the service reports per-direction status on the meeting socket
  friend bool operator==(const Created&, const Created&) = default;
};

// The run's control lease as the service sees it.
struct LeaseView {
  std::uint64_t control_epoch = 0;  // 0 accepted
  LeasePhase phase = LeasePhase::preparing;
  bool connected = false;
  std::uint64_t remaining_ms = 0;
  friend bool operator==(const LeaseView&, const LeaseView&) = default;
};

// The reply of the status query, and the run of a creation status.
struct QueryStatus {
  Identity identity;
  std::optional<LeaseView> local_control;
  bool stop_recorded = false;
  bool stop_applied = false;
  bool usage_finalized = false;
  friend bool operator==(const QueryStatus&, const QueryStatus&) = default;
};

// The reply of the creation query (POST "v1/rtc/creations/query").
struct CreationStatus {
  std::uint16_t protocol_version = 0;
  OpaqueId create_id;
  std::optional<QueryStatus> run;
  friend bool operator==(const CreationStatus&, const CreationStatus&) = default;
};

ReadResult<Created> decode_created(std::string_view body);
ReadResult<CreationStatus> decode_creation_status(std::string_view body);
ReadResult<QueryStatus> decode_query_status(std::string_view body);

}  // namespace velsor::api

template <>
struct velsor::RecordInfo<velsor::api::Channel> {
  using T = velsor::api::Channel;
  static constexpr std::string_view name = "Channel";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{
      required("direction", &T::direction),
      required("name", &T::name),
      required("token", &T::token),
      required("uid", &T::uid),
      required("gateway_uid", &T::gateway_uid),
      required("expires_at_unix", &T::expires_at_unix),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::Created> {
  using T = velsor::api::Created;
  static constexpr std::string_view name = "Created";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{
      required("protocol_version", &T::protocol_version),
      required("identity", &T::identity),
      required("app_id", &T::app_id),
      required("channels", &T::channels),
      required("playback_buffer_ms", &T::playback_buffer_ms),
      required("continuous_playback", &T::continuous_playback),
      required("maximum_run_ms", &T::maximum_run_ms),
      defaulted("packet_media", &T::packet_media),
      optional("billing_group_id", &T::billing_group_id),
      defaulted("direction_status", &T::direction_status),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::LeaseView> {
  using T = velsor::api::LeaseView;
  static constexpr std::string_view name = "LeaseView";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{
      required("control_epoch", &T::control_epoch),
      required("phase", &T::phase),
      required("connected", &T::connected),
      required("remaining_ms", &T::remaining_ms),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::QueryStatus> {
  using T = velsor::api::QueryStatus;
  static constexpr std::string_view name = "QueryStatus";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{
      required("identity", &T::identity),
      optional("local_control", &T::local_control),
      required("stop_recorded", &T::stop_recorded),
      required("stop_applied", &T::stop_applied),
      required("usage_finalized", &T::usage_finalized),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::CreationStatus> {
  using T = velsor::api::CreationStatus;
  static constexpr std::string_view name = "CreationStatus";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{
      required("protocol_version", &T::protocol_version),
      required("create_id", &T::create_id),
      optional("run", &T::run),
  };
};
