// The checks a managed start repeats (start guard, node address, the wait for earlier stops),
// the gate of a running direction's input blocks, and the node choice shared by the starts of
// one meeting.
#include <gtest/gtest.h>

#include <optional>

#include "node_fixture.hpp"
#include "velsor/account/regions.hpp"
#include "velsor/account/sign_in_store.hpp"
#include "velsor/async/task.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/core/clock.hpp"
#include "velsor/managed-run/node_choice.hpp"
#include "velsor/managed-run/start_guard.hpp"
#include "velsor/platform/data_protector.hpp"

namespace velsor::managed_run::testing {
namespace {

using namespace std::chrono_literals;
using account::kAccountSwitched;
using account::kStateUnavailable;

std::string text_of(const Result<void, EngineError>& r) {
  return r ? std::string("ok") : r.error().text();
}

// A signed-in account ("u1", generation 1) over a store in a temporary folder.
struct SignedIn {
  peers::TempDir dir;
  std::shared_ptr<account::SignInStore> store = std::make_shared<account::SignInStore>(
      dir.path(), std::make_shared<platform::FakeDataProtector>());
  account::AccountService service{
      *url::parse("https://api.velsor.app/"), nullptr, store, std::make_shared<ManualClock>()};
  account::AccountScope scope{"u1", 1};

  SignedIn() {
    auto s = service.state()->lock();
    s->generation = 1;
    s->profile.emplace();
    s->profile->user.id = "u1";
  }
  enum class Change { none, switched, signed_out, poisoned };
  void apply(Change change) {
    if (change == Change::poisoned) {
      try {
        auto s = service.state()->lock();
        throw 1;
      } catch (int) {}
      return;
    }
    auto s = service.state()->lock();
    if (change == Change::switched) s->generation = 2;
    if (change == Change::signed_out) s->profile.reset();
  }
};
using Change = SignedIn::Change;

TEST(StartGuard, CancellationComesBeforeTheAccount) {
  struct Case {
    bool cancelled;
    Change change;
    std::string_view want;
  };
  const Case cases[] = {
      {false, Change::none, "ok"},
      {true, Change::none, kStartCancelled},
      {true, Change::switched, kStartCancelled},
      {false, Change::switched, kAccountSwitched},
      {false, Change::signed_out, kAccountSwitched},
      {false, Change::poisoned, kStateUnavailable},
  };
  for (const auto& c : cases) {
    SignedIn account;
    account.apply(c.change);
    std::atomic<bool> cancelled{c.cancelled};
    EXPECT_EQ(text_of(rtc_run::start_guard(cancelled, account.service, account.scope)), c.want)
        << c.cancelled << " " << static_cast<int>(c.change);
  }
}

TEST(NodeEndpoint, ResolvesAgainstTheOriginOrRefuses) {
  struct Case {
    std::string_view origin;
    std::string_view relative;
    std::string_view want;  // the address, or the failure
  };
  const Case cases[] = {
      {"https://node.example/", "v1/rtc/meetings", "https://node.example/v1/rtc/meetings"},
      {"https://node.example",
       "v1/rtc/runs/r-1/control",
       "https://node.example/v1/rtc/runs/r-1/control"},
      {"https://node.example:8443/base/leaf",
       "v1/rtc/creations/query",
       "https://node.example:8443/base/v1/rtc/creations/query"},
      {"https://node.example/base/", "/v1/rtc/meetings", "https://node.example/v1/rtc/meetings"},
      {"https://node.example/", "", kEndpointInvalid},
      {"https://node.example/", "//other.example/v1", kEndpointInvalid},
      {"https://node.example/", "https://other.example/v1", kEndpointInvalid},
      {"https://node.example/", "v1/rtc/runs/../../x", kEndpointInvalid},
  };
  for (const auto& c : cases) {
    auto got = rtc_run::node_endpoint(*url::parse(c.origin), c.relative);
    EXPECT_EQ(got ? got->serialize() : got.error().text(), c.want) << c.origin << " " << c.relative;
  }
}

class PendingStops : public ::testing::Test {
 protected:
  // Runs the wait while `change` acts on the count and the flag from a task of the same loop.
  std::string wait_while(
      std::uint64_t start,
      std::function<async::Task<void>(async::watch::Sender<std::uint64_t>&, std::atomic<bool>&)>
          change) {
    auto [sender, receiver] = async::watch::channel<std::uint64_t>(start);
    std::atomic<bool> cancelled{false};
    return loop_.run([&]() -> async::Task<std::string> {
      auto executor = co_await async::asio::this_coro::executor;
      auto changer = async::spawn(executor, change(sender, cancelled));
      auto waited = co_await rtc_run::stopping::wait_pending_stops(cancelled, std::move(receiver));
      changer.abort();
      co_return text_of(waited);
    }());
  }

  Loop loop_;
};

TEST_F(PendingStops, ReturnsOnceTheCountIsZero) {
  std::uint64_t seen_at_return = 99;
  const auto got = wait_while(2, [&](auto& count, auto&) -> async::Task<void> {
    co_await async::sleep_for(30ms);
    count.send(1);
    co_await async::sleep_for(100ms);
    seen_at_return = 0;
    count.send(0);
  });
  EXPECT_EQ(got, "ok");
  EXPECT_EQ(seen_at_return, 0u);
  EXPECT_EQ(wait_while(0, [](auto&, auto&) -> async::Task<void> { co_return; }), "ok");
}

TEST_F(PendingStops, AStopOfTheUserEndsTheWaitWithoutAChangeOfTheCount) {
  const auto got = wait_while(2, [](auto&, auto& cancelled) -> async::Task<void> {
    co_await async::sleep_for(30ms);
    cancelled.store(true);
  });
  EXPECT_EQ(got, kStartCancelled);
}

// The gate of one running direction with everything in order; each case spoils some of it.
struct Gate {
  SignedIn account;
  std::atomic<bool> stopped{false};
  Guarded<std::optional<std::string>> reason;
  std::atomic<std::uint8_t> unavailable{0};
  const lease::Identity identity{{"run-1", 3}, "rt-1", "client-1"};
  lease::Instant at = lease::Instant{} + 1000s;
  lease::ClientLease lease{identity, false, at};

  // Attached, bound, renewed once and active: the lease is current.
  Gate() {
    auto tick = [this] { return at += 1ms; };
    auto request = lease.attach(tick(), 14);
    EXPECT_TRUE(request.has_value());
    const lease::Scope scope{identity, request->expected_control_epoch + 1};
    EXPECT_TRUE(lease.on_bound(tick(), request->token, lease::BoundFrame{1, scope, {}, 6000}));
    auto renew = lease.on_challenge(tick(), request->token, lease::ChallengeFrame{scope, 1});
    EXPECT_TRUE(renew.has_value());
    EXPECT_TRUE(lease.on_renewed(tick(), request->token, lease::RenewedFrame{scope, 1, 6000}));
    auto id = lease.observe(tick());
    EXPECT_TRUE(id.has_value());
    if (id) {
      EXPECT_TRUE(lease.activate(at, *id));
    }
  }

  rtc_run::input::DirectionGate view(Direction d) {
    rtc_run::input::DirectionGate g;
    g.direction = d;
    g.run_stopped = &stopped;
    g.stop_reason = &reason;
    g.unavailable = &unavailable;
    g.account = &account.service;
    g.scope = account.scope;
    g.lease = lease::ClientLease::acquire(lease.cell(), at).value_or(lease::LeaseHolder{});
    return g;
  }
};

TEST(InputGate, RefusalsComeInTheirOrder) {
  struct Case {
    const char* name;
    Direction direction;
    bool stopped;
    std::optional<std::string> reason;
    std::uint8_t unavailable;
    Change change;
    bool revoke;
    std::string_view want;
  };
  const Case cases[] = {
      {"all well", Direction::Speak, false, {}, 0, Change::none, false, "ok"},
      {"stopped with a reason",
       Direction::Speak,
       true,
       "本场翻译已停止，请重试",
       1,
       Change::switched,
       true,
       "本场翻译已停止，请重试"},
      {"stopped", Direction::Listen, true, {}, 0, Change::none, false, kInputClosed},
      {"speak given up", Direction::Speak, false, {}, 1, Change::switched, true, kSpeakUnavailable},
      {"speak given up, listen runs", Direction::Listen, false, {}, 1, Change::none, false, "ok"},
      {"listen given up", Direction::Listen, false, {}, 2, Change::none, false, kListenUnavailable},
      {"signed out", Direction::Speak, false, {}, 0, Change::signed_out, true, kAccountSwitched},
      {"lease revoked", Direction::Speak, false, {}, 0, Change::none, true, kInputRevoked},
  };
  for (const auto& c : cases) {
    Gate gate;
    auto view = gate.view(c.direction);
    gate.stopped = c.stopped;
    *gate.reason.lock() = c.reason;
    gate.unavailable = c.unavailable;
    gate.account.apply(c.change);
    if (c.revoke) gate.lease.revoke();
    EXPECT_EQ(text_of(rtc_run::input::admit_block(view, gate.at)), c.want) << c.name;
  }
}

class NodeChoice : public ::testing::Test {
 protected:
  std::shared_ptr<account::StartSlot> slot() {
    return *account::make_node_session(
        account_.scope, "meeting", 3, account::NodePreference::automatic, true);
  }
  std::string choose(std::shared_ptr<account::StartSlot> s) {
    auto got = loop_.run(choose_meeting_node(account_.service, std::move(s), cancelled_));
    return got ? got->serialize() : got.error().text();
  }

  SignedIn account_;
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
  Loop loop_;
};

TEST_F(NodeChoice, TheSlotsNodeFailureOrTheAccountDecides) {
  const std::string official = std::string(account::official_international_origin()) + "/";
  auto cached = slot();
  cached->node = account::RegionOrigin{"sg-1", official};
  EXPECT_EQ(choose(cached), official);

  auto foreign = slot();
  foreign->node = account::RegionOrigin{"sg-1", "https://node.example/"};
  EXPECT_EQ(choose(foreign), "翻译节点不在官方允许列表中");

  auto failed = slot();
  failed->failed = true;
  EXPECT_EQ(choose(failed), "本场翻译连接失败，请停止后重试");

  // Abandoned before anything is looked at: not even the slot's lock is taken.
  auto held = slot();
  cancelled_->store(true);
  EXPECT_EQ(loop_.run([&]() -> async::Task<std::string> {
    auto holder = co_await held->node_lock.lock();
    auto got = co_await choose_meeting_node(account_.service, held, cancelled_);
    co_return got ? got->serialize() : got.error().text();
  }()),
            kStartCancelled);
  cancelled_->store(false);

  account_.apply(Change::switched);
  EXPECT_EQ(choose(cached), kAccountSwitched);
}

TEST_F(NodeChoice, AStopDuringTheProbeEndsTheStartOnceTheProbeIsDone) {
  auto s = slot();
  const auto got = loop_.run([&]() -> async::Task<std::string> {
    auto executor = co_await async::asio::this_coro::executor;
    // Another start holds the lock as its probe runs.
    std::optional<account::AsyncLock::Holder> probing(co_await s->node_lock.lock());
    auto start = async::spawn(executor, choose_meeting_node(account_.service, s, cancelled_));
    co_await async::sleep_for(20ms);
    cancelled_->store(true);
    s->node = account::RegionOrigin{"sg-1", std::string(account::official_international_origin())};
    probing.reset();
    auto out = co_await start.join();
    if (!out) co_return std::string("not joined");
    co_return *out ? (*out)->serialize() : out->error().text();
  }());
  EXPECT_EQ(got, kStartCancelled);
}

}  // namespace
}  // namespace velsor::managed_run::testing
