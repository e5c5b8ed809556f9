// The window's capture phase for keys: what a handler is offered of a press, as the platform
// delivers it to the window.

#include <gtest/gtest.h>
#include <xcb/xproto.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickWindow>
#include <string>
#include <vector>

#include "velsor/ui/window_key_filter.hpp"

namespace velsor::ui {
namespace {

// What a handler saw of the last press offered.
struct Offered {
  int key = 0;
  QString text;
  int modifiers = 0;
  bool auto_repeat = false;
  double timestamp = -1;
};

class WindowKeyFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    filter_.set_window(&window_);
    QObject::connect(&filter_, &WindowKeyFilter::pressed, [this](WindowKeyEvent* event) {
      seen_ = {event->key, event->text, event->modifiers, event->auto_repeat, event->timestamp};
    });
  }
  // A press the platform made at `timestamp` (its own clock), delivered to the window.
  void deliver(Qt::Key key, const QString& text, Qt::KeyboardModifiers modifiers, quint64 timestamp,
               bool auto_repeat) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text, auto_repeat);
    press.setTimestamp(timestamp);
    QCoreApplication::sendEvent(&window_, &press);
  }

  QQuickWindow window_;
  WindowKeyFilter filter_;
  Offered seen_;
};

// A press delivered long after it was made (a busy window) still says when it was made: the
// guards that tell a second press made at once from a new one read it.
TEST_F(WindowKeyFilterTest, OffersThePressAsItWasMade) {
  struct Case {
    Qt::Key key;
    QString text;
    Qt::KeyboardModifiers modifiers;
    bool auto_repeat;
    quint64 timestamp;
  };
  const Case cases[] = {
      {Qt::Key_Space, " ", Qt::NoModifier, false, 123'456},
      {Qt::Key_Return, "\r", Qt::ShiftModifier, false, 7},
      {Qt::Key_A, "a", Qt::NoModifier, true, 4'000'000'000ULL},
  };
  for (const auto& c : cases) {
    deliver(c.key, c.text, c.modifiers, c.timestamp, c.auto_repeat);
    EXPECT_EQ(seen_.key, c.key);
    EXPECT_EQ(seen_.text, c.text);
    EXPECT_EQ(seen_.modifiers, static_cast<int>(c.modifiers));
    EXPECT_EQ(seen_.auto_repeat, c.auto_repeat);
    EXPECT_EQ(seen_.timestamp, static_cast<double>(c.timestamp)) << c.text.toStdString();
  }
}

// A window with two key filters: `first`, attached first and going ahead or not, and `later`.
struct TwoFilters {
  explicit TwoFilters(bool ahead) {
    first.set_ahead(ahead);
    first.set_window(&window);
    later.set_window(&window);
  }
  QQuickWindow window;
  WindowKeyFilter first;
  WindowKeyFilter later;
};

// A filter that goes ahead is offered a press before a filter attached to the window after it,
// and a press it takes reaches that one no more; one that does not go ahead comes after it.
TEST_F(WindowKeyFilterTest, AFilterAheadSeesThePressBeforeALaterOne) {
  for (const bool ahead : {true, false}) {
    TwoFilters filters(ahead);
    std::vector<std::string> order;
    QObject::connect(&filters.first, &WindowKeyFilter::pressed, [&](WindowKeyEvent* event) {
      order.emplace_back("first");
      event->accepted = true;
    });
    QObject::connect(&filters.later, &WindowKeyFilter::pressed, [&](WindowKeyEvent* event) {
      order.emplace_back("later");
      event->accepted = true;
    });
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, "\t");
    QCoreApplication::sendEvent(&filters.window, &press);
    EXPECT_EQ(order,
              (ahead ? std::vector<std::string>{"first"} : std::vector<std::string>{"later"}))
        << ahead;
  }
}

// The display server's press of the key with `scan_code` at `time`, as the application sees it
// first, before any filter.
void native_press(std::uint8_t scan_code, std::uint32_t time) {
  xcb_key_press_event_t press{};
  press.response_type = XCB_KEY_PRESS;
  press.detail = scan_code;
  press.time = time;
  qintptr result = 0;
  QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", &press, &result);
}

// The accessibility bridge (on with a screen reader) delivers each press late, as a copy without
// its timestamp: the filter ahead offers it with the time of the press it copies, which the
// guards need most on the busy machine that delays it. Copies come in the order of their
// presses; a press the reader kept never comes, and one its filter saw with a time of its own
// leaves its copy that time still.
TEST(WindowKeyFilterCopies, AStamplessCopyIsOfferedWithItsPresssTime) {
  constexpr std::uint8_t kReturnCode = 36;
  constexpr std::uint8_t kSpaceCode = 65;
  struct Press {
    std::uint8_t code;
    std::uint32_t time;
  };
  struct Copy {
    Qt::Key key;
    std::uint8_t code;
    quint64 own_time;
    double offered;
  };
  struct Case {
    const char* name;
    std::vector<Press> presses;
    std::vector<Copy> copies;
  };
  const std::uint32_t gone = 5'000 + 10'001;
  const Case cases[] = {
      {"two presses of one key, each its own time",
       {{kReturnCode, 5'000}, {kReturnCode, 5'004}},
       {{Qt::Key_Return, kReturnCode, 0, 5'000}, {Qt::Key_Return, kReturnCode, 0, 5'004}}},
      {"a press the reader kept is passed over",
       {{kReturnCode, 5'000}, {kSpaceCode, 5'010}, {kReturnCode, 5'020}},
       {{Qt::Key_Return, kReturnCode, 0, 5'000}, {Qt::Key_Return, kReturnCode, 0, 5'020}}},
      {"the original seen first, then its copy",
       {{kSpaceCode, 5'000}},
       {{Qt::Key_Space, kSpaceCode, 5'000, 5'000}, {Qt::Key_Space, kSpaceCode, 0, 5'000}}},
      {"a press never seen", {{kSpaceCode, 5'000}}, {{Qt::Key_Return, kReturnCode, 0, 0}}},
      {"a press long before the newest is not waited for",
       {{kReturnCode, 5'000}, {kSpaceCode, gone}},
       {{Qt::Key_Return, kReturnCode, 0, 0}}},
      {"across the server clock's wrap",
       {{kReturnCode, 0xffff'fff0U}, {kSpaceCode, 20}},
       {{Qt::Key_Return, kReturnCode, 0, 0xffff'fff0U}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwoFilters filters(true);
    std::vector<double> offered;
    std::vector<double> offered_later;
    QObject::connect(&filters.first, &WindowKeyFilter::pressed, [&](WindowKeyEvent* event) {
      offered.push_back(event->timestamp);
    });
    QObject::connect(&filters.later, &WindowKeyFilter::pressed, [&](WindowKeyEvent* event) {
      offered_later.push_back(event->timestamp);
    });
    for (const auto& p : c.presses) native_press(p.code, p.time);
    std::vector<double> expected;
    for (const auto& copy : c.copies) {
      QKeyEvent press(QEvent::KeyPress, copy.key, Qt::NoModifier, copy.code, 0, 0);
      press.setTimestamp(copy.own_time);
      QCoreApplication::sendEvent(&filters.window, &press);
      expected.push_back(copy.offered);
    }
    EXPECT_EQ(offered, expected);
    // Only the filter ahead takes a press for its copy: the window's own filters after it
    // take none away from a later copy.
    EXPECT_EQ(offered_later.size(), c.copies.size());
    // Each case starts with no press waiting for its copy.
    native_press(0, 0x8000'0000U);
    QKeyEvent flush(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 0, 0, 0);
    QCoreApplication::sendEvent(&filters.window, &flush);
  }
}

}  // namespace
}  // namespace velsor::ui
