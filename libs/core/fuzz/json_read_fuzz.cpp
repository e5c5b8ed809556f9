// Any input: the strict reader either refuses it or gives a value that writes back to text
// that reads to the same value.
#include <cstdlib>

#include "velsor/core/json.hpp"

namespace {

// Feeds the input to the JSON reader as a free-form Value, as a Message variant and as a bare
// Note. For the first two, whatever is accepted must survive writing, reading and writing again
// with identical text, or the process aborts. The small types exist to bring enums, nested
// records, optional members and a variant into that path.
enum class Side { left, right };
struct Span {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};
struct Note {
  std::string text;
  std::optional<std::uint32_t> level;
  std::vector<Span> spans;
  Side side = Side::left;
  bool flag = false;
};
struct Quiet {};
using Message = std::variant<Note, Quiet>;

}  // namespace

template <>
struct velsor::EnumInfo<Side> {
  static constexpr std::array values = {std::pair{Side::left, std::string_view{"left"}},
                                        std::pair{Side::right, std::string_view{"right"}}};
};
template <>
struct velsor::RecordInfo<Span> {
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields =
      std::tuple{required("begin", &Span::begin), required("end", &Span::end)};
  static Result<void> check(const Span& s) {
    // Equal ends pass: 5 to 5 is accepted, while 6 to 5 is refused.
    if (s.begin > s.end) return fail("reversed sample range");
    return {};
  }
};
template <>
struct velsor::RecordInfo<Note> {
  static constexpr bool array_form = true;
  static constexpr auto fields = std::tuple{required("text", &Note::text),
                                            optional("level", &Note::level),
                                            defaulted("spans", &Note::spans),
                                            required("side", &Note::side),
                                            defaulted("flag", &Note::flag)};
};
template <>
struct velsor::VariantInfo<Message> {
  static constexpr std::string_view tag = "type";
  // Listed in the order of Message's alternatives, Note then Quiet; reordering one means
  // reordering the other.
  static constexpr std::array<std::string_view, 2> names = {"note", "quiet"};
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto value = velsor::json::read<velsor::json::Value>(text)) {
    const std::string written = velsor::json::to_json(*value);
    auto again = velsor::json::read<velsor::json::Value>(written);
    // Texts are compared because the records define no operator==. The test of again comes first,
    // so an empty result is never dereferenced.
    if (!again || velsor::json::to_json(*again) != written) std::abort();
    (void)velsor::json::to_json(*value, velsor::json::Style::pretty);
  }
  if (auto message = velsor::json::read<Message>(text)) {
    // Both writes in a pass use the same key order; mixing them could report a difference that is
    // only one of ordering.
    for (auto order : {velsor::json::KeyOrder::declared, velsor::json::KeyOrder::sorted}) {
      const std::string written =
          velsor::json::to_json(*message, velsor::json::Style::compact, order);
      auto again = velsor::json::read<Message>(written);
      if (!again || velsor::json::to_json(*again, velsor::json::Style::compact, order) != written)
        std::abort();
    }
  }
  (void)velsor::json::read<Note>(text);
  // Refused input is a normal outcome and also ends here; only a failed round trip aborts.
  return 0;
}
