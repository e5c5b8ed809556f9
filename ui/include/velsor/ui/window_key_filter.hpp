#pragma once
// The window's capture phase for keys: an event filter on the window that offers every key
// press to QML before the item holding the keyboard focus sees it. A handler of `pressed`
// accepts the press by setting `accepted` on the event; an accepted press goes no further.
// It also tells where each pointer press lands in the window (`pointer_pressed`), which it never
// takes. UI thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWindow>

namespace velsor::ui {

// One key press as the window's handlers read it (the same members as a QML key event).
class WindowKeyEvent : public QObject {
  Q_OBJECT
  Q_PROPERTY(int key MEMBER key CONSTANT)
  Q_PROPERTY(QString text MEMBER text CONSTANT)
  Q_PROPERTY(int modifiers MEMBER modifiers CONSTANT)
  Q_PROPERTY(bool isAutoRepeat MEMBER auto_repeat CONSTANT)
  // When the key was pressed, in milliseconds of the input system's own clock (0 when the
  // platform gave none): on a busy machine a press is delivered well after it was made, and
  // only this says how soon after another the person pressed it. The filter that goes ahead
  // gives it also to a press the accessibility bridge delivered without it.
  Q_PROPERTY(double timestamp MEMBER timestamp CONSTANT)
  Q_PROPERTY(bool accepted MEMBER accepted)

 public:
  using QObject::QObject;

  int key = 0;
  QString text;
  int modifiers = 0;
  bool auto_repeat = false;
  double timestamp = 0;
  bool accepted = false;
};

class WindowKeyFilter : public QObject {
  Q_OBJECT
  // The window whose key presses are offered (a QQuickWindow; any other object is ignored);
  // the filter follows a change of window.
  Q_PROPERTY(QObject* window READ window WRITE set_window NOTIFY window_changed)
  // The item that held the keyboard focus when the filter was first attached to a window (a
  // modal layer gives the keyboard back to it when it goes); null once that item is gone.
  Q_PROPERTY(QObject* focus_at_attach READ focus_at_attach NOTIFY window_changed)
  // Offered each press ahead of every filter of the window, also those attached after it (a
  // modal layer's, which may take the press): set before the window. It filters at the
  // application, which sees an event before the window's own filters.
  Q_PROPERTY(bool ahead READ ahead WRITE set_ahead NOTIFY ahead_changed)

 public:
  using QObject::QObject;
  ~WindowKeyFilter() override;

  QObject* window() const;
  void set_window(QObject* window);
  QObject* focus_at_attach() const;
  bool ahead() const;
  void set_ahead(bool ahead);

 Q_SIGNALS:
  void window_changed();
  void ahead_changed();
  void pressed(velsor::ui::WindowKeyEvent* event);
  // A mouse button went down (`item` null: no item has it yet), or came up over the press
  // taken by `item` (null when no item took it), before the item hears of the release.
  void pointer_pressed(QObject* item);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWindow> window_;
  QPointer<QObject> focus_at_attach_;
  bool attached_ = false;
  bool ahead_ = false;

  void attach();
  void detach();
};

}  // namespace velsor::ui
