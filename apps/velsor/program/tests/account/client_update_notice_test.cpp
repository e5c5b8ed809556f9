// The client-update dialog: when a notice opens it, and what a required one stops.
#include "account/client_update_notice.hpp"

#include <gtest/gtest.h>

#include "controller_fixture.hpp"

namespace velsor::program {
namespace {

// The id becomes the second half of the key that remembers a shown notice: "n1" gives
// "before-login:n1" before sign-in and "u7:n1" for user u7.
api::Notice notice(bool required, std::string id = "n1") {
  api::Notice n;
  n.id = std::move(id);
  n.latest = api::Release{"0.2.0", 2026120101};
  n.title = "New version";
  n.message = "Faster start";
  n.download_url = api::ServiceUrl("https://download.example/velsor.exe");
  n.required = required;
  return n;
}

class ClientUpdateNotice : public testing::ControllerMachine {
 protected:
  // The callbacks count requests to stop and do nothing else, so a flag that falls during a test
  // was lowered by the code under test.
  void SetUp() override {
    window.on_stop_translation([this] { ++stops; });
    window.on_stop_venue([this] { ++venue_stops; });
  }
  int stops = 0;
  int venue_stops = 0;
};

TEST_F(ClientUpdateNotice, OpensOncePerStageWhileIdleAndAlwaysWhenRequired) {
  struct Case {
    const char* name;
    bool required;
    bool translating;
    bool venue;
    // An optional notice stays shut when this equals its own key, "before-login:n1"; a required
    // one opens regardless of it.
    const char* shown_key;  // the key the dialog last showed
    bool opens;
    int stops;
    int venue_stops;
  };
  const Case cases[] = {
      {"fresh optional notice while idle", false, false, false, "", true, 0, 0},
      {"optional notice already shown", false, false, false, "before-login:n1", false, 0, 0},
      {"optional notice while translating", false, true, false, "", false, 0, 0},
      {"optional notice while a venue runs", false, false, true, "", false, 0, 0},
      {"required notice already shown", true, false, false, "before-login:n1", true, 0, 0},
      {"required notice ends the translation", true, true, false, "", true, 1, 0},
      {"required notice ends the venue", true, false, true, "", true, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one window and one fixture, so counters, dialog, error text and key are put
    // back before each call.
    stops = venue_stops = 0;
    window.set_update_dialog_visible(false);
    window.show_update_error_text(velsor::texts::verbatim_notice("old error"));
    window.set_translating(c.translating);
    window.set_venue_running(c.venue);
    window.set_update_notice_key(c.shown_key);

    show_client_update_notice(window, kBeforeSignInStage, notice(c.required));

    // These checks stand outside the branch below: the address, the version and the required flag
    // are written even when the dialog stays closed, as for an optional notice during a
    // translation.
    EXPECT_EQ(window.get_update_download_url(), "https://download.example/velsor.exe");
    EXPECT_EQ(window.get_update_version_text(), "0.2.0 · 2026120101");
    EXPECT_EQ(window.get_update_required(), c.required);
    EXPECT_EQ(window.get_update_dialog_visible(), c.opens);
    // Opening records the key, which keeps the same optional notice from opening twice, and clears
    // the "old error" left above.
    if (c.opens) {
      EXPECT_EQ(window.get_update_notice_key(), "before-login:n1");
      EXPECT_EQ(window.get_update_error_text(), "");
    }
    EXPECT_EQ(stops, c.stops);
    EXPECT_EQ(venue_stops, c.venue_stops);
    if (c.stops > 0) {
      EXPECT_FALSE(window.get_translating());
    }
  }
}

TEST_F(ClientUpdateNotice, AnAccountWithoutANoticeClosesAndEmptiesTheDialog) {
  api::Profile with;
  with.user.id = "u7";
  with.client_update = notice(false);
  sync_client_update_notice(window, with);
  EXPECT_TRUE(window.get_update_dialog_visible());
  EXPECT_EQ(window.get_update_notice_key(), "u7:n1");

  // A default profile carries no notice. Clearing the key as well means that nothing of u7's
  // notice is left to compare against.
  sync_client_update_notice(window, api::Profile{});
  EXPECT_FALSE(window.get_update_dialog_visible());
  EXPECT_FALSE(window.get_update_required());
  EXPECT_EQ(window.get_update_notice_key(), "");
  EXPECT_EQ(window.get_update_download_url(), "");
}

}  // namespace
}  // namespace velsor::program
