// The onboarding, configuration guide, update download, community and QR image handlers and
// the configuration coach, driven through the real window with a fake settings store, browser
// and image job.
#include "interface/onboarding_controllers.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QSignalSpy>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "controller_fixture.hpp"
#include "velsor/account/client_update.hpp"
#include "velsor/account/regions.hpp"
#include "velsor/core/log.hpp"
#include "velsor/peers/https_peer.hpp"
#include "velsor/peers/pki.hpp"

namespace velsor::program {
namespace {

// A 2 × 1 image: one red pixel, one half-transparent blue one.
account::RgbaImage two_pixels() {
  // Four bytes per pixel in red, green, blue, alpha order: 2 × 1 × 4 = 8 bytes, which fills the
  // size exactly. The two pixels differ in colour and alpha, so swapped pixels, swapped channels
  // or a lost alpha show up when a test reads the image back.
  return account::RgbaImage{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
}

// Registers the handlers on the real window with ports that record instead of acting. A test
// presses something through `window.invoke_…`, then reads `opened`, `store.saved` or
// `qr_addresses`. For a QR image it also plays the background job, by calling the stored callback
// with the outcome it wants.
class OnboardingControllers : public testing::ControllerMachine {
 protected:
  void SetUp() override { install_onboarding_controllers(interface_context(p), window, ports()); }

  OnboardingPorts ports() {
    OnboardingPorts ports;
    ports.save_settings = store.saver();
    // The address is recorded before the failure is returned, so `opened` counts attempts and a
    // failing browser still leaves its entry.
    ports.open_browser = [this](std::string_view url) -> Result<void, platform::LinkFailure> {
      opened.emplace_back(url);
      if (browser_failure) return std::unexpected(*browser_failure);
      return {};
    };
    // The callback is kept, not run, so the request stays pending until a test calls it, and
    // several can be completed in an order of the test's choosing. Address and callback are pushed
    // together: index i means the same request in both vectors until a test clears one of them.
    ports.fetch_qr_image = [this](url::Url address, QrImageDone done) {
      qr_addresses.push_back(address.serialize());
      qr_jobs.push_back(std::move(done));
    };
    // Read when the ports are built, whereas the lambdas above look at the fixture's fields on
    // each call. A test that changes `service_origin` must therefore call reinstall() before the
    // handlers see it, while a change of `browser_failure` counts at once.
    ports.service_origin = service_origin;
    return ports;
  }

  // Re-registers the handlers with the ports as they now stand.
  void reinstall() { install_onboarding_controllers(interface_context(p), window, ports()); }

  std::vector<std::string> opened;
  // Empty means the browser opens; otherwise this failure is what each attempt returns.
  std::optional<platform::LinkFailure> browser_failure;
  std::vector<std::string> qr_addresses;
  std::vector<QrImageDone> qr_jobs;
  // Empty stands for a program without an account service.
  std::optional<url::Url> service_origin;
};

TEST_F(OnboardingControllers, CompletedStepsAreSavedAndAFailedSaveOnlyLogged) {
  struct Case {
    const char* name;
    std::function<void(ui::AppWindow&)> invoke;
    // A pointer to member, so the same checks can read the flag both in the live settings and in
    // the copy handed to the store.
    bool app::Settings::*flag;
    const char* failure_line;
  };
  const std::vector<Case> cases = {
      {"onboarding",
       [](ui::AppWindow& w) { w.invoke_onboarding_completed(); },
       &app::Settings::onboarding_complete,
       "VELSOR_SETTINGS onboarding save failed: disk full"},
      {"configuration guide",
       [](ui::AppWindow& w) { w.invoke_configuration_guide_completed(); },
       &app::Settings::configuration_coach_complete,
       "VELSOR_SETTINGS configuration guide save failed: disk full"},
  };
  for (const auto& c : cases) {
    for (const bool fails : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (fails ? " failing" : ""));
      // Each pass starts from default settings; otherwise the flag set by the succeeding pass
      // would still be true in the failing one, and the check below would prove nothing.
      set_settings(app::Settings{});
      store.saved.clear();
      store.failure = fails ? std::optional<std::string>("disk full") : std::nullopt;
      // Made anew for each pass, after the set-up, so the lines compared below come from this one
      // press.
      log::LogCapture capture;
      c.invoke(window);
      // The run treats the step as done either way.
      EXPECT_TRUE(settings().*c.flag);
      // The failing store keeps no copy, so an empty `saved` together with the flag set above
      // shows that the live settings change even though nothing reached the store.
      EXPECT_EQ(store.saved.size(), fails ? 0U : 1U);
      if (!fails) {
        EXPECT_TRUE(store.saved[0].*c.flag);
      }
      EXPECT_EQ(capture.texts_starting_with("VELSOR_SETTINGS"),
                fails ? std::vector<std::string>{c.failure_line} : std::vector<std::string>{});
    }
  }
}

// The desktop's opener ran and failed.
const platform::LinkFailure kOpenerFailed{
    platform::LinkFailure::Kind::opener_failed, {}, platform::ExitStatus{false, 4}};

// An address passes when it is https, its host is exactly one of the two official ones, its port
// is 443 (written out or implied) and it carries no user name or password. The refused rows each
// break one of these, apart from the empty address, and must not reach the browser at all.
TEST_F(OnboardingControllers, OnlyAnOfficialHttpsDownloadAddressIsOpened) {
  const std::string official(account::official_international_origin());
  const std::string host = official.substr(official.find("://") + 3);
  const std::string china(account::official_china_origin());
  const QString invalid = QString::fromUtf8("升级下载地址无效");
  struct Case {
    const char* name;
    std::string address;
    bool required;
    std::optional<platform::LinkFailure> browser_failure;
    // Whether the browser is tried, not whether it succeeds: the "browser fails" row has true here
    // and an error text as well.
    bool opens;
    QString error;
    // The dialog closes in one case alone: the browser opened and the update is optional. A
    // required update, a browser failure or a refused address leaves it up.
    bool dialog_visible;
  };
  const std::vector<Case> cases = {
      {"official host", official + "/download/velsor.exe", false, std::nullopt, true, {}, false},
      {"the other official host", china + "/d", false, std::nullopt, true, {}, false},
      {"explicit port 443", "https://" + host + ":443/d", false, std::nullopt, true, {}, false},
      {"required update stays open", official + "/d", true, std::nullopt, true, {}, true},
      {"browser fails",
       official + "/d",
       false,
       kOpenerFailed,
       true,
       QString::fromUtf8("无法打开浏览器：xdg-open 以退出码 4 结束"),
       true},
      {"plain http", "http://" + host + "/d", false, std::nullopt, false, invalid, true},
      {"other host",
       "https://downloads.example.com/velsor.exe",
       false,
       std::nullopt,
       false,
       invalid,
       true},
      {"host as a suffix",
       "https://" + host + ".example.com/d",
       false,
       std::nullopt,
       false,
       invalid,
       true},
      {"other port", "https://" + host + ":8443/d", false, std::nullopt, false, invalid, true},
      {"credentials",
       "https://user:secret@" + host + "/d",
       false,
       std::nullopt,
       false,
       invalid,
       true},
      {"empty", "", false, std::nullopt, false, invalid, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    opened.clear();
    browser_failure = c.browser_failure;
    window.set_update_download_url(QString::fromStdString(c.address));
    window.set_update_required(c.required);
    window.set_update_dialog_visible(true);
    // An old error is put up first, so the rows that expect an empty text show that a successful
    // open clears it, and the others that the new error replaces it.
    window.show_update_error_text(velsor::texts::verbatim_notice("earlier error"));
    window.invoke_open_update_download();
    // The browser gets the address exactly as the window held it; the row with ":443" would fail
    // if a parsed and rewritten form were passed on.
    EXPECT_EQ(opened, c.opens ? std::vector<std::string>{c.address} : std::vector<std::string>{});
    EXPECT_EQ(window.get_update_error_text(), c.error);
    EXPECT_EQ(window.get_update_dialog_visible(), c.dialog_visible);
  }
  // An English window reads why the browser did not open in English.
  window.set_english_ui(true);
  browser_failure = kOpenerFailed;
  window.set_update_download_url(QString::fromStdString(official + "/d"));
  window.invoke_open_update_download();
  EXPECT_EQ(window.get_update_error_text().toStdString(),
            "Could not open the browser: xdg-open exited with code 4");
}

// Calls the check directly, without a window. The service's origin adds one more allowed host, but
// the rules on scheme, port and credentials hold for it just as for the official ones.
TEST(UpdateDownload, AnAddressOnTheServiceOriginIsAllowedToo) {
  const auto origin = url::parse("https://account.velsor.test");
  ASSERT_TRUE(origin.has_value());
  EXPECT_TRUE(update_download_allowed("https://account.velsor.test/d/v.exe", *origin));
  // The same address as above without a service origin: its refusal shows that the host was
  // allowed because of the origin and is not on the official list.
  EXPECT_FALSE(update_download_allowed("https://account.velsor.test/d/v.exe", std::nullopt));
  EXPECT_FALSE(update_download_allowed("http://account.velsor.test/d/v.exe", *origin));
  EXPECT_FALSE(update_download_allowed("https://u:p@account.velsor.test/d", *origin));
  EXPECT_FALSE(update_download_allowed("https://account.velsor.test:8443/d", *origin));
}

TEST_F(OnboardingControllers, CommunityInviteOpensTheBuildsAddress) {
  EXPECT_EQ(window.get_community_invite_link().toStdString(), kCommunityInviteLink);
  // The failing press comes first, so the successful one after it has to clear the failed flag,
  // not merely leave it unset.
  for (const bool fails : {true, false}) {
    SCOPED_TRACE(fails);
    opened.clear();
    browser_failure = fails ? std::optional(kOpenerFailed) : std::nullopt;
    window.invoke_open_community_invite();
    EXPECT_EQ(opened, std::vector<std::string>{std::string(kCommunityInviteLink)});
    EXPECT_EQ(window.get_community_open_failed(), fails);
  }
  // A press that fails again takes the note down and puts it back, so the reader hears it again.
  browser_failure = kOpenerFailed;
  window.invoke_open_community_invite();
  // Attached after a press that already failed, so the flag starts out true. The next failing
  // press must go true → false → true, which is 2 changes; setting true over true would leave the
  // final value right but fail the count.
  QSignalSpy changes(&window, &ui::AppWindow::community_open_failed_changed);
  window.invoke_open_community_invite();
  EXPECT_EQ(changes.count(), 2);
  EXPECT_TRUE(window.get_community_open_failed());
  // The browser is tried even when the window is gone.
  opened.clear();
  // `browser_failure` is still set, so this takes the failing path with no window to put the note
  // on; it must get through without touching the null pointer.
  open_community_invite(ports(), nullptr);
  EXPECT_EQ(opened.size(), 1U);
}

TEST_F(OnboardingControllers, TheVersionLineNamesThisClient) {
  // For a version "1.2.3" and build 45 the line reads "1.2.3 (45)".
  const api::Release release = account::current_release();
  EXPECT_EQ(window.get_app_version().toStdString(),
            release.version + " (" + std::to_string(release.build) + ")");
}

// What the window shows of the QR image. In the states these tests expect, exactly one of
// `loading`, `ready` and `failed` is true, and an image is present just when `ready` is.
struct QrState {
  bool loading;
  bool ready;
  bool failed;
  bool has_image;
};

QrState qr_state(const ui::AppWindow& w) {
  return {w.get_wechat_qr_loading(),
          w.get_wechat_qr_ready(),
          w.get_wechat_qr_failed(),
          !w.get_wechat_qr_image().isNull()};
}

void expect_qr(const ui::AppWindow& w, QrState want) {
  const QrState got = qr_state(w);
  EXPECT_EQ(got.loading, want.loading);
  EXPECT_EQ(got.ready, want.ready);
  EXPECT_EQ(got.failed, want.failed);
  EXPECT_EQ(got.has_image, want.has_image);
}

// Presses twice before either job ends, then completes the older one first. Its good image must be
// dropped, leaving the window loading, since a late answer could otherwise replace or pre-empt the
// newer one.
TEST_F(OnboardingControllers, QrImageAppliesOnlyTheNewestRequest) {
  window.invoke_refresh_wechat_qr();
  expect_qr(window, {true, false, false, false});
  window.invoke_refresh_wechat_qr();
  ASSERT_EQ(qr_jobs.size(), 2U);
  // Each load asks afresh, past any cache.
  EXPECT_NE(qr_addresses[0], qr_addresses[1]);

  // The first request completes after the second was made, whatever its outcome: dropped.
  qr_jobs[0](window, QrImageOutcome{two_pixels()});
  expect_qr(window, {true, false, false, false});
  // Destroys the spent callback with whatever it captured; the second one has to work without it.
  qr_jobs[0] = nullptr;

  qr_jobs[1](window, QrImageOutcome{two_pixels()});
  expect_qr(window, {false, true, false, true});
  const QImage shown = window.get_wechat_qr_image();
  ASSERT_EQ(shown.size(), QSize(2, 1));
  EXPECT_EQ(shown.pixelColor(0, 0), QColor(255, 0, 0, 255));
  EXPECT_EQ(shown.pixelColor(1, 0), QColor(0, 0, 255, 128));

  // A new press resets the four properties before its result comes.
  window.invoke_refresh_wechat_qr();
  // Checked while the new job is still pending: the picture shown a moment ago is already gone, so
  // a stale code is not on display during the reload.
  expect_qr(window, {true, false, false, false});
}

// Each failure ends in the same state: not loading, failed, no image. What differs is the status
// notice, which stays empty for a failed download or unusable pixels and is filled when the job
// could not start.
TEST_F(OnboardingControllers, QrImageFailures) {
  struct Case {
    const char* name;
    QrImageOutcome outcome;
    QString notice;
  };
  std::vector<Case> cases;
  cases.push_back({"download failed", {std::unexpected(texts::reason_notice("status 404"))}, {}});
  // The download itself succeeded here, but 2 × 2 pixels need 2 × 2 × 4 = 16 bytes and 4 are
  // given, so the handler has to turn the outcome into a failure.
  cases.push_back({"pixels do not fill the size", {account::RgbaImage{2, 2, {1, 2, 3, 4}}}, {}});
  // The job says itself that it did not start: shown once, not wrapped a second time.
  cases.push_back(
      {"thread refused",
       {std::unexpected(engine_loop::job_not_started_notice(
            ThreadRefusal{EAGAIN, "Resource temporarily unavailable"})),
        true},
       QString::fromUtf8("无法启动后台任务：系统允许的线程或进程数已用完，请关闭一些程序后重试")});
  // Not const, because the outcome is moved out of the case into the callback below.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    qr_jobs.clear();
    // Clears the notice of the case before, so an empty notice expected below can't be spoiled by
    // it, nor an expected text be a leftover.
    window.show_status_notice({});
    window.invoke_refresh_wechat_qr();
    ASSERT_EQ(qr_jobs.size(), 1U);
    qr_jobs[0](window, std::move(c.outcome));
    expect_qr(window, {false, false, true, false});
    EXPECT_EQ(window.get_status_notice(), c.notice);
  }
}

TEST_F(OnboardingControllers, QrImageComesFromTheServicesWebSite) {
  // Group 1 captures the origin, compared below with the expected site. The `refresh` value must
  // have the shape of a random (version 4) UUID: its third group begins with 4 and its fourth with
  // 8, 9, a or b.
  const std::regex address(
      R"((https://[^/]+)/assets/wechat-group-qr\.jpg\?refresh=[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
  struct Case {
    std::optional<std::string> service;
    std::string site;
  };
  const std::string china(account::official_china_origin());
  const std::string international(account::official_international_origin());
  const std::vector<Case> cases = {
      {std::nullopt, international}, {china, china}, {international, international}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service.value_or("no account service"));
    service_origin = c.service ? std::optional(*url::parse(*c.service)) : std::nullopt;
    // The handlers hold the origin they were installed with, so the new one counts only from here.
    reinstall();
    qr_addresses.clear();
    window.invoke_refresh_wechat_qr();
    ASSERT_EQ(qr_addresses.size(), 1U);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(qr_addresses[0], m, address)) << qr_addresses[0];
    EXPECT_EQ(m[1].str(), c.site);
  }
}

// Without an account service the image comes from the international web site; a site that is no
// address is told as such in the reader's language, never by the parser's English words.
TEST(QrImageOrigin, TheServiceOrTheWebSiteOrAnAddressThatCannotBeDetermined) {
  const auto service = url::parse("https://velsor.example.cn");
  ASSERT_TRUE(service);
  // With a service given, its origin wins and the web site's text does no harm, though it is not
  // an address.
  EXPECT_EQ(qr_image_origin(*service, "not an address")->origin(), "https://velsor.example.cn");
  EXPECT_EQ(qr_image_origin(std::nullopt, "https://site.example")->origin(),
            "https://site.example");
  log::LogCapture logs;
  // The failure goes two ways: the reader gets a sentence in the window's language, rendered here
  // in Chinese, and the log line gets the text that could not be parsed.
  const auto refused = qr_image_origin(std::nullopt, "not an address");
  ASSERT_FALSE(refused);
  EXPECT_EQ(texts::render(refused.error(), false), "无法确定二维码服务的地址");
  EXPECT_EQ(logs.texts_starting_with("VELSOR_SUPPORT_IMAGE origin not an address").size(), 1U);
}

class ConfigurationCoach : public testing::ControllerMachine {
 protected:
  // The window as an idle signed-in user sees the meeting page.
  void SetUp() override {
    window.set_signed_in(true);
    window.set_current_page(0);
  }

  // Runs one tick by hand. The coach updates `shown` through this call, so the field carries over
  // from tick to tick as it would within one run of the program.
  void tick() { configuration_coach_tick(interface_context(p), shown, &window); }

  bool shown = false;
};

TEST_F(ConfigurationCoach, WaitsUntilTheUserIsIdleOnTheMeetingPage) {
  struct Case {
    const char* name;
    // Called with true to put the blocker on and with false to take it off; "signed out" inverts
    // the value because its blocker is a property being false.
    std::function<void(ui::AppWindow&, bool)> set;
  };
  const std::vector<Case> blockers = {
      {"signed out", [](ui::AppWindow& w, bool on) { w.set_signed_in(!on); }},
      {"onboarding", [](ui::AppWindow& w, bool on) { w.set_onboarding_visible(on); }},
      {"settings", [](ui::AppWindow& w, bool on) { w.set_settings_visible(on); }},
      {"sign-in dialog", [](ui::AppWindow& w, bool on) { w.set_sign_in_dialog_visible(on); }},
      {"audio set-up", [](ui::AppWindow& w, bool on) { w.set_audio_setup_open(on); }},
      {"installer", [](ui::AppWindow& w, bool on) { w.set_installing_virtual_devices(on); }},
      {"translating", [](ui::AppWindow& w, bool on) { w.set_translating(on); }},
      {"venue running", [](ui::AppWindow& w, bool on) { w.set_venue_running(on); }},
      {"start pending", [](ui::AppWindow& w, bool on) { w.set_start_pending(on); }},
      {"failure dialog", [](ui::AppWindow& w, bool on) { w.set_session_failure_visible(on); }},
      {"update dialog", [](ui::AppWindow& w, bool on) { w.set_update_dialog_visible(on); }},
      {"history page", [](ui::AppWindow& w, bool on) { w.set_current_page(on ? 1 : 0); }},
      {"venue page", [](ui::AppWindow& w, bool on) { w.set_current_page(on ? 2 : 0); }},
  };
  // One blocker is on at a time, over an otherwise idle window, so each must hold the guide back
  // by itself.
  for (const auto& c : blockers) {
    SCOPED_TRACE(c.name);
    c.set(window, true);
    tick();
    EXPECT_FALSE(window.get_configuration_guide_visible());
    // A blocked tick must not use up the one offer of the run; otherwise the guide would not
    // appear once the user is idle.
    EXPECT_FALSE(shown);
    // Taken off without a tick in between, since a tick on the idle window would show the guide
    // and spoil the remaining cases.
    c.set(window, false);
  }
  // The first tick after all of them end shows the guide.
  tick();
  EXPECT_TRUE(window.get_configuration_guide_visible());
  EXPECT_TRUE(shown);
  // Once shown in this run it is not offered again, finished or not.
  window.set_configuration_guide_visible(false);
  // The guide was hidden without being completed and the window is idle, so it is `shown` that
  // keeps it from coming back.
  tick();
  EXPECT_FALSE(window.get_configuration_guide_visible());
}

TEST_F(ConfigurationCoach, AGuideTheWindowRefusedIsOfferedAgain) {
  // A failed session's captions still on screen: the window keeps the guide hidden.
  window.set_session_state(ui::SessionState::Failed);
  window.caption_rows_model()->replace(QVariantList{QVariantMap{{"text", "hello"}}});
  tick();
  EXPECT_FALSE(window.get_configuration_guide_visible());
  // The coach counts the guide as offered by whether it really became visible, not by having asked
  // for it; a refusal leaves the next tick free to try again.
  EXPECT_FALSE(shown);
  // The session state stays Failed; emptying the rows is enough for the window to accept the
  // guide.
  window.caption_rows_model()->replace(QVariantList{});
  tick();
  EXPECT_TRUE(window.get_configuration_guide_visible());
}

TEST_F(ConfigurationCoach, StaysQuietOnceTheGuideWasCompleted) {
  app::Settings s;
  // The window is idle and `shown` is false, so the saved flag is the one thing that holds the
  // guide back.
  s.configuration_coach_complete = true;
  set_settings(s);
  tick();
  EXPECT_FALSE(window.get_configuration_guide_visible());
}

// Takes what background jobs post from their threads; the test runs it on its own thread.
class WaitingPoster final : public engine_loop::UiPoster {
 public:
  // Callable from any thread. The inner scope releases the mutex before the notify, so a woken
  // run_one() does not run straight into a lock still held here.
  bool post(std::move_only_function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      posted_.push_back(std::move(fn));
    }
    ready_.notify_all();
    return true;
  }
  // Runs the first posted call once one comes within `bound`; false when none came.
  bool run_one(std::chrono::seconds bound) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before waiting too, so a call posted before run_one() began is not
    // missed, and a spurious wake-up does not end the wait.
    if (!ready_.wait_for(lock, bound, [this] { return !posted_.empty(); })) return false;
    auto fn = std::move(posted_.front());
    posted_.erase(posted_.begin());
    // Released before the call runs: the mutex is not recursive, so a call that posts again would
    // otherwise deadlock, and other posting threads would have to wait for it.
    lock.unlock();
    fn();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::move_only_function<void()>> posted_;
};

std::string host_of(std::string_view origin) {
  return std::string(origin.substr(origin.find("://") + 3));
}

// The image download through a client that trusts the test CA and finds every host at `port`.
async::Task<account::AccountResult<account::RgbaImage>> fetch_at_peer(std::string ca_file,
                                                                      std::uint16_t port,
                                                                      url::Url address) {
  account::HttpTestSeams seams;
  seams.extra_ca_pem_file = std::move(ca_file);
  // Ignores the name and port asked for and sends each connection to the loopback peer. The URL
  // keeps its official host, which is why the peer's certificate has to be issued for that name.
  seams.resolve = [port](std::string_view, std::uint16_t) {
    return std::optional<std::pair<std::string, std::uint16_t>>({"127.0.0.1", port});
  };
  auto client =
      account::http_client_for_tests(account::support_image_client_options(), std::move(seams));
  if (!client) co_return account::fail(client.error());
  // The client lives in this coroutine's frame, so the reference given to the download stays valid
  // until the co_await below has finished.
  auto fetched = account::fetch_support_image(**client, std::move(address));
  co_return co_await std::move(fetched);
}

TEST_F(OnboardingControllers, QrImageFromTheWebSiteEndToEnd) {
  // Unequal sides, and a size other than two_pixels(), so swapped width and height would be
  // noticed.
  QImage drawn(3, 2, QImage::Format_RGBA8888);
  drawn.fill(QColor(10, 200, 30, 255));
  QByteArray png;
  QBuffer buffer(&png);
  ASSERT_TRUE(drawn.save(&buffer, "PNG"));

  auto pki =
      peers::make_test_pki({host_of(account::official_international_origin())}, {"127.0.0.1"});
  std::mutex seen_mutex;
  // Declared, like its mutex, before the peer: the handler holds references to both and runs on
  // the peer's threads, and locals are destroyed in reverse order, so the peer ends first.
  std::vector<peers::HttpExchange> seen;
  peers::HttpsPeer site(pki->server_cert, pki->server_key, [&](const peers::HttpExchange& e) {
    {
      std::lock_guard lock(seen_mutex);
      seen.push_back(e);
    }
    peers::HttpAnswer answer;
    answer.headers.emplace_back("content-type", "image/png");
    answer.body = png.toStdString();
    return answer;
  });
  auto poster = std::make_shared<WaitingPoster>();
  const std::string ca = pki->ca_cert;
  const std::uint16_t port = site.port();
  // Replaces the recording ports from SetUp with the program's own, so the job, the download, the
  // decoding and the post back to the window all run. The path to the CA and the port are captured
  // by value, as the download runs on a background thread.
  install_onboarding_controllers(
      interface_context(p),
      window,
      program_onboarding_ports(
          interface_context(p), poster, window.as_weak(), [ca, port](url::Url address) {
            return fetch_at_peer(ca, port, std::move(address));
          }));

  window.invoke_refresh_wechat_qr();
  // Reliable even if the download has already finished, because its result waits in the poster
  // until run_one() runs it on this thread.
  expect_qr(window, {true, false, false, false});
  ASSERT_TRUE(poster->run_one(std::chrono::seconds(30)));
  expect_qr(window, {false, true, false, true});
  const QImage shown = window.get_wechat_qr_image();
  ASSERT_EQ(shown.size(), QSize(3, 2));
  // The far corner, column 2 of row 1, is right only if both rows arrived whole.
  EXPECT_EQ(shown.pixelColor(2, 1), QColor(10, 200, 30, 255));
  EXPECT_EQ(window.get_status_notice(), QString());
  std::lock_guard lock(seen_mutex);
  ASSERT_EQ(seen.size(), 1U);
  // The path is compared without the `refresh` query. The fresh query and the header below each
  // keep a cached copy from being served.
  EXPECT_EQ(seen[0].path(), "/assets/wechat-group-qr.jpg");
  EXPECT_EQ(seen[0].header("cache-control"), "no-cache, no-store");
}

}  // namespace
}  // namespace velsor::program
