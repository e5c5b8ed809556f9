// The client-event upload body and its acknowledgement.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "velsor/api/client_events.hpp"
#include "wire_fixtures.hpp"

namespace velsor::api {
namespace {

using test::expect_cases;

// Sets the ids, time, elapsed count and scene, and leaves kind, phase, the nullable values and the
// client version fields at their struct defaults. The first test compares the whole encoded text,
// so a changed default shows up there.
ClientEvent bare_event() {
  ClientEvent event;
  event.event_id = "0b6f2a52-5f7e-4d8e-9a3c-1d2e3f405162";
  event.attempt_id = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f2a3b4c5d";
  event.client_instance_id = "ci-1";
  event.occurred_at_ms = 1767225600123;
  event.elapsed_ms = {12};
  event.scene = "meeting";
  return event;
}

TEST(ClientEvents, EveryKeyInOrderWithNullForAbsentValues) {
  ClientEventBatch batch{"user-1", {bare_event()}};
  // Compares the entire body, which pins the key order as well as the values. An unset value is
  // written as null instead of being left out.
  EXPECT_EQ(encode_client_event_batch(batch),
            R"({"expected_user_id":"user-1","events":[{)"
            R"("event_id":"0b6f2a52-5f7e-4d8e-9a3c-1d2e3f405162",)"
            R"("attempt_id":"9a8b7c6d-5e4f-4a3b-8c2d-1e0f2a3b4c5d",)"
            R"("client_instance_id":"ci-1","occurred_at_ms":1767225600123,"elapsed_ms":12,)"
            R"("kind":"start_requested","phase":"admission","reason":null,"code":null,)"
            R"("direction":null,"scene":"meeting","transport":null,"provider":null,)"
            R"("target_node":null,"run_id":null,"create_id":null,"client_version":"0.1.8",)"
            R"("client_build":"2026102801","platform":"windows"}]})");
}

TEST(ClientEvents, PresentValuesAndValueSets) {
  ClientEvent event = bare_event();
  // The time of occurrence is signed and goes out unchanged even below zero; the elapsed count, by
  // contrast, is held to a range.
  event.occurred_at_ms = -5;
  event.kind = ClientEventName::start_failed;
  event.phase = ClientEventPhase::node_selection;
  event.reason = ClientEventKind::rtc_sdk;
  event.code = "RTC_PRIME_TIMEOUT";
  event.direction = Direction::Listen;
  event.scene = "venue";
  event.transport = ClientEventTransport::personal_api;
  event.provider = provider_wire::ProviderKind::QwenLiveTranslate;
  event.target_node = "sg-1";
  event.run_id = "run-1";
  event.create_id = "cr-1";
  const std::string written = encode_client_event_batch({"u", {event}});
  // Looks for one stretch of text from occurred_at_ms through create_id, so the key order in
  // between is checked too.
  EXPECT_NE(written.find(R"("occurred_at_ms":-5,"elapsed_ms":12,"kind":"start_failed",)"
                         R"("phase":"node_selection","reason":"rtc_sdk",)"
                         R"("code":"RTC_PRIME_TIMEOUT","direction":"listen","scene":"venue",)"
                         R"("transport":"personal_api","provider":"qwen","target_node":"sg-1",)"
                         R"("run_id":"run-1","create_id":"cr-1",)"),
            std::string::npos)
      << written;

  // Every member of each value set has its own text.
  EXPECT_EQ(enum_name(ClientEventName::unexpected_disconnect), "unexpected_disconnect");
  EXPECT_EQ(enum_name(ClientEventName::stopped), "stopped");
  EXPECT_EQ(enum_name(ClientEventPhase::stop), "stop");
  EXPECT_EQ(enum_name(ClientEventKind::user_stop), "user_stop");
  EXPECT_EQ(enum_name(ClientEventKind::unknown), "unknown");
  EXPECT_EQ(enum_name(ClientEventTransport::websocket), "websocket");
}

TEST(ClientEvents, ElapsedTimeIsCappedAtOneDay) {
  using namespace std::chrono;
  struct Case {
    steady_clock::duration elapsed;
    std::uint64_t written;
  };
  // Durations are cut to whole milliseconds, not rounded, so 1999 microseconds give 1. Negative
  // time gives 0. The cap is 24 * 60 * 60 * 1000 = 86,400,000, and the longest steady_clock
  // duration has to land on it as well.
  const Case cases[] = {
      {milliseconds(0), 0},
      {milliseconds(-3), 0},
      {microseconds(1999), 1},
      {hours(24) - milliseconds(1), 86'399'999},
      {hours(24), 86'400'000},
      {hours(25), 86'400'000},
      {steady_clock::duration::max(), 86'400'000},
  };
  for (const auto& c : cases) {
    ClientEvent event = bare_event();
    event.elapsed_ms = AttemptElapsed::since(c.elapsed);
    const std::string written = encode_client_event_batch({"u", {event}});
    // The comma behind the number makes it match whole: without it, an expected 1 would also be
    // found in 12.
    EXPECT_NE(written.find(R"("elapsed_ms":)" + std::to_string(c.written) + ","), std::string::npos)
        << written;
  }
  // A count held beyond the cap is written as the cap too.
  ClientEvent event = bare_event();
  // Fills the count directly, without AttemptElapsed::since, so the encoder has to apply the cap
  // itself: 90,000,000 becomes 86,400,000.
  event.elapsed_ms = {90'000'000};
  EXPECT_NE(encode_client_event_batch({"u", {event}}).find(R"("elapsed_ms":86400000,)"),
            std::string::npos);
}

TEST(ClientEvents, EmptyBatchAndEscapes) {
  EXPECT_EQ(encode_client_event_batch({"user-1", {}}),
            R"({"expected_user_id":"user-1","events":[]})");
  // The user id holds a quote, a backslash and a newline. Each must become a two-character escape,
  // or the JSON string would end early or contain a raw control character.
  EXPECT_EQ(encode_client_event_batch({"a\"b\\\n", {}}),
            R"({"expected_user_id":"a\"b\\\n","events":[]})");
}

TEST(ClientEvents, Acknowledged) {
  // A row pairs a body with its refusal text, left blank where the body is accepted. The
  // acknowledgement ignores a key it does not know, such as accepted_at, but refuses a repeated
  // event_ids even when both lists are equal.
  expect_cases(
      {
          {R"({"event_ids":[]})", ""},
          {R"({"event_ids":["e1","e2"],"accepted_at":1})", ""},
          {R"({"event_ids":["e1"],"event_ids":["e1"]})", "duplicate field `event_ids`"},
          {R"({})", "missing field `event_ids`"},
          {R"({"event_ids":[1]})", "invalid type: integer `1`, expected a string"},
          {R"({"event_ids":"e1"})", R"(invalid type: string "e1", expected a sequence)"},
          {R"({"event_ids":null})", "invalid type: null, expected a sequence"},
          {R"({"event_ids":[]} x)", "trailing characters"},
      },
      decode_acknowledged);
  auto ack = decode_acknowledged(R"({"event_ids":["e1","e2"],"accepted_at":1})");
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->event_ids, (std::vector<std::string>{"e1", "e2"}));
}

}  // namespace
}  // namespace velsor::api
