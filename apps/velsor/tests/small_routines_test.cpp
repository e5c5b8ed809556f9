/*
 * Checks small helper routines by feeding them literal inputs and comparing whole results. The
 * node ordering checks flatten a sorted list into one string, so a single comparison covers every
 * position. The query and hex helpers write into a string owned by the caller, while the sentence
 * search returns a position with its distance from a target.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "velsor/app/small_routines.hpp"

namespace velsor::app {
namespace {

struct Candidate {
  std::string node_id;
  std::chrono::nanoseconds latency;
};

// Takes the list by value, so sorting leaves the caller's list as it was. With one-letter ids, an
// index in the result is the rank of that node.
std::string order(std::vector<Candidate> list, std::optional<std::string_view> preferred) {
  regional::sort_node_candidates(list, preferred);
  std::string out;
  for (const auto& c : list) out += c.node_id;
  return out;
}

TEST(NodeOrdering, PreferredNodeWinsOnlyAmongEqualLatencies) {
  using std::chrono::milliseconds;
  const std::vector<Candidate> abc{
      {"A", milliseconds(30)}, {"B", milliseconds(20)}, {"C", milliseconds(20)}};
  // B and C tie at 20 ms, so the preference decides between them and input order does when there
  // is none. A, at 30 ms, stays last even when preferred.
  EXPECT_EQ(order(abc, "C"), "CBA");
  EXPECT_EQ(order(abc, "B"), "BCA");
  EXPECT_EQ(order(abc, std::nullopt), "BCA");
  EXPECT_EQ(order(abc, "A"), "BCA");
  // Long lists keep the same rule.
  std::vector<Candidate> many;
  // Latencies cycle through 0, 1 and 2 ms, so nine letters (i = 0, 3, ... 24) share 0 ms. Z joins
  // last at 1 ms and must move to index 9, ahead of the other 1 ms nodes.
  for (int i = 0; i < 25; ++i)
    many.push_back({std::string(1, static_cast<char>('a' + i)), milliseconds(i % 3)});
  many.push_back({"Z", milliseconds(1)});
  auto sorted = order(many, "Z");
  EXPECT_EQ(sorted.substr(0, 9), "adgjmpsvy");
  EXPECT_EQ(sorted[9], 'Z');
}

TEST(GoogleStartQuery, IntentOnlyWhenSet) {
  std::string out;
  write_google_start_query({"s\"1", "c", "http://127.0.0.1:5000/cb", std::nullopt}, out);
  EXPECT_EQ(out,
            R"({"state":"s\"1","code_challenge":"c","loopback_uri":"http://127.0.0.1:5000/cb"})");
  out.clear();
  write_google_start_query({"s", "c", "u", "bind_confirm"}, out);
  EXPECT_EQ(out,
            R"({"state":"s","code_challenge":"c","loopback_uri":"u","intent":"bind_confirm"})");
}

TEST(SentenceEnd, NearestQualifyingCutEarliestOnTies) {
  const std::string text = "ab.defg.ijk";  // cuts 3 and 8, length 11
  const chat::SentenceCut none{SIZE_MAX, 0};
  // From target 5, cut 3 is 2 away and cut 8 is 3 away; from target 6 the distances swap. Passing
  // 3 as the third argument rules out cut 3 itself, which leaves 8.
  EXPECT_EQ(chat::nearest_sentence_end(text, 0, 0, 5, none).position, 3u);
  EXPECT_EQ(chat::nearest_sentence_end(text, 0, 0, 6, none).position, 8u);
  EXPECT_EQ(chat::nearest_sentence_end(text, 0, 3, 5, none).position, 8u);
  EXPECT_EQ(chat::nearest_sentence_end("abc.", 0, 0, 2, none).distance,
            SIZE_MAX);                          // last character never qualifies
  const std::string ties = "1234567.901.3456";  // cuts 8 and 12
  EXPECT_EQ(chat::nearest_sentence_end(ties, 0, 0, 10, none).position, 8u);
  // Characters, not bytes.
  EXPECT_EQ(chat::nearest_sentence_end("你好。世界！再见", 0, 0, 3, none).position, 3u);
  // The marks are the third and sixth characters, giving cuts 3 and 6; counted in UTF-8 bytes they
  // would be 9 and 18.
  EXPECT_EQ(chat::nearest_sentence_end("你好。世界！再见", 0, 0, 6, none).position, 6u);
}

TEST(LowerHex, TwoDigitsPerByte) {
  // The leading x shows that the routine appends and keeps what the string already holds.
  std::string out = "x";
  const std::uint8_t bytes[] = {0x00, 0x0A, 0xFF};
  append_lower_hex(bytes, out);
  EXPECT_EQ(out, "x000aff");
  append_lower_hex({}, out);
  EXPECT_EQ(out, "x000aff");
}

TEST(TokenBytes, Table) {
  for (auto [text, expected] : std::vector<std::pair<std::string, bool>>{{"abcXYZ019_-", false},
                                                                         {"", false},
                                                                         {"abc=", true},
                                                                         {"a b", true},
                                                                         {"\xC3", true},
                                                                         {"a/b", true}}) {
    EXPECT_EQ(has_non_token_byte(text), expected) << text;
  }
}

}  // namespace
}  // namespace velsor::app
