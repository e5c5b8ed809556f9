#pragma once
// A program's shared state without devices or threads, for driving the window's controllers
// on a real window: the settings cell, the engine command path (whose envelopes the test
// takes), the run markers and the cells of the service and language controllers.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/program_contexts.hpp"
#include "velsor/audio/playback.hpp"
#include "velsor/engine_loop/commands.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::program::testing {

// Saves into memory or, while `failure` is set, fails as a full disk fails the write of `file`,
// with `failure` as the log's text of the error.
struct FakeSettingsSaver {
  std::optional<std::string> failure;
  std::filesystem::path file = "/home/u/.config/velsor/settings.toml";
  std::vector<app::Settings> saved;

  SettingsSaver saver() {
    return [this](const app::Settings& s) -> platform::IoResult<void> {
      if (failure) {
        return std::unexpected(platform::IoError{
            platform::IoErrorKind::storage_full, *failure, platform::IoOp::write, file});
      }
      saved.push_back(s);
      return {};
    };
  }
};

class ControllerMachine : public ::testing::Test {
 protected:
  ControllerMachine() {
    p.settings = std::make_shared<SettingsCell>(app::Settings{});
    p.playbacks = {audio::Playback::with_default_policy(4800),
                   audio::Playback::with_default_policy(4800)};
    p.command_path = engine_loop::make_command_path(p.playbacks, nullptr);
    p.languages =
        std::make_shared<Guarded<catalog::MeetingLanguages>>(catalog::MeetingLanguages::zh_en());
    p.personal_mode = std::make_shared<Guarded<bool>>(false);
    p.selected_service = std::make_shared<Guarded<provider_wire::ProviderKind>>(
        provider_wire::ProviderKind::DoubaoAst);
    p.effective_keys = std::make_shared<Guarded<providers::ProviderCredentials>>();
  }

  engine_loop::SessionCommands& commands() { return p.command_path->commands; }
  std::uint64_t generation(velsor::Direction d) { return commands().counter(d)->load(); }

  // The envelopes the engine would receive, in order.
  std::vector<engine_loop::CommandEnvelope> sent() {
    std::vector<engine_loop::CommandEnvelope> out;
    while (auto got = p.command_path->receiver.try_recv()) out.push_back(std::move(*got));
    return out;
  }

  // Both directions stopped once, speak first, each under the generation after `before`.
  void expect_both_stopped(std::uint64_t before = 0) {
    const auto envelopes = sent();
    ASSERT_EQ(envelopes.size(), 2U);
    for (std::size_t i = 0; i < 2; ++i) {
      const auto direction = velsor::kDirections[i];
      EXPECT_TRUE(std::holds_alternative<engine_loop::StopCommand>(envelopes[i].command));
      EXPECT_EQ(engine_loop::command_direction(envelopes[i].command), direction);
      EXPECT_EQ(envelopes[i].generation, before + 1);
      EXPECT_EQ(generation(direction), before + 1);
    }
  }

  app::Settings settings() { return *p.settings->lock(); }
  void set_settings(const app::Settings& s) { *p.settings->lock() = s; }

  Program p;
  ui::AppWindow window;
  FakeSettingsSaver store;
};

}  // namespace velsor::program::testing
