// The running phase of a run: input frames to the RTC owner, received audio into playback, the
// run's limits, the service's records on the meeting channel, and the end of the run.
#include <gtest/gtest.h>

#include "media_fixture.hpp"
#include "velsor/async/time.hpp"
#include "velsor/managed-run/meeting_channel.hpp"

namespace velsor::managed_run {
namespace {

using namespace testing;
using api::Server;

// Dereferences the parse result without looking at it, so it takes texts that are known to parse.
// The cases below keep to short names such as "run-1" or "seg".
api::OpaqueId id(std::string text) {
  return *api::parse_opaque_session_media_id(std::move(text));
}
// Spells out the same run, epoch, runtime and client as kLeaseIdentity in the fixture header. The
// page() helper stamps it on every page it builds, so a page fits the run unless a case changes
// inputs.identity first.
api::Identity run_identity() {
  return api::Identity{{id("run-1"), 3}, id("rt-1"), id("client-1")};
}

// A running phase of both directions (or only speak), on its own runtime.
struct LoopFixture : AccountFixture {
  // With both set to false the run serves speak alone: there is then no listen entry, playback or
  // engine channel, and engine[kListen] stays empty. The receiving ends go into inputs here, while
  // the body takes the sending ends.
  explicit LoopFixture(bool both = true)
      : queues(make_input_queue(2)),
        meeting_events(async::chan::bounded<MeetingEvent>(kMeetingEventsCapacity)),
        inputs(std::move(queues.second), std::move(meeting_events.second), account,
               signed_in_scope()) {
    // The senders move into optionals so that a test can drop one with reset(). Dropping input is
    // how a run comes to its normal end, and dropping events is how the meeting channel is seen to
    // close.
    input = std::move(queues.first);
    events = std::move(meeting_events.first);
    // The client lease inside this control state lasts 6 s on the hand-driven clock. A test that
    // advances the clock further than that ends its run, whatever else it meant to check.
    control = granted_control();
    connections->lock()->control = control;
    cell = cell_of(control);
    auto lease = *lease::ClientLease::acquire(cell, clock->now());
    // Speak has to come first: the break for a one-way run relies on listen being last, and tests
    // reach the speak engine channel as inputs.entries[0].
    for (std::uint32_t d : {kSpeak, kListen}) {
      if (d == kListen && !both) break;
      outputs[d] = audio::Playback::create(48000, 0, 0);
      outputs[d]->set_format(48000, 2);
      playbacks[d] = *rtc::RtcPlayback::create(lease, *clock);
      auto attachment = rtc::RtcOutput::open(playbacks[d], outputs[d]);
      EXPECT_TRUE(attachment) << attachment.error().text();
      // The engine loop's side of the channel stays with the fixture, so nothing drains it until a
      // test calls engine_events. Its 64 places are what the tests of a stuck engine loop fill up.
      auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(64);
      engine[d].emplace(std::move(rx));
      inputs.entries.push_back(RunningEntry{
          d,
          DirectionOutput{
              std::make_unique<rtc::RtcOutput>("run-1",
                                               3,
                                               d == kSpeak ? Direction::Speak : Direction::Listen,
                                               playbacks[d],
                                               *clock),
              *attachment},
          std::move(tx)});
    }
    // The targets are indexed by direction in the summary lines: "en" appears with direction=0 and
    // "ja" with direction=1.
    inputs.targets = {"en", "ja"};
    // Measured from the clock's present value, so advancing by exactly 1h reaches the deadline.
    inputs.session_deadline = clock->now() + 1h;
    inputs.stop = stop;
    inputs.connections = connections;
    inputs.token_slot = token_slot;
    inputs.lease = cell;
    inputs.unavailable = unavailable;
    inputs.owner = owner;
    // The expiry of each direction's token at the start. The renewal cases count from here: 1300
    // is 300 later and still taken, 1301 is refused, and so is 1000 itself.
    inputs.expiries = {1000, 1000};
    inputs.output_cursor = cursor;
    inputs.identity = run_identity();
    inputs.pages_enabled = true;
    inputs.first_failure = first_failure;
    // Counted rather than flagged, because the tests expect exactly one request per run, for a
    // normal end as well as for a failure.
    inputs.request_run_stop = [this] { ++stop_requests; };
    // Runs on the loop's thread while a test may be reading the list, hence the mutex. A test that
    // reads announced without it does so after outcome() has joined the loop.
    inputs.announce_direction_lost = [this](providers::EventSender, std::uint32_t d) {
      std::lock_guard lock(announced_mutex);
      announced.push_back(d);
    };
    // A plain pointer: the shared pointer in AccountFixture keeps the clock alive, and as a base
    // class that fixture outlives every member here.
    inputs.clock = clock.get();
  }

  // Called from the constructor's initializer list, which works because the account and its clock
  // sit in the base class and are already built. The scope belongs to user "u1", so a later
  // sign_in("u2") makes it out of date.
  account::AccountScope signed_in_scope() {
    sign_in();
    return *account.current_account_scope();
  }
  // Acquired anew at the clock's present time on each call. Once the lease has run out or been
  // revoked there is nothing to dereference, so call it while the lease still holds.
  rtc::LeaseView current_lease() const { return *lease::ClientLease::acquire(cell, clock->now()); }
  // The direction goes into the queue unchecked, which lets a test send 2, a direction that does
  // not exist. The assertion leaves this helper alone on failure; the test itself carries on.
  void frame(std::uint32_t direction, std::optional<rtc::LeaseView> lease = std::nullopt) {
    ASSERT_EQ(input->try_send(
                  RtcInputEntry{input_block().pcm, direction, lease ? *lease : current_lease()}),
              chan::SendStatus::sent);
  }
  // Records may be queued before start(); the loop then reads them in the order they were queued.
  void record(Server record) {
    ASSERT_EQ(events->try_send(MeetingEvent(std::move(record))), chan::SendStatus::sent);
  }
  // Moves inputs away, so any change to f.inputs has to come before this call. Afterwards a test
  // steers the run through what it shares with the loop: stop, clock, owner, control, outputs and
  // the two senders.
  void start() { handle.emplace(runtime.spawn(media_loop(std::move(inputs)))); }
  // The run's outcome: "none" for a normal end, else the failure's text.
  std::string outcome() {
    // The layers are peeled from the outside in. The first two tell whether the wait produced a
    // result within kBound, the third whether the task could be joined, and the innermost optional
    // is the loop's own error.
    auto joined = async::block_on(async::timeout(kBound, handle->join()));
    if (!joined || !*joined) return "did not end";
    if (!**joined) return "join failed";
    return ***joined ? (***joined)->to_string() : "none";
  }
  // Everything queued so far, then the end of the input queue.
  std::string run_to_end() {
    // Closing the queue does not discard what is in it: the loop still handles the queued frames
    // and then ends with "none". A test that has already started the loop keeps that one, since a
    // second start() would move from an emptied inputs.
    input.reset();
    if (!handle) start();
    return outcome();
  }
  // Takes what is there now and does not wait. Call it after outcome() to be sure of seeing the
  // end notice too.
  std::vector<providers::ProviderEvent> engine_events(std::uint32_t d) {
    std::vector<providers::ProviderEvent> out;
    while (auto e = engine[d]->try_recv()) out.push_back(std::move(*e));
    return out;
  }
  // Waits until the loop has looked at the owner's received audio `ticks` more times.
  bool ticks_pass(int ticks) {
    // Each pulse of a two-way run asks both slots once when they are empty, hence the factor of
    // two: from 10 takes, two ticks wait for 14. Queued blocks add takes of their own, so let a
    // backlog drain before counting ticks.
    const auto base = owner->takes.load();
    return velsor::test::wait_until(
        [&] { return owner->takes.load() >= base + 2 * static_cast<std::uint64_t>(ticks); },
        kBound);
  }

  std::shared_ptr<providers::RtcControl> control;
  std::shared_ptr<lease::LeaseCell> cell;
  SharedConnectionList connections = std::make_shared<Guarded<ConnectionList>>();
  std::shared_ptr<Guarded<std::string>> token_slot = std::make_shared<Guarded<std::string>>();
  // Setting this ends the run normally, with outcome "none".
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  // One bit per direction, as made by direction_bit. The loop sets a bit when it loses a
  // direction, and a test may set one beforehand to begin with a direction already lost.
  std::shared_ptr<std::atomic<std::uint8_t>> unavailable =
      std::make_shared<std::atomic<std::uint8_t>>(0);
  // How far the event stream has been delivered. It starts at 0, so the first new page has to
  // follow on from 0.
  std::shared_ptr<std::atomic<std::uint64_t>> cursor =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<SetOnceFailure> first_failure = std::make_shared<SetOnceFailure>();
  std::shared_ptr<ScriptedOwner> owner = std::make_shared<ScriptedOwner>();
  std::array<std::shared_ptr<audio::Playback>, 2> outputs;
  std::array<std::shared_ptr<rtc::RtcPlayback>, 2> playbacks;
  // Resetting one of these makes that engine loop appear gone, and a caption for it then ends the
  // run with RTC_EVENT_CLOSED.
  std::array<std::optional<async::chan::Receiver<providers::ProviderEvent>>, 2> engine;
  std::optional<InputQueueSender> input;
  std::optional<MeetingEventSender> events;
  std::atomic<int> stop_requests{0};
  std::mutex announced_mutex;
  std::vector<std::uint32_t> announced;
  // Has to stay above inputs, as does meeting_events: members are built in the order of
  // declaration, and inputs takes its receivers out of both pairs.
  std::pair<InputQueueSender, InputQueueReceiver> queues;
  std::pair<MeetingEventSender, MeetingEventReceiver> meeting_events;
  MediaLoopInputs inputs;
  // Declared after everything the loop's callbacks reach through this, so it is destroyed before
  // them.
  async::Runtime runtime = std::move(*async::Runtime::start("media-test", 1));
  std::optional<async::JoinHandle<std::optional<providers::EngineError>>> handle;
};

TEST(MediaLoop, InputFramesCarryTimestampsAndNetworkRecoveryIsLoggedOnce) {
  log::LogCapture logs;
  LoopFixture f;
  // Taken, eleven refused, taken, refused, taken.
  f.owner->send_answers.push_back(true);
  // A refusal is the value false, not an error: the frame is not taken, but the direction stays in
  // service. With the first answer and the last three this makes 15 answers, one for each speak
  // frame.
  for (int i = 0; i < 11; ++i) f.owner->send_answers.push_back(false);
  for (bool taken : {true, false, true}) f.owner->send_answers.push_back(taken);
  for (int i = 0; i < 15; ++i) f.frame(kSpeak);
  f.frame(kListen);
  EXPECT_EQ(f.run_to_end(), "none");

  const auto sent = f.owner->sent_copy();
  ASSERT_EQ(sent.size(), 16u);
  for (std::size_t i = 0; i < 15; ++i) {
    EXPECT_EQ(sent[i].slot, 0u);
    EXPECT_EQ(sent[i].rate, 16000u);
    EXPECT_EQ(sent[i].timestamp_ms, 1100 + 10 * i);  // taken and refused frames alike
  }
  // Each direction keeps its own timeline: the listen frame starts at 1100 again although fifteen
  // speak frames went before it, the last of them at 1100 + 140 = 1240.
  EXPECT_EQ(sent[15].slot, 1u);
  EXPECT_EQ(sent[15].timestamp_ms, 1100u);
  ASSERT_EQ(sent[0].samples.size(), 160u);
  EXPECT_EQ(sent[0].samples[0], 1);
  EXPECT_EQ(sent[0].samples[159], 160);
  // One pair of lines per outage, however many frames it swallowed. The count is a running total
  // of samples over the run: 11 refused blocks of 160 give 1760, and the later single refusal
  // brings it to 12 × 160 = 1920.
  EXPECT_EQ(logs.texts_starting_with("VELSOR_RTC_NETWORK"),
            (std::vector<std::string>{
                "VELSOR_RTC_NETWORK direction=0 state=recovering",
                "VELSOR_RTC_NETWORK direction=0 state=recovered unsubmitted_frames=1760",
                "VELSOR_RTC_NETWORK direction=0 state=recovering",
                "VELSOR_RTC_NETWORK direction=0 state=recovered unsubmitted_frames=1920",
            }));
  EXPECT_TRUE(logs.texts_starting_with("VELSOR_RTC_FAILURE").empty());
  EXPECT_EQ(f.stop_requests, 1);
}

TEST(MediaLoop, InputFramesThatDoNotBelongToTheRun) {
  struct Case {
    const char* what;
    bool both;
    std::function<void(LoopFixture&)> queue;
    const char* outcome;
    std::size_t sent;
  };
  const Case cases[] = {
      {"a lost direction's frame is dropped",
       true,
       [](LoopFixture& f) {
         // Set before the loop starts, so the frame meets a direction that is already lost and
         // never gets to the owner.
         f.unavailable->fetch_or(direction_bit(kListen));
         f.frame(kListen);
       },
       "none",
       0},
      {"a stale lease ends the run even for a healthy direction",
       true,
       [](LoopFixture& f) {
         // Only the generation differs from a lease that would be accepted, so the refusal can
         // come from nothing else. Unlike a send failure, this ends the whole run and does not
         // just cost the direction.
         auto stale = f.current_lease();
         stale.generation += 2;
         f.frame(kSpeak, stale);
       },
       "RTC_INPUT_REVOKED",
       0},
      {"a direction the run does not serve",
       false,
       [](LoopFixture& f) { f.frame(kListen); },
       "RTC_INPUT_SCOPE",
       0},
      {"no such direction", true, [](LoopFixture& f) { f.frame(2); }, "RTC_INPUT_SCOPE", 0},
      {"a send failure loses the direction; the other goes on",
       true,
       [](LoopFixture& f) {
         // The scripted owner records a call before it answers, so the failed send counts: one
         // failed speak frame and one listen frame make the 2 expected below.
         f.owner->send_answers.push_back(fail("RTC_SEND:-3"));
         f.frame(kSpeak);
         f.frame(kSpeak);  // dropped: speak is lost now
         f.frame(kListen);
       },
       "none",
       2},
      {"the last direction's send failure ends the run",
       true,
       [](LoopFixture& f) {
         // Answers are handed out in the order of the calls, whatever the slot: the first goes to
         // the speak frame, the second to the listen frame. With both directions lost nothing is
         // left to run for.
         f.owner->send_answers.push_back(fail("RTC_SEND:-3"));
         f.owner->send_answers.push_back(fail("RTC_OWNER_FAILED"));
         f.frame(kSpeak);
         f.frame(kListen);
       },
       "RTC_ALL_DIRECTIONS_UNAVAILABLE",
       2},
  };
  for (const Case& c : cases) {
    log::LogCapture logs;
    LoopFixture f(c.both);
    c.queue(f);
    EXPECT_EQ(f.run_to_end(), c.outcome) << c.what;
    EXPECT_EQ(f.owner->sent_copy().size(), c.sent) << c.what;
  }

  // One send failure seen from outside: the direction is announced and a single line is logged.
  // The operation is the loop's name for what it was doing, the cause is the owner's text in full.
  // The time is the hand-driven wall clock, so it can be compared exactly.
  log::LogCapture logs;
  LoopFixture f;
  f.owner->send_answers.push_back(fail("RTC_SEND:-3"));
  f.frame(kSpeak);
  EXPECT_EQ(f.run_to_end(), "none");
  EXPECT_EQ(f.announced, std::vector<std::uint32_t>{kSpeak});
  auto native = logs.texts_starting_with("VELSOR_RTC_NATIVE_OPERATION");
  ASSERT_EQ(native.size(), 1u);
  EXPECT_EQ(
      native[0],
      "VELSOR_RTC_NATIVE_OPERATION unix_ms=1700001000000 operation=RTC_SEND cause=RTC_SEND:-3");
}

TEST(MediaLoop, EndOfTheRun) {
  // The same run ended in two ways. A failure is logged, kept as the first failure and passed on
  // to every engine loop; a stop does none of these. The summary and the single stop request
  // belong to both.
  for (bool failure : {false, true}) {
    log::LogCapture logs;
    LoopFixture f;
    f.start();
    if (failure) {
      f.record(api::server::Error{"NODE_GONE"});
    } else {
      // The tick makes sure that the stop meets a loop already in its running phase, not one that
      // has yet to begin.
      ASSERT_TRUE(f.ticks_pass(1));
      for (int i = 0; i < 3; ++i) f.frame(kSpeak);  // still queued when the stop comes
      f.stop->store(true);
    }
    EXPECT_EQ(f.outcome(), failure ? "NODE_GONE" : "none");
    EXPECT_EQ(f.stop_requests, 1);
    EXPECT_EQ(
        logs.texts_starting_with("VELSOR_RTC_SUMMARY"),
        (std::vector<std::string>{
            "VELSOR_RTC_SUMMARY target=en direction=0 decoded_frames=0 nonzero_frames=0 "
            "callback_handed_frames=0 monitor_handed_frames=0 monitor_nonzero_handed_frames=0",
            "VELSOR_RTC_SUMMARY target=ja direction=1 decoded_frames=0 nonzero_frames=0 "
            "callback_handed_frames=0 monitor_handed_frames=0 monitor_nonzero_handed_frames=0",
        }));
    EXPECT_EQ(
        logs.texts_starting_with("VELSOR_RTC_FAILURE"),
        failure
            ? std::vector<std::string>{"VELSOR_RTC_FAILURE unix_ms=1700001000000 cause=NODE_GONE"}
            : std::vector<std::string>{});
    const auto first = f.first_failure->get();
    EXPECT_EQ(first ? std::optional<std::string>(first->to_string()) : std::nullopt,
              failure ? std::optional<std::string>("NODE_GONE") : std::nullopt);
    for (std::uint32_t d : {kSpeak, kListen}) {
      auto got = f.engine_events(d);
      // After a plain stop the engine channels carry no notice at all, so an empty channel is the
      // expected result here.
      if (!failure) {
        EXPECT_TRUE(got.empty());
        continue;
      }
      ASSERT_EQ(got.size(), 1u);
      ASSERT_TRUE(got[0].is<providers::ProviderEvent::Failed>());
      EXPECT_EQ(got[0].as<providers::ProviderEvent::Failed>().code, "NODE_GONE");
    }
  }
}

TEST(MediaLoop, ReceivedAudioReachesPlaybackAndAReceiveFailureLosesOnlyItsDirection) {
  log::LogCapture logs;
  LoopFixture f;
  f.owner->queue_blocks(0, 25);
  f.start();
  // An empty queue says that the last block was handed out, not that it has reached playback. The
  // extra tick below gives the loop time to finish with it before the statistics are read.
  ASSERT_TRUE(velsor::test::wait_until([&] { return f.owner->pending(0) == 0; }, kBound));
  ASSERT_TRUE(f.ticks_pass(1));
  EXPECT_GT(f.playbacks[0]->stats()->queued_samples, 0u);
  // The failure stays in place: every later take from this slot fails as well, and the listen slot
  // never recovers.
  f.owner->fail_receive(1, "RTC_OWNER_CLOSED");
  ASSERT_TRUE(velsor::test::wait_until(
      [&] {
        std::lock_guard lock(f.announced_mutex);
        return !f.announced.empty();
      },
      kBound));
  // The test waited for the announcement alone, so this line and the unavailable bit below both
  // have to be in place before the loop announces the loss.
  EXPECT_EQ(logs.texts_starting_with("VELSOR_RTC_NATIVE_OPERATION").at(0),
            "VELSOR_RTC_NATIVE_OPERATION unix_ms=1700001000000 operation=RTC_RECEIVE "
            "cause=RTC_OWNER_CLOSED");
  EXPECT_EQ(f.unavailable->load(), direction_bit(kListen));
  // Speak was the last direction left. Losing it ends the run, and without a direction there is no
  // summary either.
  f.owner->fail_receive(0, "RTC_OWNER_CLOSED");
  EXPECT_EQ(f.outcome(), "RTC_ALL_DIRECTIONS_UNAVAILABLE");
  EXPECT_TRUE(logs.texts_starting_with("VELSOR_RTC_SUMMARY").empty());  // nothing is left
}

TEST(MediaLoop, TheSpeakSummaryCountsReceivedAudio) {
  log::LogCapture logs;
  LoopFixture f(false);
  // 27 blocks of 480 frames are decoded, 12960 in all, of which the 25 with sound make 12000. A
  // run that serves speak alone logs a single summary line.
  f.owner->queue_blocks(0, 25);
  f.owner->queue_blocks(0, 2, 0);  // silent blocks count as decoded only
  f.start();
  ASSERT_TRUE(velsor::test::wait_until([&] { return f.owner->pending(0) == 0; }, kBound));
  f.stop->store(true);
  EXPECT_EQ(f.outcome(), "none");
  EXPECT_EQ(logs.texts_starting_with("VELSOR_RTC_SUMMARY"),
            std::vector<std::string>{
                "VELSOR_RTC_SUMMARY target=en direction=0 decoded_frames=12960 "
                "nonzero_frames=12000 callback_handed_frames=0 monitor_handed_frames=0 "
                "monitor_nonzero_handed_frames=0"});
}

TEST(MediaLoop, AReceivedBacklogDrainsTwentyBlocksPerPulse) {
  LoopFixture f;
  f.owner->queue_blocks(0, 45);
  f.start();
  ASSERT_TRUE(velsor::test::wait_until([&] { return f.owner->pending(0) == 0; }, kBound));
  f.stop->store(true);
  // The log is read without the owner's mutex, which is fine here because outcome() has already
  // joined the loop.
  EXPECT_EQ(f.outcome(), "none");
  // Blocks of the speak slot taken in a row, until the listen slot's turn in the same pulse.
  std::vector<int> runs;
  int run = 0;
  for (const auto& [slot, got] : f.owner->take_log) {
    if (slot == 0 && got) {
      ++run;
    } else if (run > 0) {
      // A run closes at the next entry that is not a speak block: the listen slot's turn, or an
      // empty answer from speak itself. 45 blocks thus split into 20, 20 and 5, which shows that a
      // long backlog on one slot cannot keep the other waiting for more than twenty blocks.
      runs.push_back(run);
      run = 0;
    }
  }
  EXPECT_EQ(runs, (std::vector<int>{20, 20, 5}));
}

TEST(MediaLoop, TheRunsLimitsEndIt) {
  struct Case {
    const char* what;
    std::function<void(LoopFixture&)> change;
    // A string of its own and not a pointer, because the expected text for the switched account is
    // a temporary returned by logged().
    std::string outcome;
  };
  // One hour is far beyond the 6 s lease as well, so the first case also fixes the precedence: the
  // session limit is reported ahead of the expired lease. The lease case goes 1 ms past its 6000
  // ms. The refused token needs the clock moved by 1 s because the loop looks at the token once
  // per second.
  const Case cases[] = {
      {"session deadline", [](LoopFixture& f) { f.clock->advance(1h); }, "RTC_SESSION_LIMIT"},
      {"client lease expired",
       [](LoopFixture& f) { f.clock->advance(6001ms); },
       "RTC_LEASE_EXPIRED"},
      {"account switched",
       [](LoopFixture& f) { f.sign_in("u2"); },
       logged(texts::NoticeKind::binding_account_switched)},
      {"output device changed",
       [](LoopFixture& f) { f.outputs[kListen]->clear(); },
       "RTC_OUTPUT_DEVICE_CHANGED"},
      {"control state refuses the token",
       [](LoopFixture& f) {
         f.set_access_token("bad\ntoken");
         f.clock->advance(1s);
       },
       "RTC_CONTROL_CREDENTIAL"},
  };
  for (const Case& c : cases) {
    LoopFixture f;
    f.start();
    // Without this tick the change could come before the loop's first look, and the case would
    // test the start of a run instead of a change during it.
    ASSERT_TRUE(f.ticks_pass(1)) << c.what;
    c.change(f);
    EXPECT_EQ(f.outcome(), c.outcome) << c.what;
  }
}

TEST(MediaLoop, TheAccessTokenIsKeptCurrentOncePerSecond) {
  LoopFixture f;
  f.set_access_token(std::nullopt);
  f.start();
  ASSERT_TRUE(f.ticks_pass(2));
  // No token: nothing is copied, and the next look is a second later.
  EXPECT_EQ(*f.token_slot->lock(), "");
  EXPECT_EQ(f.connections->lock()->access_token, std::nullopt);
  // The new token is there, but the hand-driven clock has not moved. Two more pulses must not pick
  // it up, which tells a look per second from a look per pulse.
  f.set_access_token("token-2");
  ASSERT_TRUE(f.ticks_pass(2));
  EXPECT_EQ(*f.token_slot->lock(), "");
  f.clock->advance(1s);
  // Waits on the token slot alone and then reads the connection list and the control's credential
  // at once, so it relies on all three being up to date when the slot shows the new token.
  ASSERT_TRUE(velsor::test::wait_until([&] { return *f.token_slot->lock() == "token-2"; }, kBound));
  EXPECT_EQ(f.connections->lock()->access_token, "token-2");
  EXPECT_EQ(*f.control->credential().lock(), "token-2");
  // A token that disappears leaves the last one in place.
  f.set_access_token(std::nullopt);
  // The second step of 1 s. Together the two stay well within the 6 s lease, so the run is still
  // alive to look at the token again.
  f.clock->advance(1s);
  ASSERT_TRUE(f.ticks_pass(2));
  EXPECT_EQ(*f.token_slot->lock(), "token-2");
  f.stop->store(true);
  EXPECT_EQ(f.outcome(), "none");
}

// ---- Records of the meeting channel ----

Server renewal(Direction d, std::uint32_t expires, std::size_t token_bytes = 8) {
  // The content of the token does not matter, its length does: the scripted owner keeps just the
  // size.
  return api::server::RenewToken{d, std::string(token_bytes, 't'), expires};
}
// The captions share source and turn and differ in side, phase, text and segment. Tests that do
// not care about segments leave the last at its default.
api::OutputControl caption(api::CaptionSide side, api::CaptionPhase phase, std::string text,
                           std::string segment = "seg") {
  api::OutputCaption c;
  c.source_id = id("src");
  c.segment_id = id(std::move(segment));
  c.turn = 1;
  c.side = side;
  c.phase = phase;
  c.text = std::move(text);
  return api::output_control::Caption{std::move(c)};
}
// Matches the run's own identity by default; passing another run name makes a delivery that is
// foreign to it.
api::OutputDelivery delivery(Direction d, std::string run = "run-1") {
  api::OutputDelivery out;
  out.run = {id(std::move(run)), 3};
  out.direction = d;
  out.policy_epoch = 1;
  out.delivery_id = id("del");
  out.content_stream_id = id("cs");
  out.utterance_id = id("utt");
  out.utterance_sequence = 1;
  return out;
}
// Neither the number of events nor their content is tied to the two sequence numbers, so a page
// can move the cursor from 0 to 5 while carrying nothing.
Server page(std::uint64_t after, std::uint64_t through, std::vector<api::OutputEvent> events = {},
            bool snapshot = false) {
  api::OutputEventPage p;
  p.identity = run_identity();
  p.after_sequence = after;
  p.through = through;
  p.snapshot_required = snapshot;
  p.events = std::move(events);
  return api::server::OutputPage{std::move(p)};
}

// Turns captions into one comparable line of text, side and phase: "[hello t 2]" is a completed
// translation. In the expectations 0 stands for a delta, 1 for a snapshot and 2 for a final. Other
// events, such as the notice of the run's end, are skipped.
std::string caption_texts(std::vector<providers::ProviderEvent> events) {
  std::string out;
  for (const auto& e : events) {
    if (!e.is<providers::ProviderEvent::Caption>()) continue;
    const auto& c = e.as<providers::ProviderEvent::Caption>();
    out += fmt::format("[{} {} {}]", c.text, c.translated ? "t" : "s", std::to_underlying(c.kind));
  }
  return out;
}

TEST(MediaLoop, MeetingRecords) {
  using Direction::Listen;
  using Direction::Speak;
  struct Case {
    const char* what;
    std::vector<Server> records;
    std::string outcome;  // "go on": the records let the run go on
    // Runs after the loop has been joined, so it may read the fixture's lists without their locks.
    std::function<void(LoopFixture&, log::LogCapture&)> check = {};
    // Runs before start(), the last moment at which a change to f.inputs still reaches the loop.
    std::function<void(LoopFixture&)> arrange = {};
  };
  // The longest code that is passed on as it stands. One more character, or a lower-case letter,
  // and the run ends with RTC_CONTROL_STATE instead.
  const std::string plain64(64, 'X');
  const std::vector<Case> cases = {
      {"buffer report at the limit", {api::server::OutputBuffer{Speak, 60000}}, "go on"},
      {"buffer report over the limit",
       {api::server::OutputBuffer{Speak, 60001}},
       "RTC_BUFFER_SCOPE"},
      {"active", {api::server::Active{}}, "RTC_CONTROL_STATE"},
      {"turn ready", {api::server::TurnReady{Speak, 1, id("s"), 0}}, "RTC_CONTROL_STATE"},
      {"heartbeat", {api::server::Heartbeat{1}}, "RTC_CONTROL_STATE"},
      {"direction status", {api::server::DirectionStatus{}}, "RTC_CONTROL_STATE"},
      {"stopped", {api::server::Stopped{}}, "RTC_SERVER_STOPPED"},
      {"plain code", {api::server::Error{plain64}}, plain64},
      {"code of 65 characters", {api::server::Error{plain64 + "X"}}, "RTC_CONTROL_STATE"},
      {"code with a lower-case letter", {api::server::Error{"NODE_busy"}}, "RTC_CONTROL_STATE"},
      {"speak lost, listen goes on",
       {api::server::Error{"RTC_SPEAK_UNAVAILABLE"}},
       "go on",
       [](LoopFixture& f, log::LogCapture&) {
         // The service's code for one lost direction is not a failure of the run: it takes the
         // same path as a loss found by the loop itself, announcement included.
         EXPECT_EQ(f.announced, std::vector<std::uint32_t>{0});
       }},
      {"both lost",
       {api::server::Error{"RTC_SPEAK_UNAVAILABLE"}, api::server::Error{"RTC_LISTEN_UNAVAILABLE"}},
       "RTC_ALL_DIRECTIONS_UNAVAILABLE"},
      {"renewal 300 s later, then 300 s more, with a 4096-byte token",
       {renewal(Speak, 1300), renewal(Speak, 1600, 4096)},
       "go on",
       [](LoopFixture& f, log::LogCapture& logs) {
         EXPECT_EQ(logs.texts_starting_with("VELSOR_RTC_RENEW"),
                   (std::vector<std::string>{"VELSOR_RTC_RENEW direction=0 accepted=true",
                                             "VELSOR_RTC_RENEW direction=0 accepted=true"}));
         // The second renewal is 600 after the initial 1000 but 300 after the accepted 1300, so
         // each accepted expiry becomes the base for the next. Measured from the start it would be
         // out of scope.
         EXPECT_EQ(f.owner->renewals,
                   (std::vector<std::pair<std::uint32_t, std::size_t>>{{0, 8}, {0, 4096}}));
       }},
      {"renewal with the same expiry", {renewal(Listen, 1000)}, "RTC_RENEW_SCOPE"},
      {"renewal 301 s later", {renewal(Listen, 1301)}, "RTC_RENEW_SCOPE"},
      {"renewal with an empty token", {renewal(Speak, 1100, 0)}, "RTC_RENEW_SCOPE"},
      {"renewal with a 4097-byte token", {renewal(Speak, 1100, 4097)}, "RTC_RENEW_SCOPE"},
      {"renewal refused by the owner loses the direction",
       {renewal(Listen, 1100), renewal(Listen, 1100)},
       "go on",
       [](LoopFixture& f, log::LogCapture& logs) {
         // The owner's failure costs this direction and nothing more, and no accepted=true line
         // may appear for it.
         EXPECT_EQ(f.announced, std::vector<std::uint32_t>{1});
         EXPECT_EQ(f.owner->renewals.size(), 1u);  // the second is a lost direction's: dropped
         EXPECT_TRUE(logs.texts_starting_with("VELSOR_RTC_RENEW").empty());
       },
       [](LoopFixture& f) { f.owner->renew_failure = "RTC_RENEW:-2"; }},
      {"page already delivered", {page(0, 0)}, "go on"},
      {"page through the cursor again", {page(0, 5), page(3, 5)}, "go on"},
      {"page that skips part of the stream", {page(1, 4)}, "RTC_EVENT_GAP"},
      {"page one below the cursor",
       {page(0, 5), page(4, 6)},
       "RTC_EVENT_GAP",
       [](LoopFixture& f, log::LogCapture&) { EXPECT_EQ(f.cursor->load(), 5u); }},
      {"page that requires a snapshot",
       {page(0, 7, {}, true)},
       "go on",
       [](LoopFixture& f, log::LogCapture& logs) {
         // The events that a snapshot would have to replace are given up: the gap is logged with
         // its bounds and the cursor jumps to its end, so a following page has to start after 7.
         EXPECT_EQ(logs.texts_starting_with("VELSOR_RTC_QUALITY"),
                   std::vector<std::string>{"VELSOR_RTC_QUALITY caption_gap_after=0 through=7"});
         EXPECT_EQ(f.cursor->load(), 7u);
       }},
      {"page of captions",
       {page(0,
             2,
             {{Speak, caption(api::CaptionSide::translation, api::CaptionPhase::final, "hello")},
              {Listen, caption(api::CaptionSide::source, api::CaptionPhase::delta, "bonj")},
              {Speak, caption(api::CaptionSide::source, api::CaptionPhase::snapshot, "hi")}})},
       "go on",
       [](LoopFixture& f, log::LogCapture&) {
         // The cursor follows the page's through value, not its three events. A page reaching past
         // the cursor has to begin exactly at it: after 5, a page from 4 to 6 is a gap, while one
         // from 3 to 5 brings nothing new and is passed over.
         EXPECT_EQ(f.cursor->load(), 2u);
         // The page mixes both directions. Each engine loop gets its own captions, in the order of
         // the page.
         EXPECT_EQ(caption_texts(f.engine_events(kSpeak)), "[hello t 2][hi s 1]");
         EXPECT_EQ(caption_texts(f.engine_events(kListen)), "[bonj s 0]");
       }},
      {"page while pages are off",
       {page(0, 2)},
       "RTC_EVENT_GAP",
       {},
       [](LoopFixture& f) { f.inputs.pages_enabled = false; }},
      {"page of another run instance",
       {page(0, 2)},
       "RTC_EVENT_GAP",
       {},
       [](LoopFixture& f) { f.inputs.identity.runtime_instance_id = id("rt-2"); }},
      {"page that fails its checks", {page(0, 2, {}, true), page(3, 2)}, "RTC_EVENT_GAP"},
      {"page whose delivery is another run's",
       {page(0, 1, {{Speak, api::output_control::Begin{delivery(Speak, "run-9")}}})},
       "RTC_EVENT_GAP"},
      {"single control of another delivery",
       {api::server::Control{Speak, api::output_control::Begin{delivery(Listen)}}},
       "RTC_OUTPUT_SCOPE"},
      {"single caption control",
       {api::server::Control{
           Listen, caption(api::CaptionSide::translation, api::CaptionPhase::delta, "x")}},
       "go on",
       [](LoopFixture& f, log::LogCapture&) {
         EXPECT_EQ(caption_texts(f.engine_events(kListen)), "[x t 0]");
       }},
      {"controls, spans and renewals of a lost direction are dropped",
       {api::server::Control{Listen, api::output_control::Begin{delivery(Speak)}},
        api::server::Span{api::Span{delivery(Listen, "run-9"), 1, {}, 0}},
        renewal(Listen, 1)},
       "go on",
       {},
       [](LoopFixture& f) { f.unavailable->fetch_or(direction_bit(kListen)); }},
      {"span of the current delivery",
       {api::server::Span{api::Span{delivery(Speak), 1, {}, 0}}},
       "go on"},
      {"span of another transport epoch",
       {api::server::Span{api::Span{delivery(Speak), 2, {}, 0}}},
       "RTC_OUTPUT_SCOPE"},
      {"caption for an engine loop that is gone",
       {api::server::Control{Speak,
                             caption(api::CaptionSide::source, api::CaptionPhase::final, "x")}},
       "RTC_EVENT_CLOSED",
       {},
       [](LoopFixture& f) { f.engine[kSpeak].reset(); }},
  };
  for (const Case& c : cases) {
    log::LogCapture logs;
    LoopFixture f;
    // Before the records and the start, because some cases replace inputs or close an engine
    // channel that the loop would otherwise already own.
    if (c.arrange) c.arrange(f);
    for (const Server& r : c.records) f.record(r);
    // A last error tells a run that went on through every record from one that ended early.
    f.record(api::server::Error{"TEST_END"});
    f.start();
    const std::string got = f.outcome();
    // TEST_END can be the outcome only if no earlier record ended the run, so it is shown as "go
    // on". Any other text is the code of the record that did.
    EXPECT_EQ(got == "TEST_END" ? "go on" : got, c.outcome) << c.what;
    if (c.check) c.check(f, logs);
  }
}

TEST(MediaLoop, AnEngineLoopThatTakesNothingNeverHoldsTheRun) {
  log::LogCapture logs;
  LoopFixture f;
  // How long the loop waits for room in an engine channel. Shortened so that the dropped captions
  // and the dropped end notice do not slow the test down.
  f.inputs.engine_event_limit = 20ms;
  // The speak engine loop's channel is full and nobody drains it.
  while (f.inputs.entries[0].events.try_send(providers::ProviderEvent{
             providers::ProviderEvent::Closed{}}) == chan::SendStatus::sent) {}
  // All three find the channel full and are dropped, yet they make two log lines and not three.
  for (int i = 0; i < 3; ++i) {
    f.record(api::server::Control{
        Direction::Speak, caption(api::CaptionSide::source, api::CaptionPhase::final, "x")});
  }
  f.record(api::server::Error{"TEST_END"});
  f.start();
  EXPECT_EQ(f.outcome(), "TEST_END");  // the end notice to that loop is given up too
  EXPECT_EQ(logs.texts_starting_with("VELSOR_RTC_QUALITY"),
            (std::vector<std::string>{"VELSOR_RTC_QUALITY direction=0 dropped_captions=1",
                                      "VELSOR_RTC_QUALITY direction=0 dropped_captions=2"}));
  // The listen channel was never full, so its single event is the notice of the run's end.
  EXPECT_EQ(f.engine_events(kListen).size(), 1u);  // the other direction still got its notice
}

// The transcript pairs a direction's n-th sentence with its n-th translation: a completed text the
// engine loop never took still ends its segment, as an empty completed text of its side ahead of
// the next caption of its direction, or every later translation would stand beside the sentence
// after its own.
TEST(MediaLoop, ACompletedCaptionTheEngineLoopDidNotTakeStillEndsItsSegment) {
  using api::CaptionPhase;
  using api::CaptionSide;
  log::LogCapture logs;
  LoopFixture f;
  f.inputs.engine_event_limit = 20ms;
  // The speak engine loop's channel is full until the first sentence's end has been dropped.
  while (f.inputs.entries[0].events.try_send(providers::ProviderEvent{
             providers::ProviderEvent::Closed{}}) == chan::SendStatus::sent) {}
  f.record(api::server::Control{Direction::Speak,
                                caption(CaptionSide::source, CaptionPhase::final, "One.", "a")});
  f.start();
  // The log line is the sign that "One." has been given up. Draining the channel any earlier could
  // let that caption through, and nothing would be left to make up for.
  ASSERT_TRUE(velsor::test::wait_until(
      [&] { return !logs.texts_starting_with("VELSOR_RTC_QUALITY direction=0").empty(); }, kBound));
  (void)f.engine_events(kSpeak);
  for (auto control : {caption(CaptionSide::translation, CaptionPhase::final, "一。", "x"),
                       caption(CaptionSide::source, CaptionPhase::final, "Two.", "b"),
                       caption(CaptionSide::translation, CaptionPhase::final, "二。", "y")}) {
    f.record(api::server::Control{Direction::Speak, std::move(control)});
  }
  f.record(api::server::Error{"TEST_END"});
  EXPECT_EQ(f.outcome(), "TEST_END");
  // The leading "[ s 2]" stands in for the lost "One.", so the first translation has a first
  // sentence to pair with. Without it "Two." would be the first source text and would stand beside
  // "一。".
  EXPECT_EQ(caption_texts(f.engine_events(kSpeak)), "[ s 2][一。 t 2][Two. s 2][二。 t 2]");
}

// A side's segment ends with its final. When the service sends the next segment's captions
// without the open one's final (its provider left it out), that final's place is taken by an
// empty one, so that each translation stays beside its own sentence.
TEST(MediaLoop, ASegmentWhoseFinalNeverCameIsEndedByTheNextOne) {
  using api::CaptionPhase;
  using api::CaptionSide;
  const auto said = [](CaptionPhase phase, std::string text, std::string segment) {
    return caption(CaptionSide::source, phase, std::move(text), std::move(segment));
  };
  const auto translated = [](CaptionPhase phase, std::string text, std::string segment) {
    return caption(CaptionSide::translation, phase, std::move(text), std::move(segment));
  };
  struct Case {
    const char* what;
    std::vector<api::OutputControl> speak;
    std::string delivered;
  };
  // In the first case "b" begins while "a" is open, so "[ s 2]" goes in just ahead of "Two"; the
  // translation that came between does not close "a", since each side has its own segment. In the
  // third, "a" was closed that way, and its late final and the delta after it are both dropped. In
  // the last, "s" ended with its own final, so the same name opens a new segment and is not taken
  // for a late caption.
  const std::vector<Case> cases = {
      {"a sentence without its final",
       {said(CaptionPhase::delta, "One", "a"),
        translated(CaptionPhase::final, "一。", "x"),
        said(CaptionPhase::snapshot, "Two", "b"),
        said(CaptionPhase::final, "Two.", "b"),
        translated(CaptionPhase::final, "二。", "y")},
       "[One s 0][一。 t 2][ s 2][Two s 1][Two. s 2][二。 t 2]"},
      {"a translation without its final",
       {said(CaptionPhase::final, "One.", "a"),
        translated(CaptionPhase::delta, "一", "x"),
        said(CaptionPhase::final, "Two.", "b"),
        translated(CaptionPhase::final, "二。", "y")},
       "[One. s 2][一 t 0][Two. s 2][ t 2][二。 t 2]"},
      {"the late final of a sentence already ended",
       {said(CaptionPhase::delta, "One", "a"),
        said(CaptionPhase::delta, "Two", "b"),
        said(CaptionPhase::final, "One.", "a"),
        said(CaptionPhase::delta, "!", "a"),
        said(CaptionPhase::final, "Two.", "b")},
       "[One s 0][ s 2][Two s 0][Two. s 2]"},
      {"one segment name for every sentence",
       {said(CaptionPhase::delta, "One", "s"),
        said(CaptionPhase::final, "One.", "s"),
        said(CaptionPhase::delta, "Two", "s"),
        said(CaptionPhase::final, "Two.", "s")},
       "[One s 0][One. s 2][Two s 0][Two. s 2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopFixture f;
    for (const api::OutputControl& control : c.speak) {
      f.record(api::server::Control{Direction::Speak, control});
    }
    // The other direction's segments are its own.
    f.record(
        api::server::Control{Direction::Listen, said(CaptionPhase::delta, "Bonjour", "other")});
    f.record(api::server::Error{"TEST_END"});
    f.start();
    EXPECT_EQ(f.outcome(), "TEST_END");
    EXPECT_EQ(caption_texts(f.engine_events(kSpeak)), c.delivered);
    // The listen segment is left open by the end of the run and gets no empty final: what closes a
    // segment is a next one on the same side and direction.
    EXPECT_EQ(caption_texts(f.engine_events(kListen)), "[Bonjour s 0]");
  }
}

TEST(MediaLoop, TheEndOfTheMeetingChannel) {
  LoopFixture f;
  // An error sent through the channel becomes the run's outcome unchanged.
  ASSERT_EQ(f.events->try_send(MeetingEvent(
                std::unexpected(providers::EngineError::network("RTC_RECOVERY_REJECTED")))),
            chan::SendStatus::sent);
  f.start();
  EXPECT_EQ(f.outcome(), "RTC_RECOVERY_REJECTED");
  LoopFixture g;
  // Closed with no error to report, so the loop supplies a code of its own, RTC_CONTROL_CLOSED.
  g.events.reset();
  g.start();
  EXPECT_EQ(g.outcome(), "RTC_CONTROL_CLOSED");
}

TEST(MediaLoop, ARunEndedByTheNetworkGoneReachesTheEnginesAsALostConnection) {
  // Three failures that differ in what the engines are told. The code says what happened in each;
  // the reason separates a network that went away from an answer given by the service.
  enum class End { channel_gone, write_failed, node_said };
  for (End end : {End::channel_gone, End::write_failed, End::node_said}) {
    SCOPED_TRACE(static_cast<int>(end));
    LoopFixture f;
    switch (end) {
      case End::channel_gone:
        f.events.reset();  // the meeting channel did not come back
        break;
      case End::write_failed:
        // The channel's write failed and it could not heal (its lease ran out meanwhile).
        ASSERT_EQ(f.events->try_send(MeetingEvent(std::unexpected(run_code_error(kControlWrite)))),
                  chan::SendStatus::sent);
        break;
      case End::node_said:
        f.record(api::server::Error{"NODE_GONE"});
        break;
    }
    f.start();
    (void)f.outcome();
    for (std::uint32_t d : {kSpeak, kListen}) {
      auto got = f.engine_events(d);
      ASSERT_EQ(got.size(), 1u);
      ASSERT_TRUE(got[0].is<providers::ProviderEvent::Failed>());
      const auto& failed = got[0].as<providers::ProviderEvent::Failed>();
      EXPECT_EQ(failed.code,
                end == End::channel_gone   ? "RTC_CONTROL_CLOSED"
                : end == End::write_failed ? "RTC_CONTROL_WRITE"
                                           : "NODE_GONE");
      // NODE_GONE came over a working channel, so it is not a lost connection, whatever its name
      // suggests.
      EXPECT_EQ(failed.reason,
                end == End::node_said ? providers::FailureReason::unclassified
                                      : providers::FailureReason::connection_lost);
    }
    EXPECT_EQ(f.stop_requests, 1);  // the run's stop comes first
  }
}

// A lease that ran out of time was not renewed while the service was out of reach, and so was
// one given up because its channel could not be had back; one the service took back before its
// time is its refusal.
TEST(MediaLoop, ALeaseThatRanOutIsALostConnectionAndOneTakenBackIsNot) {
  // All three end the run with the same code, so the outcome cannot tell them apart; the reason in
  // the engines' notice is what does.
  enum class End { ran_out, given_up, taken_back };
  for (End end : {End::ran_out, End::given_up, End::taken_back}) {
    SCOPED_TRACE(static_cast<int>(end));
    LoopFixture f;
    f.start();
    ASSERT_TRUE(f.ticks_pass(1));
    switch (end) {
      case End::ran_out:
        // 1 ms beyond the 6000 ms granted, with no renewal in between.
        f.clock->advance(6001ms);
        break;
      case End::given_up:
        // Ends the lease ahead of its time without the service having refused it, which is why it
        // counts with the one that ran out.
        ASSERT_TRUE((*f.control->state().lock())->lapse(f.clock->now()));
        break;
      case End::taken_back:
        (*f.control->state().lock())->revoke();
        break;
    }
    EXPECT_EQ(f.outcome(), "RTC_LEASE_EXPIRED");
    for (std::uint32_t d : {kSpeak, kListen}) {
      auto got = f.engine_events(d);
      ASSERT_EQ(got.size(), 1u);
      ASSERT_TRUE(got[0].is<providers::ProviderEvent::Failed>());
      // A maintainer who merges the ways a lease can end has to keep this difference: a revoked
      // lease must not reach the engines as connection_lost.
      EXPECT_EQ(got[0].as<providers::ProviderEvent::Failed>().reason,
                end == End::taken_back ? providers::FailureReason::unclassified
                                       : providers::FailureReason::connection_lost);
    }
  }
}

}  // namespace
}  // namespace velsor::managed_run
