/*
 * Follows a command from the caller's handles to the engine's bounded queue and checks what
 * happens on the way: playback is cleared, a watch is bumped and an envelope is stamped with a
 * generation. No engine runs here; each test owns the receiving end and takes envelopes itself.
 * The plain send uses the generation it is given, while send_next, send_if_current and
 * retry_pending build on the per-direction counter, which decides whether a command is still
 * current. Filling the queue or replacing the receiver produces the two kinds of refusal.
 */
#include "velsor/engine_loop/commands.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "velsor/audio/monitor.hpp"
#include "velsor/audio/playback.hpp"

// The start's admission, which the commands only carry.
namespace velsor::start {
// Gives make_shared a complete type to build; the tests compare only the pointer.
class StartAdmission {
 public:
  int attempt = 0;
};
}  // namespace velsor::start

namespace velsor::engine_loop {
namespace {

using catalog::MeetingLanguages;

// Both ends of one command path, with the playbacks and the monitor kept at hand so a test can see
// what a send did to them.
struct Path {
  std::shared_ptr<audio::Playback> speak = audio::Playback::with_default_policy(4800);
  std::shared_ptr<audio::Playback> listen = audio::Playback::with_default_policy(4800);
  std::shared_ptr<audio::Monitor> monitor;
  // Optional because it can only be made once the constructor has created the monitor.
  std::optional<CommandPath> path;

  Path() {
    auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    monitor = audio::Monitor::create(counter, true, 100);
    path.emplace(make_command_path({speak, listen}, monitor));
  }
  SessionCommands& handles() { return path->commands; }
  // Never waits: an empty queue and a closed one both give nullopt.
  std::optional<CommandEnvelope> take() {
    auto got = path->receiver.try_recv();
    if (!got) return std::nullopt;
    return std::move(*got);
  }
  std::uint64_t counter(Direction d) { return handles().counter(d)->load(); }
};

StopCommand stop(Direction d) {
  return StopCommand{d};
}

TEST(SendTest, ClearsOnlyTheCommandsDirectionAndWakesTheEngine) {
  // The monitor goes with Speak: a Listen command must leave its epoch alone.
  struct Case {
    Direction direction;
    bool speak_cleared;
    bool listen_cleared;
    bool monitor_reset;
  };
  for (const auto& c :
       {Case{Direction::Speak, true, false, true}, Case{Direction::Listen, false, true, false}}) {
    Path p;
    const auto speak_before = p.speak->generation();
    const auto listen_before = p.listen->generation();
    const auto epoch_before = p.monitor->epoch();
    const auto watch_before = p.path->generation_watch.borrow();

    // A true result would be a refusal, so false means the envelope was queued.
    EXPECT_FALSE(send(p.handles(), stop(c.direction), c.direction, 7));

    EXPECT_EQ(p.speak->generation() != speak_before, c.speak_cleared);
    EXPECT_EQ(p.listen->generation() != listen_before, c.listen_cleared);
    EXPECT_EQ(p.monitor->epoch() != epoch_before, c.monitor_reset);
    // The watch moves by one per send, whatever generation the command carries (7 here).
    EXPECT_EQ(p.path->generation_watch.borrow(), watch_before + 1);
    // send leaves the counter to its caller.
    EXPECT_EQ(p.counter(c.direction), 0U);
    auto envelope = p.take();
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->generation, 7U);
    EXPECT_EQ(command_direction(envelope->command), c.direction);
  }
}

TEST(SendTest, EnvelopeCarriesTheStartStateOfTheMoment) {
  Path p;
  auto admission = std::make_shared<start::StartAdmission>();
  p.handles().set_start_admission(admission);
  p.handles().set_archive_context(std::string("20260101T000000Z-abc"));
  const auto before = std::chrono::steady_clock::now();

  // No meeting directions: only the command's own direction.
  EXPECT_FALSE(send(p.handles(), stop(Direction::Listen), Direction::Listen, 1));
  auto envelope = p.take();
  ASSERT_TRUE(envelope);
  // The array is ordered Speak, Listen, so a lone Listen command gives {false, true}.
  EXPECT_EQ(envelope->directions, (std::array<bool, 2>{false, true}));
  EXPECT_EQ(envelope->archive_session_id, "20260101T000000Z-abc");
  EXPECT_EQ(envelope->start_admission, admission);
  EXPECT_GE(envelope->issued_at, before);

  // Once set, the meeting's directions replace the command's own: a Listen command now carries
  // both.
  p.handles().set_meeting_directions(true, true);
  EXPECT_FALSE(send(p.handles(), stop(Direction::Listen), Direction::Listen, 2));
  EXPECT_EQ(p.take()->directions, (std::array<bool, 2>{true, true}));

  // A new admission belongs to a new attempt: the directions of the old one are forgotten.
  p.handles().set_start_admission(nullptr);
  p.handles().set_archive_context(std::nullopt);
  EXPECT_FALSE(send(p.handles(), stop(Direction::Speak), Direction::Speak, 3));
  envelope = p.take();
  EXPECT_EQ(envelope->directions, (std::array<bool, 2>{true, false}));
  EXPECT_FALSE(envelope->archive_session_id);
  EXPECT_FALSE(envelope->start_admission);
}

TEST(SendTest, RefusedEnvelopeComesBackWithItsReason) {
  Path p;
  // Nothing takes from the queue, so exactly its capacity is accepted and the next offer finds it
  // full.
  for (std::size_t i = 0; i < kEngineCommandCapacity; ++i) {
    ASSERT_FALSE(send_next(p.handles(), stop(Direction::Speak)).refused);
  }
  // Read after the filling, so that any change below comes from the refused send alone.
  const auto listen_before = p.listen->generation();
  const auto watch_before = p.path->generation_watch.borrow();
  auto full = send_next(p.handles(), stop(Direction::Listen));
  ASSERT_TRUE(full.refused);
  // What comes before the offer is not undone by the refusal.
  EXPECT_NE(p.listen->generation(), listen_before);
  EXPECT_EQ(p.path->generation_watch.borrow(), watch_before + 1);
  EXPECT_EQ(full.refused->reason, Refusal::Full);
  // Generation 1, despite all the Speak commands before it: each direction counts for itself.
  EXPECT_EQ(full.refused->envelope.generation, 1U);
  EXPECT_EQ(command_direction(full.refused->envelope.command), Direction::Listen);
  // The counter moved even though the envelope was refused: the engine still sees it.
  EXPECT_EQ(p.counter(Direction::Listen), 1U);

  // Assigning a new receiver destroys the old one, which closes the channel the handles still send
  // into.
  p.path->receiver = async::chan::bounded<CommandEnvelope>(1).second;  // the engine is gone
  auto closed = send_next(p.handles(), stop(Direction::Speak));
  ASSERT_TRUE(closed.refused);
  EXPECT_EQ(closed.refused->reason, Refusal::Closed);
}

TEST(SendTest, SendNextAdvancesTheDirectionsCounter) {
  Path p;
  // The counter advances first and the envelope carries the new value: 0 becomes 1, then 2.
  EXPECT_EQ(send_next(p.handles(), stop(Direction::Speak)).generation, 1U);
  EXPECT_EQ(send_next(p.handles(), stop(Direction::Speak)).generation, 2U);
  EXPECT_EQ(p.counter(Direction::Speak), 2U);
  EXPECT_EQ(p.counter(Direction::Listen), 0U);
  EXPECT_EQ(p.take()->generation, 1U);
  EXPECT_EQ(p.take()->generation, 2U);
}

TEST(SendIfCurrentTest, SendsOnlyForTheObservedGeneration) {
  Path p;
  p.handles().counter(Direction::Listen)->store(4);
  // Observed 3 against a counter of 4: a newer command exists, so nothing is queued and the
  // counter stays.
  EXPECT_EQ(send_if_current(p.handles(), stop(Direction::Listen), 3), SendIfCurrentOutcome::Stale);
  EXPECT_EQ(p.counter(Direction::Listen), 4U);
  EXPECT_FALSE(p.take());

  EXPECT_EQ(send_if_current(p.handles(), stop(Direction::Listen), 4), SendIfCurrentOutcome::Sent);
  EXPECT_EQ(p.counter(Direction::Listen), 5U);
  EXPECT_EQ(p.take()->generation, 5U);

  p.path->receiver = async::chan::bounded<CommandEnvelope>(1).second;
  // The observed 5 matches the counter, so the call gets past the stale check and meets the closed
  // channel.
  EXPECT_EQ(send_if_current(p.handles(), stop(Direction::Listen), 5), SendIfCurrentOutcome::Closed);
}

// Input that is not ready keeps the start armed for a later tick; a newer command disarms it for
// good, since the start it stood for is out of date.
TEST(RetryPendingTest, StartsOnlyWhenArmedReadyAndCurrent) {
  struct Case {
    const char* name;
    bool armed;
    bool ready;
    bool counter_moved;
    bool sent;
    bool still_armed;
  };
  for (const auto& c : {
           Case{"not armed", false, true, false, false, false},
           Case{"input not ready", true, false, false, false, true},
           Case{"a newer command since arming", true, true, true, false, false},
           Case{"queued", true, true, false, true, false},
       }) {
    SCOPED_TRACE(c.name);
    Path p;
    PendingStart pending;
    // The Stop takes generation 1 and is removed from the queue; arming with 1 ties the start to
    // that Stop.
    const auto g = send_next(p.handles(), stop(Direction::Speak)).generation;
    (void)p.take();
    if (c.armed) pending.arm(g);
    // A second Stop moves the counter to 2, so a start armed with 1 no longer matches.
    if (c.counter_moved) (void)send_next(p.handles(), stop(Direction::Speak));
    // Read after the second Stop, so the comparison below measures only what retry_pending did.
    const auto counter_before = p.counter(Direction::Speak);

    auto outcome = retry_pending(pending,
                                 c.ready,
                                 p.handles(),
                                 Direction::Speak,
                                 provider_wire::ProviderKind::QwenLiveTranslate,
                                 MeetingLanguages::en_zh());
    EXPECT_EQ(outcome.sent, c.sent);
    EXPECT_FALSE(outcome.notice);
    EXPECT_EQ(pending.armed, c.still_armed);
    // Removes the second Stop, leaving in the queue only what retry_pending may have sent.
    if (c.counter_moved) (void)p.take();
    auto envelope = p.take();
    ASSERT_EQ(envelope.has_value(), c.sent);
    if (c.sent) {
      EXPECT_EQ(envelope->generation, g + 1);
      EXPECT_EQ(p.counter(Direction::Speak), g + 1);
      const auto& start = std::get<StartCommand>(envelope->command);
      EXPECT_EQ(start.config.provider, provider_wire::ProviderKind::QwenLiveTranslate);
      EXPECT_EQ(start.config.direction, Direction::Speak);
    } else {
      EXPECT_EQ(p.counter(Direction::Speak), counter_before);
    }
  }
}

TEST(RetryPendingTest, FullChannelRetriesEachTickUnderANewGeneration) {
  Path p;
  for (std::size_t i = 0; i < kEngineCommandCapacity; ++i) {
    // Filled with Listen commands so that Speak's counter is still 0 when the start is armed.
    ASSERT_FALSE(send_next(p.handles(), stop(Direction::Listen)).refused);
  }
  PendingStart pending;
  pending.arm(p.counter(Direction::Speak));
  const auto retry = [&] {
    return retry_pending(pending,
                         true,
                         p.handles(),
                         Direction::Speak,
                         provider_wire::ProviderKind::DoubaoAst,
                         MeetingLanguages::zh_en());
  };
  for (int tick = 1; tick <= 3; ++tick) {
    auto outcome = retry();
    EXPECT_FALSE(outcome.sent);
    EXPECT_FALSE(outcome.notice);
    EXPECT_TRUE(pending.armed);
    // Each refused try moves the counter, so the pending start must take over the new number. Were
    // it still armed with 0 after the first tick, the second would find the counter at 1 and drop
    // the start as superseded.
    EXPECT_EQ(pending.generation, static_cast<std::uint64_t>(tick));
    EXPECT_EQ(p.counter(Direction::Speak), static_cast<std::uint64_t>(tick));
  }
  (void)p.take();  // room for one
  EXPECT_TRUE(retry().sent);
  EXPECT_FALSE(pending.armed);
}

TEST(RetryPendingTest, ClosedChannelDisarmsWithTheMessage) {
  Path p;
  p.path->receiver = async::chan::bounded<CommandEnvelope>(1).second;
  PendingStart pending;
  // Listen's counter is still 0, so the start counts as current and the try reaches the closed
  // channel.
  pending.arm(0);
  auto outcome = retry_pending(pending,
                               true,
                               p.handles(),
                               Direction::Listen,
                               provider_wire::ProviderKind::DoubaoAst,
                               MeetingLanguages::zh_en());
  EXPECT_FALSE(outcome.sent);
  // A full queue stays silent because a later tick may succeed; a closed one cannot recover, so
  // the start is given up with a notice.
  EXPECT_EQ(outcome.notice, texts::Notice(texts::NoticeKind::engine_closed));
  EXPECT_FALSE(pending.armed);
}

TEST(SendDeathTest, PoisonedCellEndsTheProgramWithItsName) {
  // In this style the child process runs the test again from its beginning, so it poisons the cell
  // itself before the send.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Path p;
  try {
    // The exception unwinds while the lock is held, which poisons the cell; the catch only keeps
    // the test going.
    auto cell = p.handles().meeting_directions->lock();
    throw std::runtime_error("failed in mid-update");
  } catch (const std::runtime_error&) {}
  // The send reads the meeting directions for its envelope and so meets the poisoned cell; the
  // text is matched against the child's error output.
  EXPECT_DEATH((void)send(p.handles(), stop(Direction::Speak), Direction::Speak, 1),
               "meeting directions");
}

}  // namespace
}  // namespace velsor::engine_loop
