#pragma once
// What the service produces for each direction of a managed run: captions, deliveries of
// translated audio with their ends, spans that place a delivery's samples in time, and pages of
// such events. Read by the control wire rules (control_ids.hpp) with no exception; only
// OutputDelivery is also written, inside the client's progress message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "velsor/api/control_ids.hpp"

namespace velsor::api {

inline constexpr std::string_view kInvalidOutputEventPage = "INVALID_OUTPUT_EVENT_PAGE";
// A page holds at most this many events. The reader refuses a longer one outright, so a hostile
// page never makes it build an unbounded list; the page checks hold the same limit.
inline constexpr std::size_t kMaxPageEvents = 128;
// The longest caption text, in UTF-8 bytes, that the page checks let through.
inline constexpr std::size_t kMaxCaptionBytes = 16'384;

enum class CaptionSide : std::uint8_t { source, translation };
enum class CaptionPhase : std::uint8_t { delta, snapshot, final };

// One delivery of translated audio.
struct OutputDelivery {
  RunIdentity run;
  Direction direction = Direction::Speak;
  std::uint64_t policy_epoch = 0;  // positive
  OpaqueId delivery_id;
  OpaqueId content_stream_id;
  OpaqueId utterance_id;
  std::uint64_t utterance_sequence = 0;  // positive, counted from 1
  CanonicalPcmRate format;               // on the wire {"rate_hz": N}
  std::uint64_t begin_sample = 0;
  friend bool operator==(const OutputDelivery&, const OutputDelivery&) = default;
};

// One caption update.
struct OutputCaption {
  OpaqueId source_id;
  OpaqueId segment_id;
  std::uint64_t turn = 0;  // positive
  std::uint64_t provider_start_ms = 0;
  CaptionSide side = CaptionSide::source;
  CaptionPhase phase = CaptionPhase::delta;
  std::string text;  // any length when read; the page checks cap it
  friend bool operator==(const OutputCaption&, const OutputCaption&) = default;
};

// The variants of OutputControl, tagged by "type".
namespace output_control {
struct Caption {
  OutputCaption caption;
  friend bool operator==(const Caption&, const Caption&) = default;
};
struct Begin {
  OutputDelivery delivery;
  friend bool operator==(const Begin&, const Begin&) = default;
};
struct GenerationEnd {
  OpaqueId delivery_id;
  std::uint64_t final_end_sample = 0;
  friend bool operator==(const GenerationEnd&, const GenerationEnd&) = default;
};
struct SenderEnd {
  OpaqueId delivery_id;
  std::uint64_t final_end_sample = 0;
  std::uint64_t transport_epoch = 0;  // positive
  friend bool operator==(const SenderEnd&, const SenderEnd&) = default;
};
}  // namespace output_control

using OutputControl = std::variant<output_control::Caption, output_control::Begin,
                                   output_control::GenerationEnd, output_control::SenderEnd>;

// One output control of one direction.
struct OutputEvent {
  Direction direction = Direction::Speak;
  OutputControl control;
  friend bool operator==(const OutputEvent&, const OutputEvent&) = default;
};

// A page of the run's output stream, between two sequence numbers.
struct OutputEventPage {
  Identity identity;
  std::uint64_t after_sequence = 0;
  std::uint64_t through = 0;
  bool snapshot_required = false;
  bool more = false;
  std::vector<OutputEvent> events;  // at most kMaxPageEvents

  // The page checks, which the run logic applies to every page before it uses it (the reader
  // does not): nothing when the page is sound, else "INVALID_OUTPUT_EVENT_PAGE".
  Result<void> validate() const;

  friend bool operator==(const OutputEventPage&, const OutputEventPage&) = default;
};

// A range of a delivery's samples placed in time.
struct Span {
  OutputDelivery delivery;
  std::uint64_t transport_epoch = 0;  // positive
  RangeWire range;                    // a sample range: begin never above end
  std::uint32_t presentation_ms = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

}  // namespace velsor::api

template <>
struct velsor::EnumInfo<velsor::api::CaptionSide> {
  static constexpr std::string_view name = "CaptionSide";
  static constexpr std::array values = {
      std::pair{velsor::api::CaptionSide::source, std::string_view{"source"}},
      std::pair{velsor::api::CaptionSide::translation, std::string_view{"translation"}},
  };
};

template <>
struct velsor::EnumInfo<velsor::api::CaptionPhase> {
  static constexpr std::string_view name = "CaptionPhase";
  static constexpr std::array values = {
      std::pair{velsor::api::CaptionPhase::delta, std::string_view{"delta"}},
      std::pair{velsor::api::CaptionPhase::snapshot, std::string_view{"snapshot"}},
      std::pair{velsor::api::CaptionPhase::final, std::string_view{"final"}},
  };
};

template <>
struct velsor::RecordInfo<velsor::api::OutputDelivery> {
  using T = velsor::api::OutputDelivery;
  static constexpr std::string_view name = "OutputDelivery";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{
      required("run", &T::run),
      required("direction", &T::direction),
      required("policy_epoch", &T::policy_epoch).nonzero(),
      required("delivery_id", &T::delivery_id),
      required("content_stream_id", &T::content_stream_id),
      required("utterance_id", &T::utterance_id),
      required("utterance_sequence", &T::utterance_sequence).nonzero(),
      required("format", &T::format),
      required("begin_sample", &T::begin_sample),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::OutputCaption> {
  using T = velsor::api::OutputCaption;
  static constexpr std::string_view name = "OutputCaption";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{
      required("source_id", &T::source_id),
      required("segment_id", &T::segment_id),
      required("turn", &T::turn).nonzero(),
      required("provider_start_ms", &T::provider_start_ms),
      required("side", &T::side),
      required("phase", &T::phase),
      required("text", &T::text),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::output_control::Caption> {
  using T = velsor::api::output_control::Caption;
  static constexpr std::string_view name = "Caption";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{required("caption", &T::caption)};
};

template <>
struct velsor::RecordInfo<velsor::api::output_control::Begin> {
  using T = velsor::api::output_control::Begin;
  static constexpr std::string_view name = "Begin";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{required("delivery", &T::delivery)};
};

template <>
struct velsor::RecordInfo<velsor::api::output_control::GenerationEnd> {
  using T = velsor::api::output_control::GenerationEnd;
  static constexpr std::string_view name = "GenerationEnd";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{
      required("delivery_id", &T::delivery_id),
      required("final_end_sample", &T::final_end_sample),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::output_control::SenderEnd> {
  using T = velsor::api::output_control::SenderEnd;
  static constexpr std::string_view name = "SenderEnd";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{
      required("delivery_id", &T::delivery_id),
      required("final_end_sample", &T::final_end_sample),
      required("transport_epoch", &T::transport_epoch).nonzero(),
  };
};

template <>
struct velsor::VariantInfo<velsor::api::OutputControl> {
  static constexpr std::string_view name = "OutputControl";
  static constexpr std::string_view tag = "type";
  static constexpr std::array<std::string_view, 4> names = {
      "caption", "begin", "generation_end", "sender_end"};
};

template <>
struct velsor::RecordInfo<velsor::api::OutputEvent> {
  using T = velsor::api::OutputEvent;
  static constexpr std::string_view name = "OutputEvent";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{
      required("direction", &T::direction),
      required("control", &T::control),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::OutputEventPage> {
  using T = velsor::api::OutputEventPage;
  static constexpr std::string_view name = "OutputEventPage";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{
      required("identity", &T::identity),
      required("after_sequence", &T::after_sequence),
      required("through", &T::through),
      required("snapshot_required", &T::snapshot_required),
      required("more", &T::more),
      required("events", &T::events).max_items(velsor::api::kMaxPageEvents),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::Span> {
  using T = velsor::api::Span;
  static constexpr std::string_view name = "Span";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{
      required("delivery", &T::delivery),
      required("transport_epoch", &T::transport_epoch).nonzero(),
      required("range", &T::range).check(&velsor::api::require_sample_range),
      required("presentation_ms", &T::presentation_ms),
  };
};
