#pragma once
// The one way for other threads to reach the window: post a closure that runs on the UI
// thread. Once the event loop has ended (or close() was called) nothing more runs: closures
// posted afterwards, and those still queued, are dropped. Closures that touch the window keep
// an AppWindowWeak and upgrade it when they run.

#include <QObject>
#include <atomic>
#include <functional>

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
  std::atomic<bool> closed_{false};
};

}  // namespace velsor::ui
