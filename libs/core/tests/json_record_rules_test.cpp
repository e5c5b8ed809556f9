// Record rules for the service wire: array length limits checked while reading, fields that
// the writers leave out at their default, and string-keyed maps.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "velsor/core/json.hpp"

namespace {

using velsor::json::ErrorKind;

struct Item {
  std::uint32_t n = 0;
};

// A page that takes at most three items, and an optional list of at most one.
struct Page {
  // The vector itself has no bound; the limit of three lives in RecordInfo<Page> and applies when
  // JSON is read, so code that fills a Page directly is not held to it.
  std::vector<Item> items;
  std::optional<std::vector<std::uint8_t>> extra;
};

// Written only while they differ from their defaults: one default false, one default true.
struct Progress {
  std::uint64_t id = 0;
  bool receiver_end = false;
  bool output_audio = true;
  // Starts at 7 rather than zero, so that zero is a value that must be written: a writer that
  // dropped zeros would fail the fourth case of the omit test.
  std::uint32_t level = 7;
};

struct Price {
  std::int64_t micro = 0;
};

struct Prices {
  std::map<std::string, Price> by_key;
};

}  // namespace

template <>
struct velsor::RecordInfo<Item> {
  static constexpr std::string_view name = "Item";
  // Makes {"x":2} fail on the key `x` itself, which the limit test relies on to tell an element
  // that was read from one that was not.
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{required("n", &Item::n)};
};
template <>
struct velsor::RecordInfo<Page> {
  static constexpr std::string_view name = "Page";
  // The limit is inclusive: three items pass and a fourth is refused with "invalid length 4".
  static constexpr auto fields = std::tuple{required("items", &Page::items).max_items(3),
                                            optional("extra", &Page::extra).max_items(1)};
};
template <>
struct velsor::RecordInfo<Progress> {
  static constexpr std::string_view name = "Progress";
  // The three fields with omit_default are also declared as defaulted, because the reader has to
  // accept the text the writer shortens. `id` is required and so is written whatever its value.
  static constexpr auto fields = std::tuple{
      required("id", &Progress::id),
      defaulted("receiver_end", &Progress::receiver_end).omit_default(),
      defaulted("output_audio", &Progress::output_audio).omit_default(),
      defaulted("level", &Progress::level).omit_default(),
  };
};
template <>
struct velsor::RecordInfo<Price> {
  static constexpr std::string_view name = "Price";
  static constexpr auto fields = std::tuple{required("micro", &Price::micro)};
};
template <>
struct velsor::RecordInfo<Prices> {
  static constexpr std::string_view name = "Prices";
  static constexpr auto fields = std::tuple{defaulted("by_key", &Prices::by_key)};
};

namespace {

// Shared by the limit test and by the table of refused maps, whose loop expects failure throughout
// and does not look at `ok`.
struct LimitCase {
  const char* json;
  bool ok;
  const char* error;  // exact text when refused
};

TEST(JsonRecordRules, ItemLimitIsCheckedBeforeTheElementsAreRead) {
  const LimitCase cases[] = {
      {R"({"items":[]})", true, ""},
      {R"({"items":[{"n":1},{"n":2},{"n":3}]})", true, ""},
      {R"({"items":[{"n":1},{"n":2},{"n":3},{"n":4}]})",
       false,
       "invalid length 4, expected at most 3 elements"},
      // The limit is judged before any element: a bad element past the limit is not reached.
      {R"({"items":[{"n":1},{"n":2},{"n":3},{"x":4}]})",
       false,
       "invalid length 4, expected at most 3 elements"},
      // Within the limit, elements are read as usual.
      {R"({"items":[{"n":1},{"x":2}]})", false, "unknown field `x`, expected `n`"},
      {R"({"items":{}})", false, "invalid type: map, expected a sequence"},
      {R"({"items":[],"extra":[1]})", true, ""},
      {R"({"items":[],"extra":null})", true, ""},
      {R"({"items":[],"extra":[1,2]})", false, "invalid length 2, expected at most 1 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto page = velsor::json::read<Page>(c.json);
    // Stops the test before error() is called below on a result that holds a value. The message
    // makes the same choice, asking for the error only when there is no page.
    ASSERT_EQ(page.has_value(), c.ok) << (page ? "" : page.error().message);
    if (!c.ok) {
      EXPECT_EQ(page.error().message, c.error);
    }
  }
  // The table compares message text only, so the error kind is checked here once.
  auto page = velsor::json::read<Page>(R"({"items":[{"n":1},{"n":2},{"n":3},{"n":4}]})");
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().kind, ErrorKind::invalid_length);
}

TEST(JsonRecordRules, OmitDefaultLeavesOutOnlyTheDefaultValue) {
  struct Case {
    Progress value;
    const char* written;
  };
  // Values are given in member order: id, receiver_end, output_audio, level. Each of the first
  // three rows differs from the defaults in at most one flag, and the last differs in all three
  // optional fields.
  const Case cases[] = {
      {{1, false, true, 7}, R"({"id":1})"},
      {{1, true, true, 7}, R"({"id":1,"receiver_end":true})"},
      {{1, false, false, 7}, R"({"id":1,"output_audio":false})"},
      {{1, true, false, 0}, R"({"id":1,"receiver_end":true,"output_audio":false,"level":0})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velsor::json::to_json(c.value), c.written);
    // Reading the shortened text must bring the omitted values back: {"id":1} has to give
    // output_audio true and level 7.
    auto back = velsor::json::read<Progress>(c.written);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->receiver_end, c.value.receiver_end);
    EXPECT_EQ(back->output_audio, c.value.output_audio);
    EXPECT_EQ(back->level, c.value.level);
  }
}

TEST(JsonRecordRules, StringMapsReadAnyKeyAndKeepTheLastOfTwo) {
  auto prices = velsor::json::read<Prices>(
      R"({"by_key":{"qwen":{"micro":1},"doubao":{"micro":2},"qwen":{"micro":3}}})");
  ASSERT_TRUE(prices) << prices.error().message;
  // Three entries are read but two remain, since the second "qwen" replaces the value 1 with 3.
  ASSERT_EQ(prices->by_key.size(), 2u);
  EXPECT_EQ(prices->by_key.at("qwen").micro, 3);
  EXPECT_EQ(prices->by_key.at("doubao").micro, 2);
  // Written back in key order.
  EXPECT_EQ(velsor::json::to_json(*prices),
            R"({"by_key":{"doubao":{"micro":2},"qwen":{"micro":3}}})");

  // The default for by_key covers a missing key, not a null one, so null is refused here while
  // "{}" is accepted below.
  const LimitCase refused[] = {
      {R"({"by_key":null})", false, "invalid type: null, expected a map"},
      {R"({"by_key":[]})", false, "invalid type: sequence, expected a map"},
      {R"({"by_key":{"qwen":{}}})", false, "missing field `micro`"},
      {R"({"by_key":{"qwen":{"micro":1.5}}})",
       false,
       "invalid type: floating point `1.5`, expected i64"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.json);
    auto read = velsor::json::read<Prices>(c.json);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, c.error);
  }
  auto empty = velsor::json::read<Prices>("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->by_key.empty());
}

}  // namespace
