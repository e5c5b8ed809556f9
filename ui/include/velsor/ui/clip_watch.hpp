#pragma once
// Whether an item's box still reaches the view its clipping ancestors leave it. The software
// renderer draws a vector shape that lies wholly outside its clip with no clip at all (its
// clip region comes out empty, which the shape reads as "unclipped"), so an icon scrolled out
// of a page shows over whatever lies there; a shape bound to `inside` is hidden exactly then.
// Only a window that draws with the software renderer is watched: the others clip shapes
// themselves. The answer is brought up to date before each frame is synchronised. UI thread
// only.

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <array>

namespace velsor::ui {

class ClipWatch : public QObject {
  Q_OBJECT
  // The item whose box is watched; its own clip does not count, its ancestors' do.
  Q_PROPERTY(QQuickItem* target READ target WRITE set_target NOTIFY target_changed)
  Q_PROPERTY(bool inside READ inside NOTIFY inside_changed)

 public:
  using QObject::QObject;

  QQuickItem* target() const { return target_; }
  void set_target(QQuickItem* target);
  bool inside() const { return inside_; }

  // Whether `item`'s box meets the intersection of the clip rectangles of its ancestors, in
  // the scene's coordinates (an item with no clipping ancestor is inside).
  static bool reaches_view(const QQuickItem& item);

 Q_SIGNALS:
  void target_changed();
  void inside_changed();

 private:
  void follow_window();
  void disconnect_frames();
  void update();

  QPointer<QQuickItem> target_;
  QPointer<QQuickWindow> window_;
  QMetaObject::Connection window_connection_;
  std::array<QMetaObject::Connection, 2> frame_connections_;
  // Invariant: true whenever no target is set or the window draws with another renderer.
  bool inside_ = true;
};

}  // namespace velsor::ui
