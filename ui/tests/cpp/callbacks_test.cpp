// Callbacks hold one handler: registration replaces, no handler does nothing, and a callback
// invoked from inside its own handler does nothing.

#include <gtest/gtest.h>

#include <vector>

#include "velsor/ui/app_window.hpp"
#include "velsor/ui/callback.hpp"

using velsor::ui::AppWindow;
using velsor::ui::Callback;

TEST(Callbacks, InvokingWithoutAHandlerDoesNothing) {
  AppWindow window;
  window.invoke_stop_translation();
  window.invoke_copy_text(QStringLiteral("x"));
  window.invoke_venue_output_changed(1, 4, 2);
  window.invoke_required_update_dismissed();
  window.invoke_voice_choice_confirmed();
  EXPECT_FALSE(window.get_translating());
}

TEST(Callbacks, ALaterRegistrationReplacesTheEarlierOne) {
  AppWindow window;
  std::vector<int> runs;
  window.on_refresh_history([&] { runs.push_back(1); });
  window.on_refresh_history([&] { runs.push_back(2); });
  window.invoke_refresh_history();
  EXPECT_EQ(runs, std::vector<int>{2});
}

TEST(Callbacks, ArgumentsReachTheHandler) {
  AppWindow window;
  QString text;
  int output = -1, field = -1, row = -1;
  window.on_copy_text([&](QString t) { text = t; });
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
  callback.invoke(1);
  callback.invoke(2);
  EXPECT_EQ(seen, (std::vector<int>{1, 102}));
}
