#pragma once
// What the tests of a run's shared state, input queue and running phase share: a signed-in
// account on a hand-driven clock, a control state whose client lease the test grants, and a
// scripted RTC owner.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>

#include "velsor/async/runtime.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/url.hpp"
#include "velsor/managed-run/media_loop.hpp"
#include "velsor/test/wait.hpp"

namespace velsor::managed_run::testing {

using namespace std::chrono_literals;

// Bound of every wait on something a test started.
inline constexpr std::chrono::seconds kBound{20};

inline const lease::Identity kLeaseIdentity{{"run-1", 3}, "rt-1", "client-1"};

// What a run's error reads of the account layer's own failures: their words in the log.
inline std::string logged(texts::NoticeKind kind) {
  return texts::log_text(texts::Notice(kind));
}

// A hand-driven clock that counts how often it is read, so that a test can tell a wait that
// keeps looking at the time from one that has not begun.
class CountingClock final : public Clock {
 public:
  Monotonic::time_point now() const override {
    reads.fetch_add(1);
    return inner.now();
  }
  Wall::time_point wall_now() const override { return inner.wall_now(); }
  void advance(std::chrono::nanoseconds by) { inner.advance(by); }

  mutable std::atomic<std::uint64_t> reads{0};

 private:
  ManualClock inner;
};

struct AccountFixture {
  AccountFixture() { clock->advance(1000s); }

  void sign_in(const std::string& user = "u1") {
    auto s = account.state()->lock();
    s->store_load_pending = false;
    s->profile = api::Profile{};
    s->profile->user.id = user;
    s->generation += 1;
    s->access_token = "token-" + user;
    s->access_expires_at = clock->now() + 1h;
  }
  void set_access_token(std::optional<std::string> token) {
    auto s = account.state()->lock();
    s->access_token = std::move(token);
  }

  // A control state with a client lease granted for 6 s from now.
  std::shared_ptr<providers::RtcControl> granted_control() {
    auto control = std::make_shared<providers::RtcControl>(
        kLeaseIdentity,
        false,
        providers::RtcControlLinks{[](providers::StopCommand&&) { return chan::SendStatus::sent; },
                                   [](std::uint8_t) {},
                                   [] {}},
        *clock);
    const auto now = clock->now();
    auto state = control->state().lock();
    lease::ClientLease& l = **state;
    const lease::Scope scope{kLeaseIdentity, 5};
    const auto token = l.attach(now, 4)->token;
    EXPECT_TRUE(
        l.on_bound(now, token, lease::BoundFrame{1, scope, lease::LeasePhase::active, 6000}));
    EXPECT_TRUE(l.on_challenge(now, token, lease::ChallengeFrame{scope, 1}));
    EXPECT_TRUE(l.on_renewed(now, token, lease::RenewedFrame{scope, 1, 6000}));
    auto id = l.observe(now);
    EXPECT_TRUE(id);
    EXPECT_TRUE(l.activate(now, *id));
    return control;
  }
  static std::shared_ptr<lease::LeaseCell> cell_of(
      const std::shared_ptr<providers::RtcControl>& control) {
    return *control->lease_cell();
  }

  std::shared_ptr<CountingClock> clock = std::make_shared<CountingClock>();
  account::AccountService account{*url::parse("https://api.velsor.app"), nullptr, nullptr, clock};
};

// A 10 ms block of 16 kHz mono PCM whose samples are 1, 2, 3, …
inline providers::AudioChunk input_block(std::size_t bytes = kInputBlockBytes,
                                         std::uint32_t rate = kInputRate,
                                         std::uint16_t channels = 1) {
  auto pcm = std::make_shared<std::vector<std::uint8_t>>(bytes);
  for (std::size_t i = 0; i + 1 < bytes; i += 2) {
    (*pcm)[i] = static_cast<std::uint8_t>(i / 2 + 1);
    (*pcm)[i + 1] = static_cast<std::uint8_t>((i / 2) >> 8);
  }
  return providers::AudioChunk{pcm, rate, channels};
}

// The RTC owner as a script: what send answers, which blocks each slot has received, what a
// renewal answers. Records every call. Any thread.
class ScriptedOwner final : public MediaOwner {
 public:
  struct Sent {
    std::uint32_t slot;
    std::vector<std::int16_t> samples;
    std::uint32_t rate;
    std::uint64_t timestamp_ms;
  };

  Result<bool> send(std::uint32_t slot, std::vector<std::int16_t> samples, std::uint32_t rate,
                    std::uint64_t timestamp_ms, const rtc::LeaseView&) override {
    std::lock_guard lock(mutex_);
    sent.push_back(Sent{slot, std::move(samples), rate, timestamp_ms});
    if (send_answers.empty()) return true;
    auto answer = send_answers.front();
    send_answers.pop_front();
    return answer;
  }
  Result<std::optional<rtc::RtcAudioBlock>> take_received(std::uint32_t slot) override {
    std::lock_guard lock(mutex_);
    ++takes;
    if (receive_failure[slot]) return fail(*receive_failure[slot]);
    auto& queue = received[slot];
    take_log.emplace_back(slot, !queue.empty());
    if (queue.empty()) return std::optional<rtc::RtcAudioBlock>();
    auto block = queue.front();
    queue.pop_front();
    return std::optional<rtc::RtcAudioBlock>(block);
  }
  Result<void> renew(std::uint32_t slot, const std::string& token, const rtc::LeaseView&) override {
    std::lock_guard lock(mutex_);
    renewals.emplace_back(slot, token.size());
    if (renew_failure) return fail(*renew_failure);
    return {};
  }

  void queue_blocks(std::uint32_t slot, int count, std::int16_t value = 100) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < count; ++i) {
      rtc::RtcAudioBlock block{};
      block.sample_rate = rtc::kRtcBlockRate;
      block.channels = 1;
      block.frames = rtc::kRtcBlockFrames;
      for (std::size_t s = 0; s < rtc::kRtcBlockFrames; ++s) block.samples[s] = value;
      received[slot].push_back(block);
    }
  }
  std::size_t pending(std::uint32_t slot) {
    std::lock_guard lock(mutex_);
    return received[slot].size();
  }
  void fail_receive(std::uint32_t slot, std::string text) {
    std::lock_guard lock(mutex_);
    receive_failure[slot] = std::move(text);
  }
  std::vector<Sent> sent_copy() {
    std::lock_guard lock(mutex_);
    return sent;
  }

  std::mutex mutex_;
  std::atomic<std::uint64_t> takes{0};  // calls of take_received: two per pulse of a two-way run
  std::deque<Result<bool>> send_answers;
  std::vector<Sent> sent;
  std::array<std::deque<rtc::RtcAudioBlock>, 2> received;
  std::array<std::optional<std::string>, 2> receive_failure;
  std::optional<std::string> renew_failure;
  std::vector<std::pair<std::uint32_t, std::size_t>> renewals;
  std::vector<std::pair<std::uint32_t, bool>> take_log;  // slot, whether a block was handed out
};

}  // namespace velsor::managed_run::testing
