// The monitor switch and volume on the real window, with a settings store that can be made to
// fail: what the monitor does, what is saved and what the window shows afterwards.
#include "meeting/speak_monitor_controllers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "controller_fixture.hpp"
#include "velsor/audio/monitor.hpp"

namespace velsor::program {
namespace {

class SpeakMonitor : public testing::ControllerMachine {
 protected:
  void SetUp() override {
    app::Settings s;
    s.speak_monitor_enabled = initially_on;
    s.speak_monitor_volume = 40;
    set_settings(s);
    p.speak_monitor =
        audio::Monitor::create(std::make_shared<std::atomic<std::uint64_t>>(0), initially_on, 40);
    p.speak_monitor->set_output_ready(true);
    install_speak_monitor(meeting_context(p), window, store.saver());
  }

  bool monitor_on() const { return p.speak_monitor->is_active().first; }
  texts::NoticeKind notice() { return window.shown_monitor_notice().kind(); }

  bool initially_on = true;
};

class SpeakMonitorOff : public SpeakMonitor {
 protected:
  SpeakMonitorOff() { initially_on = false; }
};

TEST_F(SpeakMonitor, InstallShowsTheSavedState) {
  EXPECT_TRUE(window.get_monitor_enabled());
  EXPECT_EQ(window.get_monitor_volume(), 40);
}

TEST_F(SpeakMonitor, SwitchingOffMutesAtOnceEvenWhenTheSaveFails) {
  store.failure = "disk full";
  window.invoke_monitor_enabled_changed(false);
  EXPECT_FALSE(monitor_on());
  EXPECT_FALSE(window.get_monitor_enabled());
  EXPECT_FALSE(settings().speak_monitor_enabled);  // in force for this run, unsaved
  EXPECT_TRUE(store.saved.empty());
  EXPECT_EQ(notice(), texts::NoticeKind::monitor_muted_unsaved);
}

TEST_F(SpeakMonitorOff, SwitchingOnThatCannotBeSavedLeavesItOffAndTheSwitchShowsIt) {
  store.failure = "disk full";
  window.set_monitor_enabled(true);  // the switch moved before its callback
  window.invoke_monitor_enabled_changed(true);
  EXPECT_FALSE(monitor_on());
  EXPECT_FALSE(window.get_monitor_enabled());
  EXPECT_FALSE(settings().speak_monitor_enabled);
  EXPECT_EQ(notice(), texts::NoticeKind::monitor_restored);
}

TEST_F(SpeakMonitorOff, SwitchingOnSavesAndTurnsItOn) {
  window.invoke_monitor_enabled_changed(true);
  EXPECT_TRUE(monitor_on());
  EXPECT_TRUE(window.get_monitor_enabled());
  ASSERT_EQ(store.saved.size(), 1U);
  EXPECT_TRUE(store.saved[0].speak_monitor_enabled);
  EXPECT_EQ(notice(), texts::NoticeKind::none);
}

TEST_F(SpeakMonitor, CommittedVolume) {
  struct Case {
    const char* name;
    int requested;
    std::optional<std::string> failure;
    int in_force;
    std::optional<int> saved;
    texts::NoticeKind notice;
  };
  for (const auto& c : {
           Case{"clamped high", 150, {}, 100, 100, texts::NoticeKind::none},
           Case{"clamped low", -5, {}, 0, 0, texts::NoticeKind::none},
           Case{"louder unsaved falls back",
                80,
                "disk full",
                40,
                {},
                texts::NoticeKind::monitor_restored},
           Case{"silence unsaved still mutes",
                0,
                "disk full",
                0,
                {},
                texts::NoticeKind::monitor_muted_unsaved},
           Case{"same volume saves nothing", 40, {}, 40, {}, texts::NoticeKind::none},
       }) {
    SCOPED_TRACE(c.name);
    app::Settings s = settings();
    s.speak_monitor_volume = 40;
    set_settings(s);
    p.speak_monitor->set_volume(40);
    window.set_monitor_volume(40);
    window.show_monitor_notice({});
    store.saved.clear();
    store.failure = c.failure;
    window.invoke_monitor_volume_changed(c.requested);
    EXPECT_EQ(settings().speak_monitor_volume, c.in_force);
    EXPECT_EQ(p.speak_monitor->volume(), static_cast<std::uint32_t>(c.in_force));
    EXPECT_EQ(window.get_monitor_volume(), c.in_force);
    if (c.saved) {
      ASSERT_EQ(store.saved.size(), 1U);
      EXPECT_EQ(store.saved[0].speak_monitor_volume, *c.saved);
    } else {
      EXPECT_TRUE(store.saved.empty());
    }
    EXPECT_EQ(notice(), c.notice);
  }
}

// Every save writes the whole settings record, a choice kept unsaved for the run with it: a
// monitor save that works takes down the status line's "could not save settings" (a direction
// the file did not take), while a notice of another kind stays, and so does the line when the
// monitor's own save fails too.
TEST_F(SpeakMonitor, ASaveThatWorksTakesDownTheStatusLinesUnsavedSettings) {
  const texts::Notice unsaved(texts::NoticeKind::settings_save_failed, {"read-only"});
  const texts::Notice other(texts::NoticeKind::language_save_failed);
  struct Case {
    const char* name;
    texts::Notice shown;
    std::optional<std::string> failure;
    bool by_volume;  // the volume committed, else the switch pressed
    bool stays;
  };
  for (const auto& c : {
           Case{"switch saved", unsaved, {}, false, false},
           Case{"volume saved", unsaved, {}, true, false},
           Case{"switch unsaved", unsaved, "read-only", false, true},
           Case{"volume unsaved", unsaved, "read-only", true, true},
           Case{"another notice", other, {}, false, true},
       }) {
    SCOPED_TRACE(c.name);
    window.show_status_notice(c.shown);
    store.failure = c.failure;
    if (c.by_volume) {
      window.invoke_monitor_volume_changed(settings().speak_monitor_volume == 60 ? 70 : 60);
    } else {
      window.invoke_monitor_enabled_changed(!settings().speak_monitor_enabled);
    }
    EXPECT_EQ(window.shown_status_notice(), c.stays ? c.shown : texts::Notice());
  }
}

// The other way round: the monitor muted but left unsaved is in the next whole-record write of
// any control, which takes its notice down; a save that fails again leaves it standing.
TEST_F(SpeakMonitor, AMuteLeftUnsavedIsNoLongerToldOnceAnotherSaveWritesIt) {
  store.failure = "read-only";
  window.invoke_monitor_enabled_changed(false);
  ASSERT_EQ(notice(), texts::NoticeKind::monitor_muted_unsaved);

  show_settings_save(window, store.saver()(settings()));
  EXPECT_EQ(notice(), texts::NoticeKind::monitor_muted_unsaved);

  store.failure.reset();
  const auto saved = store.saver()(settings());
  ASSERT_TRUE(saved);
  ASSERT_FALSE(store.saved.back().speak_monitor_enabled);
  show_settings_save(window, saved);
  EXPECT_EQ(notice(), texts::NoticeKind::none);
}

TEST_F(SpeakMonitorOff, DraggingWhileOffChangesNothing) {
  window.invoke_monitor_volume_dragged(90);
  EXPECT_EQ(p.speak_monitor->volume(), 40U);
  EXPECT_EQ(window.get_monitor_volume(), 40);
}

TEST_F(SpeakMonitor, DraggingWhileOnIsHeardAtOnceAndNotSaved) {
  window.invoke_monitor_volume_dragged(90);
  EXPECT_EQ(p.speak_monitor->volume(), 90U);
  EXPECT_EQ(window.get_monitor_volume(), 90);
  EXPECT_TRUE(store.saved.empty());
}

}  // namespace
}  // namespace velsor::program
