#pragma once
// What the creation and stop tests share: a signed-in account whose HTTP client reaches a
// scriptable HTTPS node, a hand-driven clock whose pauses move it at once and are recorded, a
// scripted creation query, and the wire records of one run.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "../../account/tests/net_fixture.hpp"
#include "../../account/tests/scripted_account.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/core/json_write.hpp"
#include "velsor/managed-run/creation_request.hpp"
#include "velsor/managed-run/run_state.hpp"
#include "velsor/managed-run/stop_run.hpp"
#include "velsor/test/wait.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace velsor::managed_run::testing {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

inline api::OpaqueId id(std::string text) {
  return *api::parse_opaque_session_media_id(std::move(text));
}

inline api::Identity stop_identity(std::string run = "run-1", std::string client = "client-1") {
  return {{id(std::move(run)), 7}, id("runtime-1"), id(std::move(client))};
}

inline api::CreateRequest create_request(std::vector<Direction> directions = {Direction::Speak,
                                                                              Direction::Listen}) {
  api::CreateRequest r;
  r.create_id = id("create-1");
  r.client_instance_id = id("client-1");
  r.provider = provider_wire::ProviderKind::QwenLiveTranslate;
  r.price_version = "v1";
  for (auto d : directions) r.directions.push_back({d, "zh", "en"});
  return r;
}

inline api::Created created_reply(std::vector<Direction> directions = {Direction::Speak,
                                                                       Direction::Listen}) {
  api::Created c;
  c.protocol_version = 1;
  c.identity = stop_identity();
  c.app_id = "app";
  for (auto d : directions) c.channels.push_back({d, "room", "join", 1, 2, 3});
  c.continuous_playback = true;
  c.maximum_run_ms = 3'600'000;
  return c;
}

inline api::QueryStatus query_status(bool recorded = false, bool applied = false,
                                     bool finalized = false) {
  return {stop_identity(), std::nullopt, recorded, applied, finalized};
}

inline api::CreationStatus creation_status(std::optional<api::QueryStatus> run) {
  return {1, id("create-1"), std::move(run)};
}

// A clock moved only by the code under test's pauses, which return at once; each pause is
// recorded with its length. Safe from any thread.
class HandTiming {
 public:
  RunTiming timing() const {
    RunTiming t;
    t.clock = clock_;
    t.pause_until = [self = state_, clock = clock_](Instant at) -> async::Task<void> {
      const auto length = std::max(Ms(0), std::chrono::duration_cast<Ms>(at - clock->now()));
      clock->advance(length);
      std::function<void()> hook;
      {
        std::lock_guard lock(self->mutex);
        self->pauses.push_back(length);
        hook = self->on_pause;
      }
      if (hook) hook();
      co_return;
    };
    if (held_races_) t.on_loop = [](Instant) { return Instant::max(); };
    return t;
  }
  // No race against a deadline ends by the real time that passes: the test's time is its own,
  // moved by the pauses alone, and its requests end by their answers however long a loaded
  // machine takes to bring them. For cases where no deadline is what ends a request.
  void hold_races() { held_races_ = true; }
  Instant now() const { return clock_->now(); }
  void advance(std::chrono::nanoseconds by) const { clock_->advance(by); }
  std::vector<Ms> pauses() const {
    std::lock_guard lock(state_->mutex);
    return state_->pauses;
  }
  // Runs after every pause, on the pausing thread.
  void on_pause(std::function<void()> hook) const {
    std::lock_guard lock(state_->mutex);
    state_->on_pause = std::move(hook);
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<Ms> pauses;
    std::function<void()> on_pause;
  };
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<State> state_ = std::make_shared<State>();
  bool held_races_ = false;
};

// The creation query, answered from a script (the last answer repeats); every call recorded.
class ScriptedQuery {
 public:
  using Answer = Result<api::CreationStatus, std::string>;
  struct Call {
    url::Url url;
    std::string token;
    api::CreationQuery body;
    Instant deadline;
  };

  explicit ScriptedQuery(std::vector<Answer> script = {fail("CONTROL_QUERY_FAILED")})
      : state_(std::make_shared<State>()) {
    state_->script = std::move(script);
  }

  CreationQuerySender sender() const {
    return [state = state_](url::Url u,
                            std::string token,
                            api::CreationQuery body,
                            Instant deadline) -> async::Task<Answer> {
      std::lock_guard lock(state->mutex);
      const std::size_t n = state->calls.size();
      state->calls.push_back({std::move(u), std::move(token), std::move(body), deadline});
      co_return state->script[std::min(n, state->script.size() - 1)];
    };
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<Answer> script;
    std::vector<Call> calls;
  };
  std::shared_ptr<State> state_;
};

// A signed-in account (user "u1", access token "a-SECRET-0") whose client reaches the peer.
class RunNodeTest : public account::testing::NetTest {
 protected:
  RunNodeTest() : account_(service()) {
    account::testing::sign_in_directly(account_, "u1");
    scope_ = *account_.current_account_scope();
  }
  // The peer lives on in the base: no request may reach the scripts once they are gone.
  ~RunNodeTest() override { route({}); }

  static std::string node_origin() { return std::string(account::official_international_origin()); }

  // Answers requests for each path from its own script, in order (the last answer repeats);
  // other paths get 404.
  void script(std::string path, std::vector<peers::HttpAnswer> answers) {
    {
      std::lock_guard lock(script_mutex_);
      scripts_[path] = {std::move(answers), 0};
    }
    route([this](const peers::HttpExchange& e) {
      std::lock_guard lock(script_mutex_);
      auto found = scripts_.find(e.path());
      if (found == scripts_.end()) return peers::HttpAnswer::json(404, "{}");
      auto& [answers, next] = found->second;
      return answers[std::min(next++, answers.size() - 1)];
    });
  }

  // Runs a task that returns nothing to its end on this thread.
  static void finish(async::Task<void> task) { EXPECT_TRUE(async::block_on(std::move(task))); }

  template <class T>
  static peers::HttpAnswer ok_json(const T& record) {
    return peers::HttpAnswer::json(200, json::to_json(record));
  }

  account::AccountService account_;
  account::AccountScope scope_;
  HandTiming hand_;
  std::mutex script_mutex_;
  std::map<std::string, std::pair<std::vector<peers::HttpAnswer>, std::size_t>> scripts_;
};

}  // namespace velsor::managed_run::testing
