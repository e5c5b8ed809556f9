// Callbacks hold one handler: registration replaces, no handler does nothing, and a callback
// invoked from inside its own handler does nothing.

#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QMetaProperty>
#include <map>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "velsor/ui/app_window.hpp"
#include "velsor/ui/callback.hpp"

using velsor::ui::AppWindow;
using velsor::ui::Callback;

namespace {

// Every readable property of the window, by name.
std::map<std::string, QVariant> snapshot(const AppWindow& window) {
  std::map<std::string, QVariant> values;
  const QMetaObject* meta = window.metaObject();
  // Starting at propertyOffset leaves out the properties inherited from base classes, so a
  // comparison of two snapshots covers just what AppWindow itself declares.
  for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
    values[meta->property(i).name()] = meta->property(i).read(&window);
  return values;
}

// Invokes every invoke_ method of the window except `skipped`, with default arguments;
// returns how many it invoked.
int invoke_all(AppWindow& window, const QByteArray& skipped) {
  const QMetaObject* meta = window.metaObject();
  int invoked = 0;
  for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
    const QMetaMethod method = meta->method(i);
    if (!method.name().startsWith("invoke_") || method.name() == skipped) continue;
    // The values are built in full before any argument is taken: QGenericArgument keeps bare
    // pointers into them, so they must neither move nor be destroyed until invoke returns.
    std::vector<QVariant> values;
    for (int p = 0; p < method.parameterCount(); ++p)
      values.emplace_back(method.parameterMetaType(p));
    // QMetaMethod::invoke takes at most ten arguments here. The default-constructed ones left over
    // count as absent, so a method with two parameters fills args[0] and args[1] and the other
    // eight are ignored.
    std::vector<QGenericArgument> args(10);
    for (size_t p = 0; p < values.size(); ++p)
      args[p] = QGenericArgument(values[p].typeName(), values[p].constData());
    // A direct connection runs the method before invoke returns, so its effects are visible to the
    // next snapshot. The result is false when the arguments do not fit the parameters.
    EXPECT_TRUE(method.invoke(&window,
                              Qt::DirectConnection,
                              args[0],
                              args[1],
                              args[2],
                              args[3],
                              args[4],
                              args[5],
                              args[6],
                              args[7],
                              args[8],
                              args[9]))
        << method.name().toStdString();
    ++invoked;
  }
  return invoked;
}

}  // namespace

// Every callback, invoked with no handler, changes no property of the window and runs no
// other callback's handler.
TEST(Callbacks, InvokingWithoutAHandlerChangesNothing) {
  AppWindow window;
  int runs = 0;
  // The one registered handler is a probe: its own callback is skipped below, so a count above 0
  // means that another callback reached it.
  window.on_stop_translation([&] { ++runs; });
  const auto before = snapshot(window);
  const int invoked = invoke_all(window, "invoke_stop_translation");
  // The 1 is the skipped callback. The sum ties the window's invoke_ methods to the registry's
  // list, so an entry missing on either side fails here.
  EXPECT_EQ(invoked + 1, static_cast<int>(registry()["callbacks"].toArray().size()));
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(snapshot(window), before);
  // Shows that the probe was connected all along, so the 0 above was not an empty result.
  window.invoke_stop_translation();
  EXPECT_EQ(runs, 1);
}

TEST(Callbacks, ALaterRegistrationReplacesTheEarlierOne) {
  AppWindow window;
  std::vector<int> runs;
  window.on_refresh_history([&] { runs.push_back(1); });
  window.on_refresh_history([&] { runs.push_back(2); });
  window.invoke_refresh_history();
  // Running both handlers would give {1, 2}, and keeping the first would give {1}.
  EXPECT_EQ(runs, std::vector<int>{2});
}

TEST(Callbacks, ArgumentsReachTheHandler) {
  AppWindow window;
  QString text;
  int output = -1, field = -1, row = -1;
  window.on_copy_text([&](QString t) { text = t; });
  // Three different numbers, none equal to the initial -1, reveal swapped or dropped arguments.
  window.on_venue_output_changed([&](int o, int f, int r) { output = o, field = f, row = r; });
  window.invoke_copy_text(QStringLiteral("会场口译"));
  window.invoke_venue_output_changed(2, 4, 7);
  EXPECT_EQ(text, QStringLiteral("会场口译"));
  EXPECT_EQ(output, 2);
  EXPECT_EQ(field, 4);
  EXPECT_EQ(row, 7);
}

TEST(Callbacks, ReentryFromTheOwnHandlerDoesNothing) {
  AppWindow window;
  int runs = 0;
  window.on_stop_translation([&] {
    ++runs;
    // With the handler still in place, this call would recurse without end.
    window.invoke_stop_translation();
  });
  window.invoke_stop_translation();
  EXPECT_EQ(runs, 1);
  window.invoke_stop_translation();  // the handler is back in place afterwards
  EXPECT_EQ(runs, 2);
}

TEST(Callbacks, AHandlerMayInvokeOtherCallbacks) {
  AppWindow window;
  std::vector<std::string> order;
  window.on_stop_venue([&] { order.push_back("stop_venue"); });
  window.on_sign_out([&] {
    order.push_back("sign_out");
    // The block on reentry is per callback: another one runs at once, nested in this handler.
    window.invoke_stop_venue();
  });
  window.invoke_sign_out();
  EXPECT_EQ(order, (std::vector<std::string>{"sign_out", "stop_venue"}));
}

TEST(Callbacks, ASuccessorRegisteredInsideTheHandlerStays) {
  Callback<int> callback;
  std::vector<int> seen;
  callback.set([&](int v) {
    seen.push_back(v);
    callback.set([&](int w) { seen.push_back(100 + w); });
  });
  // Leaves {1} and the successor in place. Putting the first handler back after the call would
  // overwrite it, and invoke(2) would then add 2 instead of 100 + 2 = 102.
  callback.invoke(1);
  callback.invoke(2);
  EXPECT_EQ(seen, (std::vector<int>{1, 102}));
}
