#pragma once
// The small records that every message of a managed run is built from: the direction, the
// service-issued identifiers, the run identity and scope, sample ranges and the PCM rate.
//
// Control wire reading rules (every record of the control and meeting sockets, and the
// managed-run replies that embed them): one JSON object per message with only white space after
// it and at most 127 levels of nesting; keys matched exactly in any order; every declared key
// required and never null unless marked optional; a key given twice, or one the record does not
// declare, refuses the message (the unit variants of tagged enums ignore undeclared keys); a
// tagged enum finds its tag anywhere in the object; a unit enum is its name as a string, or an
// object whose only key is the name with null as its value; integers are integer literals within
// their width, 0 refused where a field is positive; a record's own check runs as soon as its
// value has been read and its text is the error.
//
// All readers and writers here are functions of their input alone and may run on any thread.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "velsor/core/direction.hpp"
#include "velsor/core/json.hpp"
#include "velsor/core/record.hpp"
#include "velsor/core/result.hpp"

namespace velsor::api {

// A read failure: its kind and one message text. A refused message yields this and no record.
using ReadError = velsor::json::Error;
template <class T>
using ReadResult = Result<T, ReadError>;

inline constexpr std::string_view kInvalidOpaqueId = "invalid opaque session-media ID";
inline constexpr std::string_view kReversedSampleRange = "reversed sample range";
inline constexpr std::string_view kUnsupportedPcmRate = "unsupported canonical mono PCM rate";

// The direction of a translation run. Wire and log value "speak" / "listen".
using velsor::Direction;

// An identifier that the service issues (or the program makes) and that is only stored,
// compared byte for byte and sent back: 1 to 96 ASCII characters, the first a letter or digit,
// each a letter, digit, '.', '_' or '-'. Only parse_opaque_session_media_id makes a non-empty
// one; a default-constructed id is empty and stands for "not yet read".
class OpaqueId {
 public:
  static constexpr std::size_t kMaxLength = 96;

  OpaqueId() = default;
  const std::string& text() const { return text_; }
  friend bool operator==(const OpaqueId&, const OpaqueId&) = default;
  friend auto operator<=>(const OpaqueId&, const OpaqueId&) = default;

 private:
  friend Result<OpaqueId> parse_opaque_session_media_id(std::string text);
  explicit OpaqueId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// The same text as an OpaqueId, or "invalid opaque session-media ID".
Result<OpaqueId> parse_opaque_session_media_id(std::string text);

// The sample rate of canonical mono PCM: 8,000 to 192,000 Hz inclusive.
class CanonicalPcmRate {
 public:
  static constexpr std::uint32_t kMinHz = 8'000;
  static constexpr std::uint32_t kMaxHz = 192'000;
  static constexpr std::uint32_t kDefaultHz = 48'000;

  // The rate, or "unsupported canonical mono PCM rate".
  static Result<CanonicalPcmRate> create(std::uint32_t hz);

  CanonicalPcmRate() = default;
  std::uint32_t hz() const { return hz_; }
  friend bool operator==(const CanonicalPcmRate&, const CanonicalPcmRate&) = default;

 private:
  explicit CanonicalPcmRate(std::uint32_t hz) : hz_(hz) {}
  std::uint32_t hz_ = kDefaultHz;
};

// One run of one direction and its generation (positive).
struct RunIdentity {
  OpaqueId run_id;
  std::uint64_t generation = 0;
  friend bool operator==(const RunIdentity&, const RunIdentity&) = default;
};

// A run and the two instances that hold it.
struct Identity {
  RunIdentity run;
  OpaqueId runtime_instance_id;
  OpaqueId client_instance_id;
  friend bool operator==(const Identity&, const Identity&) = default;
};

// An identity and the control epoch (positive) that a message belongs to.
struct Scope {
  Identity identity;
  std::uint64_t control_epoch = 0;
  friend bool operator==(const Scope&, const Scope&) = default;
};

// A range of sample positions. Read only where a field is a sample range, and then checked at
// once: `begin` never exceeds `end` in a read range ("reversed sample range").
struct RangeWire {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  friend bool operator==(const RangeWire&, const RangeWire&) = default;
};

// The sample-range check: the range unchanged, or "reversed sample range".
Result<RangeWire> check_sample_range(const RangeWire& range);

// The PCM format of delivered audio as the wire gives it, before the rate check.
struct PcmWire {
  std::uint32_t rate_hz = 0;
  friend bool operator==(const PcmWire&, const PcmWire&) = default;
};

// The canonical PCM format of a PcmWire, or "unsupported canonical mono PCM rate".
Result<CanonicalPcmRate> canonical_pcm_format(const PcmWire& format);

// Field checks shared by the records of the control wire.
Result<void> require_sample_range(const RangeWire& range);

}  // namespace velsor::api

template <>
struct velsor::EnumInfo<velsor::Direction> {
  static constexpr std::string_view name = "Direction";
  static constexpr std::array values = {
      std::pair{velsor::api::Direction::Speak, std::string_view{"speak"}},
      std::pair{velsor::api::Direction::Listen, std::string_view{"listen"}},
  };
};

template <>
struct velsor::TextInfo<velsor::api::OpaqueId> {
  static velsor::Result<velsor::api::OpaqueId> parse(std::string_view text) {
    return velsor::api::parse_opaque_session_media_id(std::string(text));
  }
  static const std::string& text(const velsor::api::OpaqueId& id) { return id.text(); }
};

// A canonical rate stands on the wire as the PCM format object {"rate_hz": N}: read strictly as
// a PcmWire, then checked.
template <>
struct velsor::json::JsonCodec<velsor::api::CanonicalPcmRate> {
  static bool read(Reader& r, velsor::api::CanonicalPcmRate& out);
  static void write(Writer& w, const velsor::api::CanonicalPcmRate& rate);
};

template <>
struct velsor::RecordInfo<velsor::api::RunIdentity> {
  using T = velsor::api::RunIdentity;
  static constexpr std::string_view name = "RunIdentity";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{
      required("run_id", &T::run_id),
      required("generation", &T::generation).nonzero(),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::Identity> {
  using T = velsor::api::Identity;
  static constexpr std::string_view name = "Identity";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{
      required("run", &T::run),
      required("runtime_instance_id", &T::runtime_instance_id),
      required("client_instance_id", &T::client_instance_id),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::Scope> {
  using T = velsor::api::Scope;
  static constexpr std::string_view name = "Scope";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{
      required("identity", &T::identity),
      required("control_epoch", &T::control_epoch).nonzero(),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::RangeWire> {
  using T = velsor::api::RangeWire;
  static constexpr std::string_view name = "RangeWire";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{
      required("begin", &T::begin),
      required("end", &T::end),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::PcmWire> {
  using T = velsor::api::PcmWire;
  static constexpr std::string_view name = "PcmWire";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{required("rate_hz", &T::rate_hz)};
};
