// The program in this process on the real window while its audio server restarts, again and
// again, as an upgrade, a crash or a new login restarts it: while the server is away the window
// shows its devices gone, and once it is back (the cables with it, from the configuration the
// installer wrote) the window shows the server's devices again, every time, without a refresh
// asked for by hand.
#include <gtest/gtest.h>

#include <QStringList>

#include "main_road_fixture.hpp"
#include "program_fixture.hpp"

namespace velsor::program::testing {
namespace {

constexpr int kRestarts = 3;

QStringList rows_of(const QVariantList& rows) {
  QStringList out;
  for (const QVariant& row : rows) out.push_back(row.toString());
  return out;
}

// The window shows the machine's devices: the virtual microphone open, the desk microphone
// chosen and listed (not as a device that went away), the speakers as the translated output,
// both routes ready, and no device notice left standing.
bool shows_the_devices(ui::AppWindow& w) {
  const QStringList microphones = rows_of(w.microphone_options_model()->rows());
  const QStringList outputs = rows_of(w.output_options_model()->rows());
  const bool mic_listed = microphones.filter(QStringLiteral("Microphone")).size() == 1 &&
                          microphones.filter(QStringLiteral("设备未连接")).isEmpty();
  return !w.get_virtual_devices_missing() && mic_listed &&
         w.get_microphone_label().contains(QStringLiteral("Microphone")) &&
         outputs.filter(QStringLiteral("Speakers")).size() >= 1 &&
         w.get_output_label().contains(QStringLiteral("Speakers")) && w.get_speak_available() &&
         w.get_listen_route_ready() && w.get_status_notice().isEmpty();
}

std::string devices_shown(ui::AppWindow& w) {
  return fmt::format(
      "virtual_devices_missing={} microphones=[{}] microphone_label=\"{}\" "
      "outputs=[{}] output_label=\"{}\" speak_available={} output_available={} "
      "listen_route_ready={} status_notice=\"{}\"",
      w.get_virtual_devices_missing(),
      rows_of(w.microphone_options_model()->rows()).join(", ").toStdString(),
      w.get_microphone_label().toStdString(),
      rows_of(w.output_options_model()->rows()).join(", ").toStdString(),
      w.get_output_label().toStdString(),
      w.get_speak_available(),
      w.get_output_available(),
      w.get_listen_route_ready(),
      w.get_status_notice().toStdString());
}

// The chosen entry of the translated output's list.
QString output_row(ui::AppWindow& w) {
  const QVariantList rows = w.output_options_model()->rows();
  const int index = w.get_output_index();
  return index >= 0 && index < rows.size() ? rows[index].toString() : QString();
}

// The window with the server away, no meeting running: every row says its device is not there,
// the chosen microphone named as it was last listed and not marked usable beside speakers that
// are not, the outputs' default finding no speaker, and no device of the server's listed as if
// it were still there.
bool shows_the_devices_gone(ui::AppWindow& w) {
  const QStringList microphones = rows_of(w.microphone_options_model()->rows());
  const QStringList outputs = rows_of(w.output_options_model()->rows());
  return w.get_virtual_devices_missing() && !w.get_speak_available() && !w.get_output_available() &&
         !w.get_listen_route_ready() &&
         microphones == QStringList{QStringLiteral("Off"),
                                    QStringLiteral("Device disconnected · Microphone")} &&
         w.get_microphone_index() == 1 &&
         w.get_microphone_label().contains(QStringLiteral("Device disconnected · Microphone")) &&
         outputs == QStringList{QStringLiteral("System default (speaker not found)")} &&
         w.get_output_index() == 0;
}

class ServerRestart : public ProgramMachine {
 protected:
  void SetUp() override {
    ProgramMachine::SetUp();
    if (HasFatalFailure()) return;
    write_settings(road_settings("uid:desk_mic", "off"));
    auto store = road_account(settings_dir_);
    ASSERT_TRUE(store.has_value()) << store.error();
    store_ = std::move(*store);
  }

  RoadPeers peers_;
  std::shared_ptr<account::SignInStore> store_;
  std::string last_seen_;
};

TEST_F(ServerRestart, AfterEveryRestartTheWindowShowsTheServersDevicesAgain) {
  std::vector<Step> steps{{"the window shows the machine's devices", {}, shows_the_devices}};
  for (int i = 1; i <= kRestarts; ++i) {
    steps.push_back({fmt::format("restart {}: with the server away, the devices are gone", i),
                     [this](ui::AppWindow&) { server_->stop_pulse_server(); },
                     shows_the_devices_gone});
    steps.push_back({fmt::format("restart {}: with the server back, the window follows it", i),
                     [this](ui::AppWindow&) {
                       auto started = server_->start_pulse_server();
                       EXPECT_TRUE(started.has_value()) << started.error();
                     },
                     shows_the_devices});
  }
  Road road(std::move(steps), [this](ui::AppWindow& w) {
    last_seen_ = devices_shown(w) + " output_row=\"" + output_row(w).toStdString() + "\"";
  });
  EXPECT_EQ(run_on_road(road, peers_, store_), 0);
  EXPECT_EQ(road.failed(), "") << "the window showed " << last_seen_ << "\n" << server_->log();
  EXPECT_TRUE(road.finished());
}

// The microphone row as the idle window shows it: the chosen entry of the microphone list.
QString microphone_row(ui::AppWindow& w) {
  const QVariantList rows = w.microphone_options_model()->rows();
  const int index = w.get_microphone_index();
  return index >= 0 && index < rows.size() ? rows[index].toString() : QString();
}

// With no meeting running, the chosen microphone is unplugged and plugged in again: the
// microphone row follows it each time by itself, as the server announces the device going and
// coming, where it kept the unplugged device's name until something refreshed the lists.
TEST_F(ServerRestart, AnIdleWindowFollowsItsMicrophoneUnpluggedAndPluggedInAgain) {
  std::vector<Step> steps{
      {"the window shows the machine's devices", {}, shows_the_devices},
      {"the microphone is unplugged and its row says the device is disconnected",
       [this](ui::AppWindow&) {
         auto module = server_->module_naming("desk_mic");
         ASSERT_TRUE(module.has_value()) << module.error();
         ASSERT_TRUE(server_->unload_module(module->index).has_value());
       },
       [](ui::AppWindow& w) {
         return microphone_row(w) == QStringLiteral("Device disconnected · Microphone");
       }},
      {"the microphone is plugged in again and its row names it",
       [this](ui::AppWindow&) {
         ASSERT_TRUE(server_->add_remap_source("desk_mic", "mic_bed.monitor", "Microphone"));
       },
       [](ui::AppWindow& w) {
         return microphone_row(w) == QStringLiteral("Microphone") && shows_the_devices(w);
       }}};
  Road road(std::move(steps), [this](ui::AppWindow& w) {
    last_seen_ = devices_shown(w) + " row=\"" + microphone_row(w).toStdString() + "\"";
  });
  EXPECT_EQ(run_on_road(road, peers_, store_), 0);
  EXPECT_EQ(road.failed(), "") << "the window showed " << last_seen_ << "\n" << server_->log();
  EXPECT_TRUE(road.finished());
}

// A microphone chosen in Settings that is not plugged in when the program starts: its row says
// the device is disconnected and the meeting has no microphone to speak on; once it is plugged
// in, the row names it and the meeting may speak on it, without a refresh asked for by hand.
TEST_F(ServerRestart, AChosenMicrophoneAbsentAtStartIsTakenOncePluggedIn) {
  write_settings(road_settings("uid:headset_mic", "off"));
  std::vector<Step> steps{
      {"the chosen microphone is absent and its row says the device is disconnected",
       {},
       [](ui::AppWindow& w) {
         return microphone_row(w) == QStringLiteral("Device disconnected · Saved device") &&
                !w.get_speak_available();
       }},
      {"the microphone is plugged in and its row names it, ready to speak on",
       [this](ui::AppWindow&) {
         ASSERT_TRUE(server_->add_remap_source("headset_mic", "mic_bed.monitor", "Headset"));
       },
       [](ui::AppWindow& w) {
         return microphone_row(w) == QStringLiteral("Headset") &&
                w.get_microphone_label().contains(QStringLiteral("Headset")) &&
                w.get_speak_available();
       }}};
  Road road(std::move(steps), [this](ui::AppWindow& w) {
    last_seen_ = devices_shown(w) + " row=\"" + microphone_row(w).toStdString() + "\"";
  });
  EXPECT_EQ(run_on_road(road, peers_, store_), 0);
  EXPECT_EQ(road.failed(), "") << "the window showed " << last_seen_ << "\n" << server_->log();
  EXPECT_TRUE(road.finished());
}

// A desktop whose audio server starts after the program (a login that brings it up late, or a
// server that crashed before the program started): the saved microphone, which no listing
// found, is not marked usable; once the server answers, the window shows its devices, as it
// does after a restart.
TEST_F(ServerRestart, AProgramStartedBeforeItsServerFollowsItOnceItAnswers) {
  server_->stop_pulse_server();
  std::vector<Step> steps{{"without a server the devices are missing and the microphone unusable",
                           {},
                           [](ui::AppWindow& w) {
                             return w.get_virtual_devices_missing() &&
                                    microphone_row(w) ==
                                        QStringLiteral("Device disconnected · Saved device") &&
                                    !w.get_speak_available();
                           }},
                          {"the server starts and the window follows it",
                           [this](ui::AppWindow&) {
                             auto started = server_->start_pulse_server();
                             EXPECT_TRUE(started.has_value()) << started.error();
                           },
                           shows_the_devices}};
  Road road(std::move(steps), [this](ui::AppWindow& w) { last_seen_ = devices_shown(w); });
  EXPECT_EQ(run_on_road(road, peers_, store_), 0);
  EXPECT_EQ(road.failed(), "") << "the window showed " << last_seen_ << "\n" << server_->log();
  EXPECT_TRUE(road.finished());
}

}  // namespace
}  // namespace velsor::program::testing
