// The capture host's failure notices, from the reader's report through the posted completion
// to the window: shown while the failed capture is the current one, dropped once a newer
// selection replaced it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "controller_fixture.hpp"
#include "device_fixture.hpp"
#include "meeting/capture_bridge.hpp"
#include "meeting/capture_notices.hpp"
#include "meeting/microphone_gate.hpp"
#include "velsor/engine/capture_sender.hpp"
#include "velsor/texts/runtime_text.hpp"

namespace velsor::program {
namespace {

using testing::DeviceFixture;

// Runs what is posted at once, on the calling (UI) thread.
class ImmediatePoster final : public engine_loop::UiPoster {
 public:
  bool post(std::move_only_function<void()> fn) override {
    fn();
    return true;
  }
};

class CaptureNoticesTest : public DeviceFixture {
 protected:
  void installed() override {
    auto [sender, closed] = engine::CaptureSender::create(8);
    listen_capture_closed_ = std::make_shared<engine::CaptureReceiver>(std::move(closed));
    sink = std::make_shared<ProgramTapSink>(std::move(sender),
                                            p.command_path->commands,
                                            std::make_shared<ImmediatePoster>(),
                                            window_capture_notices(window().as_weak()));
    selection = std::make_shared<std::atomic<std::uint64_t>>(5);
    sink->set_selection_counter(selection);
    window().source_options_model()->replace(
        {QStringLiteral("关闭"), QStringLiteral("Meet (4242)")});
    window().set_source_index(1);
    window().set_listen_available(true);
  }

  std::shared_ptr<ProgramTapSink> sink;
  audio::SharedCounter selection;

 private:
  std::shared_ptr<engine::CaptureReceiver> listen_capture_closed_;
};

TEST_F(CaptureNoticesTest, ANoticeIsShownOnlyForTheCurrentCapture) {
  struct Case {
    const char* name;
    std::function<void(ProgramTapSink&, std::uint64_t)> report;
    std::string notice;
    bool listen_available;
  };
  const Case cases[] = {
      {"permission",
       [](ProgramTapSink& s, std::uint64_t g) { s.notice_missing_permission(g); },
       "Meet (4242) 进程音频无权限，已停止我听；请改选 VelsorMeetingBus 会议扬声器",
       false},
      {"capture error",
       [](ProgramTapSink& s, std::uint64_t g) { s.notice_capture_failed(g, "device lost"); },
       "对方音频采集失败；请重新选择来源或检查录制权限",
       true},
      {"stream ended",
       [](ProgramTapSink& s, std::uint64_t g) { s.notice_capture_interrupted(g); },
       "对方音频采集已中断；请重新选择来源",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    // A capture that a newer selection replaced.
    c.report(*sink, 4);
    EXPECT_TRUE(window().get_status_notice().isEmpty());
    EXPECT_TRUE(window().get_listen_available());
    c.report(*sink, 5);
    EXPECT_EQ(window().get_status_notice().toStdString(), c.notice);
    EXPECT_EQ(window().get_listen_available(), c.listen_available);
    // A repeated line shows the same notice again.
    window().show_status_notice({});
    c.report(*sink, 5);
    EXPECT_EQ(window().get_status_notice().toStdString(), c.notice);
  }
}

TEST_F(CaptureNoticesTest, NoticesBeforeTheSourceControllerRunsAreDropped) {
  reset();
  sink->set_selection_counter(nullptr);
  sink->notice_capture_interrupted(0);
  EXPECT_TRUE(window().get_status_notice().isEmpty());
}

TEST_F(CaptureNoticesTest, ThePermissionNoticeNamesTheChosenApplicationInBothLanguages) {
  show_capture_permission_notice({selection, 5, window().as_weak()});
  const std::string shown = window().get_status_notice().toStdString();
  EXPECT_EQ(shown, "Meet (4242) 进程音频无权限，已停止我听；请改选 VelsorMeetingBus 会议扬声器");
  EXPECT_EQ(texts::runtime_text::localize(shown, true),
            "Meet (4242) process-audio permission is unavailable. Listening has stopped. Select "
            "the VelsorMeetingBus meeting speaker instead.");
}

// The microphone's chunks reach the engine only while the window translates: the gate
// follows the window's mark from the moment it is installed.
class MicrophoneGateTest : public testing::ControllerMachine {
 protected:
  // A new gate, shut, and a new door behind it with a speak channel open.
  void fresh_gate() {
    p.microphone_gate = std::make_shared<std::atomic<bool>>(false);
    auto door = std::make_shared<engine_loop::MicrophoneDoor>(8);
    engine_side.emplace(door->open(std::chrono::steady_clock::time_point{}));
    into.emplace(microphone_into(std::move(door), p.microphone_gate));
  }

  // Hands one chunk over as the capture worker does; whether the speak channel received it.
  bool delivered() {
    audio::CaptureChunk chunk;
    chunk.samples.assign(960, 0.25F);
    chunk.rate = 48000;
    chunk.channels = 1;
    chunk.running = std::make_shared<std::atomic<bool>>(true);
    EXPECT_EQ((*into)(std::move(chunk)), chan::SendStatus::sent);
    return engine_side->try_recv().has_value();
  }

  std::optional<audio::ChunkTrySend> into;
  std::optional<engine::CaptureReceiver> engine_side;
};

TEST_F(MicrophoneGateTest, ChunksPassOnlyWhileTheWindowTranslates) {
  struct Case {
    bool translating_at_install;
    std::vector<bool> marks;  // the window's translating mark, set one after the other
  };
  const Case cases[] = {{false, {true, false, true}}, {true, {false, true}}};
  for (const auto& c : cases) {
    fresh_gate();
    ui::AppWindow w;
    w.set_translating(c.translating_at_install);
    install_microphone_gate(meeting_context(p), w);
    EXPECT_EQ(delivered(), c.translating_at_install);
    for (const bool mark : c.marks) {
      w.set_translating(mark);
      EXPECT_EQ(delivered(), mark) << "translating " << mark;
    }
  }
}

}  // namespace
}  // namespace velsor::program
