#pragma once
// What the control-channel tests share: a run identity and the JSON of the frames a node sends
// on it, an in-memory control channel scripted by the test, and a control state whose lease a
// test can bring to "bound, renewed and valid" as a node would.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velsor/async/channel.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/async/select.hpp"
#include "velsor/async/time.hpp"
#include "velsor/managed-run/control_session.hpp"

namespace velsor::managed_run::testing {

inline constexpr std::string_view kRunId = "run-1";
inline constexpr std::uint64_t kGeneration = 4;
inline constexpr std::string_view kRuntimeId = "rt-1";
inline constexpr std::string_view kClientId = "cl-1";

inline api::OpaqueId opaque(std::string text) {
  return *api::parse_opaque_session_media_id(std::move(text));
}

inline api::Identity run_identity(std::string runtime = std::string(kRuntimeId)) {
  return api::Identity{api::RunIdentity{opaque(std::string(kRunId)), kGeneration},
                       opaque(std::move(runtime)),
                       opaque(std::string(kClientId))};
}

inline lease::Identity lease_identity() {
  return lease::Identity{lease::RunRef{std::string(kRunId), kGeneration},
                         std::string(kRuntimeId),
                         std::string(kClientId)};
}

inline std::string identity_json(std::string_view runtime = kRuntimeId) {
  return fmt::format(
      R"({{"run":{{"run_id":"{}","generation":{}}},"runtime_instance_id":"{}","client_instance_id":"{}"}})",
      kRunId,
      kGeneration,
      runtime,
      kClientId);
}

inline std::string scope_json(std::uint64_t epoch) {
  return fmt::format(R"({{"identity":{},"control_epoch":{}}})", identity_json(), epoch);
}

inline std::string bound_json(std::uint64_t epoch, std::uint64_t remaining_ms = 6000) {
  return fmt::format(
      R"({{"type":"bound","protocol_version":1,"scope":{},"phase":"active","remaining_ms":{}}})",
      scope_json(epoch),
      remaining_ms);
}

inline std::string challenge_json(std::uint64_t epoch, std::uint64_t seq) {
  return fmt::format(
      R"({{"type":"challenge","scope":{},"challenge_seq":{}}})", scope_json(epoch), seq);
}

inline std::string renewed_json(std::uint64_t epoch, std::uint64_t seq,
                                std::uint64_t remaining_ms = 6000) {
  return fmt::format(R"({{"type":"renewed","scope":{},"challenge_seq":{},"remaining_ms":{}}})",
                     scope_json(epoch),
                     seq,
                     remaining_ms);
}

inline std::string page_json(std::uint64_t epoch, std::uint64_t after, std::uint64_t through,
                             bool snapshot = false, std::string_view runtime = kRuntimeId) {
  return fmt::format(
      R"({{"type":"output_events","scope":{},"page":{{"identity":{},"after_sequence":{},"through":{},"snapshot_required":{},"more":false,"events":[]}}}})",
      scope_json(epoch),
      identity_json(runtime),
      after,
      through,
      snapshot);
}

inline std::string receipts_json(std::uint64_t epoch, std::uint64_t after, std::uint64_t through,
                                 bool snapshot = false) {
  return fmt::format(
      R"({{"type":"input_submissions","batch":{{"scope":{},"after_sequence":{},"through":{},"snapshot_required":{},"entries":[]}}}})",
      scope_json(epoch),
      after,
      through,
      snapshot);
}

inline std::string stopped_json(std::string_view stop_id, bool recorded = true,
                                std::uint64_t generation = kGeneration) {
  return fmt::format(
      R"({{"type":"stopped","status":{{"run":{{"run_id":"{}","generation":{}}},"stop_id":"{}","stop_recorded":{},"stop_applied":false,"usage_finalized":false}}}})",
      kRunId,
      generation,
      stop_id,
      recorded);
}

inline std::string error_json(std::string_view code) {
  return fmt::format(R"({{"type":"error","code":"{}"}})", code);
}

inline providers::SocketRead message(providers::SocketRead::Kind kind, std::string data = {}) {
  providers::SocketRead read;
  read.kind = kind;
  read.data = std::move(data);
  return read;
}
inline providers::SocketRead text(std::string data) {
  return message(providers::SocketRead::Kind::text, std::move(data));
}

// The test's side of a FakeChannel: the messages it will read, what it wrote, and hooks.
struct FakeWire {
  std::mutex mutex;
  std::vector<std::string> written;
  bool closed = false;
  // Writes fail from this write on (0-based); none when absent.
  std::optional<std::size_t> fail_writes_from;
  // Runs just before the message with this index (0-based) is handed to the reader.
  std::map<std::size_t, std::function<void()>> before_read;
  std::vector<providers::SocketRead> script;
  std::size_t next_read = 0;

  std::vector<std::string> writes() {
    std::lock_guard lock(mutex);
    return written;
  }
};

// A control channel that hands out its script in order; once the script is used up it waits
// (never ends by itself), so a session ends only through what the script says.
class FakeChannel final : public ControlChannel {
 public:
  explicit FakeChannel(std::shared_ptr<FakeWire> wire) : wire_(std::move(wire)) {}

  async::Task<std::optional<providers::SocketRead>> next(async::Duration poll) override {
    std::function<void()> hook;
    std::optional<providers::SocketRead> out;
    {
      std::lock_guard lock(wire_->mutex);
      if (over_) co_return message(providers::SocketRead::Kind::end_of_stream);
      if (wire_->next_read < wire_->script.size()) {
        const std::size_t index = wire_->next_read++;
        out = wire_->script[index];
        if (auto found = wire_->before_read.find(index); found != wire_->before_read.end()) {
          hook = found->second;
        }
      }
    }
    if (!out) {
      co_await async::sleep_for(poll);
      co_return std::nullopt;
    }
    if (hook) hook();
    if (out->kind != providers::SocketRead::Kind::text &&
        out->kind != providers::SocketRead::Kind::binary)
      over_ = true;
    co_return out;
  }

  async::Task<Result<void>> write_text(std::string data) override {
    std::lock_guard lock(wire_->mutex);
    const std::size_t index = wire_->written.size();
    wire_->written.push_back(std::move(data));
    if (wire_->fail_writes_from && index >= *wire_->fail_writes_from) {
      co_return std::unexpected(std::string("write refused"));
    }
    co_return Result<void>{};
  }

  async::Task<void> close() override {
    std::lock_guard lock(wire_->mutex);
    wire_->closed = true;
    co_return;
  }

 private:
  std::shared_ptr<FakeWire> wire_;
  bool over_ = false;
};

inline std::shared_ptr<FakeWire> wire_with(std::vector<providers::SocketRead> script) {
  auto wire = std::make_shared<FakeWire>();
  wire->script = std::move(script);
  return wire;
}

// The run's control state and the control signals it published.
struct ControlRig {
  ControlRig() = default;
  // A control state whose lease runs on `lease_clock`, which must outlive the rig.
  explicit ControlRig(const Clock& lease_clock) : clock(&lease_clock) {}

  const Clock* clock = &system_clock();
  std::shared_ptr<providers::RtcControl> control = std::make_shared<providers::RtcControl>(
      lease_identity(), false, providers::RtcControlLinks{}, *clock);
  std::mutex mutex;
  std::vector<std::uint8_t> signals;

  std::function<void(std::uint8_t)> publisher() {
    return [this](std::uint8_t signal) {
      std::lock_guard lock(mutex);
      signals.push_back(signal);
    };
  }
  std::vector<std::uint8_t> published() {
    std::lock_guard lock(mutex);
    return signals;
  }

  // The first attach of the lease (the run start's), expecting `epoch`.
  lease::AttachToken attach(std::uint64_t epoch) {
    auto guard = control->state().lock();
    return (*guard)->attach(clock->now(), epoch)->token;
  }

  // Binds and renews the lease as the frames of a node at epoch `epoch` + 1 would, without a
  // session; `activate` then makes it valid.
  lease::AttachToken bind(std::uint64_t epoch, bool activate_it) {
    lease::AttachToken token = attach(epoch);
    const auto now = clock->now();
    {
      auto guard = control->state().lock();
      const lease::Scope scope{lease_identity(), epoch + 1};
      EXPECT_TRUE((*guard)->on_bound(now, token, {1, scope, lease::LeasePhase::active, 6000}));
      EXPECT_TRUE((*guard)->on_challenge(now, token, {scope, 1}));
      EXPECT_TRUE((*guard)->on_renewed(now, token, {scope, 1, 6000}));
    }
    if (activate_it) activate();
    return token;
  }

  // Makes a held lease valid, as the run start does once the run is ready.
  void activate() {
    auto held = control->current_lease();
    ASSERT_TRUE(held.has_value());
    ASSERT_TRUE(control->confirm_lease(*held).has_value());
  }

  bool lease_valid() {
    auto cell = control->lease_cell();
    return cell && lease::ClientLease::current_deadline(**cell, clock->now()).has_value();
  }
};

template <class T>
T run_task(async::Task<T> task) {
  auto out = async::block_on(std::move(task));
  EXPECT_TRUE(out.has_value());
  return std::move(*out);
}

inline void run_task(async::Task<void> task) {
  auto out = async::block_on(std::move(task));
  EXPECT_TRUE(out.has_value());
}

// Runs a task that ends on its own only when the code under test is right; past a generous
// bound the test fails instead of hanging.
inline void run_bounded(async::Task<void> task,
                        std::chrono::seconds bound = std::chrono::seconds(20)) {
  const bool ended = run_task([](async::Task<void> inner, auto limit) -> async::Task<bool> {
    auto raced =
        co_await async::timeout_at(std::chrono::steady_clock::now() + limit, std::move(inner));
    co_return raced.has_value();
  }(std::move(task), bound));
  EXPECT_TRUE(ended) << "the task did not end";
}

}  // namespace velsor::managed_run::testing
