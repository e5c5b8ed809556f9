#pragma once
// What the session tests share: an event loop on its own thread (the pumps run detached on
// it), a collector of the provider events, and the test CA for the wss peers.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "velsor/peers/pki.hpp"
#include "velsor/peers/ws_peer.hpp"
#include "velsor/providers/provider_session.hpp"
#include "velsor/providers/session_pumps.hpp"

namespace velsor::test {

inline constexpr auto kBound = std::chrono::seconds(20);

inline const peers::TestPki& session_pki() {
  static const auto made = peers::make_test_pki({"localhost"}, {"127.0.0.1", "::ffff:127.0.0.1"});
  return *made;
}

inline peers::WsPeerOptions wss_peer(std::vector<peers::PeerAction> script) {
  peers::WsPeerOptions o;
  o.tls = std::make_pair(session_pki().server_cert, session_pki().server_key);
  o.script = std::move(script);
  return o;
}

// A session's surroundings against the wss peers: the test CA and short set-up and drain limits.
inline providers::SessionEnvironment session_environment(
    std::chrono::steady_clock::duration setup_reply = std::chrono::seconds(2)) {
  providers::SessionEnvironment env;
  env.context.root_bundle = session_pki().ca_cert;
  env.timings.setup_reply = setup_reply;
  env.pumps.drain = std::chrono::milliseconds(200);
  return env;
}

class Loop {
 public:
  Loop() : thread_([this] { io_.run(); }) {}
  ~Loop() {
    guard_.reset();
    io_.stop();
    thread_.join();
  }
  async::Executor strand() { return boost::asio::make_strand(io_.get_executor()); }

  // Runs a task on the loop (on `on`, else a strand of its own) and waits for its result.
  template <class T>
  T run(async::Task<T> task, std::optional<async::Executor> on = std::nullopt) {
    auto wrapped = [](async::Task<T> t) -> async::Task<std::optional<T>> {
      co_return std::optional<T>(co_await std::move(t));
    };
    auto future = boost::asio::co_spawn(
        on ? *on : strand(), wrapped(std::move(task)), boost::asio::use_future);
    if (future.wait_for(kBound) != std::future_status::ready) throw std::runtime_error("bound");
    return std::move(*future.get());
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_{
      io_.get_executor()};
  std::thread thread_;
};

// Takes every event of one channel on the loop, in order, and tells when it closed.
//
// What the taking coroutine writes lives in a state it shares: the coroutine ends only once
// every sender is gone, which may be after the log itself (a session that outlives its test's
// scope drops its sender later, on the loop).
class EventLog {
 public:
  EventLog(Loop& loop, std::size_t capacity = 64) : state_(std::make_shared<State>()) {
    auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(capacity);
    sender_.emplace(std::move(tx));
    boost::asio::co_spawn(
        loop.strand(),
        [state = state_, rx = std::move(rx)]() mutable -> async::Task<void> {
          while (auto event = co_await rx.recv()) {
            std::lock_guard lock(state->mutex);
            state->events.push_back(std::move(*event));
            state->changed.notify_all();
          }
          std::lock_guard lock(state->mutex);
          state->closed = true;
          state->changed.notify_all();
        },
        boost::asio::detached);
  }

  // The sender for the session; the log keeps none of its own.
  providers::EventSender take_sender() {
    providers::EventSender s = std::move(*sender_);
    sender_.reset();
    return s;
  }

  bool wait_for(std::size_t n) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, kBound, [&] { return state_->events.size() >= n; });
  }
  // Every sender is gone: both pumps have ended.
  bool wait_closed() {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, kBound, [&] { return state_->closed; });
  }
  std::vector<providers::ProviderEvent> events() const {
    std::lock_guard lock(state_->mutex);
    return state_->events;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<providers::ProviderEvent> events;
    bool closed = false;
  };
  std::shared_ptr<State> state_;
  std::optional<providers::EventSender> sender_;
};

// A readable summary of an event: "usage:<id>", "audio:<bytes>", "caption:<t|s><kind>:<text>",
// "notice:<text>", "failed:<text>", "closed".
inline std::string describe(const providers::ProviderEvent& e) {
  if (e.is<providers::ProviderEvent::Usage>())
    return "usage:" + e.as<providers::ProviderEvent::Usage>().response_id;
  if (e.is<providers::ProviderEvent::Audio>()) {
    const auto& a = e.as<providers::ProviderEvent::Audio>();
    return "audio:" + std::to_string(a.pcm->size()) + "@" + std::to_string(a.sample_rate);
  }
  if (e.is<providers::ProviderEvent::Caption>()) {
    const auto& c = e.as<providers::ProviderEvent::Caption>();
    return std::string("caption:") + (c.translated ? "t" : "s") +
           std::to_string(std::to_underlying(c.kind)) + ":" + c.text;
  }
  if (e.is<providers::ProviderEvent::Notice>()) {
    return "notice:" + std::string(providers::provider_notice_name(
                           e.as<providers::ProviderEvent::Notice>().kind));
  }
  if (e.is<providers::ProviderEvent::Failed>()) {
    return "failed:" + e.as<providers::ProviderEvent::Failed>().text.value_or("");
  }
  if (e.is<providers::ProviderEvent::Closed>()) return "closed";
  return "ignored";
}

inline std::vector<std::string> describe_all(const std::vector<providers::ProviderEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(describe(e));
  return out;
}

}  // namespace velsor::test
