// Other threads reach the window only through posted closures and weak handles.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>

#include "velsor/ui/app_window.hpp"
#include "velsor/ui/ui_dispatcher.hpp"

using velsor::ui::AppWindow;
using velsor::ui::AppWindowWeak;
using velsor::ui::UiDispatcher;

namespace {

// Runs the event loop until `done` holds, for at most a generous bound.
template <typename Pred>
bool process_until(Pred done) {
  // The bound is ten seconds, and each round handles events for up to 20 ms. A condition that
  // already holds returns without processing any.
  QDeadlineTimer deadline(10000);
  while (!done() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // Asked again rather than assumed, so a condition met in the last round counts even if the
  // deadline passed meanwhile.
  return done();
}

}  // namespace

TEST(Threads, AClosurePostedFromAWorkerRunsOnTheUiThread) {
  UiDispatcher dispatcher;
  AppWindow window;
  std::atomic<bool> ran{false};
  QThread* ran_on = nullptr;
  // The weak handle is taken here, before the worker starts, so the worker copies the handle and
  // never touches the window itself.
  std::thread worker([&, weak = window.as_weak()] {
    dispatcher.post([&, weak] {
      ran_on = QThread::currentThread();
      if (auto* w = weak.upgrade()) w->show_toast_text(velsor::texts::verbatim_notice("已复制"));
      // Stored last: whoever sees ran as true also sees ran_on, which is a plain pointer.
      ran = true;
    });
  });
  // The event loop does not turn during the join, so post() has to return without waiting for its
  // closure.
  worker.join();
  ASSERT_TRUE(process_until([&] { return ran.load(); }));
  EXPECT_EQ(ran_on, QCoreApplication::instance()->thread());
  EXPECT_EQ(window.get_toast_text(), QStringLiteral("已复制"));
}

TEST(Threads, AClosurePostedAfterTheLoopEndedIsDropped) {
  UiDispatcher dispatcher;
  int runs = 0;
  // Run the application's event loop and end it.
  QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
  QCoreApplication::exec();
  EXPECT_TRUE(dispatcher.closed());
  // Starts as true so that the false expected below can come only from post().
  bool posted = true;
  std::thread worker([&] { posted = dispatcher.post([&] { ++runs; }); });
  worker.join();
  EXPECT_FALSE(posted);
  // Both calls give a closure queued by mistake its chance to run and raise the count.
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(runs, 0);
}

TEST(Threads, AClosureStillQueuedWhenTheLoopEndsIsDropped) {
  UiDispatcher dispatcher;
  int runs = 0;
  ASSERT_TRUE(dispatcher.post([&] { ++runs; }));
  dispatcher.close();  // what the end of the event loop does
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(runs, 0);
}

TEST(Threads, ACompletionWithADeadHandleDoesNothing) {
  UiDispatcher dispatcher;
  auto window = std::make_unique<AppWindow>();
  const AppWindowWeak weak = window->as_weak();
  bool ran = false, touched = false;
  dispatcher.post([&, weak] {
    ran = true;
    if (auto* w = weak.upgrade()) {
      w->show_account_notice(velsor::texts::verbatim_notice("登录成功"));
      touched = true;
    }
  });
  // The window goes while the closure is still queued. Then ran shows that the closure itself was
  // delivered, and touched that upgrade() gave it no window.
  window.reset();
  ASSERT_TRUE(process_until([&] { return ran; }));
  EXPECT_FALSE(touched);
  EXPECT_EQ(weak.upgrade(), nullptr);
}
