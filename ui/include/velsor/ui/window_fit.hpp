#pragma once
// The window on a screen smaller than the size it is made for: a laptop screen at 150 % or 200 %
// scaling has fewer logical pixels than the window's usual size, and often fewer than its usual
// smallest size. Left alone the window would open, and could only stay, partly off the screen,
// its control bar and Start below the screen's edge. The window is kept within the screen's free
// area instead: its smallest size and its size never exceed it, and on a screen large enough both
// are what the window asks for.
#include <QSize>

class QWindow;

namespace velsor::ui {

struct WindowFit {
  QSize size;
  QSize minimum;
};

// The size and smallest size of a window that asks for `size` and `minimum` on a screen whose free
// area (less the window's frame) is `available`: each no larger than the free area, the size no
// smaller than the smallest size.
WindowFit fit_window(QSize size, QSize minimum, QSize available);

// Keeps `window` within the free area of the screen it is on, now and whenever that area changes
// or the window moves to another screen; the smallest size it asks for now is the one it gets
// back on a screen large enough. Call before the window is first shown. UI thread only.
void keep_window_on_screen(QWindow& window);

}  // namespace velsor::ui
