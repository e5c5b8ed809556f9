/*
 * Checks how a meeting is created over HTTP, against a scripted peer that records what it was
 * sent. A single attempt turns the reply into a Created or into a failure that also says whether
 * the outcome is still open, and a separate check compares the Created with the request. The
 * recovery builds on both: after an open outcome it queries the creation, pauses and sends the
 * same request again, within a window counted from the start time it is given. Time and pauses are
 * driven by hand, so back-off and deadlines compare exactly. The run state keeps a creation that
 * may still exist, for a later stop to clean up.
 */
#include <gtest/gtest.h>

#include "stop_fixture.hpp"
#include "velsor/api/run_requests.hpp"

namespace velsor::managed_run::testing {
namespace {

constexpr std::string_view kCreate = "/v1/rtc/meetings";

peers::HttpAnswer answer(unsigned status, std::string body) {
  return peers::HttpAnswer::json(status, std::move(body));
}

// A Created reply padded to exactly `size` bytes.
std::string created_of_size(std::size_t size) {
  auto c = created_reply();
  // With the field empty, base counts all the other bytes, and each 'g' then adds exactly one
  // since it needs no escaping. The size asked for must be at least base, or the unsigned
  // subtraction wraps.
  c.billing_group_id = "";
  const std::size_t base = json::to_json(c).size();
  c.billing_group_id = std::string(size - base, 'g');
  return json::to_json(c);
}

// The code goes in unescaped and has to be plain text. The message appears in none of the expected
// failures, which are built from the code and the status.
std::string error_body(std::string code) {
  return R"({"code":")" + code + R"(","message":"not shown"})";
}

// Makes one request per attempt, without the query or the repetition, so that the sorting of a
// single reply can be seen by itself.
class CreationRequest : public RunNodeTest {
 protected:
  Result<api::Created, CreationFailure> attempt(std::string token = "a-SECRET-0") {
    auto address = *url::parse(node_origin() + "/v1/rtc/meetings");
    return run(request_creation(address, account_.client(), std::move(token), create_request()));
  }
};

TEST_F(CreationRequest, SortsEveryOutcome) {
  struct Case {
    std::string name;
    peers::HttpAnswer reply;
    // The flag in the failure is true when the outcome is open, meaning that a run may have been
    // created in spite of the failure.
    std::optional<CreationFailure> failure;  // none: a Created comes back
    std::string log;                         // a line that must have been written, if any
  };
  // Its letters are as valid as those of the accepted codes, so its length is the reason it is
  // replaced by RTC_CREATE_REJECTED.
  const std::string code65(65, 'A');
  // An answer in the 500s leaves the outcome open unless its code is one of the two known
  // refusals, while one in the 400s is certain even without a readable code. Size is judged before
  // status: the 404 with 5000 bytes is reported as RTC_CREATE_SIZE and stays open.
  const std::vector<Case> cases = {
      {"valid", answer(201, json::to_json(created_reply())), std::nullopt, ""},
      {"exactly the limit", answer(200, created_of_size(kCreatedBodyLimit)), std::nullopt, ""},
      {"one byte over",
       answer(200, created_of_size(kCreatedBodyLimit + 1)),
       CreationFailure{"RTC_CREATE_SIZE", true},
       ""},
      {"refusal over its own limit",
       answer(404, std::string(5000, 'x')),
       CreationFailure{"RTC_CREATE_SIZE", true},
       ""},
      {"not a Created",
       answer(200, R"({"protocol_version":1})"),
       CreationFailure{"RTC_CREATE_FRAME", true},
       ""},
      {"known refusal",
       answer(503, error_body("NODE_DRAINING")),
       CreationFailure{"NODE_DRAINING (HTTP 503)", false},
       "VELSOR_RTC_CREATE http_status=503 code=NODE_DRAINING"},
      {"capacity",
       answer(503, error_body("NODE_CAPACITY")),
       CreationFailure{"NODE_CAPACITY (HTTP 503)", false},
       ""},
      {"unknown server code",
       answer(503, error_body("SOMETHING_ELSE")),
       CreationFailure{"SOMETHING_ELSE (HTTP 503)", true},
       ""},
      {"empty 502",
       answer(502, ""),
       CreationFailure{"RTC_CREATE_REJECTED (HTTP 502)", true},
       "VELSOR_RTC_CREATE http_status=502 code=RTC_CREATE_REJECTED"},
      {"lower-case code",
       answer(502, error_body("node_draining")),
       CreationFailure{"RTC_CREATE_REJECTED (HTTP 502)", true},
       ""},
      {"code of 65 characters",
       answer(500, error_body(code65)),
       CreationFailure{"RTC_CREATE_REJECTED (HTTP 500)", true},
       ""},
      {"client refusal",
       answer(400, error_body("BAD_VOICE")),
       CreationFailure{"BAD_VOICE (HTTP 400)", false},
       ""},
      {"client refusal without code",
       answer(409, "nope"),
       CreationFailure{"RTC_CREATE_REJECTED (HTTP 409)", false},
       ""},
      {"no reply",
       peers::HttpAnswer::dropped(),
       CreationFailure{"RTC_CREATE_FAILED", true},
       "VELSOR_RTC_CREATE transport_failed=true timeout=false connect=false request=true "
       "body=false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.clear();
    script(std::string(kCreate), {c.reply});
    auto got = attempt();
    if (!c.failure) {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(got->identity, stop_identity());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), *c.failure);
    }
    // An empty text means that the row does not check the log, not that nothing was written.
    if (!c.log.empty()) {
      EXPECT_EQ(capture_.texts_starting_with("VELSOR_RTC_CREATE"), std::vector<std::string>{c.log});
    }
  }
}

TEST_F(CreationRequest, SendsTheStatusHeaderTheTokenAndTheRequest) {
  script(std::string(kCreate), {answer(200, json::to_json(created_reply()))});
  ASSERT_TRUE(attempt());
  auto sent = peer_.requests_for(kCreate);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].header("x-velsor-direction-status"), "1");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer a-SECRET-0");
  EXPECT_EQ(sent[0].body, api::encode_create_request(create_request()));
  // The status header comes before the token.
  std::vector<std::string> names;
  for (const auto& [name, value] : sent[0].headers) names.push_back(name);
  // Header names are compared without regard to case. A name that is absent gives the size of the
  // list, which would satisfy the comparison below, but the header checks above have already
  // required both.
  auto at = [&](std::string_view n) {
    return std::ranges::find_if(names,
                                [&](const std::string& x) {
                                  // The form with four iterators also compares the lengths, so a
                                  // name that merely begins with the other does not match.
                                  return std::equal(
                                      x.begin(), x.end(), n.begin(), n.end(), [](char a, char b) {
                                        return std::tolower(a) == std::tolower(b);
                                      });
                                }) -
           names.begin();
  };
  EXPECT_LT(at("x-velsor-direction-status"), at("authorization"));
}

TEST_F(CreationRequest, ATokenThatWouldSplitTheHeaderIsNeverSent) {
  script(std::string(kCreate), {answer(200, json::to_json(created_reply()))});
  auto got = attempt("a\r\nX-Injected: 1");
  ASSERT_FALSE(got);
  // The failure is certain, not open: nothing left the machine, so no run can exist and there is
  // nothing to query.
  EXPECT_EQ(got.error(), (CreationFailure{"RTC_CREATE_FAILED", false}));
  EXPECT_TRUE(peer_.requests_for(kCreate).empty());
}

TEST(CreatedScope, AcceptsOnlyTheReplyOfThisRequest) {
  using D = Direction;
  struct Case {
    std::string name;
    std::function<void(api::Created&)> change;
    bool passes;
  };
  // Each row changes one thing in a reply that would pass. The run time may be kMaxRunMs itself
  // but neither 0 nor one millisecond more, and the directions must match without a repeated,
  // missing or added one.
  const std::vector<Case> cases = {
      {"as sent", [](api::Created&) {}, true},
      {"eight hours", [](api::Created& c) { c.maximum_run_ms = kMaxRunMs; }, true},
      {"no run time", [](api::Created& c) { c.maximum_run_ms = 0; }, false},
      {"over eight hours", [](api::Created& c) { c.maximum_run_ms = kMaxRunMs + 1; }, false},
      {"protocol 2", [](api::Created& c) { c.protocol_version = 2; }, false},
      {"other client",
       [](api::Created& c) { c.identity.client_instance_id = id("client-2"); },
       false},
      {"not continuous", [](api::Created& c) { c.continuous_playback = false; }, false},
      {"repeated direction", [](api::Created& c) { c.channels[1].direction = D::Speak; }, false},
      {"missing direction", [](api::Created& c) { c.channels.pop_back(); }, false},
      {"added direction", [](api::Created& c) { c.channels.push_back(c.channels[0]); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto created = created_reply();
    c.change(created);
    auto checked = check_created_scope(create_request(), created);
    EXPECT_EQ(checked.has_value(), c.passes);
    if (!checked) {
      EXPECT_EQ(checked.error().to_string(), "RTC_CREATE_SCOPE");
    }
  }
  // A direction that was not requested, in place of one that was.
  auto speak_only = created_reply({D::Listen});
  // Both sides have one direction, so a comparison of the counts alone would let this reply
  // through.
  EXPECT_FALSE(check_created_scope(create_request({D::Speak}), speak_only));
}

// The creation with recovery against the scripted node and query.
class CreationRecovery : public RunNodeTest {
 protected:
  CreationContext context(const ScriptedQuery& query) {
    // Built anew for each creation, because the table replaces the run state between its cases and
    // a kept context would hold the old one.
    return {account_, scope_, cancelled_, state_, query.sender(), hand_.timing()};
  }
  // The start time can lie in the past, which leaves less than the full window for the creation.
  Result<api::Created, providers::EngineError> create(const ScriptedQuery& query, Instant t0) {
    return run(create_rtc_run(context(query), "a-SECRET-0", node_origin(), create_request(), t0));
  }
  Result<api::Created, providers::EngineError> create(const ScriptedQuery& query) {
    return create(query, hand_.now());
  }
  // Counts since the start of the test, so the table subtracts what earlier cases had sent.
  std::size_t creations() const { return peer_.requests_for(kCreate).size(); }

  // Shared with the creation, so that a hook can raise it while the creation is in a pause.
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<RtcRunState> state_ = std::make_shared<RtcRunState>();
};

TEST_F(CreationRecovery, RecoversOpenOutcomesWithoutCreatingTwice) {
  const auto open = answer(500, "");
  const auto ok = answer(200, json::to_json(created_reply()));
  using Q = ScriptedQuery::Answer;
  // The query found no run for this creation, so sending the request again cannot make a second
  // one.
  const Q no_run = creation_status(std::nullopt);
  struct Case {
    std::string name;
    std::vector<peers::HttpAnswer> replies;
    std::vector<Q> queries;
    std::string result;  // empty: created
    std::size_t requests;
    // The number of queries. It equals the number of attempts with an open outcome, the last
    // attempt included.
    std::size_t asked;
    std::vector<Ms> pauses;
    // Whether the run state still names the creation afterwards. It is cleared on success and
    // after a certain refusal, and stays wherever a run may exist at the node.
    bool pending_left;
    std::optional<std::string> recovered_line;
  };
  // Of these views only one permits another attempt: not connected, epoch 0 and still preparing.
  // The rows change each of the three in turn to show that any one of them is enough to stop.
  auto lease = [](bool connected, std::uint64_t epoch, api::LeasePhase phase) {
    auto s = query_status();
    s.local_control = api::LeaseView{epoch, phase, connected, 0};
    return Q(creation_status(s));
  };
  // A script that runs out repeats its last entry, so one open reply serves all eight attempts.
  // The seven pauses between them double from 100 ms and stay at 1600 ms. A failing query is
  // treated like an open answer, whereas one refused or out of scope ends the creation with its
  // own code.
  const std::vector<Case> cases = {
      {"first succeeds", {ok}, {no_run}, "", 1, 0, {}, false, std::nullopt},
      {"second succeeds after a query",
       {open, ok},
       {no_run},
       "",
       2,
       1,
       {100ms},
       false,
       "VELSOR_RTC_CREATE recovered=true attempt=2 elapsed_ms=100"},
      {"run already stopped",
       {open},
       {creation_status(query_status(true))},
       "RTC_RUN_ENDED",
       1,
       1,
       {},
       true,
       std::nullopt},
      {"usage finalized",
       {open},
       {creation_status(query_status(false, false, true))},
       "RTC_RUN_ENDED",
       1,
       1,
       {},
       true,
       std::nullopt},
      {"lease connected",
       {open},
       {lease(true, 0, api::LeasePhase::preparing)},
       "RTC_CREATE_NOT_INITIAL",
       1,
       1,
       {},
       true,
       std::nullopt},
      {"control epoch moved",
       {open},
       {lease(false, 3, api::LeasePhase::preparing)},
       "RTC_CREATE_NOT_INITIAL",
       1,
       1,
       {},
       true,
       std::nullopt},
      {"past the first phase",
       {open},
       {lease(false, 0, api::LeasePhase::active)},
       "RTC_CREATE_NOT_INITIAL",
       1,
       1,
       {},
       true,
       std::nullopt},
      {"run found in its first phase",
       {open, ok},
       {lease(false, 0, api::LeasePhase::preparing)},
       "",
       2,
       1,
       {100ms},
       false,
       "VELSOR_RTC_CREATE recovered=true attempt=2 elapsed_ms=100"},
      {"every attempt open",
       {open},
       {no_run},
       "RTC_CREATE_REJECTED (HTTP 500)",
       8,
       8,
       {100ms, 200ms, 400ms, 800ms, 1600ms, 1600ms, 1600ms},
       true,
       std::nullopt},
      {"query keeps failing",
       {open},
       {fail("CONTROL_QUERY_HTTP")},
       "RTC_CREATE_REJECTED (HTTP 500)",
       8,
       8,
       {100ms, 200ms, 400ms, 800ms, 1600ms, 1600ms, 1600ms},
       true,
       std::nullopt},
      {"query refused",
       {open},
       {fail("CONTROL_QUERY_UNAUTHORIZED")},
       "CONTROL_QUERY_UNAUTHORIZED",
       1,
       1,
       {},
       true,
       std::nullopt},
      {"query of another creation",
       {open},
       {fail("CONTROL_QUERY_SCOPE")},
       "CONTROL_QUERY_SCOPE",
       1,
       1,
       {},
       true,
       std::nullopt},
      {"certain refusal",
       {answer(400, error_body("BAD_VOICE"))},
       {no_run},
       "BAD_VOICE (HTTP 400)",
       1,
       0,
       {},
       false,
       std::nullopt},
      {"reply of another request",
       {answer(200, json::to_json(created_reply({Direction::Speak})))},
       {no_run},
       "RTC_CREATE_SCOPE",
       1,
       0,
       {},
       true,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pauses and the run state must start empty, or the case would see those of the case
    // before.
    hand_ = HandTiming{};
    state_ = std::make_shared<RtcRunState>();
    capture_.clear();
    const auto before = creations();
    script(std::string(kCreate), c.replies);
    ScriptedQuery query(c.queries);
    auto got = create(query);
    if (c.result.empty()) {
      ASSERT_TRUE(got) << got.error().to_string();
      // On success the identity from the reply is stored in the run state as well.
      EXPECT_EQ(state_->identity(), stop_identity());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().to_string(), c.result);
    }
    EXPECT_EQ(creations() - before, c.requests);
    EXPECT_EQ(query.calls().size(), c.asked);
    EXPECT_EQ(hand_.pauses(), c.pauses);
    EXPECT_EQ(state_->pending_creation().has_value(), c.pending_left);
    const auto lines = capture_.texts_starting_with("VELSOR_RTC_CREATE recovered");
    EXPECT_EQ(lines,
              c.recovered_line ? std::vector<std::string>{*c.recovered_line}
                               : std::vector<std::string>{});
  }
}

TEST_F(CreationRecovery, EveryAttemptCarriesTheSameCreateIdAndTheQueryItsOwn) {
  // The 200 with an empty body is no Created, so it is open as well and repeats to the end: two
  // answers of 500 and six of 200 make the eight attempts.
  script(std::string(kCreate), {answer(500, ""), answer(500, ""), answer(200, "")});
  ScriptedQuery query({creation_status(std::nullopt)});
  auto got = create(query);
  ASSERT_FALSE(got);
  const auto sent = peer_.requests_for(kCreate);
  ASSERT_EQ(sent.size(), 8u);
  // The body must not change between attempts, since the create id in it is what lets a repetition
  // be recognised as the same creation.
  for (const auto& r : sent) EXPECT_EQ(r.body, api::encode_create_request(create_request()));
  const auto calls = query.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].url.serialize(), node_origin() + "/v1/rtc/creations/query");
  EXPECT_EQ(calls[0].body.create_id, id("create-1"));
  EXPECT_EQ(calls[0].body.client_instance_id, id("client-1"));
  EXPECT_EQ(calls[0].token, "a-SECRET-0");
  // The pending creation names the node, the ids and T0, for a stop that comes later.
  const auto pending = state_->pending_creation();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->node_origin, node_origin());
  EXPECT_EQ(pending->create_id, id("create-1"));
}

TEST_F(CreationRecovery, TheDeadlineBoundsPausesAndQueries) {
  script(std::string(kCreate), {answer(500, "")});
  ScriptedQuery query({creation_status(std::nullopt)});
  // The 300 ms left are the test's own: every attempt ends by its answer, never by the real time
  // passing. Otherwise an attempt had 300 ms of the machine's time to reach the peer, and one that
  // a loaded machine cut off before its request arrived was not counted there.
  hand_.hold_races();
  // Started 59.7 s ago: 300 ms are left.
  const Instant t0 = hand_.now() - (kCreationWindow - 300ms);
  auto got = create(query, t0);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "RTC_CREATE_TIMEOUT");
  EXPECT_EQ(hand_.pauses(), (std::vector<Ms>{100ms, 200ms}));
  const auto calls = query.calls();
  ASSERT_EQ(calls.size(), 2u);
  // The query may take five seconds or until the end of the window, whichever comes first; here
  // that is the window.
  EXPECT_EQ(calls[0].deadline, t0 + kCreationWindow);  // not now + 5 s
  EXPECT_EQ(creations(), 2u);
  // Nothing at all once the deadline has passed.
  auto late = create(query, hand_.now() - kCreationWindow);
  EXPECT_EQ(late.error().to_string(), "RTC_CREATE_TIMEOUT");
  EXPECT_EQ(creations(), 2u);
}

TEST_F(CreationRecovery, TheQueryGetsFiveSecondsWhenMoreIsLeft) {
  script(std::string(kCreate), {answer(500, ""), answer(200, json::to_json(created_reply()))});
  ScriptedQuery query({creation_status(std::nullopt)});
  const Instant start = hand_.now();
  ASSERT_TRUE(create(query));
  ASSERT_EQ(query.calls().size(), 1u);
  // The first query comes before any pause, so the hand-driven time is still at the start and the
  // limit of the query is reached long before the window ends.
  EXPECT_EQ(query.calls()[0].deadline, start + kCreationQueryLimit);
}

TEST_F(CreationRecovery, AStopDuringABackoffEndsTheCreationAfterThePause) {
  script(std::string(kCreate), {answer(500, "")});
  ScriptedQuery query({creation_status(std::nullopt)});
  // The flag goes up inside the first pause. The pause is not cut short, but the flag is looked at
  // before the next request, so the second attempt is not sent.
  hand_.on_pause([flag = cancelled_] { flag->store(true); });
  auto got = create(query);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "RTC_START_CANCELLED");
  EXPECT_EQ(creations(), 1u);
  EXPECT_EQ(hand_.pauses().size(), 1u);
  EXPECT_TRUE(state_->pending_creation());  // left for the stop's clean-up
}

TEST_F(CreationRecovery, TheAccountMustStayTheSame) {
  script(std::string(kCreate), {answer(200, json::to_json(created_reply()))});
  ScriptedQuery query;
  {
    // The block gives the lock back before the creation looks at the account. The new generation
    // no longer fits the scope that the fixture passes in the context.
    auto s = account_.state()->lock();
    s->generation += 1;
  }
  auto got = create(query);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(),
            texts::log_text(texts::Notice(texts::NoticeKind::binding_account_switched)));
  // The comparison comes before the first request, so the other account's node is not contacted.
  EXPECT_EQ(creations(), 0u);
}

TEST_F(CreationRecovery, APoisonedRunStateFailsBeforeAnythingIsSent) {
  script(std::string(kCreate), {answer(200, json::to_json(created_reply()))});
  try {
    // The exception leaves the block while the lock is held, and releasing the lock during
    // unwinding marks the state as poisoned.
    auto held = state_->guarded().lock();
    throw 1;
  } catch (int) {}
  ScriptedQuery query;
  auto got = create(query);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), kRtcState);
  // The state is needed to record the pending creation, so a creation that cannot be recorded is
  // not sent.
  EXPECT_EQ(creations(), 0u);
}

}  // namespace
}  // namespace velsor::managed_run::testing
