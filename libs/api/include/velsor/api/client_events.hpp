#pragma once
// The course of every start attempt, reported to the account service as client events: a batch
// of events is the body of POST /v1/client-events, answered by Acknowledged.
//
// Written form: compact JSON, keys in declaration order, every key of an event always written
// and null for an absent value.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/api/control_ids.hpp"
#include "velsor/api/service_reply.hpp"
#include "velsor/provider-wire/provider_kind.hpp"

namespace velsor::api {

// The running program's release as events carry it, and the platform it reports.
inline constexpr std::string_view kClientVersion = "0.1.8";
inline constexpr std::string_view kClientBuild = "2026102801";
inline constexpr std::string_view kClientEventPlatform = "windows";
// The longest time since an attempt opened that an event reports: 24 hours.
inline constexpr std::uint64_t kMaxEventElapsedMs = 86'400'000;

// What happened (key `kind`).
enum class ClientEventName : std::uint8_t {
  start_requested,
  task_created,
  translation_ready,
  connection_interrupted,
  connection_recovered,
  start_failed,
  translation_failed,
  unexpected_disconnect,
  stopped,
};

// The attempt's phase at the event (key `phase`), in their order.
enum class ClientEventPhase : std::uint8_t {
  admission,
  node_selection,
  creation,
  control,
  media,
  runtime,
  stop,
};

// The failure class of a failure or interruption (key `reason`).
enum class ClientEventKind : std::uint8_t {
  timeout,
  network,
  peer_closed,
  authentication,
  permission,
  provider,
  rtc_sdk,
  device,
  buffer,
  protocol,
  user_stop,
  unknown,
};

// How the session is carried (key `transport`).
enum class ClientEventTransport : std::uint8_t { rtc, websocket, personal_api };

// The milliseconds since an attempt opened, as an event reports them: whole milliseconds, at
// most kMaxEventElapsedMs (a longer span, or a negative one from a clock gone wrong, is written
// as the cap or 0). Held in full; the cap is applied when it is written.
struct AttemptElapsed {
  std::uint64_t ms = 0;
  static AttemptElapsed since(std::chrono::steady_clock::duration elapsed);
  std::uint64_t reported_ms() const { return ms < kMaxEventElapsedMs ? ms : kMaxEventElapsedMs; }
  friend bool operator==(const AttemptElapsed&, const AttemptElapsed&) = default;
};

struct ClientEvent {
  std::string event_id;    // a fresh version 4 UUID, hyphenated lower case
  std::string attempt_id;  // the attempt's version 4 UUID
  std::string client_instance_id;
  std::int64_t occurred_at_ms = 0;  // wall clock, milliseconds since the Unix epoch (UTC)
  AttemptElapsed elapsed_ms;
  ClientEventName kind = ClientEventName::start_requested;
  ClientEventPhase phase = ClientEventPhase::admission;
  std::optional<ClientEventKind> reason;
  std::optional<std::string> code;
  std::optional<Direction> direction;
  std::string scene;  // "meeting" or "venue"
  std::optional<ClientEventTransport> transport;
  std::optional<provider_wire::ProviderKind> provider;  // written as its key
  std::optional<std::string> target_node;
  std::optional<std::string> run_id;
  std::optional<std::string> create_id;
  std::string client_version{kClientVersion};
  std::string client_build{kClientBuild};
  std::string platform{kClientEventPlatform};
  friend bool operator==(const ClientEvent&, const ClientEvent&) = default;
};

// The upload body: the events of one account, in queue order.
struct ClientEventBatch {
  std::string expected_user_id;
  std::vector<ClientEvent> events;
  friend bool operator==(const ClientEventBatch&, const ClientEventBatch&) = default;
};

// The reply to a successful upload: the events the service has taken.
struct Acknowledged {
  std::vector<std::string> event_ids;
  friend bool operator==(const Acknowledged&, const Acknowledged&) = default;
};

std::string encode_client_event_batch(const ClientEventBatch& batch);
ReadResult<Acknowledged> decode_acknowledged(std::string_view body);

}  // namespace velsor::api

template <>
struct velsor::json::JsonCodec<velsor::api::AttemptElapsed> {
  static void write(Writer& w, const velsor::api::AttemptElapsed& elapsed) {
    w.unsigned_integer(elapsed.reported_ms());
  }
};

template <>
struct velsor::EnumInfo<velsor::api::ClientEventName> {
  using E = velsor::api::ClientEventName;
  static constexpr std::string_view name = "ClientEventName";
  static constexpr std::array values = {
      std::pair{E::start_requested, std::string_view{"start_requested"}},
      std::pair{E::task_created, std::string_view{"task_created"}},
      std::pair{E::translation_ready, std::string_view{"translation_ready"}},
      std::pair{E::connection_interrupted, std::string_view{"connection_interrupted"}},
      std::pair{E::connection_recovered, std::string_view{"connection_recovered"}},
      std::pair{E::start_failed, std::string_view{"start_failed"}},
      std::pair{E::translation_failed, std::string_view{"translation_failed"}},
      std::pair{E::unexpected_disconnect, std::string_view{"unexpected_disconnect"}},
      std::pair{E::stopped, std::string_view{"stopped"}},
  };
};

template <>
struct velsor::EnumInfo<velsor::api::ClientEventPhase> {
  using E = velsor::api::ClientEventPhase;
  static constexpr std::string_view name = "ClientEventPhase";
  static constexpr std::array values = {
      std::pair{E::admission, std::string_view{"admission"}},
      std::pair{E::node_selection, std::string_view{"node_selection"}},
      std::pair{E::creation, std::string_view{"creation"}},
      std::pair{E::control, std::string_view{"control"}},
      std::pair{E::media, std::string_view{"media"}},
      std::pair{E::runtime, std::string_view{"runtime"}},
      std::pair{E::stop, std::string_view{"stop"}},
  };
};

template <>
struct velsor::EnumInfo<velsor::api::ClientEventKind> {
  using E = velsor::api::ClientEventKind;
  static constexpr std::string_view name = "ClientEventKind";
  static constexpr std::array values = {
      std::pair{E::timeout, std::string_view{"timeout"}},
      std::pair{E::network, std::string_view{"network"}},
      std::pair{E::peer_closed, std::string_view{"peer_closed"}},
      std::pair{E::authentication, std::string_view{"authentication"}},
      std::pair{E::permission, std::string_view{"permission"}},
      std::pair{E::provider, std::string_view{"provider"}},
      std::pair{E::rtc_sdk, std::string_view{"rtc_sdk"}},
      std::pair{E::device, std::string_view{"device"}},
      std::pair{E::buffer, std::string_view{"buffer"}},
      std::pair{E::protocol, std::string_view{"protocol"}},
      std::pair{E::user_stop, std::string_view{"user_stop"}},
      std::pair{E::unknown, std::string_view{"unknown"}},
  };
};

template <>
struct velsor::EnumInfo<velsor::api::ClientEventTransport> {
  using E = velsor::api::ClientEventTransport;
  static constexpr std::string_view name = "ClientEventTransport";
  static constexpr std::array values = {
      std::pair{E::rtc, std::string_view{"rtc"}},
      std::pair{E::websocket, std::string_view{"websocket"}},
      std::pair{E::personal_api, std::string_view{"personal_api"}},
  };
};

template <>
struct velsor::RecordInfo<velsor::api::ClientEvent> {
  using T = velsor::api::ClientEvent;
  static constexpr std::string_view name = "ClientEvent";
  static constexpr auto absent = Absent::null;
  static constexpr auto fields = std::tuple{
      required("event_id", &T::event_id),
      required("attempt_id", &T::attempt_id),
      required("client_instance_id", &T::client_instance_id),
      required("occurred_at_ms", &T::occurred_at_ms),
      required("elapsed_ms", &T::elapsed_ms),
      required("kind", &T::kind),
      required("phase", &T::phase),
      optional("reason", &T::reason),
      optional("code", &T::code),
      optional("direction", &T::direction),
      required("scene", &T::scene),
      optional("transport", &T::transport),
      optional("provider", &T::provider),
      optional("target_node", &T::target_node),
      optional("run_id", &T::run_id),
      optional("create_id", &T::create_id),
      required("client_version", &T::client_version),
      required("client_build", &T::client_build),
      required("platform", &T::platform),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::ClientEventBatch> {
  using T = velsor::api::ClientEventBatch;
  static constexpr std::string_view name = "ClientEventBatch";
  static constexpr auto fields = std::tuple{required("expected_user_id", &T::expected_user_id),
                                            required("events", &T::events)};
};

template <>
struct velsor::RecordInfo<velsor::api::Acknowledged> {
  using T = velsor::api::Acknowledged;
  static constexpr std::string_view name = "Acknowledged";
  static constexpr auto fields = std::tuple{required("event_ids", &T::event_ids)};
};
