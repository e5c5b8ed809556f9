#pragma once
// Well-formed wire texts that the tests take apart: each is a valid value of its record, and a
// case changes one thing in it.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "velsor/api/control_ids.hpp"

namespace velsor::api::test {

inline const std::string kRun = R"({"run_id":"r1","generation":1})";
inline const std::string kIdentity =
    R"({"run":)" + kRun + R"(,"runtime_instance_id":"rt-1","client_instance_id":"c-1"})";
inline const std::string kScope = R"({"identity":)" + kIdentity + R"(,"control_epoch":1})";
inline const std::string kDelivery =
    R"({"run":)" + kRun +
    R"(,"direction":"speak","policy_epoch":1,"delivery_id":"d-1","content_stream_id":"cs-1",)"
    R"("utterance_id":"u-1","utterance_sequence":1,"format":{"rate_hz":48000},"begin_sample":0})";
inline const std::string kCaption =
    R"({"source_id":"s-1","segment_id":"g-1","turn":1,"provider_start_ms":0,"side":"source",)"
    R"("phase":"delta","text":"hello"})";

// `text` with the first `from` replaced by `to`; the fixture must hold `from`.
inline std::string with(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "fixture lacks " << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// One accept-or-refuse case: the text, and the exact error when it is refused ("" = accepted).
struct Case {
  std::string json;
  std::string error;
};

// Reads every case with `read` and checks acceptance and the exact error text.
template <class ReadFn>
void expect_cases(const std::vector<Case>& cases, ReadFn read) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto result = read(c.json);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error().message;
    } else if (result) {
      ADD_FAILURE() << "accepted; expected: " << c.error;
    } else {
      EXPECT_EQ(result.error().message, c.error);
    }
  }
}

}  // namespace velsor::api::test
