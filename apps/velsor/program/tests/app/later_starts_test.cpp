// A start while the program runs brings the running window back as the person left it.
#include "app/later_starts.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QWindow>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "velsor/platform/single_instance.hpp"
#include "velsor/test/temp_dir.hpp"

namespace velsor::program {
namespace {

// Long enough for a loaded machine to hand the request over; a hang fails the test.
constexpr auto kAnswerBound = std::chrono::seconds(10);

class LaterStarts : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!QCoreApplication::instance()) app_ = std::make_unique<QGuiApplication>(argc_, argv_);
    auto claimed = platform::claim_instance(dir_.path());
    ASSERT_TRUE(claimed && *claimed) << "the test stands for the running program";
    claim_.emplace(std::move(**claimed));
    window_ = std::make_unique<QWindow>();
    window_->resize(900, 640);
    window_->show();
  }

  // Starts the program again on the same settings and runs the window's events until that start
  // has been answered. Whether it was.
  bool start_again(platform::InstanceRequest request = platform::InstanceRequest::show_window) {
    auto later = std::async(std::launch::async, [dir = dir_.path(), request] {
      return platform::ask_running_instance(dir, kAnswerBound, request);
    });
    const QDeadlineTimer bound(kAnswerBound);
    while (later.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
           !bound.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    QCoreApplication::processEvents();
    return later.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready &&
           later.get().has_value();
  }

  int argc_ = 1;
  char name_[7] = "velsor";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QGuiApplication> app_;
  test::TempDir dir_;
  std::optional<platform::InstanceClaim> claim_;
  std::unique_ptr<QWindow> window_;
};

// The window the person had maximised and then minimised comes back maximised, not at the size
// it had before it was maximised; a window left at its own size comes back at that size.
TEST_F(LaterStarts, TheMinimisedWindowComesBackInTheStateItWasLeftIn) {
  struct Case {
    const char* name;
    Qt::WindowStates left;
    Qt::WindowStates back;
  };
  const Case cases[] = {
      {"maximised, then minimised", Qt::WindowMaximized | Qt::WindowMinimized, Qt::WindowMaximized},
      {"minimised", Qt::WindowMinimized, Qt::WindowNoState},
      {"maximised", Qt::WindowMaximized, Qt::WindowMaximized},
      {"full screen, then minimised",
       Qt::WindowFullScreen | Qt::WindowMinimized,
       Qt::WindowFullScreen},
  };
  const LaterStartsShowWindow later_starts(&*claim_, *window_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window_->setWindowStates(Qt::WindowNoState);
    window_->setWindowStates(c.left);
    ASSERT_TRUE(start_again());
    EXPECT_EQ(window_->windowStates(), c.back);
    EXPECT_TRUE(window_->isVisible());
  }
}

// A hidden window is shown again by a later start.
TEST_F(LaterStarts, AHiddenWindowIsShownAgain) {
  const LaterStartsShowWindow later_starts(&*claim_, *window_);
  window_->hide();
  ASSERT_TRUE(start_again());
  EXPECT_TRUE(window_->isVisible());
}

// A start given the option that opens the audio set-up, while the program runs, shows the window
// and opens the set-up there, as that start would have on its own; a plain start opens nothing.
TEST_F(LaterStarts, AStartWithTheAudioSetUpOptionOpensItInTheRunningWindow) {
  int opened = 0;
  bool shown_first = false;
  const LaterStartsShowWindow later_starts(&*claim_, *window_, [&] {
    ++opened;
    shown_first = window_->isVisible();
  });
  window_->hide();
  ASSERT_TRUE(start_again());
  EXPECT_EQ(opened, 0) << "a plain start";
  window_->hide();
  ASSERT_TRUE(start_again(platform::InstanceRequest::open_audio_setup));
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(shown_first) << "the set-up opens in a window that is shown";
}

}  // namespace
}  // namespace velsor::program
