// The managed meeting adapter: what it answers before the run is connected, what it forwards
// after, and the single release of the run's active-session count.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine_error_print.hpp"
#include "run_task.hpp"
#include "velsor/providers/managed_meeting_provider.hpp"

namespace velsor {
namespace {

// An inner session that counts what reaches it.
class CountingSession final : public TranslationProvider {
 public:
  // connect and reconnect return errors with a text of their own, so a call wrongly sent to the
  // inner session would show up in the message.
  async::Task<SetupResult> connect(SessionRequest, EventSender) override {
    co_return std::unexpected(EngineError::protocol("inner connect"));
  }
  async::Task<SetupResult> reconnect(SessionRequest, EventSender) override {
    co_return std::unexpected(EngineError::protocol("inner reconnect"));
  }
  Result<void, EngineError> push_audio(AudioChunk) override {
    ++pushed;
    return {};
  }
  async::Task<Result<void, EngineError>> send_audio(AudioChunk) override {
    co_return Result<void, EngineError>{};
  }
  // The opposite of what the adapter answers by itself before connecting, so the result tells
  // which of the two replied.
  bool flush_input_on_connect() const override { return false; }
  void request_stop() override { ++stops; }

  int pushed = 0;
  // A plain int is enough: the test that stops from several threads never connects, so no inner
  // session is in place to be counted.
  int stops = 0;
};

// Task bodies that tell which operation ran and with what; connect puts `inner` in place.
class ScriptedTasks final : public ManagedMeetingTasks {
 public:
  explicit ScriptedTasks(std::shared_ptr<TranslationProvider> inner) : inner_(std::move(inner)) {}
  async::Task<SetupResult> connect(std::shared_ptr<ManagedMeetingState> state,
                                   SessionRequest request, EventSender) override {
    // Setting the inner session is what switches the adapter to forwarding. The error returned
    // afterwards does not undo it, so the tests can connect without building a successful setup
    // result.
    state->set_inner(inner_);
    co_return std::unexpected(EngineError::protocol("connect " + request.target_language));
  }
  async::Task<SetupResult> reconnect(std::shared_ptr<ManagedMeetingState>, SessionRequest request,
                                     EventSender) override {
    co_return std::unexpected(EngineError::protocol("reconnect " + request.target_language));
  }
  async::Task<Result<void, EngineError>> send_audio(std::shared_ptr<ManagedMeetingState>,
                                                    AudioChunk chunk) override {
    // The sample rate in the text shows that the chunk itself got here, not just the call.
    co_return std::unexpected(EngineError::protocol("send " + std::to_string(chunk.sample_rate)));
  }

 private:
  std::shared_ptr<TranslationProvider> inner_;
};

// The receiver is dropped on return, so this sender leads nowhere. That suits the scripted tasks,
// which ignore it.
EventSender events() {
  auto [tx, rx] = async::chan::bounded<ProviderEvent>(1);
  return tx;
}

AudioChunk chunk() {
  return {std::make_shared<const std::vector<std::uint8_t>>(320), 16000, 1};
}

struct Fixture {
  std::shared_ptr<CountingSession> inner = std::make_shared<CountingSession>();
  std::shared_ptr<ManagedRunCounters> counters = std::make_shared<ManagedRunCounters>();
  // Members are built in the order they are declared, so inner and counters must stay above the
  // adapter that takes them.
  ManagedMeetingProvider adapter{std::make_shared<ScriptedTasks>(inner), counters};
  test::Runtime rt;
};

TEST(ManagedMeetingProvider, BeforeTheRunIsConnected) {
  Fixture f;
  auto audio = chunk();
  auto pushed = f.adapter.push_audio(audio);
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error(), EngineError::protocol("翻译尚未启动"));
  // The push was given a copy of the chunk. A count of 1 after the refusal means the audio was
  // discarded, not queued for later.
  EXPECT_EQ(audio.pcm.use_count(), 1) << "the adapter kept the chunk";
  // With no inner session to ask, the adapter answers true itself.
  EXPECT_TRUE(f.adapter.flush_input_on_connect());
  // The long operations are the managed-run code's, with the adapter's arguments.
  EXPECT_EQ(f.rt.run(f.adapter.reconnect({"fr", {}, false}, events())).error(),
            EngineError::protocol("reconnect fr"));
  EXPECT_EQ(f.rt.run(f.adapter.send_audio(chunk())).error(), EngineError::protocol("send 16000"));
  EXPECT_EQ(f.inner->pushed, 0);
}

TEST(ManagedMeetingProvider, ForwardsToTheInnerSessionOnceConnected) {
  Fixture f;
  // The error is the script's way of reporting its arguments; the inner session has been put in
  // place all the same.
  EXPECT_EQ(f.rt.run(f.adapter.connect({"en", {}, false}, events())).error(),
            EngineError::protocol("connect en"));
  ASSERT_EQ(f.adapter.state()->inner(), f.inner);
  EXPECT_TRUE(f.adapter.push_audio(chunk()));
  EXPECT_EQ(f.inner->pushed, 1);
  // The answer has changed from true to false because it now comes from the inner session.
  EXPECT_FALSE(f.adapter.flush_input_on_connect());
  // Stopping does two things: it records the request in the shared state, and it passes it on to
  // the inner session.
  f.adapter.request_stop();
  EXPECT_TRUE(f.adapter.state()->stop_requested());
  EXPECT_EQ(f.inner->stops, 1);
}

TEST(ManagedMeetingProvider, StopReleasesTheActiveSessionOnce) {
  Fixture f;
  // Starting at 2 exposes a double release: the second stop would take the count to 0 and free a
  // session that belongs to another adapter.
  f.counters->active_meeting_sessions = 2;
  f.adapter.request_stop();
  f.adapter.request_stop();
  EXPECT_EQ(f.counters->active_meeting_sessions.load(), 1);

  // Concurrent stops of one adapter release it once as well.
  Fixture g;
  g.counters->active_meeting_sessions = 1;
  std::vector<std::thread> stoppers;
  // Eight threads race to be the one that releases. One decrement takes the count from 1 to 0, and
  // the joins make sure that every stop has finished before the count is read.
  for (int i = 0; i < 8; ++i) stoppers.emplace_back([&] { g.adapter.request_stop(); });
  for (auto& t : stoppers) t.join();
  EXPECT_EQ(g.counters->active_meeting_sessions.load(), 0);
}

}  // namespace
}  // namespace velsor
