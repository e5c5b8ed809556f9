// The whole program up to its shown window: start-up installs the service, key and
// meeting-language controllers over the real settings file and credentials store. Each test
// runs the program once, so ctest runs each in a process of its own.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "program_fixture.hpp"
#include "velsor/program/run_app.hpp"
#include "velsor/test/files.hpp"
#include "velsor/ui/app_window.hpp"
#include "window_values.hpp"

namespace velsor::program {
namespace {

using ControllersAtStartup = testing::ProgramMachine;

void run_with(const std::function<void(ui::AppWindow&)>& body) {
  std::string name = "velsor";
  std::vector<char*> argv{name.data(), nullptr};
  RunHooks hooks;
  hooks.window_shown = [&body](ui::AppWindow& w) {
    body(w);
    QGuiApplication::quit();
  };
  EXPECT_EQ(run_app(1, argv.data(), std::move(hooks)), 0);
}

using testing::codes_of;

TEST_F(ControllersAtStartup, FirstReconcileFixesTheDirectionAndKeysReachTheProtectedFile) {
  write_settings("provider = \"doubao\"\ndirection = \"en->fr\"\nonboarding_complete = true\n");
  int save_state = -1;
  QVariantList options;
  std::vector<std::string> rows;
  run_with([&](ui::AppWindow& w) {
    rows = codes_of(w.get_meeting_language_rows());
    w.invoke_save_api_key(3, QStringLiteral(" sk-qwen-startup "));
    save_state = w.get_api_key_save_state();
    options = w.get_service_options();
  });
  // fr is no Doubao language: the pair the first reconcile settles on is en → zh.
  EXPECT_EQ(rows, (std::vector<std::string>{"zh", "en"}));
  EXPECT_NE(velsor::test::slurp(settings_dir_ / "settings.toml").find("direction = \"en-zh\""),
            std::string::npos);
  EXPECT_EQ(save_state, 1);
  EXPECT_EQ(options, (QVariantList{false, false, false, true}));
  EXPECT_TRUE(std::filesystem::exists(settings_dir_ / "credentials.dpapi"));
}

}  // namespace
}  // namespace velsor::program
