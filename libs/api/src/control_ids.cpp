/*
 * Checks identifiers, PCM rates and sample ranges before they are used as typed values, each
 * refusal carrying a fixed error text. The JSON codec for a PCM rate goes through the same check,
 * so a rate read from a message obeys the same limits as one made in code.
 */
#include "velsor/api/control_ids.hpp"

namespace velsor::api {
namespace {

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

Result<OpaqueId> parse_opaque_session_media_id(std::string text) {
  // The empty test comes first because text[0] is read in the same expression. "a.b" passes, ".a"
  // does not.
  bool ok = !text.empty() && text.size() <= OpaqueId::kMaxLength && is_ascii_alnum(text[0]);
  for (std::size_t i = 1; ok && i < text.size(); ++i) {
    const char c = text[i];
    ok = is_ascii_alnum(c) || c == '.' || c == '_' || c == '-';
  }
  if (!ok) return fail(std::string(kInvalidOpaqueId));
  return OpaqueId(std::move(text));
}

Result<CanonicalPcmRate> CanonicalPcmRate::create(std::uint32_t hz) {
  if (hz < kMinHz || hz > kMaxHz) return fail(std::string(kUnsupportedPcmRate));
  return CanonicalPcmRate(hz);
}

Result<RangeWire> check_sample_range(const RangeWire& range) {
  // Equal ends pass: an empty range is valid here.
  if (range.begin > range.end) return fail(std::string(kReversedSampleRange));
  return range;
}

Result<void> require_sample_range(const RangeWire& range) {
  if (auto checked = check_sample_range(range); !checked) return std::unexpected(checked.error());
  return {};
}

Result<CanonicalPcmRate> canonical_pcm_format(const PcmWire& format) {
  return CanonicalPcmRate::create(format.rate_hz);
}

}  // namespace velsor::api

namespace velsor::json {

bool JsonCodec<api::CanonicalPcmRate>::read(Reader& r, api::CanonicalPcmRate& out) {
  api::PcmWire wire;
  if (!read_value(r, wire)) return false;
  auto rate = api::canonical_pcm_format(wire);
  if (!rate) return r.fail(ErrorKind::check, std::move(rate.error()));
  // Assigned only once the record has been read and its rate accepted, so a failure leaves out
  // unchanged.
  out = *rate;
  return true;
}

void JsonCodec<api::CanonicalPcmRate>::write(Writer& w, const api::CanonicalPcmRate& rate) {
  write_value(w, api::PcmWire{rate.hz()}, KeyOrder::declared);
}

}  // namespace velsor::json
