#pragma once
// Everything the program writes to the managed service about a managed run: the bodies of the
// requests that create, query and stop it, and the text frames it sends on the run's control
// and meeting sockets.
//
// Written form: compact JSON with no white space; keys in declaration order; a tagged object
// with its tag first; integers in plain decimal; identifiers as strings; an absent optional
// value leaves no key (never null). `protocol_version` is the first key wherever it stands and is
// always 1. The writers check nothing: values go out as they are held.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velsor/api/control_ids.hpp"
#include "velsor/api/output_events.hpp"
#include "velsor/provider-wire/provider_kind.hpp"

namespace velsor::api {

inline constexpr std::uint16_t kRunProtocolVersion = 1;
// What the service knows the desktop program as.
inline constexpr std::string_view kClientPlatform = "windows";

// The first frame on every connection of the control socket.
struct ControlAttach {
  std::uint16_t protocol_version = kRunProtocolVersion;
  Identity identity;
  std::uint64_t expected_control_epoch = 0;
  std::optional<std::uint64_t> input_after_sequence{};   // the client's input cursor
  std::optional<std::uint64_t> output_after_sequence{};  // the client's output cursor
};

// The operations on the control socket, tagged by "type".
namespace operation {
struct Renew {
  std::uint64_t challenge_seq = 0;
  bool intent = true;  // the client lease's flags, both true for a new lease
  bool foreground = true;
};
struct Stop {
  OpaqueId stop_id;
};
}  // namespace operation

using ControlOperation = std::variant<operation::Renew, operation::Stop>;

struct ControlOperationRequest {
  std::uint16_t protocol_version = kRunProtocolVersion;
  Scope scope;
  ControlOperation operation;
};

// The body of POST "v1/rtc/runs/{}/stop".
struct StopRequest {
  std::uint16_t protocol_version = kRunProtocolVersion;
  Identity identity;
  OpaqueId stop_id;
};

// The body of POST "v1/rtc/creations/query".
struct CreationQuery {
  std::uint16_t protocol_version = kRunProtocolVersion;
  OpaqueId create_id;
  OpaqueId client_instance_id;
};

// The body of the control endpoint's status query.
struct StatusQuery {
  std::uint16_t protocol_version = kRunProtocolVersion;
  Identity identity;
};

// The first frame on every connection of the meeting socket.
struct ResumeQuery {
  std::uint16_t protocol_version = kRunProtocolVersion;
  Identity identity;
  std::optional<std::uint64_t> resume_after{};  // absent on the run's first meeting connection
};

// The voice of a managed run, tagged by "mode".
namespace voice_choice {
struct Builtin {
  std::string name;
  friend bool operator==(const Builtin&, const Builtin&) = default;
};
struct Input {
  friend bool operator==(const Input&, const Input&) = default;
};
}  // namespace voice_choice

using VoiceChoice = std::variant<voice_choice::Builtin, voice_choice::Input>;

// Provider options of a managed run, tagged by "provider".
namespace provider_options {
struct Qwen {
  VoiceChoice voice;
  friend bool operator==(const Qwen&, const Qwen&) = default;
};
struct Doubao {
  VoiceChoice voice;
  bool auto_zh_en = false;
  friend bool operator==(const Doubao&, const Doubao&) = default;
};
}  // namespace provider_options

using ProviderOptions = std::variant<provider_options::Qwen, provider_options::Doubao>;

struct DirectionRequest {
  Direction direction = Direction::Speak;
  std::string source_language;
  std::string target_language;
};

// The body of POST "v1/rtc/meetings".
struct CreateRequest {
  std::uint16_t protocol_version = kRunProtocolVersion;
  OpaqueId create_id;
  OpaqueId client_instance_id;
  std::string platform{kClientPlatform};
  provider_wire::ProviderKind provider = provider_wire::ProviderKind::DoubaoAst;  // Doubao or Qwen
  std::string price_version;
  std::optional<ProviderOptions> options{};
  std::optional<std::string> venue_session_id{};
  std::vector<DirectionRequest> directions{};
  bool output_audio = true;  // written only when false
};

// Playback progress of one output delivery.
struct DeliveryProgress {
  std::uint16_t protocol_version = kRunProtocolVersion;
  OutputDelivery delivery;
  std::uint64_t transport_epoch = 0;
  std::vector<RangeWire> accepted{};
  std::vector<RangeWire> consumed{};
  bool receiver_end = false;  // written only when true
};

// The frames the client writes on the meeting socket, tagged by "type".
namespace client_message {
struct Heartbeat {
  std::uint64_t nonce = 0;
};
struct MobileReady {
  std::vector<Direction> directions{};
  bool audible = false;
};
struct BeginTurn {
  Direction direction = Direction::Speak;
  std::uint64_t turn = 0;
  std::uint64_t begin = 0;
};
struct FinishTurn {
  Direction direction = Direction::Speak;
  std::uint64_t turn = 0;
  std::uint64_t end = 0;
};
struct Ready {
  std::vector<Direction> directions{};
};
struct Progress {
  DeliveryProgress progress;
};
}  // namespace client_message

using ClientMessage =
    std::variant<client_message::Heartbeat, client_message::MobileReady, client_message::BeginTurn,
                 client_message::FinishTurn, client_message::Ready, client_message::Progress>;

// The nonces of a run's heartbeats: 1, 2, 3, … and, once the largest 64-bit value is reached, that
// value again for every later heartbeat. One per run; used by the meeting socket's writer only
// (not thread-safe).
class HeartbeatNonces {
 public:
  HeartbeatNonces() = default;
  // Goes on after `last_sent` (a run whose nonces were counted elsewhere).
  explicit HeartbeatNonces(std::uint64_t last_sent) : last_(last_sent) {}

  std::uint64_t next() {
    if (last_ != std::numeric_limits<std::uint64_t>::max()) ++last_;
    return last_;
  }

 private:
  std::uint64_t last_ = 0;  // the nonce last handed out; 0 before the first
};

std::string encode_create_request(const CreateRequest& request);
std::string encode_creation_query(const CreationQuery& query);
std::string encode_stop_request(const StopRequest& request);
std::string encode_status_query(const StatusQuery& query);
std::string encode_control_attach(const ControlAttach& attach);
std::string encode_control_operation(const ControlOperationRequest& request);
std::string encode_resume_query(const ResumeQuery& query);
std::string encode_client_message(const ClientMessage& message);

}  // namespace velsor::api

template <>
struct velsor::RecordInfo<velsor::api::ControlAttach> {
  using T = velsor::api::ControlAttach;
  static constexpr std::string_view name = "ControlAttach";
  static constexpr auto absent = Absent::omit;
  static constexpr auto fields = std::tuple{
      required("protocol_version", &T::protocol_version),
      required("identity", &T::identity),
      required("expected_control_epoch", &T::expected_control_epoch),
      optional("input_after_sequence", &T::input_after_sequence),
      optional("output_after_sequence", &T::output_after_sequence),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::operation::Renew> {
  using T = velsor::api::operation::Renew;
  static constexpr std::string_view name = "Renew";
  static constexpr auto fields = std::tuple{
      required("challenge_seq", &T::challenge_seq),
      required("intent", &T::intent),
      required("foreground", &T::foreground),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::operation::Stop> {
  using T = velsor::api::operation::Stop;
  static constexpr std::string_view name = "Stop";
  static constexpr auto fields = std::tuple{required("stop_id", &T::stop_id)};
};

template <>
struct velsor::VariantInfo<velsor::api::ControlOperation> {
  static constexpr std::string_view name = "ControlOperation";
  static constexpr std::string_view tag = "type";
  static constexpr std::array<std::string_view, 2> names = {"renew", "stop"};
};

template <>
struct velsor::RecordInfo<velsor::api::ControlOperationRequest> {
  using T = velsor::api::ControlOperationRequest;
  static constexpr std::string_view name = "ControlOperationRequest";
  static constexpr auto fields = std::tuple{
      required("protocol_version", &T::protocol_version),
      required("scope", &T::scope),
      required("operation", &T::operation),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::StopRequest> {
  using T = velsor::api::StopRequest;
  static constexpr std::string_view name = "StopRequest";
  static constexpr auto fields = std::tuple{
      required("protocol_version", &T::protocol_version),
      required("identity", &T::identity),
      required("stop_id", &T::stop_id),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::CreationQuery> {
  using T = velsor::api::CreationQuery;
  static constexpr std::string_view name = "CreationQuery";
  static constexpr auto fields = std::tuple{
      required("protocol_version", &T::protocol_version),
      required("create_id", &T::create_id),
      required("client_instance_id", &T::client_instance_id),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::StatusQuery> {
  using T = velsor::api::StatusQuery;
  static constexpr std::string_view name = "StatusQuery";
  static constexpr auto fields = std::tuple{
      required("protocol_version", &T::protocol_version),
      required("identity", &T::identity),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::ResumeQuery> {
  using T = velsor::api::ResumeQuery;
  static constexpr std::string_view name = "ResumeQuery";
  static constexpr auto absent = Absent::omit;
  static constexpr auto fields = std::tuple{
      required("protocol_version", &T::protocol_version),
      required("identity", &T::identity),
      optional("resume_after", &T::resume_after),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::voice_choice::Builtin> {
  using T = velsor::api::voice_choice::Builtin;
  static constexpr std::string_view name = "Builtin";
  static constexpr auto fields = std::tuple{required("name", &T::name)};
};

template <>
struct velsor::VariantInfo<velsor::api::VoiceChoice> {
  static constexpr std::string_view name = "VoiceChoice";
  static constexpr std::string_view tag = "mode";
  static constexpr std::array<std::string_view, 2> names = {"builtin", "input"};
};

template <>
struct velsor::RecordInfo<velsor::api::provider_options::Qwen> {
  using T = velsor::api::provider_options::Qwen;
  static constexpr std::string_view name = "Qwen";
  static constexpr auto fields = std::tuple{required("voice", &T::voice)};
};

template <>
struct velsor::RecordInfo<velsor::api::provider_options::Doubao> {
  using T = velsor::api::provider_options::Doubao;
  static constexpr std::string_view name = "Doubao";
  static constexpr auto fields =
      std::tuple{required("voice", &T::voice), required("auto_zh_en", &T::auto_zh_en)};
};

template <>
struct velsor::VariantInfo<velsor::api::ProviderOptions> {
  static constexpr std::string_view name = "ProviderOptions";
  static constexpr std::string_view tag = "provider";
  static constexpr std::array<std::string_view, 2> names = {"qwen", "doubao"};
};

template <>
struct velsor::RecordInfo<velsor::api::DirectionRequest> {
  using T = velsor::api::DirectionRequest;
  static constexpr std::string_view name = "DirectionRequest";
  static constexpr auto fields = std::tuple{
      required("direction", &T::direction),
      required("source_language", &T::source_language),
      required("target_language", &T::target_language),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::CreateRequest> {
  using T = velsor::api::CreateRequest;
  static constexpr std::string_view name = "CreateRequest";
  static constexpr auto absent = Absent::omit;
  static constexpr auto fields = std::tuple{
      required("protocol_version", &T::protocol_version),
      required("create_id", &T::create_id),
      required("client_instance_id", &T::client_instance_id),
      required("platform", &T::platform),
      required("provider", &T::provider),
      required("price_version", &T::price_version),
      optional("options", &T::options),
      optional("venue_session_id", &T::venue_session_id),
      required("directions", &T::directions),
      defaulted("output_audio", &T::output_audio).omit_default(),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::DeliveryProgress> {
  using T = velsor::api::DeliveryProgress;
  static constexpr std::string_view name = "DeliveryProgress";
  static constexpr auto fields = std::tuple{
      required("protocol_version", &T::protocol_version),
      required("delivery", &T::delivery),
      required("transport_epoch", &T::transport_epoch),
      required("accepted", &T::accepted),
      required("consumed", &T::consumed),
      defaulted("receiver_end", &T::receiver_end).omit_default(),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::client_message::Heartbeat> {
  using T = velsor::api::client_message::Heartbeat;
  static constexpr std::string_view name = "Heartbeat";
  static constexpr auto fields = std::tuple{required("nonce", &T::nonce)};
};

template <>
struct velsor::RecordInfo<velsor::api::client_message::MobileReady> {
  using T = velsor::api::client_message::MobileReady;
  static constexpr std::string_view name = "MobileReady";
  static constexpr auto fields =
      std::tuple{required("directions", &T::directions), required("audible", &T::audible)};
};

template <>
struct velsor::RecordInfo<velsor::api::client_message::BeginTurn> {
  using T = velsor::api::client_message::BeginTurn;
  static constexpr std::string_view name = "BeginTurn";
  static constexpr auto fields = std::tuple{required("direction", &T::direction),
                                            required("turn", &T::turn),
                                            required("begin", &T::begin)};
};

template <>
struct velsor::RecordInfo<velsor::api::client_message::FinishTurn> {
  using T = velsor::api::client_message::FinishTurn;
  static constexpr std::string_view name = "FinishTurn";
  static constexpr auto fields = std::tuple{
      required("direction", &T::direction), required("turn", &T::turn), required("end", &T::end)};
};

template <>
struct velsor::RecordInfo<velsor::api::client_message::Ready> {
  using T = velsor::api::client_message::Ready;
  static constexpr std::string_view name = "Ready";
  static constexpr auto fields = std::tuple{required("directions", &T::directions)};
};

template <>
struct velsor::RecordInfo<velsor::api::client_message::Progress> {
  using T = velsor::api::client_message::Progress;
  static constexpr std::string_view name = "Progress";
  static constexpr auto fields = std::tuple{required("progress", &T::progress)};
};

template <>
struct velsor::VariantInfo<velsor::api::ClientMessage> {
  static constexpr std::string_view name = "ClientMessage";
  static constexpr std::string_view tag = "type";
  static constexpr std::array<std::string_view, 6> names = {
      "heartbeat", "mobile_ready", "begin_turn", "finish_turn", "ready", "progress"};
};
