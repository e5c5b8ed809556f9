// Any input: the TOML reader either refuses it or gives a record whose written document reads
// back to the same record.
#include <cstdlib>

#include "velsor/core/toml.hpp"

namespace {

// Reads the input as a Doc, writes it, reads that text and writes it once more, aborting if the
// second read fails or the two texts differ. Doc gathers scalars, a nested record, arrays of
// records, an array of strings and, through Item, an enum and a variant, so one input can reach
// all of these shapes.
enum class Region { intl, beijing };
struct Output {
  std::string output;
  std::string target_language;
};
struct Ready {
  std::string voice_id;
  std::optional<double> score;
};
struct Pending {};
using Outcome = std::variant<Pending, Ready>;
struct Item {
  std::string id;
  Region region = Region::beijing;
  Outcome outcome;
  // Holds values up to 18446744073709551615, while a TOML integer is guaranteed only up to
  // 9223372036854775807, so a larger value is one that write may refuse.
  std::optional<std::uint64_t> created_at;
};
struct Doc {
  std::string name = "x";
  std::uint8_t volume = 15;
  bool flag = false;
  std::vector<Output> outputs;
  std::optional<Output> main;
  std::vector<Item> items;
  std::vector<std::string> tags;
};

}  // namespace

template <>
struct velsor::EnumInfo<Region> {
  static constexpr std::array values = {std::pair{Region::intl, std::string_view{"intl"}},
                                        std::pair{Region::beijing, std::string_view{"beijing"}}};
};
template <>
struct velsor::RecordInfo<Output> {
  static constexpr auto fields = std::tuple{required("output", &Output::output),
                                            required("target_language", &Output::target_language)};
};
template <>
struct velsor::RecordInfo<Ready> {
  static constexpr auto fields =
      std::tuple{required("voice_id", &Ready::voice_id), optional("score", &Ready::score)};
};
template <>
struct velsor::VariantInfo<Outcome> {
  // Follows the order of Outcome's alternatives. Pending comes first there, so it is also what a
  // default-constructed Item holds.
  static constexpr std::array<std::string_view, 2> names = {"Pending", "Ready"};
};
template <>
struct velsor::RecordInfo<Item> {
  static constexpr auto fields = std::tuple{required("id", &Item::id),
                                            required("region", &Item::region),
                                            required("outcome", &Item::outcome),
                                            optional("created_at", &Item::created_at)};
};
template <>
struct velsor::RecordInfo<Doc> {
  // No key here is marked required, unlike those of Output and most of Item's.
  static constexpr auto fields = std::tuple{defaulted("name", &Doc::name),
                                            defaulted("volume", &Doc::volume),
                                            defaulted("flag", &Doc::flag),
                                            defaulted("outputs", &Doc::outputs),
                                            optional("main", &Doc::main),
                                            defaulted("items", &Doc::items),
                                            defaulted("tags", &Doc::tags)};
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = velsor::toml::read<Doc>(text);
  if (!doc) return 0;
  auto written = velsor::toml::write(*doc);
  if (!written) return 0;  // an unsigned value beyond TOML's integers
  auto again = velsor::toml::read<Doc>(*written);
  // The text came from write itself, so a refusal at this point is a failure, unlike the refusal
  // of raw input above.
  if (!again) std::abort();
  auto rewritten = velsor::toml::write(*again);
  // Comparing texts needs no operator== on Doc, and a floating-point NaN, which is unequal to
  // itself, doesn't count as a difference when it is written the same way twice.
  if (!rewritten || *rewritten != *written) std::abort();
  return 0;
}
