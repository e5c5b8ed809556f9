#pragma once
// What the window draws, read two ways: the texts its scene shows (every text item that is
// visible, not transparent and not clipped away by the window or a clipping parent), and the
// picture the display server holds (a grab of the X screen, not a new rendering of the scene:
// a window that stopped repainting shows its old picture there).
//
// Threads: the UI thread only.
#include <QImage>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <optional>

class QQuickItem;
class QQuickWindow;

namespace velsor::program::day {

// The window the program shows, or null.
QQuickWindow* program_window();

// The texts the window draws now, in scene order (top to bottom, then left to right).
QStringList drawn_texts(QQuickWindow& window);

// Whether `text` is part of a drawn text (line breaks and runs of spaces count as one space).
bool drawn(const QStringList& texts, const QString& text);

// The first drawn item of that object name (breadth-first; a name ending in ':' stands for every
// name it begins), or null.
QQuickItem* drawn_item(QQuickWindow& window, const QString& name);

// Whether the whole of `item` is drawn: nothing of it lies outside the window or a clipping
// parent (a control scrolled half out of view is not).
bool wholly_drawn(QQuickItem& item);

// The centre of `item` on the screen.
QPointF screen_centre(QQuickItem& item);

// The X screen as the display server has it.
QImage screen_picture();

// How many pixels of two pictures of one size differ.
std::size_t pixels_differing(const QImage& a, const QImage& b);

}  // namespace velsor::program::day
