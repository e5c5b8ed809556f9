// Managed-run replies: creation with its channels, the creation and status queries, the lease view.
#include <gtest/gtest.h>

#include <string>

#include "velsor/api/run_replies.hpp"
#include "wire_fixtures.hpp"

namespace velsor::api {
namespace {

using test::expect_cases;
using test::kIdentity;
using test::with;

// The string fixtures are built by concatenation, and strings at namespace scope in one source
// file are initialised top to bottom, so kChannel has to stay above kCreated, and kLease above
// kQuery. Tests edit these texts by exact substring: changing a value or the order of keys here
// also means changing the edits below and the Channel compared in Created.
const std::string kChannel =
    R"({"direction":"speak","name":"room-1","token":"tok","uid":7,"gateway_uid":9,)"
    R"("expires_at_unix":1900000000})";

// "28800000" (eight hours in milliseconds) occurs once in this text, so the cases can swap the
// bare number without its key.
const std::string kCreated =
    R"({"protocol_version":1,"identity":)" + kIdentity + R"(,"app_id":"APP1","channels":[)" +
    kChannel +
    R"(],"playback_buffer_ms":200,"continuous_playback":true,"maximum_run_ms":28800000,)"
    R"("packet_media":true,"billing_group_id":"bg-1","direction_status":true})";

const std::string kLease =
    R"({"control_epoch":3,"phase":"active","connected":true,"remaining_ms":5000})";
// kLease is embedded whole, which lets a case swap the entire lease for null or cut it out
// together with its key.
const std::string kQuery = R"({"identity":)" + kIdentity + R"(,"local_control":)" + kLease +
                           R"(,"stop_recorded":false,"stop_applied":false,)"
                           R"("usage_finalized":false})";

TEST(RunReplies, Created) {
  // The refusal lists the accepted keys in this order, including the three that may be left out.
  const std::string created_keys =
      "one of `protocol_version`, `identity`, `app_id`, `channels`, `playback_buffer_ms`, "
      "`continuous_playback`, `maximum_run_ms`, `packet_media`, `billing_group_id`, "
      "`direction_status`";
  // Each cut takes the comma in front of its key, so the text ends in "maximum_run_ms":28800000}
  // and stays valid JSON.
  const std::string bare =
      with(with(kCreated, R"(,"packet_media":true,"billing_group_id":"bg-1")", ""),
           R"(,"direction_status":true)",
           "");
  // The numeric cases sit at the type limits: 65536 is one above the u16 maximum and 4294967296
  // one above the u32 maximum. A run length of 0 or 28800001 still decodes, so a caller can't rely
  // on the decoder for a range check. Null is accepted for billing_group_id but refused for
  // packet_media, although both keys may be absent.
  expect_cases(
      {
          {kCreated, ""},
          {kCreated + "\n", ""},
          {with(kCreated, R"("app_id")", R"("extra":1,"app_id")"),
           "unknown field `extra`, expected " + created_keys},
          {bare, ""},
          {with(bare, R"(,"continuous_playback":true)", ""), "missing field `continuous_playback`"},
          {with(kCreated, R"("bg-1")", "null"), ""},
          {with(kCreated, R"("packet_media":true)", R"("packet_media":null)"),
           "invalid type: null, expected a boolean"},
          {with(kCreated, "28800000", "4294967296"),
           "invalid value: integer `4294967296`, expected u32"},
          {with(kCreated, "28800000", "0"), ""},
          {with(kCreated, "28800000", "28800001"), ""},
          {with(kCreated, R"("uid":7)", R"("uid":-1)"),
           "invalid value: integer `-1`, expected u32"},
          {with(kCreated, R"("uid":7)", R"("uid":1.0)"),
           "invalid type: floating point `1.0`, expected u32"},
          {with(kCreated, R"(,"gateway_uid":9)", ""), "missing field `gateway_uid`"},
          {with(kCreated, R"("name":"room-1")", R"("name":"room-1","x":0)"),
           "unknown field `x`, expected one of `direction`, `name`, `token`, `uid`, "
           "`gateway_uid`, `expires_at_unix`"},
          {with(kCreated, R"("client_instance_id":"c-1")", R"("client_instance_id":"c-1","x":0)"),
           "unknown field `x`, expected one of `run`, `runtime_instance_id`, "
           "`client_instance_id`"},
          {with(kCreated, R"("direction":"speak")", R"("direction":"Speak")"),
           "unknown variant `Speak`, expected `speak` or `listen`"},
          {with(kCreated, R"("protocol_version":1)", R"("protocol_version":65536)"),
           "invalid value: integer `65536`, expected u16"},
          {with(kCreated, "c-1", "c 1"), std::string(kInvalidOpaqueId)},
      },
      decode_created);

  // Absent flags read as false and an absent billing group as no value.
  auto read = decode_created(bare);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_FALSE(read->packet_media);
  EXPECT_FALSE(read->billing_group_id);
  EXPECT_FALSE(read->direction_status);
  ASSERT_EQ(read->channels.size(), 1u);
  EXPECT_EQ(read->channels[0], (Channel{Direction::Speak, "room-1", "tok", 7, 9, 1900000000}));
  auto full = decode_created(kCreated);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->billing_group_id, "bg-1");
  EXPECT_TRUE(full->direction_status);
}

TEST(RunReplies, CreationAndStatusQueries) {
  // A run that is absent or null is accepted, while an empty object is refused at its first
  // missing key, identity. The last case has stop_applied true with stop_recorded false: the
  // decoder doesn't check the two flags against each other.
  expect_cases(
      {
          {R"({"protocol_version":1,"create_id":"c-1"})", ""},
          {R"({"protocol_version":1,"create_id":"c-1","run":null})", ""},
          {R"({"protocol_version":1,"create_id":"c-1","run":)" + kQuery + "}", ""},
          {R"({"protocol_version":1,"create_id":"-c"})", std::string(kInvalidOpaqueId)},
          {R"({"protocol_version":1,"create_id":"c-1","x":null})",
           "unknown field `x`, expected one of `protocol_version`, `create_id`, `run`"},
          {R"({"protocol_version":1,"create_id":"c-1","run":{}})", "missing field `identity`"},
          {R"({"protocol_version":1,"create_id":"c-1","run":)" +
               with(kQuery, R"("stop_applied":false)", R"("stop_applied":true)") + "}",
           ""},
      },
      decode_creation_status);
  auto bare = decode_creation_status(R"({"protocol_version":1,"create_id":"c-1","run":null})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->create_id.text(), "c-1");
  EXPECT_FALSE(bare->run);

  // Phase names are case-sensitive, and epoch 0 is accepted. Cutting local_control removes the
  // comma after it, because it sits mid-object; usage_finalized is last, so its cut takes the
  // comma before it.
  expect_cases(
      {
          {kQuery, ""},
          {with(kQuery, R"("phase":"active")", R"("phase":"Active")"),
           "unknown variant `Active`, expected one of `preparing`, `active`, `recovering`, "
           "`stopped`"},
          {with(kQuery, kLease, "null"), ""},
          {with(kQuery, R"("local_control":)" + kLease + ",", ""), ""},
          {with(kQuery, R"("control_epoch":3)", R"("control_epoch":0)"), ""},
          {with(kQuery, R"("connected":true)", R"("connected":true,"x":1)"),
           "unknown field `x`, expected one of `control_epoch`, `phase`, `connected`, "
           "`remaining_ms`"},
          {with(kQuery, R"(,"usage_finalized":false)", ""), "missing field `usage_finalized`"},
      },
      decode_query_status);
  // A null lease must come back as no value, not as a LeaseView filled with zeros.
  auto without_lease = decode_query_status(with(kQuery, kLease, "null"));
  ASSERT_TRUE(without_lease);
  EXPECT_FALSE(without_lease->local_control);
  auto with_lease = decode_query_status(kQuery);
  ASSERT_TRUE(with_lease);
  EXPECT_EQ(with_lease->local_control, (LeaseView{3, LeasePhase::active, true, 5000}));
}

}  // namespace
}  // namespace velsor::api
