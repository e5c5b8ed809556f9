// Managed-run request bodies and client frames, byte for byte.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "velsor/api/meeting_messages.hpp"
#include "velsor/api/run_requests.hpp"
#include "wire_fixtures.hpp"

namespace velsor::api {
namespace {

using test::kDelivery;
using test::kIdentity;
using test::kScope;

// There is no error branch here, so pass only text that the parser accepts.
OpaqueId id(const char* text) {
  return parse_opaque_session_media_id(text).value();
}

// These values have to spell the same identity as the kIdentity text, since the expected strings
// below splice that text in where the encoder writes this object.
Identity identity() {
  return {{id("r1"), 1}, id("rt-1"), id("c-1")};
}

TEST(RunRequests, ControlSocketFrames) {
  // Neither sequence is set, and the encoder leaves both keys out instead of writing null.
  ControlAttach attach{.identity = identity(), .expected_control_epoch = 4};
  EXPECT_EQ(encode_control_attach(attach),
            R"({"protocol_version":1,"identity":)" + kIdentity + R"(,"expected_control_epoch":4})");
  // Zero is a set value and must be written; a test for non-zero in the encoder would lose it.
  attach.output_after_sequence = 0;
  EXPECT_EQ(encode_control_attach(attach),
            R"({"protocol_version":1,"identity":)" + kIdentity +
                R"(,"expected_control_epoch":4,)"
                R"("output_after_sequence":0})");
  // The input sequence is assigned after the output one but is written before it, so key order
  // belongs to the encoder. The value is the largest u64 and must keep every digit, which a trip
  // through a double would not.
  attach.input_after_sequence = 18446744073709551615u;
  EXPECT_EQ(encode_control_attach(attach),
            R"({"protocol_version":1,"identity":)" + kIdentity +
                R"(,"expected_control_epoch":4,)"
                R"("input_after_sequence":18446744073709551615,)"
                R"("output_after_sequence":0})");

  // Has to match the kScope text, just as identity() matches kIdentity.
  const Scope scope{identity(), 1};
  // Renew{9} leaves intent and foreground at their default of true, and both are still written.
  // The next check passes false as the second value, which changes intent alone.
  EXPECT_EQ(encode_control_operation({.scope = scope, .operation = operation::Renew{9}}),
            R"({"protocol_version":1,"scope":)" + kScope +
                R"(,"operation":{"type":"renew","challenge_seq":9,"intent":true,)"
                R"("foreground":true}})");
  EXPECT_EQ(encode_control_operation({.scope = scope, .operation = operation::Renew{9, false}}),
            R"({"protocol_version":1,"scope":)" + kScope +
                R"(,"operation":{"type":"renew","challenge_seq":9,"intent":false,)"
                R"("foreground":true}})");
  EXPECT_EQ(encode_control_operation({.scope = scope, .operation = operation::Stop{id("st-1")}}),
            R"({"protocol_version":1,"scope":)" + kScope +
                R"(,"operation":{"type":"stop","stop_id":"st-1"}})");
}

TEST(RunRequests, RequestBodies) {
  EXPECT_EQ(encode_stop_request({.identity = identity(), .stop_id = id("st-1")}),
            R"({"protocol_version":1,"identity":)" + kIdentity + R"(,"stop_id":"st-1"})");
  EXPECT_EQ(encode_creation_query({.create_id = id("cr-1"), .client_instance_id = id("c-1")}),
            R"({"protocol_version":1,"create_id":"cr-1","client_instance_id":"c-1"})");
  EXPECT_EQ(encode_status_query({.identity = identity()}),
            R"({"protocol_version":1,"identity":)" + kIdentity + "}");
  // With resume_after unset the body equals the status query above; set to 0, the key appears.
  EXPECT_EQ(encode_resume_query({.identity = identity()}),
            R"({"protocol_version":1,"identity":)" + kIdentity + "}");
  EXPECT_EQ(encode_resume_query({.identity = identity(), .resume_after = 0}),
            R"({"protocol_version":1,"identity":)" + kIdentity + R"(,"resume_after":0})");
}

TEST(RunRequests, CreateRequest) {
  // One request is changed step by step through this test, so each expectation depends on the
  // edits before it.
  CreateRequest request{
      .create_id = id("cr-1"),
      .client_instance_id = id("c-1"),
      .provider = provider_wire::ProviderKind::QwenLiveTranslate,
      .price_version = "p7",
      .directions = {{Direction::Speak, "zh", "en"}, {Direction::Listen, "en", "zh"}}};
  // The platform is written although the request sets none. The text ends in a comma so that
  // either the options or the directions can follow.
  const std::string head = R"({"protocol_version":1,"create_id":"cr-1","client_instance_id":"c-1",)"
                           R"("platform":"windows","provider":"qwen","price_version":"p7",)";
  const std::string directions =
      R"("directions":[{"direction":"speak","source_language":"zh","target_language":"en"},)"
      R"({"direction":"listen","source_language":"en","target_language":"zh"}])";
  // Without options or a venue session: from price_version straight to directions.
  EXPECT_EQ(encode_create_request(request), head + directions + "}");

  // The key is written when false and left out when true, and it comes after the directions. The
  // value is put back to true because the later expectations end right after the directions.
  request.output_audio = false;
  EXPECT_EQ(encode_create_request(request), head + directions + R"(,"output_audio":false})");
  request.output_audio = true;

  request.options = provider_options::Qwen{voice_choice::Builtin{"Cherry"}};
  request.venue_session_id = "venue-1";
  EXPECT_EQ(encode_create_request(request),
            head + R"("options":{"provider":"qwen","voice":{"mode":"builtin","name":"Cherry"}},)" +
                R"("venue_session_id":"venue-1",)" + directions + "}");

  // Provider and options change together, since the provider name appears both at the top level
  // and inside the options.
  request.venue_session_id.reset();
  request.provider = provider_wire::ProviderKind::DoubaoAst;
  for (bool auto_zh_en : {false, true}) {
    request.options = provider_options::Doubao{voice_choice::Input{}, auto_zh_en};
    // Replaces the four letters of "qwen" in head, giving
    // "provider":"doubao","price_version":"p7", with the rest untouched.
    const std::string doubao_head =
        head.substr(0, head.find("qwen")) + "doubao" + head.substr(head.find("qwen") + 4);
    EXPECT_EQ(encode_create_request(request),
              doubao_head + R"("options":{"provider":"doubao","voice":{"mode":"input"},)" +
                  R"("auto_zh_en":)" + (auto_zh_en ? "true" : "false") + "}," + directions + "}");
  }
}

TEST(RunRequests, ClientMessages) {
  EXPECT_EQ(encode_client_message(client_message::Heartbeat{1}),
            R"({"type":"heartbeat","nonce":1})");
  // Directions keep the caller's order, as the reversed pair below shows, and an empty list is
  // written as [] instead of being dropped.
  EXPECT_EQ(encode_client_message(client_message::Ready{{Direction::Speak, Direction::Listen}}),
            R"({"type":"ready","directions":["speak","listen"]})");
  EXPECT_EQ(encode_client_message(client_message::Ready{{Direction::Listen, Direction::Speak}}),
            R"({"type":"ready","directions":["listen","speak"]})");
  EXPECT_EQ(encode_client_message(client_message::Ready{}), R"({"type":"ready","directions":[]})");
  EXPECT_EQ(encode_client_message(client_message::MobileReady{{Direction::Listen}, true}),
            R"({"type":"mobile_ready","directions":["listen"],"audible":true})");
  // The third value is written as "begin" here, but as "end" for FinishTurn.
  EXPECT_EQ(encode_client_message(client_message::BeginTurn{Direction::Speak, 1, 480}),
            R"({"type":"begin_turn","direction":"speak","turn":1,"begin":480})");
  EXPECT_EQ(encode_client_message(client_message::FinishTurn{Direction::Listen, 2, 960}),
            R"({"type":"finish_turn","direction":"listen","turn":2,"end":960})");
}

TEST(RunRequests, DeliveryProgressRepeatsTheDeliveryAsRead) {
  // The delivery goes back with exactly the keys and order it was read with.
  auto delivery = json::read<OutputDelivery>(kDelivery);
  ASSERT_TRUE(delivery) << delivery.error().message;
  // Empty range lists are written as [], whereas receiver_end is missing from the text until it is
  // set to true.
  DeliveryProgress progress{.delivery = *delivery, .transport_epoch = 1};
  const std::string head = R"({"type":"progress","progress":{"protocol_version":1,"delivery":)" +
                           kDelivery + R"(,"transport_epoch":1,)";
  EXPECT_EQ(encode_client_message(client_message::Progress{progress}),
            head + R"("accepted":[],"consumed":[]}})");
  // The two accepted ranges meet at 480 and are still sent as two, not joined into 0 to 960.
  progress.accepted = {{0, 480}, {480, 960}};
  progress.consumed = {{0, 480}};
  progress.receiver_end = true;
  EXPECT_EQ(encode_client_message(client_message::Progress{progress}),
            head + R"("accepted":[{"begin":0,"end":480},{"begin":480,"end":960}],)" +
                R"("consumed":[{"begin":0,"end":480}],"receiver_end":true}})");
}

TEST(RunRequests, StringsAreEscapedAndUtf8PassesUnchanged) {
  CreateRequest request{.create_id = id("cr-1"),
                        .client_instance_id = id("c-1"),
                        .provider = provider_wire::ProviderKind::QwenLiveTranslate,
                        .price_version = "a\"b\\c\nd\te\x01",
                        .directions = {{Direction::Speak, "中文", "en"}}};
  const std::string written = encode_create_request(request);
  EXPECT_NE(written.find(R"("price_version":"a\"b\\c\nd\te\u0001")"), std::string::npos) << written;
  EXPECT_NE(written.find(R"("source_language":"中文")"), std::string::npos) << written;
}

TEST(RunRequests, HeartbeatNoncesRiseFromOneAndStopAtTheTop) {
  HeartbeatNonces nonces;
  EXPECT_EQ(nonces.next(), 1u);
  EXPECT_EQ(nonces.next(), 2u);
  EXPECT_EQ(encode_client_message(client_message::Heartbeat{nonces.next()}),
            R"({"type":"heartbeat","nonce":3})");

  constexpr auto kTop = std::numeric_limits<std::uint64_t>::max();
  // The argument counts as the last nonce already used, so the first call returns kTop - 1. Once
  // kTop is reached, next() keeps returning it instead of wrapping to 0.
  HeartbeatNonces near_top(kTop - 2);
  EXPECT_EQ(near_top.next(), kTop - 1);
  EXPECT_EQ(near_top.next(), kTop);
  EXPECT_EQ(near_top.next(), kTop);
  EXPECT_EQ(near_top.next(), kTop);
  // The echo of the last nonce reads back as sent.
  auto echo = decode_server_message(encode_client_message(client_message::Heartbeat{kTop}));
  // The client's heartbeat text also decodes as a server message, so it can stand in for the echo.
  // Comparing with kTop shows that the full 64 bits survive both ways.
  ASSERT_TRUE(echo);
  EXPECT_EQ(std::get<server::Heartbeat>(*echo).nonce, kTop);
}

}  // namespace
}  // namespace velsor::api
