// The client-event trail of a start attempt: what each operation records, the phase rules, one
// event per (event, direction), the failure classes, and the start click that opens an attempt.
#include <gtest/gtest.h>

#include "account_fixture.hpp"
#include "velsor/account/client_event_context.hpp"
#include "velsor/account/client_events.hpp"
#include "velsor/account/start_gate.hpp"

namespace velsor::account::client_events {
namespace {

using api::ClientEventKind;
using api::ClientEventName;
using api::ClientEventPhase;
using namespace std::chrono_literals;

// Gives the tests an account that is signed in as u1 at generation 5, with client events switched
// on, and keeps the receiving end of the event queue. Events are read back in the order they were
// queued.
class Trail : public ::testing::Test {
 protected:
  // The state stays locked until the constructor ends, so the profile, the switch and the queue
  // appear together. User id and generation have to match the scope that begin() uses, or the
  // events would be dropped as another account's.
  Trail() : svc_(store_.service()) {
    auto s = svc_.state()->lock();
    s->generation = 5;
    s->profile.emplace();
    s->profile->user.id = "u1";
    s->client_events_enabled = true;
    // The queue is read here instead of by an uploader.
    auto [tx, rx] = async::chan::bounded<QueuedClientEvent>(kQueueCapacity);
    s->client_event_queue = std::make_shared<QueueSlot>(QueueSlot{tx});
    queue_.emplace(std::move(rx));
  }

  // Queues start_requested at once. That is why the tests find it at index 0 and why the counts
  // they expect are one higher than the events they cause themselves.
  SharedContext begin() {
    auto context = begin_attempt(svc_, {"u1", 5}, "meeting", svc_.now());
    EXPECT_TRUE(context);
    return context;
  }
  // Takes what is there without waiting, which is enough because the recording calls have queued
  // their events by the time they return. It also empties the queue, so a second call shows just
  // what came in between.
  std::vector<QueuedClientEvent> drain() {
    std::vector<QueuedClientEvent> out;
    while (auto got = queue_->try_recv()) out.push_back(std::move(*got));
    return out;
  }
  std::vector<api::ClientEvent> events() {
    std::vector<api::ClientEvent> out;
    for (auto& q : drain()) out.push_back(std::move(q.event));
    return out;
  }

  // Declared before the service, which is built from it and has to be destroyed first.
  testing::StoreFixture store_;
  AccountService svc_;
  // Optional because the receiver is made together with the sender in the constructor's body,
  // after the members have been set up.
  std::optional<QueueReceiver> queue_;
};

TEST_F(Trail, AnAttemptBeginsWithStartRequested) {
  // The odd 123 ms show that the time is passed on in milliseconds and not rounded to seconds.
  store_.clock->set_wall(std::chrono::system_clock::time_point{1'767'225'600'123ms});
  auto context = begin();
  auto queued = drain();
  ASSERT_EQ(queued.size(), 1u);
  const auto& e = queued[0].event;
  EXPECT_EQ(queued[0].scope, (AccountScope{"u1", 5}));
  EXPECT_EQ(e.kind, ClientEventName::start_requested);
  EXPECT_EQ(e.phase, ClientEventPhase::admission);
  EXPECT_EQ(e.reason, std::nullopt);
  EXPECT_EQ(e.code, std::nullopt);
  EXPECT_EQ(e.direction, std::nullopt);
  EXPECT_EQ(e.scene, "meeting");
  EXPECT_EQ(e.transport, std::nullopt);
  EXPECT_EQ(e.occurred_at_ms, 1'767'225'600'123);
  // The fixture's clock stands still unless a test moves it, so exactly 0 can be expected.
  EXPECT_EQ(e.elapsed_ms.reported_ms(), 0u);
  // The ids are new in each run, so their length and their being different are checked instead of
  // their value. The instance id is the exception: it is compared with the function that supplies
  // it and is the same for both attempts.
  EXPECT_EQ(e.attempt_id.size(), 36u);
  EXPECT_EQ(e.event_id.size(), 36u);
  EXPECT_NE(e.event_id, e.attempt_id);
  EXPECT_EQ(e.client_instance_id, client_instance_id());

  // A second attempt has its own id and an empty record of what it sent.
  auto other = begin();
  auto again = events();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again[0].attempt_id, e.attempt_id);
  EXPECT_EQ(again[0].client_instance_id, e.client_instance_id);
}

// Events take the node, provider, run and phase the context holds when they are queued. Here
// note_route keeps the first node it learns, cn-shanghai-1, yet takes over the later provider,
// while set_route replaces both.
TEST_F(Trail, RouteRunAndPhaseAreCarriedByLaterEvents) {
  auto context = begin();
  advance_phase(*context, ClientEventPhase::node_selection);
  note_route(*context, std::nullopt, provider_wire::ProviderKind::QwenLiveTranslate);
  note_route(*context, "cn-shanghai-1", provider_wire::ProviderKind::QwenLiveTranslate);
  note_route(
      *context, "sg-1", provider_wire::ProviderKind::DoubaoAst);  // a target is kept once known
  advance_phase(*context, ClientEventPhase::media);
  // The phase moves forward only. This call changes nothing, and the interruption below is still
  // recorded under media.
  advance_phase(*context, ClientEventPhase::creation);  // never back
  store_.clock->advance(1500ms);
  connection_changed(*context, false, Direction::Listen);
  set_route(*context,
            api::ClientEventTransport::websocket,
            "sg-1",
            provider_wire::ProviderKind::QwenLiveTranslate);
  note_run(*context, "run-1");
  connection_changed(*context, true, Direction::Listen);
  // Brings its own run id, which replaces run-1, and is recorded under creation although the
  // context has already reached media. It belongs to no direction.
  task_created(*context, "run-2", "create-2");
  auto e = events();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[1].kind, ClientEventName::connection_interrupted);
  // A lost connection carries no cause here, so the reason is unknown; a recovery has no reason at
  // all.
  EXPECT_EQ(e[1].reason, ClientEventKind::unknown);
  EXPECT_EQ(e[1].phase, ClientEventPhase::media);
  EXPECT_EQ(e[1].direction, api::Direction::Listen);
  EXPECT_EQ(e[1].target_node, "cn-shanghai-1");
  EXPECT_EQ(e[1].provider, provider_wire::ProviderKind::DoubaoAst);
  EXPECT_EQ(e[1].elapsed_ms.reported_ms(), 1500u);
  EXPECT_EQ(e[2].kind, ClientEventName::connection_recovered);
  EXPECT_EQ(e[2].reason, std::nullopt);
  EXPECT_EQ(e[2].target_node, "sg-1");
  EXPECT_EQ(e[2].provider, provider_wire::ProviderKind::QwenLiveTranslate);
  EXPECT_EQ(e[2].transport, api::ClientEventTransport::websocket);
  EXPECT_EQ(e[2].run_id, "run-1");
  EXPECT_EQ(e[3].kind, ClientEventName::task_created);
  EXPECT_EQ(e[3].phase, ClientEventPhase::creation);
  EXPECT_EQ(e[3].direction, std::nullopt);
  EXPECT_EQ(e[3].run_id, "run-2");
  EXPECT_EQ(e[3].create_id, "create-2");
}

// Five events are left of eight: the start, one interruption for each direction, one failure and
// the stop. The repeated interruption, the second start and the second failure are dropped.
TEST_F(Trail, EachEventIsQueuedOncePerDirection) {
  auto context = begin();
  connection_changed(*context, false, Direction::Speak);
  connection_changed(*context, false, Direction::Speak);
  connection_changed(*context, false, Direction::Listen);
  push_event(*context,
             ClientEventName::start_requested,
             ClientEventPhase::admission,
             std::nullopt,
             std::nullopt,
             std::nullopt);  // already queued by the beginning
  classify_error(*context, providers::EngineError::coded("RTC_JOIN", "one"), Direction::Speak);
  // Dropped although its code differs from the one before. Event name and direction decide, not
  // the code, so the first failure is the one that gets reported.
  classify_error(*context, providers::EngineError::coded("RTC_SEND", "two"), Direction::Speak);
  // 30 h are 108,000,000 ms. The reported time is capped at 86,400,000 ms, which is 24 h.
  store_.clock->advance(30h);
  push_event(*context,
             ClientEventName::stopped,
             ClientEventPhase::stop,
             std::nullopt,
             std::nullopt,
             std::nullopt);
  auto e = events();
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[1].direction, api::Direction::Speak);
  EXPECT_EQ(e[2].direction, api::Direction::Listen);
  EXPECT_EQ(e[3].code, "RTC_JOIN");
  EXPECT_EQ(e[4].kind, ClientEventName::stopped);
  EXPECT_EQ(e[4].elapsed_ms.reported_ms(), 86'400'000u);
}

// A failure's typed reason outranks its code, and the code outranks its kind. The message text
// plays no part, so rewording or translating it does not change the class.
TEST_F(Trail, FailuresAreClassifiedByTheirCodeOrReason) {
  struct Case {
    providers::EngineError failure;
    std::optional<ClientEventKind> reason;  // none: no event
    std::optional<std::string> code;
  };
  // RTC_JOIN_TIMEOUT is a timeout while RTC_JOIN is rtc_sdk, so a longer code must not be taken
  // for the shorter one it starts with. The same code with connect_timed_out beside it is reported
  // as PROVIDER_CONNECTION_TIMEOUT, because the reason wins. RATE_LIMITED shows that not every
  // code is passed on: it is sent as a protocol failure without one.
  const Case cases[] = {
      {providers::EngineError::coded("RTC_JOIN_TIMEOUT", "listen join took too long"),
       ClientEventKind::timeout,
       "RTC_JOIN_TIMEOUT"},
      {providers::EngineError::coded("RTC_JOIN"), ClientEventKind::rtc_sdk, "RTC_JOIN"},
      {providers::EngineError::coded("UNAUTHORIZED", "token expired"),
       ClientEventKind::authentication,
       "UNAUTHORIZED"},
      {providers::EngineError::coded("INSUFFICIENT_BALANCE", "pay"),
       ClientEventKind::permission,
       "INSUFFICIENT_BALANCE"},
      {providers::EngineError::coded("RTC_MEDIA_CONNECT", "x"),
       ClientEventKind::network,
       "RTC_MEDIA_CONNECT"},
      {providers::EngineError::coded("RTC_CONTROL_CLOSED"),
       ClientEventKind::peer_closed,
       "RTC_CONTROL_CLOSED"},
      {providers::EngineError::coded("RTC_OUTPUT_REQUIRES_48K", "y"),
       ClientEventKind::device,
       "RTC_OUTPUT_REQUIRES_48K"},
      {providers::EngineError::coded("RTC_INPUT_BACKPRESSURE"),
       ClientEventKind::buffer,
       "RTC_INPUT_BACKPRESSURE"},
      {providers::EngineError::coded("RTC_ALL_DIRECTIONS_UNAVAILABLE"),
       ClientEventKind::unknown,
       "RTC_ALL_DIRECTIONS_UNAVAILABLE"},
      {providers::EngineError::coded("RATE_LIMITED", "slow down"),
       ClientEventKind::protocol,
       std::nullopt},
      // Words that begin as a code would are only words.
      {providers::EngineError::protocol("UNAUTHORIZED: token expired"),
       ClientEventKind::protocol,
       std::nullopt},
      {providers::EngineError::protocol("RTC_JOIN"), ClientEventKind::protocol, std::nullopt},
      // The client's own failures are classified by their reason, whatever their wording.
      {providers::EngineError::protocol("翻译链路配置请求超时，请稍后重试",
                                        providers::FailureReason::node_request_timed_out),
       ClientEventKind::timeout,
       std::nullopt},
      {providers::EngineError::protocol("node list late",
                                        providers::FailureReason::node_request_timed_out),
       ClientEventKind::timeout,
       std::nullopt},
      {providers::EngineError::protocol("翻译链路配置连接失败，请稍后重试",
                                        providers::FailureReason::node_connect_failed),
       ClientEventKind::network,
       std::nullopt},
      {providers::EngineError::coded("RTC_START_CANCELLED"), std::nullopt, std::nullopt},
      {providers::EngineError::coded("RTC_START_CANCELLED", "by user"), std::nullopt, std::nullopt},
      {providers::EngineError::protocol("翻译已停止", providers::FailureReason::stopped),
       std::nullopt,
       std::nullopt},
      {providers::EngineError::protocol("本场翻译已停止，请重试",
                                        providers::FailureReason::stopped),
       std::nullopt,
       std::nullopt},
      {providers::EngineError::protocol("stopped, reworded", providers::FailureReason::stopped),
       std::nullopt,
       std::nullopt},
      // A text that once meant a stop or a time-out means nothing by itself.
      {providers::EngineError::protocol("翻译已停止"), ClientEventKind::protocol, std::nullopt},
      {providers::EngineError::protocol("翻译链路配置请求超时，请稍后重试"),
       ClientEventKind::protocol,
       std::nullopt},
      {providers::EngineError::network("provider connection timed out",
                                       providers::FailureReason::connect_timed_out),
       ClientEventKind::timeout,
       "PROVIDER_CONNECTION_TIMEOUT"},
      {providers::EngineError::network("provider write timed out",
                                       providers::FailureReason::write_timed_out),
       ClientEventKind::timeout,
       "PROVIDER_WRITE_TIMEOUT"},
      {providers::EngineError::network("provider setup write timed out",
                                       providers::FailureReason::setup_write_timed_out),
       ClientEventKind::timeout,
       "PROVIDER_SETUP_WRITE_TIMEOUT"},
      {providers::EngineError::network("WebSocket proxy connection timed out",
                                       providers::FailureReason::proxy_timed_out),
       ClientEventKind::timeout,
       "WEBSOCKET_PROXY_TIMEOUT"},
      {providers::EngineError::network("provider write timed out"),
       ClientEventKind::network,
       std::nullopt},
      {providers::EngineError::protocol("gave up", providers::FailureReason::speak_unavailable),
       ClientEventKind::unknown,
       "RTC_SPEAK_UNAVAILABLE"},
      {providers::EngineError::network("RTC_JOIN_TIMEOUT"), ClientEventKind::network, std::nullopt},
      {providers::EngineError::coded(
           "RTC_JOIN_TIMEOUT", {}, providers::FailureReason::connect_timed_out),
       ClientEventKind::timeout,
       "PROVIDER_CONNECTION_TIMEOUT"},
      {providers::EngineError::missing_key(provider_wire::ProviderKind::QwenLiveTranslate),
       ClientEventKind::authentication,
       "MISSING_API_KEY"},
      {providers::EngineError::sample_rate_mismatch(16000, 24000),
       ClientEventKind::device,
       std::nullopt},
  };
  for (const auto& c : cases) {
    // A new attempt for each row. In a shared one the first start_failed for Listen would block
    // those of the later rows.
    auto context = begin();
    // Moved away from the phase an attempt begins with, so the check below proves that a failure
    // takes the context's phase.
    advance_phase(*context, ClientEventPhase::control);
    classify_error(*context, c.failure, Direction::Listen);
    auto e = events();
    if (!c.reason) {
      // A stop or cancel by the user is no failure. The one event left is the start_requested from
      // begin().
      EXPECT_EQ(e.size(), 1u) << c.failure.to_string();
      continue;
    }
    ASSERT_EQ(e.size(), 2u) << c.failure.to_string();
    EXPECT_EQ(e[1].kind, ClientEventName::start_failed) << c.failure.to_string();
    EXPECT_EQ(e[1].phase, ClientEventPhase::control) << c.failure.to_string();
    EXPECT_EQ(e[1].reason, c.reason) << c.failure.to_string();
    EXPECT_EQ(e[1].code, c.code) << c.failure.to_string();
    EXPECT_EQ(e[1].direction, api::Direction::Listen) << c.failure.to_string();
  }
}

// Readiness is kept for each direction. Listen was reported ready, so its failure is
// translation_failed, while the same failure for Speak is still a failed start.
TEST_F(Trail, AFailureAfterReadinessIsATranslationFailure) {
  auto context = begin();
  // The phase given here belongs to this one event and does not move the context, which stays at
  // admission. So the failed start of Speak reports admission, while translation_failed is
  // recorded under runtime.
  push_event(*context,
             ClientEventName::translation_ready,
             ClientEventPhase::runtime,
             std::nullopt,
             std::nullopt,
             Direction::Listen);
  classify_error(
      *context, providers::EngineError::protocol("RTC_JOIN_TIMEOUT: z"), Direction::Listen);
  classify_error(
      *context, providers::EngineError::protocol("RTC_JOIN_TIMEOUT: z"), Direction::Speak);
  auto e = events();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[2].kind, ClientEventName::translation_failed);
  EXPECT_EQ(e[2].phase, ClientEventPhase::runtime);
  // The speak direction was never ready; the phase was never set.
  EXPECT_EQ(e[3].kind, ClientEventName::start_failed);
  EXPECT_EQ(e[3].phase, ClientEventPhase::admission);
}

TEST_F(Trail, NothingIsQueuedForAnotherAccountOrFromAPoisonedContext) {
  auto context = begin();
  // The attempt was begun for generation 5. The user is the same, but the scope no longer matches
  // the state, so the event is dropped without an error.
  svc_.state()->lock()->generation = 6;  // signed in again since the attempt began
  connection_changed(*context, false, Direction::Speak);
  EXPECT_EQ(events().size(), 1u);

  // Set back so that the account matches again and the silence below can come only from the
  // poisoned context.
  svc_.state()->lock()->generation = 5;
  try {
    auto f = context->fields().lock();
    // Thrown while the guard is held. The guard is released during unwinding, and that marks the
    // fields as poisoned.
    throw 1;
  } catch (int) {}
  // Uses Listen, which has not been recorded for this attempt, so the rule of one event per
  // direction cannot be what keeps the queue empty. Both calls have to return quietly instead of
  // throwing.
  connection_changed(*context, false, Direction::Listen);
  advance_phase(*context, ClientEventPhase::stop);
  EXPECT_TRUE(events().empty());
}

// The refusals build on each other: each step leaves the earlier damage to the state in place, so
// the test also fixes which check comes first.
TEST_F(Trail, TheStartClickOpensAnAttemptForTheSignedInAccount) {
  auto started = meeting_start::begin_client_event(svc_, svc_.now());
  ASSERT_TRUE(started);
  ASSERT_TRUE((*started)->client_events());
  EXPECT_EQ((*started)->scope(), (AccountScope{"u1", 5}));
  EXPECT_EQ((*started)->clicked_at(), svc_.now());
  auto e = events();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].kind, ClientEventName::start_requested);
  EXPECT_EQ(e[0].scene, "meeting");

  svc_.state()->lock()->sign_out_incomplete = true;
  auto refused = meeting_start::begin_client_event(svc_, svc_.now());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), zh(texts::NoticeKind::account_state_changed));
  // The incomplete sign-out is still set, yet the answer is now to sign in first. A missing
  // profile is therefore checked before it.
  svc_.state()->lock()->profile.reset();
  EXPECT_EQ(meeting_start::begin_client_event(svc_, svc_.now()).error(),
            zh(texts::NoticeKind::sign_in_first));
  // Has to come last, since the steps above need to lock the state to change it.
  testing::poison(svc_);
  EXPECT_EQ(meeting_start::begin_client_event(svc_, svc_.now()).error(),
            zh(texts::NoticeKind::account_state_unavailable));
  // The refused clicks opened no attempt, so they left no start_requested behind either.
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace velsor::account::client_events
