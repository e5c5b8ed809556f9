/*
 * Drives the contact callbacks against a fake window, with downloads that finish only when a test
 * says so. A refresh leaves its address and its completion in Downloads; the test then answers a
 * completion and runs the window's posted work before it reads the flags. This lets answers arrive
 * late, out of order or after the window has gone.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fake_window.hpp"
#include "velsor/devices/contact.hpp"

namespace velsor::devices::contact {
namespace {

using devices::testing::FakeWindow;

struct Downloads {
  std::vector<std::string> urls;
  std::vector<std::function<void(Result<std::string>)>> pending;
  // The returned function holds a pointer to this object, so Downloads must outlive the callbacks
  // it is registered with.
  ImageDownload fn() {
    return [this](std::string url, std::function<void(Result<std::string>)> done) {
      urls.push_back(std::move(url));
      pending.push_back(std::move(done));
    };
  }
};

TEST(ContactCallbacks, QrRefreshShowsOnlyTheLatestResult) {
  auto window = std::make_shared<FakeWindow>();
  Downloads downloads;
  register_callbacks(
      window, std::nullopt, downloads.fn(), [](std::string_view) { return Result<void>{}; });
  EXPECT_EQ(window->texts["community_invite_link"], kCommunityInviteLink);

  // Set beforehand, so the check below proves that a refresh clears an earlier failure.
  window->flags["wechat_qr_failed"] = true;
  window->invoke("refresh_wechat_qr");
  EXPECT_FALSE(window->flags["wechat_qr_failed"]);
  EXPECT_TRUE(window->flags["wechat_qr_loading"]);
  ASSERT_EQ(downloads.urls.size(), 1u);
  EXPECT_TRUE(downloads.urls[0].starts_with(std::string(kInternationalWebOrigin) + "/assets/"));

  // A second refresh while the first is still pending makes pending[0] the outdated one; its
  // answer must not end the loading state either.
  window->invoke("refresh_wechat_qr");
  // The first download answers late: its image is never shown.
  downloads.pending[0](std::string("old"));
  window->run_posted();
  EXPECT_FALSE(window->flags["wechat_qr_ready"]);
  EXPECT_TRUE(window->flags["wechat_qr_loading"]);
  downloads.pending[1](std::string("new"));
  window->run_posted();
  EXPECT_TRUE(window->flags["wechat_qr_ready"]);
  EXPECT_FALSE(window->flags["wechat_qr_loading"]);
  EXPECT_EQ(window->images["wechat_qr_image"], "new");

  // The earlier image was ready, so this also shows that a failed refresh takes the ready flag
  // back.
  window->invoke("refresh_wechat_qr");
  downloads.pending[2](fail("HTTP 404"));
  window->run_posted();
  EXPECT_TRUE(window->flags["wechat_qr_failed"]);
  EXPECT_FALSE(window->flags["wechat_qr_ready"]);
}

TEST(ContactCallbacks, MainlandOriginAndInviteFailure) {
  auto window = std::make_shared<FakeWindow>();
  Downloads downloads;
  std::vector<std::string> opened;
  register_callbacks(window,
                     std::string(kMainlandWebOrigin) + "/contact",
                     downloads.fn(),
                     [&](std::string_view url) -> Result<void> {
                       opened.emplace_back(url);
                       return fail("no browser");
                     });
  window->invoke("refresh_wechat_qr");
  EXPECT_TRUE(downloads.urls.at(0).starts_with(std::string(kMainlandWebOrigin) + "/assets/"));
  EXPECT_FALSE(window->flags["community_open_failed"]);
  window->invoke("open_community_invite");
  EXPECT_EQ(opened, std::vector<std::string>{std::string(kCommunityInviteLink)});
  EXPECT_TRUE(window->flags["community_open_failed"]);
}

TEST(ContactCallbacks, AResultAfterTheWindowIsGoneIsDropped) {
  auto window = std::make_shared<FakeWindow>();
  Downloads downloads;
  register_callbacks(
      window, std::nullopt, downloads.fn(), [](std::string_view) { return Result<void>{}; });
  // Taken out of the window first, because the map that holds it can't be reached after the reset.
  auto refresh = window->callbacks["refresh_wechat_qr"];
  refresh();
  window.reset();
  downloads.pending[0](std::string("late"));  // must not touch the gone window
  SUCCEED();
}

}  // namespace
}  // namespace velsor::devices::contact
