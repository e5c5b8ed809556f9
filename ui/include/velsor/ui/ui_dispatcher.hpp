#pragma once
// The one way for other threads to reach the window: post a closure that runs on the UI
// thread. Once the event loop has ended (or close() was called) nothing more runs: closures
// posted afterwards, and those still queued, are dropped. Closures that touch the window keep
// an AppWindowWeak and upgrade it when they run.

#include <QObject>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

namespace velsor::ui {

class UiDispatcher : public QObject {
  Q_OBJECT

 public:
  // Lives on the thread that creates it (the UI thread); closes itself when the application
  // is about to leave its event loop.
  explicit UiDispatcher(QObject* parent = nullptr);
  ~UiDispatcher() override;

  // Any thread. Returns false when the closure was dropped at once (dispatcher closed).
  bool post(std::function<void()> closure);

  // UI thread. Afterwards every queued and every later closure is dropped.
  void close();
  bool closed() const { return closed_.load(std::memory_order_acquire); }

 private:
  // UI thread: runs the oldest queued closure; one queued call per posted closure.
  Q_INVOKABLE void run_next();

  std::atomic<bool> closed_{false};
  // The closures themselves travel through this queue, not through Qt's event: its lock is one
  // the thread sanitizer sees, so the hand-over from the posting thread is ordered for it too.
  std::mutex mutex_;
  std::deque<std::function<void()>> queued_;  // in posting order
};

}  // namespace velsor::ui
