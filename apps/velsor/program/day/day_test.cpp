// A person's day with the program, end to end, from the step table day_steps.tsv: the real
// program (run_app, with a local account peer and a local provider peer) with its window on an X
// display of its own, a private audio server with the installer's cables, a session bus with a
// keyring and the accessibility bus, and the screen reader's tree walk as the person's ears,
// keyboard and mouse. After every step the day looks at what the window draws (its drawn texts,
// and the display's picture where the table asks), what the reader heard, what the meeting
// hears on the virtual microphone and a venue's audience on its speakers, and what is on disk.
//
// The first run of the program lives in the test's process; each later run (a start again after
// a SIGTERM, a reboot) is a process of its own, this program started again with --day-life,
// since a process runs the program once. Each language's day runs once per audio server.
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAccessible>
#include <QBuffer>
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRect>
#include <QStyleHints>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "day_table.hpp"
#include "desktop.hpp"
#include "drawn.hpp"
#include "main_road_fixture.hpp"
#include "meeting_apps.hpp"
#include "program_fixture.hpp"
#include "reader.hpp"
#include "rtc_route.hpp"
#include "stall_witness.hpp"
#include "velsor/account/client_update_check.hpp"
#include "velsor/account/http_client.hpp"
#include "velsor/account/sign_in_store.hpp"
#include "velsor/account/support_image.hpp"
#include "velsor/account/voice_enrollment.hpp"
#include "velsor/app/archived_service.hpp"
#include "velsor/app/session_archive.hpp"
#include "velsor/core/json_read.hpp"
#include "velsor/core/json_value.hpp"
#include "velsor/core/text.hpp"
#include "velsor/peers/proxy_peer.hpp"
#include "velsor/peers/voice_enrollment_peer.hpp"
#include "velsor/platform/app_folders.hpp"
#include "velsor/platform/data_protector.hpp"
#include "velsor/testing/child_process.hpp"
#include "velsor/testing/tied_spawn.hpp"
#include "velsor/ui/press_guard.hpp"
#include "velsor/ui/window_clock.hpp"
#include "velsor/ui/window_fit.hpp"
#include "velsor/venue/status.hpp"

namespace velsor::program::day {
namespace {

using namespace std::chrono_literals;
using velsor::testing::Child;
namespace dp = peers::doubao;
namespace t = velsor::program::testing;

constexpr std::string_view kPhone = "13800138000";
constexpr std::string_view kRightCode = "246810";
// The person's own Qwen key, beside the Doubao one: the voice library creates voices with it.
constexpr std::string_view kDashscopeKey = "dashscope-day-key";
// The wait before a code can be sent again: short, so that the day signs in again after signing
// out without standing a minute before Send code.
constexpr int kResendAfterSeconds = 3;
// How often the day looks at the window and what it must bring.
constexpr auto kPoll = 20ms;
// The bound of the reader's start, and of a child run's end: the walk's afternoon runs two
// meetings of minutes, which a sanitizer build under load takes several times as long to walk.
constexpr auto kReaderBound = 30s;
// How long the reader may look for a new window on the accessibility bus (the walk's own
// FIND_BOUND_S): a busy machine can take longer than a step's seconds to put it there.
constexpr auto kReaderFindBound = 60s;
// A later run's bound beyond what its steps may take: its start and its end, which a sanitizer
// build under load takes long over; a life of long steps (a meeting of an hour) has their time
// on top.
constexpr auto kLifeBound = 600s;
// A later run's errand on the machine (the audio server stopped, started or restarted, the
// microphone unplugged or plugged in) is done by the test's process, which looks for one this
// often while the run lives and answers it within the errand's bound.
constexpr auto kErrandPoll = 20ms;
constexpr auto kErrandBound = 60s;
// How long a key press may take to show on the screen: a repaint, not a computation.
constexpr auto kRepaintBound = 3s;
// The translated speech the provider sends and how long the cable must carry it.
constexpr double kToneHz = 440.0;
constexpr auto kToneLength = 1200ms;
constexpr auto kToneFound = 600ms;
constexpr auto kToneResend = 2000ms;
// Doubao's subtitle events: a source text and a translation under way, and each finished.
constexpr std::uint64_t kSourceSnapshot = 651;
constexpr std::uint64_t kSourceCompleted = 652;
constexpr std::uint64_t kTranslationSnapshot = 654;
constexpr std::uint64_t kTranslationCompleted = 655;
// The log lines a failed step shows.
constexpr std::size_t kLogTail = 120;
constexpr std::size_t kHeardTail = 30;
// The capture end of the virtual microphone's cable, which the meeting application records.
constexpr const char* kVirtualMicCable = "vb_cable_output";

// ------------------------------------------------------------------------------------------
// The account service of a person who signs in by phone: both sign-in methods, a text message
// sent, a wrong code refused and the right one taken, then the refresh and the profile, the
// recharge page's link, and signing out.

// What the account service says of the person's sign-in, as the day stages it: how long the
// access tokens it issues last, and a refusal of every renewal (the password changed on another
// machine, the session revoked) that holds until the person signs in again. A life's own, like
// its outage; set on the day's thread, read on the peer's.
struct SignInAnswers {
  // How the service replaces the person's refresh token: never, at the next renewal (after
  // which the one it replaced is refused), or already, in an earlier run of the program.
  enum class Rotation { none, next, done };
  // "account-tokens last SECONDS", "account-tokens refused CODE" or "account-tokens rotated
  // next|before".
  void stage(std::string_view what, const std::string& value) {
    std::lock_guard lock(mutex);
    if (what == "last") {
      token_seconds = std::stoi(value);
    } else if (what == "rotated") {
      rotation = value == "next" ? Rotation::next : Rotation::done;
    } else {
      refusal = value;
    }
  }
  // Whether the service still honours the access token `token`: one it issued whose lifetime has
  // not run out by its own clock.
  bool honours(const std::string& token) {
    std::lock_guard lock(mutex);
    const auto issued = access_lapses.find(token);
    return issued != access_lapses.end() && std::chrono::steady_clock::now() < issued->second;
  }
  std::mutex mutex;
  int token_seconds = 3600;
  std::string refusal;  // the service's code; empty: renewals are granted
  // The access tokens issued, each with when it lapses; written as the service issues one.
  std::map<std::string, std::chrono::steady_clock::time_point> access_lapses;
  Rotation rotation = Rotation::none;
  // A code sent to another number than the person's: the sign-in it makes is another person's
  // account, with a balance of its own and tokens of its own, by which the service knows it
  // also after the program restarts.
  bool code_to_another = false;
};

// The tokens the service issues to the day's person and to the other person.
constexpr std::string_view kPersonsTokens = "day";
constexpr std::string_view kAnothersTokens = "other";
// The person's refresh token once the service has replaced it.
constexpr std::string_view kPersonsRotatedToken = "day-rotated";

// Whose tokens the request carries: the other person's refresh token in a renewal's body or
// their access token in its Authorization header.
bool from_another_person(const peers::HttpExchange& e) {
  const std::string access = fmt::format("Bearer access-{}", kAnothersTokens);
  return e.body.find(fmt::format("\"refresh-{}\"", kAnothersTokens)) != std::string::npos ||
         e.header("authorization").value_or("") == access;
}

// The account of the person who signs in with any number but the day's own.
std::string another_persons_profile() {
  std::string body = t::profile_body();
  for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"road-user", "other-user"},
                          {"\"Road\"", "\"Other\""},
                          {"5000000", "1200000"}}) {
    for (auto at = body.find(from); at != std::string::npos; at = body.find(from, at + to.size())) {
      body.replace(at, from.size(), to);
    }
  }
  return body;
}

// The service's answer to a sign-in, a renewal or a profile read as the day has staged it; none
// for every other request.
std::optional<peers::HttpAnswer> staged_sign_in_answer(const peers::HttpExchange& e,
                                                       SignInAnswers& answers) {
  std::lock_guard lock(answers.mutex);
  const bool signs_in = e.method == "POST" && e.path() == "/v1/auth/sms/verify" &&
                        e.body.find(fmt::format("\"{}\"", kRightCode)) != std::string::npos;
  if (e.method == "POST" && e.path() == "/v1/auth/sms/send") {
    answers.code_to_another = e.body.find(kPhone) == std::string::npos;
  }
  if (signs_in) answers.refusal.clear();
  const bool renews = e.method == "POST" && e.path() == t::kRefreshPath;
  if (!answers.refusal.empty() && renews) {
    return peers::HttpAnswer::json(
        401, fmt::format(R"({{"code":"{}","message":"登录已失效，请重新登录"}})", answers.refusal));
  }
  if (!answers.refusal.empty() && e.method == "GET" && e.path() == t::kProfilePath) {
    return peers::HttpAnswer::json(401,
                                   R"({"code":"UNAUTHORIZED","message":"登录已失效，请重新登录"})");
  }
  if (from_another_person(e) && e.method == "GET" && e.path() == t::kProfilePath) {
    return peers::HttpAnswer::json(200, another_persons_profile());
  }
  const bool another = signs_in ? answers.code_to_another : from_another_person(e);
  // A replaced refresh token is refused as a revoked one is: a program that kept it (its new
  // one never written) finds the person signed out at its next start.
  if (renews && !another && answers.rotation == SignInAnswers::Rotation::done &&
      e.body.find(fmt::format("\"refresh-{}\"", kPersonsTokens)) != std::string::npos) {
    return peers::HttpAnswer::json(
        401, R"({"code":"REFRESH_TOKEN_REPLACED","message":"登录已失效，请重新登录"})");
  }
  if (signs_in || renews) {
    std::string refresh(another ? kAnothersTokens : kPersonsTokens);
    if (!another && answers.rotation != SignInAnswers::Rotation::none) {
      refresh = kPersonsRotatedToken;
      answers.rotation = SignInAnswers::Rotation::done;
    }
    const std::string access = fmt::format("access-{}", another ? kAnothersTokens : kPersonsTokens);
    answers.access_lapses[access] =
        std::chrono::steady_clock::now() + std::chrono::seconds(answers.token_seconds);
    return peers::HttpAnswer::json(
        200,
        fmt::format(R"({{"access_token":"{0}","refresh_token":"refresh-{1}",)"
                    R"("expires_in_seconds":{2}}})",
                    access,
                    refresh,
                    answers.token_seconds));
  }
  return std::nullopt;
}

// ------------------------------------------------------------------------------------------
// The account's managed service as the day stages it: the nodes it lists and their probes,
// the per-minute price of both providers and the wallet its bill takes down. Until a life stages
// a balance the profile is the sign-in's own, without prices, as every other life knows it. Its
// WebSocket proxy is the day's provider peer (the program's redirect keeps the proxy's path and
// the account's token). A life's own; set on the day's thread, read on the peer's.
struct ManagedService {
  // "account-balance MICRO": the wallet from now on, as the service's bill has left it.
  void stage_balance(std::int64_t micro) {
    std::lock_guard lock(mutex);
    balance_micro = micro;
  }
  std::optional<std::int64_t> balance() {
    std::lock_guard lock(mutex);
    return balance_micro;
  }
  // "account-nodes NODE…": the nodes the service lists from now on, by their ids.
  void stage_nodes(std::vector<std::string> ids) {
    std::lock_guard lock(mutex);
    node_ids = std::move(ids);
  }
  std::vector<std::string> nodes() {
    std::lock_guard lock(mutex);
    return node_ids;
  }
  std::mutex mutex;
  std::optional<std::int64_t> balance_micro;  // none: the profile carries no prices
  std::vector<std::string> node_ids{std::string(account::kRegionInternational)};
};

// A minute of one stream on the managed service, in millionths of a dollar ($0.06).
constexpr std::int64_t kManagedMinuteMicro = 60'000;
// The proxy's refusal of an upgrade, and the close code of a session it ends with a reason.
constexpr unsigned kProxyRefusalStatus = 403;
constexpr std::uint16_t kProxyCloseCode = 1008;
// The node of each id the service may list, at its official origin.
std::string_view origin_of_node(std::string_view id) {
  return id == account::kRegionChina ? account::official_china_origin()
                                     : account::official_international_origin();
}

// The node a request of the managed service was sent to, by the host it named: the China
// node's origin, or else the international one's (the account service's own host).
std::string_view node_asked(const peers::HttpExchange& e) {
  const auto china = url::parse(origin_of_node(account::kRegionChina));
  const std::string host = e.header("host").value_or("");
  return china && host.starts_with(china->host) ? account::kRegionChina
                                                : account::kRegionInternational;
}

bool is_node_probe(const peers::HttpExchange& e) {
  return e.method == "GET" && (e.path() == "/v1/node-probe" || e.path() == "/v1/rtc/node-probe");
}

// The sign-in's profile with the managed prices of both providers and a wallet of `balance`.
std::string priced_profile(std::int64_t balance) {
  std::string body = t::profile_body();
  const std::string price =
      fmt::format(R"({{"currency":"USD","version":"day-1","micro_per_minute_per_stream":{}}})",
                  kManagedMinuteMicro);
  body.insert(
      body.find(R"("reserve_window_ms")"),
      fmt::format(R"("billing_unit":"per_minute","model_prices":{{"doubao":{0},"qwen":{0}}},)",
                  price));
  for (std::string_view member : {R"("balance_micro":)", R"("available_micro":)"}) {
    const auto at = body.find(member) + member.size();
    body.replace(at, body.find_first_of(",}", at) - at, std::to_string(balance));
  }
  return body;
}

// The managed service's answer: its node list, the node's probe and, once a balance is staged,
// the priced profile; none for every other request.
std::optional<peers::HttpAnswer> managed_service_answer(const peers::HttpExchange& e,
                                                        ManagedService& managed) {
  if (e.method == "GET" && e.path() == "/v1/service-nodes") {
    std::vector<std::string> listed;
    for (const auto& id : managed.nodes()) {
      listed.push_back(fmt::format(R"({{"node_id":"{}","origin":"{}"}})", id, origin_of_node(id)));
    }
    return peers::HttpAnswer::json(
        200,
        fmt::format(R"({{"api_version":1,"ttl_seconds":60,"reason":"nearest",)"
                    R"("geoip_attribution":"","transport":"wss","nodes":[{}]}})",
                    fmt::join(listed, ",")));
  }
  if (e.method == "GET" && e.path() == "/v1/node-probe") {
    const bool qwen = e.target.find("provider=qwen") != std::string::npos;
    return peers::HttpAnswer::json(
        200,
        fmt::format(R"({{"api_version":1,"node_id":"{}","provider":"{}","mode":"meeting"}})",
                    node_asked(e),
                    qwen ? "qwen" : "doubao"));
  }
  if (e.method == "GET" && e.path() == t::kProfilePath) {
    if (auto balance = managed.balance())
      return peers::HttpAnswer::json(200, priced_profile(*balance));
  }
  return std::nullopt;
}

// A QR-like picture of black and white modules with the three finder squares, as a PNG: what
// the Contact us page shows of the community's group code.
std::string community_qr_png() {
  constexpr int kModules = 25;
  constexpr int kModulePixels = 8;
  QImage code(kModules * kModulePixels, kModules * kModulePixels, QImage::Format_RGBA8888);
  code.fill(Qt::white);
  const auto finder = [](int x, int y) {
    for (const auto& [left, top] : {std::pair{0, 0}, {kModules - 7, 0}, {0, kModules - 7}}) {
      const int dx = x - left;
      const int dy = y - top;
      if (dx < 0 || dy < 0 || dx > 6 || dy > 6) continue;
      const int ring = std::min({dx, dy, 6 - dx, 6 - dy});
      return std::optional<bool>(ring != 1);
    }
    return std::optional<bool>();
  };
  for (int y = 0; y < kModules; ++y) {
    for (int x = 0; x < kModules; ++x) {
      const bool dark = finder(x, y).value_or((x * 7 + y * 13 + x * y) % 3 == 0);
      if (!dark) continue;
      for (int py = 0; py < kModulePixels; ++py) {
        for (int px = 0; px < kModulePixels; ++px) {
          code.setPixelColor(x * kModulePixels + px, y * kModulePixels + py, Qt::black);
        }
      }
    }
  }
  QByteArray png;
  QBuffer buffer(&png);
  if (!code.save(&buffer, "PNG")) ADD_FAILURE() << "the QR picture could not be made";
  return png.toStdString();
}

peers::HttpAnswer account_answer(const peers::HttpExchange& e, SignInAnswers& sign_in,
                                 ManagedService& managed) {
  if (auto staged = staged_sign_in_answer(e, sign_in)) return std::move(*staged);
  if (auto answer = managed_service_answer(e, managed)) return std::move(*answer);
  if (e.method == "GET" && e.path() == "/v1/auth/capabilities") {
    return peers::HttpAnswer::json(200, R"({"google":true,"sms":true})");
  }
  if (e.method == "POST" && e.path() == "/v1/auth/sms/send") {
    return peers::HttpAnswer::json(
        200,
        fmt::format(R"({{"challenge_id":"day-challenge","phone_masked":"138****8000",)"
                    R"("expires_in_seconds":300,"resend_after_seconds":{},"send_state":"sent"}})",
                    kResendAfterSeconds));
  }
  if (e.method == "POST" && e.path() == "/v1/auth/sms/verify" &&
      e.body.find(fmt::format("\"{}\"", kRightCode)) == std::string::npos) {
    return peers::HttpAnswer::json(
        400, R"({"code":"invalid_code","message":"The verification code is wrong"})");
  }
  if (e.method == "GET" && e.path() == t::kProfilePath) {
    return peers::HttpAnswer::json(200, t::profile_body());
  }
  // The web site's community QR image, as the Contact us page loads it.
  if (e.method == "GET" && e.path() == account::kSupportImagePath) {
    peers::HttpAnswer image;
    image.headers.emplace_back("content-type", "image/png");
    image.body = community_qr_png();
    return image;
  }
  // The recharge page of the service the program reached, for this account.
  if (e.method == "POST" && e.path() == "/v1/auth/recharge-intent") {
    return peers::HttpAnswer::json(
        200,
        fmt::format(R"({{"url":"https://{}/account/recharge?intent=rci_day0123456789abcdefgh",)"
                    R"("expires_at_ms":0}})",
                    e.header("host").value_or("")));
  }
  if (e.method == "POST" && e.path() == "/v1/auth/logout") {
    return peers::HttpAnswer::json(200, "{}");
  }
  return peers::HttpAnswer::json(404, "{}");
}

// ------------------------------------------------------------------------------------------
// A newer client the account service offers, as the day stages it: on its own
// (GET /v1/client-update) and in the profile's "client_update". A life's own, so that an offer
// staged before the program starts is in place for its very first check. Set on the day's
// thread, read on the peer's.
struct UpdateOffer {
  enum class Kind { none, required, optional, bad_link };
  // "required", "optional", "bad-link" or "none"; false for any other word.
  bool stage(std::string_view word) {
    static const std::map<std::string_view, Kind> kinds{{"none", Kind::none},
                                                        {"required", Kind::required},
                                                        {"optional", Kind::optional},
                                                        {"bad-link", Kind::bad_link}};
    const auto found = kinds.find(word);
    if (found == kinds.end()) return false;
    std::lock_guard lock(mutex);
    kind = found->second;
    return true;
  }
  // The notice as the service sends it; empty when it offers none.
  std::string notice_json() {
    std::lock_guard lock(mutex);
    if (kind == Kind::none) return {};
    // A bad link names a page the browser must never be sent to: plain http on another host.
    const std::string_view download = kind == Kind::bad_link
                                          ? "http://downloads.example.net/velsor-setup.exe"
                                          : "https://velsor.app/download/velsor-0.2.0.exe";
    return fmt::format(
        R"({{"id":"day-update-0.2.0","latest":{{"version":"0.2.0","build":2026120101}},)"
        R"("title":"Velsor 0.2.0","message":"Clearer captions and a faster start.",)"
        R"("download_url":"{}","required":{}}})",
        download,
        kind == Kind::required ? "true" : "false");
  }
  std::mutex mutex;
  Kind kind = Kind::none;
};

// The service's answer to the update check as the day has staged it (the JSON null when it
// offers nothing); none for every other request.
std::optional<peers::HttpAnswer> staged_update_answer(const peers::HttpExchange& e,
                                                      UpdateOffer& offer) {
  if (e.method != "GET" || e.path() != account::kClientUpdatePath) return std::nullopt;
  const std::string notice = offer.notice_json();
  return peers::HttpAnswer::json(200, notice.empty() ? "null" : notice);
}

// A profile the service sends carries the staged offer as its "client_update".
void add_update_offer(const peers::HttpExchange& e, UpdateOffer& offer, peers::HttpAnswer& answer) {
  if (e.method != "GET" || e.path() != t::kProfilePath || answer.status != 200) return;
  const std::string notice = offer.notice_json();
  if (notice.empty() || !answer.body.starts_with('{')) return;
  answer.body.insert(1, fmt::format(R"("client_update":{},)", notice));
}

// The network to a service (the account service, the voice service) gone for a while, counted
// from the first connection it drops: a program that starts slowly on a busy machine still meets
// the whole outage, where one counted from the step's start could end before the program first
// asked. A life's own, so that an outage set before the program starts is in place for its very
// first request. Set on the day's thread, read on the peer's.
struct NetworkOutage {
  void begin(std::chrono::steady_clock::duration length) {
    std::lock_guard lock(mutex);
    pending = length;
  }
  // An outage counted from now, whether or not a connection meets it: the network of a machine
  // that just woke is back a fixed time after it woke.
  void begin_now(std::chrono::steady_clock::duration length) {
    std::lock_guard lock(mutex);
    pending = {};
    until = std::chrono::steady_clock::now() + length;
  }
  bool drops_now() {
    std::lock_guard lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    // Invariant: a pending outage has not begun; once a connection meets it, it runs until
    // `until`.
    if (pending > std::chrono::steady_clock::duration::zero()) {
      until = now + pending;
      pending = {};
    }
    return now < until;
  }
  // A slow network (a phone's hotspot, a train): every answer from now on waits `by` before it
  // leaves, while the connection stays open; zero answers at once again.
  void slow_down(std::chrono::milliseconds by) {
    std::lock_guard lock(mutex);
    answer_delay = by;
  }
  std::chrono::milliseconds delay() {
    std::lock_guard lock(mutex);
    return answer_delay;
  }
  // The network is back: no outage waits for its first connection and none runs.
  bool over() {
    std::lock_guard lock(mutex);
    return pending == std::chrono::steady_clock::duration::zero() &&
           std::chrono::steady_clock::now() >= until;
  }
  std::mutex mutex;
  std::chrono::steady_clock::duration pending{};
  std::chrono::steady_clock::time_point until{};
  std::chrono::milliseconds answer_delay{0};
};

// A hotel's or a station's Wi-Fi before its sign-in page is passed: the network answers, but not
// with the service. "html": every request is answered with the portal's login page (a 200 of
// HTML); "redirect": with a 302 to that page; "tls": the connection reaches the portal itself,
// whose certificate is its own and not the service's; "off": the network is right again. A
// life's own, so that a portal met before the program starts is in place for its very first
// request. Set on the day's thread, read on the peers' and on the program's.
struct CaptivePortal {
  enum class Mode { off, html, redirect, tls };
  // One of the words above; false for any other.
  bool stage(std::string_view word) {
    static const std::map<std::string_view, Mode> modes{
        {"off", Mode::off}, {"html", Mode::html}, {"redirect", Mode::redirect}, {"tls", Mode::tls}};
    const auto found = modes.find(word);
    if (found == modes.end()) return false;
    std::lock_guard lock(mutex);
    mode = found->second;
    return true;
  }
  Mode now() {
    std::lock_guard lock(mutex);
    return mode;
  }
  std::mutex mutex;
  Mode mode = Mode::off;
};

// The portal's login page, as such a network sends it in place of any answer.
constexpr std::string_view kPortalPage =
    "<!DOCTYPE html>\n<html><head><title>Guest Wi-Fi</title></head><body>"
    "<form action=\"/login\" method=\"post\"><input name=\"room\"><button>Connect</button>"
    "</form></body></html>\n";
constexpr std::string_view kPortalLogin = "http://login.guest-wifi.example/portal?continue=1";

// The portal's answer to a request that it caught (the page itself, or a redirect to it).
peers::HttpAnswer portal_answer(CaptivePortal::Mode mode) {
  peers::HttpAnswer answer;
  answer.status = mode == CaptivePortal::Mode::redirect ? 302 : 200;
  answer.headers.emplace_back("content-type", "text/html; charset=utf-8");
  if (mode == CaptivePortal::Mode::redirect) answer.headers.emplace_back("location", kPortalLogin);
  answer.body = std::string(kPortalPage);
  return answer;
}

// The network's name service as the day stages it: while the account service's host names or
// the providers' are names it does not know (account-dns, provider-dns fails), a connection to
// them ends at its lookup, as on a network whose resolver is wrong or knows only its own names.
// A life's own, so that a failure staged before the program starts holds for its very first
// lookup. Set on the day's thread, read on the program's.
struct NameService {
  std::atomic<bool> account_unknown{false};
  std::atomic<bool> providers_unknown{false};
};

// A name that no resolver knows (the "invalid" domain is reserved as such): the account
// service's host names are looked up as this one while they do not resolve, by the machine's
// own resolver, which answers as it does for any name it does not know.
constexpr std::string_view kUnknownName = "account.velsor.invalid";
// What the machine's resolver answers for a name it does not know (asio's host_not_found): the
// providers' lookups, which their redirect stands in for, fail with it.
constexpr std::string_view kNameUnknownText = "Host not found (authoritative)";

// Qwen's live translation as the day's second provider: it opens each session, takes the
// client's settings and confirms them by sending them back, as the service does, so that a
// session asks for its voice and hears it named again; then it serves what the day pushes.
peers::WsPeerOptions qwen_options(const peers::TestPki& pki) {
  peers::WsPeerOptions options;
  options.tls = std::pair{pki.server_cert, pki.server_key};
  options.script = {peers::PeerAction::text(R"({"type":"session.created"})"),
                    peers::PeerAction::expect(),
                    peers::PeerAction::gate(),
                    peers::PeerAction::echo_last(R"("session.update")", R"("session.updated")"),
                    peers::PeerAction::pushed()};
  return options;
}

// The providers are reached at this address of the machine: it is not loopback by the connect's
// rule, so a meeting follows the proxy settings the day gives the program, as one to a provider
// out on the network does, while its traffic stays on this machine.
constexpr const char* kProviderHost = "::ffff:127.0.0.1";

// The server of the office's box that inspects TLS: its certificate comes from the office's own
// authority, which the program has never been given.
peers::WsPeerOptions inspector_options(const peers::TestPki& office_pki) {
  peers::WsPeerOptions options;
  options.tls = std::pair{office_pki.server_cert, office_pki.server_key};
  return options;
}

// What the office proxy does at first: joins each CONNECT to its target, the account service's
// host names being the account peer on this machine.
peers::ProxyScript office_tunnels(std::uint16_t account_port) {
  peers::ProxyScript script;
  for (const auto origin :
       {account::official_international_origin(), account::official_china_origin()}) {
    script.host_ports.emplace(t::host_of(origin), account_port);
  }
  return script;
}

std::optional<std::string> speech_sent(bool qwen, const std::string& message);
std::optional<std::string> qwen_text_at(std::string_view message,
                                        std::initializer_list<std::string_view> path);

// The person's speech as one provider peer hears it: counted as each frame arrives, on the peer's
// thread, and not kept. A meeting's audio held whole would grow the process the program runs in
// by tens of megabytes an hour, which holdings-steady would count as the program's.
struct SpeechHeard {
  std::atomic<std::size_t> audible{0};  // frames louder than speech's threshold
};

peers::WsPeerOptions hearing_speech(peers::WsPeerOptions options, bool qwen, SpeechHeard& heard) {
  options.keeps = [qwen, &heard](const std::string& message) {
    const auto pcm = speech_sent(qwen, message);
    if (!pcm) return true;
    if (t::pcm_rms(*pcm) > t::kSpeechRms) heard.audible.fetch_add(1, std::memory_order_relaxed);
    return false;
  };
  return options;
}

// A provider answers the speech it hears: as it translates, it reports what the session has used
// so far, and the program, which takes a session whose speech meets no answer for a lost one,
// counts that as the provider's answer. The day's captions stay the day's own to send (its steps
// count them), so the usage report is all that answers speech unasked. A session the program
// ends is answered as the service ends it: its last usage, then the end of the session.
// Heard sound is reported at each half second of it, when it ends and when the session ends.
constexpr std::size_t kHeardReportBytes = 16'000;  // half a second at 16 kHz, 16-bit mono
// Tokens a second of heard sound costs in the reports (any steady price serves).
constexpr double kTokensPerHeardSecond = 25.0;

// A usage report of `heard_bytes` of sound: since the last report for Doubao, whose reports the
// program adds up; the connection's whole for Qwen, each of whose responses reports its session's
// usage so far under the response's own id.
std::string usage_report(bool qwen, std::size_t heard_bytes, int report) {
  const double tokens =
      static_cast<double>(heard_bytes) * kTokensPerHeardSecond / (2.0 * kHeardReportBytes);
  if (!qwen) {
    const auto value = static_cast<float>(tokens);
    return dp::usage(
        {{"total_tokens", value}, {"input_tokens", value}, {"input_audio_tokens", value}});
  }
  return fmt::format(
      R"({{"type":"response.done","response":{{"id":"resp_heard_{}","usage":{{"total_tokens":{},)"
      R"("input_tokens":{},"output_tokens":0,"input_tokens_details":{{"audio_tokens":{}}}}}}}}})",
      report,
      tokens,
      tokens,
      tokens);
}

// Whether the program's message ends its session (Doubao's FinishSession, Qwen's
// "session.finish").
bool session_ended_by(bool qwen, const std::string& message) {
  if (!qwen) return dp::event_of(message) == dp::kFinishSession;
  return qwen_text_at(message, {"type"}) == "session.finish";
}

peers::WsPeerOptions answering_as_a_provider(peers::WsPeerOptions options, bool qwen) {
  options.answers = [qwen] {
    struct Heard {
      std::size_t bytes = 0;     // sound heard on the connection
      std::size_t reported = 0;  // of which reported
      int reports = 0;
    };
    return [qwen, heard = Heard{}](const std::string& message) mutable {
      std::vector<std::string> replies;
      const auto pcm = speech_sent(qwen, message);
      const bool ends = !pcm && session_ended_by(qwen, message);
      if (!pcm && !ends) return replies;
      const bool sound = pcm && t::pcm_rms(*pcm) > 0.0;
      if (sound) heard.bytes += pcm->size();
      const std::size_t unreported = heard.bytes - heard.reported;
      if (unreported > 0 && (!sound || unreported >= kHeardReportBytes)) {
        ++heard.reports;
        replies.push_back(usage_report(qwen, qwen ? heard.bytes : unreported, heard.reports));
        heard.reported = heard.bytes;
      }
      if (ends) {
        replies.push_back(qwen ? std::string(R"({"type":"session.finished"})")
                               : dp::event(dp::kSessionFinished));
      }
      return replies;
    };
  };
  return options;
}

// The managed service's WebSocket proxy turns away a session whose upgrade lacks an access token
// the service honours, as the service answers it; the providers' own sessions, on other paths,
// are the providers' to judge.
peers::WsPeerOptions honouring_tokens(peers::WsPeerOptions options,
                                      std::shared_ptr<SignInAnswers> sign_in) {
  options.judge =
      [sign_in = std::move(sign_in)](
          const std::string& request) -> std::optional<std::pair<unsigned, std::string>> {
    if (!request.starts_with("GET /v1/proxy/")) return std::nullopt;
    std::string lower = request;
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    constexpr std::string_view kBearer = "\r\nauthorization: bearer ";
    std::string token;
    if (const auto at = lower.find(kBearer); at != std::string::npos) {
      const auto from = at + kBearer.size();
      token = request.substr(from, request.find("\r\n", from) - from);
    }
    if (sign_in->honours(token)) return std::nullopt;
    return std::pair{401u,
                     std::string(R"({"code":"UNAUTHORIZED","message":"登录已失效，请重新登录"})")};
  };
  return options;
}

struct DayPeers {
  DayPeers(std::shared_ptr<NetworkOutage> away, std::shared_ptr<SignInAnswers> sign_in,
           std::shared_ptr<UpdateOffer> update, std::shared_ptr<ManagedService> managed,
           std::shared_ptr<CaptivePortal> caught)
      : pki(peers::make_test_pki({t::host_of(account::official_international_origin()),
                                  t::host_of(account::official_china_origin())},
                                 {"127.0.0.1", kProviderHost})),
        account_outage(std::move(away)),
        portal(std::move(caught)),
        account(pki->server_cert, pki->server_key,
                [away = account_outage, sign_in, update = std::move(update),
                 managed = std::move(managed), portal = portal](const peers::HttpExchange& e) {
                  // The network gone: a connection that reaches the service is dropped unread.
                  if (away->drops_now()) return peers::HttpAnswer::dropped();
                  if (const auto mode = portal->now(); mode != CaptivePortal::Mode::off)
                    return portal_answer(mode);
                  auto answer = [&] {
                    if (auto offered = staged_update_answer(e, *update)) return std::move(*offered);
                    auto sign_in_answer = account_answer(e, *sign_in, *managed);
                    add_update_offer(e, *update, sign_in_answer);
                    return sign_in_answer;
                  }();
                  answer.delay = away->delay();
                  // A slow answer meets an outage that begins while it is on its way.
                  if (answer.delay.count() > 0)
                    answer.drop_when_due = [away] { return away->drops_now(); };
                  return answer;
                }),
        portal_pki(peers::make_test_pki({"login.guest-wifi.example"}, {"127.0.0.1"})),
        portal_host(
            portal_pki->server_cert, portal_pki->server_key,
            [](const peers::HttpExchange&) { return portal_answer(CaptivePortal::Mode::html); }),
        provider(honouring_tokens(
            answering_as_a_provider(
                hearing_speech(t::RoadPeers::provider_options(*pki), false, provider_speech),
                false),
            sign_in)),
        qwen(honouring_tokens(
            answering_as_a_provider(hearing_speech(qwen_options(*pki), true, qwen_speech), true),
            sign_in)) {}
  std::unique_ptr<peers::TestPki> pki;
  std::shared_ptr<NetworkOutage> account_outage;
  std::shared_ptr<CaptivePortal> portal;
  peers::HttpsPeer account;
  // The portal's own web server, with a certificate of its own that no client trusts: where a
  // connection to the account service ends while the portal catches TLS.
  std::unique_ptr<peers::TestPki> portal_pki;
  peers::HttpsPeer portal_host;
  // Declared before the peers that count into them, which go first.
  SpeechHeard provider_speech;
  SpeechHeard qwen_speech;
  peers::WsPeer provider;  // Doubao's
  peers::WsPeer qwen;
  // The voice-cloning services; they create only what the day has scripted.
  peers::VoiceEnrollmentPeer enrollment;
  std::shared_ptr<NetworkOutage> enrollment_outage = std::make_shared<NetworkOutage>();
  // The office's HTTP CONNECT proxy, which the program goes through once the day names it in
  // the program's proxy variables (proxy-env), and the TLS-inspecting box it can divert to.
  peers::ScriptedProxy office_proxy{office_tunnels(account.port())};
  std::unique_ptr<peers::TestPki> office_pki =
      peers::make_test_pki({}, {"127.0.0.1", kProviderHost});
  peers::WsPeer inspector{inspector_options(*office_pki)};
};

// No service listens here: a connection to it is refused, as when the network is gone.
constexpr std::uint16_t kRefusingPort = 1;

// The voice-cloning services as the program reaches them, with the network to them gone while
// the day's outage runs: every connection is then refused before anything is sent.
voices::EnrollmentConnection day_enrollment(DayPeers& peers) {
  account::HttpClientOptions options;
  options.timeout = account::kRequestTimeout;
  options.max_body = account::kMaxEnrollmentReply;
  options.connect_timeout = account::kEnrollmentConnectTimeout;
  account::HttpTestSeams seams;
  seams.extra_ca_pem_file = peers.enrollment.ca_file();
  seams.resolve = [away = peers.enrollment_outage](std::string_view, std::uint16_t port) {
    const std::uint16_t reached = away->drops_now() ? kRefusingPort : port;
    return std::optional<std::pair<std::string, std::uint16_t>>({"127.0.0.1", reached});
  };
  auto client = account::http_client_for_tests(std::move(options), std::move(seams));
  if (!client) {
    ADD_FAILURE() << "no client for the voice services: " << client.error().log_text();
    return {peers.enrollment.origin(), nullptr};
  }
  return {peers.enrollment.origin(), std::move(*client)};
}

// The host of the RTC route's translation node (NodePeer's origin).
constexpr std::string_view kLocalNode = "127.0.0.1";

// The account service as the program sets it up, with its own data protector and sign-in store,
// reaching the account peer and sending personal-key sessions to the provider peer.
// How the program's clients of the account service reach it: every host of the service is the
// account peer (or, while a hotel's portal catches the connections, the portal's own host; while
// their names do not resolve, a name no resolver knows); the RTC route's node, which managed runs
// reach with the account's client, is the one local address named as such. The program's own
// proxy settings, which proxy-env changes as an office sets them, are followed.
account::HttpTestSeams account_seams(DayPeers& peers, const std::shared_ptr<NameService>& names) {
  account::HttpTestSeams seams;
  seams.extra_ca_pem_file = peers.pki->ca_cert;
  seams.proxy_env = &system_env();
  seams.resolve = [port = peers.account.port(),
                   portal = peers.portal,
                   portal_port = peers.portal_host.port(),
                   names](std::string_view host, std::uint16_t asked) {
    if (host != kLocalNode && names->account_unknown.load()) {
      return std::optional<std::pair<std::string, std::uint16_t>>(
          {std::string(kUnknownName), asked});
    }
    const bool caught = portal->now() == CaptivePortal::Mode::tls;
    const std::uint16_t reached = host == kLocalNode ? asked : caught ? portal_port : port;
    return std::optional<std::pair<std::string, std::uint16_t>>({"127.0.0.1", reached});
  };
  return seams;
}

// The account service as the program sets it up, with its own data protector and sign-in store,
// reaching the account peer and sending personal-key sessions to the provider peer; the Contact
// us page's QR image comes from the web site on the account service's hosts, the account peer.
RunHooks day_hooks(DayPeers& peers, const std::shared_ptr<NameService>& names) {
  RunHooks hooks;
  hooks.account_service =
      [seams = account_seams(peers, names)]() -> account::AccountResult<account::AccountService> {
    auto dir = platform::app_paths::settings_dir(system_env());
    if (!dir) return account::fail(account::AccountError::reason(dir.error()));
    auto protector = platform::user_data_protector(system_env());
    if (!protector) return account::fail(account::AccountError::reason(protector.error().text()));
    auto store = std::make_shared<account::SignInStore>(
        *dir, std::shared_ptr<platform::DataProtector>(std::move(*protector)));
    auto make_client = [seams](account::HttpClientOptions options) {
      return account::http_client_for_tests(std::move(options), seams);
    };
    return account::init_account_service_with(system_env(), {}, make_client, store);
  };
  hooks.provider_redirect = start::ProviderRedirect{
      fmt::format("wss://[{}]:{}{}", kProviderHost, peers.provider.port(), t::kDoubaoPath),
      peers.pki->ca_cert,
      fmt::format("wss://[{}]:{}/api-ws/v1/realtime", kProviderHost, peers.qwen.port()),
      [names](std::string_view) -> std::optional<std::string> {
        if (names->providers_unknown.load()) return std::string(kNameUnknownText);
        return std::nullopt;
      }};
  hooks.voice_enrollment = day_enrollment(peers);
  auto image_client = account::http_client_for_tests(account::support_image_client_options(),
                                                     account_seams(peers, names));
  if (image_client) {
    hooks.support_image_client = std::move(*image_client);
  } else {
    ADD_FAILURE() << "no client for the QR image: " << image_client.error().log_text();
  }
  return hooks;
}

// ------------------------------------------------------------------------------------------
// The program's log (its standard output and error) into a file while a run lives, for the
// last lines a failed step shows.

class LogCapture {
 public:
  explicit LogCapture(const std::filesystem::path& file) : file_(file) {
    std::fflush(stdout);
    std::fflush(stderr);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    saved_out_ = ::dup(1);
    saved_err_ = ::dup(2);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~LogCapture() {
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out_, 1);
    ::dup2(saved_err_, 2);
    ::close(saved_out_);
    ::close(saved_err_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything the process has logged since the first capture of the run.
  std::string all() const {
    std::fflush(stdout);
    std::fflush(stderr);
    std::ifstream in(file_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  std::string tail(std::size_t lines) const {
    std::fflush(stdout);
    std::fflush(stderr);
    std::ifstream in(file_);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) all.push_back(line);
    const std::size_t from = all.size() > lines ? all.size() - lines : 0;
    std::string text;
    for (std::size_t i = from; i < all.size(); ++i) text += "  " + all[i] + "\n";
    return text;
  }

 private:
  std::filesystem::path file_;
  int saved_out_ = -1;
  int saved_err_ = -1;
};

// ------------------------------------------------------------------------------------------
// What a run of the program has of the machine. The audio server and the desktop live in the
// test's process only: a later run (a process of its own) has neither. It asks the test's
// process to stop, start or restart the audio server and to unplug or plug in the microphone
// (an errand, answered once done), changes the server by pactl, and locks and unlocks the
// desktop's keyring over the session bus it was given, as a screen lock and the desktop's prompt
// do; the desktop itself it leaves alone.

struct Machine {
  velsor::testing::PulseServer* server = nullptr;
  Desktop* desktop = nullptr;
  // The desktop's keyring: the desktop's own in the test's process, one attached to its bus in
  // a later run.
  velsor::testing::TestKeyring* keyring = nullptr;
  std::filesystem::path settings_dir;
  std::filesystem::path data_dir;  // where the key file lives when no keyring runs
  std::filesystem::path folder;    // the run's own files (pipes, the phrase, the log)
  std::filesystem::path home;
  std::filesystem::path pictures;  // where a failed step's picture is kept
  bool english_day = false;
};

enum class Verdict { holds, pending, broken };

struct StepOutcome {
  int line = 0;
  std::string name;
  enum class Kind { passed, failed_as_expected, failed, passed_unexpectedly } kind;
  std::string report;
};

// Whether the step starts the program: the machine's steps come before it.
bool starts_program(const TableStep& step) {
  return std::ranges::any_of(step.does, [](const Phrase& p) { return p.word == "start"; });
}

// The bytes of the file at `path`; none when it is not there (or cannot be read).
std::optional<std::string> file_held(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The regular files directly in `folder`, by name, with what each holds.
std::map<std::string, std::string> files_held(const std::filesystem::path& folder) {
  std::map<std::string, std::string> held;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    if (auto bytes = file_held(entry.path())) held[entry.path().filename().string()] = *bytes;
  }
  return held;
}

class Life;

// What a step before the life's start asked for that only the running program has; step_done
// fails the step with it.
struct NotYetRunning : std::logic_error {
  using std::logic_error::logic_error;
};

template <typename T>
T* running(T* part, std::string_view what) {
  if (part == nullptr) throw NotYetRunning(std::string(what));
  return part;
}

std::string setting(const std::filesystem::path& settings_dir, const std::string& key);

// What a person does: started once, then looked at until it has finished.
// The day's own table, or a scratch one named by VELSOR_DAY_STEPS: a developer living one
// scenario, or several runs of it side by side, leaves the day's table as it is.
std::string day_table_path() {
  const char* scratch = std::getenv("VELSOR_DAY_STEPS");
  return scratch != nullptr && *scratch != '\0' ? std::string(scratch)
                                                : std::string(VELSOR_DAY_TABLE);
}

struct Action {
  virtual ~Action() = default;
  virtual void start(Life& life) = 0;
  virtual bool finished(Life&) { return true; }
  // What an action that did not finish in time saw meanwhile, for the step's report (empty:
  // its name says it all).
  virtual std::string unfinished(Life&) { return {}; }
};

struct Check {
  std::string text;
  std::function<Verdict(Life&)> judge;
  // What the check found, for a report (none: the text says it all).
  std::function<std::string(Life&)> found;
};

// A text of the window in the day's current language: "中文|English", or one text for both.
QString text_in(const std::string& pair, bool english) {
  const auto bar = pair.find('|');
  const std::string chosen = bar == std::string::npos ? pair
                             : english                ? pair.substr(bar + 1)
                                                      : pair.substr(0, bar);
  return QString::fromStdString(chosen);
}

// The n-th caption of the day, in each side's language.
std::string caption_original(int n) {
  return fmt::format("Sentence {} of the day.", n);
}
std::string caption_translation(int n) {
  return fmt::format("今天的第{}句话。", n);
}

// The numbers of the day's captions a text holds, in order: "Sentence 3 of the day." on the
// original side, "今天的第3句话。" on the translation's.
const std::regex kOriginalNumber(R"(Sentence (\d+) of the day\.)");
const std::regex kTranslationNumber(R"(今天的第(\d+)句话。)");
std::vector<int> caption_numbers(const std::string& text, const std::regex& pattern) {
  std::vector<int> numbers;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator();
       ++it) {
    numbers.push_back(std::stoi((*it)[1].str()));
  }
  return numbers;
}

// What each provider sends and receives, in its own protocol: Doubao's protobuf events, Qwen's
// JSON events (which the day's peer sends as binary frames, read as text all the same).
constexpr std::uint32_t kQwenSpeechRate = 24000;

std::string translated_speech(bool qwen) {
  if (!qwen) return dp::tts_audio(t::tone_pcm(kToneHz, kToneLength));
  return fmt::format(R"({{"type":"response.audio.delta","delta":"{}"}})",
                     text::base64_encode(t::tone_pcm(kToneHz, kToneLength, kQwenSpeechRate)));
}

// One side of the n-th caption of the day as the provider sends it: finished, or with `ends`
// false its words under way alone. Qwen names each side's item, as its service does.
std::string caption_message(bool qwen, bool translated, int n, bool ends = true) {
  const std::string text = translated ? caption_translation(n) : caption_original(n);
  if (!qwen) {
    const std::uint64_t finished = translated ? kTranslationCompleted : kSourceCompleted;
    const std::uint64_t under_way = translated ? kTranslationSnapshot : kSourceSnapshot;
    return dp::subtitle(ends ? finished : under_way, text);
  }
  static constexpr std::string_view kTypes[2][2] = {
      {"conversation.item.input_audio_transcription.delta",
       "conversation.item.input_audio_transcription.completed"},
      {"response.audio_transcript.delta", "response.audio_transcript.done"}};
  return fmt::format(R"({{"type":"{}","item_id":"{}_{}","{}":"{}"}})",
                     kTypes[translated ? 1 : 0][ends ? 1 : 0],
                     translated ? "heard" : "said",
                     n,
                     ends ? "transcript" : "delta",
                     text);
}

// The text at `path` in a Qwen JSON message (objects from the top), as a string; none when the
// message is not JSON or holds no text there.
std::optional<std::string> qwen_text_at(std::string_view message,
                                        std::initializer_list<std::string_view> path) {
  auto read = json::read<json::Value>(message);
  if (!read) return std::nullopt;
  const json::Value* at = &*read;
  for (const auto key : path) {
    const auto* object = std::get_if<json::Object>(&at->storage());
    if (object == nullptr) return std::nullopt;
    const auto member = object->find(key);
    if (member == object->end()) return std::nullopt;
    at = &member->second;
  }
  const auto* text = std::get_if<std::string>(&at->storage());
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// The person's speech in a message the program sent the provider; none for any other message.
std::optional<std::string> speech_sent(bool qwen, const std::string& message) {
  if (!qwen) return dp::task_audio(message);
  if (qwen_text_at(message, {"type"}) != "input_audio_buffer.append") return std::nullopt;
  const auto audio = qwen_text_at(message, {"audio"});
  auto pcm = text::base64_decode(audio.value_or(""));
  if (!audio || !pcm) return std::nullopt;
  return std::string(pcm->begin(), pcm->end());
}

// The voice a Qwen session asked for in its settings ("" when it named none); none for any
// other message.
std::optional<std::string> voice_asked(const std::string& message) {
  if (qwen_text_at(message, {"type"}) != "session.update") return std::nullopt;
  return qwen_text_at(message, {"session", "audio", "output", "voice"}).value_or("");
}

// The clicks the program's windows have taken in and the frames its window has drawn. The
// reader's answer says only that the display server has a click; the window reads it later, and
// lays its items out anew only before its next frame. Main thread, but for the frames, which the
// render loop may count from its own thread.
class ClicksTaken final : public QObject {
 public:
  ClicksTaken() = default;
  ClicksTaken(const ClicksTaken&) = delete;
  ClicksTaken& operator=(const ClicksTaken&) = delete;

  // Each start of the program makes its application and window anew; counted from then on.
  void watch(QQuickWindow& window) {
    if (application_ != QGuiApplication::instance()) {
      application_ = QGuiApplication::instance();
      application_->installEventFilter(this);
    }
    if (watched_ == &window) return;
    watched_ = &window;
    QObject::connect(
        &window,
        &QQuickWindow::frameSwapped,
        this,
        [this] { frames_.fetch_add(1, std::memory_order_relaxed); },
        Qt::DirectConnection);
  }
  int releases() const { return releases_; }
  int frames() const { return frames_.load(std::memory_order_relaxed); }
  // Tab and Shift+Tab let go of at a window: each press before it has been handled, also one
  // the window took for itself.
  int tabs() const { return tabs_; }

  bool eventFilter(QObject* target, QEvent* event) override {
    // Counted once, as the window gets it (its items then get copies of their own).
    if (event->type() == QEvent::MouseButtonRelease && target->isWindowType()) ++releases_;
    if (event->type() == QEvent::KeyRelease && target->isWindowType()) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Tab || key == Qt::Key_Backtab) ++tabs_;
    }
    return false;
  }

 private:
  QPointer<QCoreApplication> application_;
  QPointer<QQuickWindow> watched_;
  int releases_ = 0;
  int tabs_ = 0;
  std::atomic<int> frames_{0};
};

// What the program's process holds, as /proc shows it, and its streams and connections at the
// audio server: what a day of meetings must not make grow.
struct Holdings {
  std::size_t files = 0;
  std::size_t threads = 0;
  std::size_t resident_kib = 0;
  std::size_t audio_clients = 0;
  std::size_t recordings = 0;  // source-outputs
  std::size_t playbacks = 0;   // sink-inputs
};

// Other programs eating the processor, as a browser of many tabs, a compile or a virus scan
// does on a person's laptop: each a shell that loops for ever, started from the window's thread,
// so that it runs at the program's own scheduling (the cores it may use and its niceness, which
// a child inherits) and competes with it for them. Each is tied to the starting thread's life
// (the kernel kills it when that ends, a SIGKILL of the run included), holds none of this
// process's descriptors (its connections close when the program closes them), and is ended by
// end() or the object's end. Threads: the owner's only.
class BusyMachine {
 public:
  BusyMachine() = default;
  BusyMachine(const BusyMachine&) = delete;
  BusyMachine& operator=(const BusyMachine&) = delete;
  ~BusyMachine() { end(); }

  // `count` more spinning processes, each running once add() returns.
  Result<void> add(int count) {
    for (int i = 0; i < count; ++i) {
      char shell[] = "/bin/sh";
      char flag[] = "-c";
      char loop[] = "while :; do :; done";
      char* argv[] = {shell, flag, loop, nullptr};
      pid_t child = -1;
      if (const int error = velsor::testing::spawn_tied(
              child, argv, environ, -1, -1, -1, velsor::testing::Descriptors::closed);
          error != 0) {
        return fail(fmt::format("a busy process did not run the shell: {}", error));
      }
      spinning_.push_back(child);
    }
    return {};
  }
  // Ends every process add() started; how many there were.
  std::size_t end() {
    for (const pid_t pid : spinning_) (void)::kill(pid, SIGKILL);
    for (const pid_t pid : spinning_) (void)::waitpid(pid, nullptr, 0);
    return std::exchange(spinning_, {}).size();
  }

 private:
  std::vector<pid_t> spinning_;
};

// One run of the program with the steps of one life of the table.
class Life {
 public:
  Life(Machine machine, std::vector<TableStep> steps, std::string name)
      : machine_(std::move(machine)), steps_(std::move(steps)), name_(std::move(name)) {
    english_ = machine_.english_day;
  }

  // Runs the steps that come before the program starts (on the machine and the disk only).
  // False when one of them failed.
  bool run_before_start() {
    while (next_ < steps_.size() && !starts_program(steps_[next_])) {
      begin_step();
      while (!step_done()) std::this_thread::sleep_for(kPoll);  // the machine's own waits
      if (stopped_) return false;
    }
    return true;
  }

  bool has_program_steps() const { return next_ < steps_.size(); }

  // Runs the program with the remaining steps; run_app's exit status.
  int run_program() {
    peers_ = std::make_unique<DayPeers>(
        account_outage_, sign_in_answers_, update_offer_, managed_service_, portal_);
    log_ = std::make_unique<LogCapture>(machine_.folder / fmt::format("{}.log", ::getpid()));
    reader_ = std::make_unique<Reader>(::getpid(), machine_.folder / "reader-commands");
    reader_began_ = std::chrono::steady_clock::now();
    if (!reader_->wait_listening(kReaderBound)) {
      log_.reset();
      outcomes_.push_back({0,
                           "the screen reader starts",
                           StepOutcome::Kind::failed,
                           "the reader did not start: " + reader_->errors()});
      return -1;
    }
    held_at_start_ = files_held(machine_.settings_dir);
    auto hooks = day_hooks(*peers_, names_);
    if (rtc_staging_ != RtcStaging::none) {
      rtc_ = std::make_unique<RtcRoute>(rtc_staging_, *peers_->pki);
      hooks.managed_node = rtc_->node_redirect();
    }
    hooks.window_shown = [this](ui::AppWindow& w) { start_steps(w); };
    std::vector<std::string> storage{"velsor"};
    std::vector<char*> argv{storage[0].data(), nullptr};
    const int status = run_app(1, argv.data(), std::move(hooks));
    fail_steps_left_unrun();
    signaller_ = {};
    timer_.reset();
    witness_.reset();
    window_ = nullptr;
    recordings_.clear();
    player_.reset();
    apps_.reset();
    reader_.reset();
    log_.reset();
    rtc_.reset();
    peers_.reset();
    return status;
  }

  const std::vector<StepOutcome>& outcomes() const { return outcomes_; }
  bool ended_by_signal() const { return signalled_; }

  // Main thread, before run_program: a SIGTERM `delay` after the step at `index` of this run's
  // steps begins, sent from a thread of its own as a signal from outside comes, whatever the
  // window's thread is doing then. A run that ends first sends none.
  void signal_during(std::size_t index, std::chrono::milliseconds delay) {
    signal_step_ = index;
    signal_delay_ = delay;
  }
  // The index of the first step the program runs (once run_before_start has run).
  std::size_t next_step() const { return next_; }
  // Whether the SIGTERM of signal_during was sent.
  bool signal_sent() const { return signal_sent_; }

  // --- what actions and checks use ---------------------------------------------------------
  // The program's window, the screen reader and the program's peers are there only once the
  // life's program runs: a step before its start that uses one fails (see step_done).
  ui::AppWindow* window() { return running(window_, "the program's window"); }
  // The meeting failed before the step began and its state has not changed since: the step's
  // own press (a Retry) may not have reached the window yet, so the failure is not its answer.
  bool failure_stands_from_before() const { return failure_from_before_; }
  // The same of the venue: it had failed as the step began, and its stage has not moved since.
  bool venue_failure_stands_from_before() const { return venue_failure_from_before_; }
  QQuickWindow* shown() { return program_window(); }
  Reader& reader() { return *running(reader_.get(), "the screen reader"); }
  ClicksTaken& clicks() {
    if (QQuickWindow* window = shown()) clicks_.watch(*window);
    return clicks_;
  }
  DayPeers& peers() { return *running(peers_.get(), "the program's peers"); }
  // Whether the person's meetings go to Qwen, as the settings now say (else to Doubao).
  bool on_qwen() const { return setting(machine_.settings_dir, "provider") == "qwen"; }
  // The provider the person's meetings go to.
  peers::WsPeer& provider() { return on_qwen() ? peers().qwen : peers().provider; }
  // The speech the provider has heard.
  std::size_t provider_audible() {
    return (on_qwen() ? peers().qwen_speech : peers().provider_speech).audible.load();
  }
  NetworkOutage& account_outage() { return *account_outage_; }
  CaptivePortal& portal() { return *portal_; }
  NameService& names() { return *names_; }
  SignInAnswers& sign_in_answers() { return *sign_in_answers_; }
  UpdateOffer& update_offer() { return *update_offer_; }
  ManagedService& managed_service() { return *managed_service_; }
  // The RTC route the run stages before its start ("rtc installed", …), and the route once the
  // program runs (null when none is staged).
  void stage_rtc(RtcStaging staging) { rtc_staging_ = staging; }
  RtcRoute* rtc() { return rtc_.get(); }
  // How many runs the node had created, and how many audible sends the library had had on each
  // slot, when the step began.
  std::size_t rtc_runs_mark() const { return rtc_runs_mark_; }
  std::size_t rtc_sends_mark(std::uint32_t slot) const { return rtc_sends_mark_.at(slot); }
  // How many upgrade requests the provider had received when the step began.
  std::size_t provider_requests_mark() const { return provider_requests_mark_; }
  const Machine& machine() const { return machine_; }
  const std::string& name() const { return name_; }
  // The step the day is on (a step's actions and checks run within it).
  const std::string& step_name() const { return steps_[next_].name; }
  bool english() const { return english_; }
  void set_english(bool english) { english_ = english; }
  std::size_t heard_mark() const { return heard_mark_; }
  QString text(const std::string& pair) const { return text_in(pair, english_); }
  int next_command() { return ++commands_; }
  // The key the day pressed last, and when it heard the press was made.
  struct KeySent {
    std::string key;
    std::chrono::steady_clock::time_point at;
  };
  KeySent& last_key_sent() { return last_key_sent_; }
  // Every key press of the step, and whether the screen changed after it.
  std::vector<std::pair<std::string, bool>>& key_presses() { return key_presses_; }
  bool step_watches_screen() const { return watches_screen_; }
  // The part of the screen the step's key presses must change: the drawn item the check names,
  // or the whole screen.
  QRect watched_region() {
    QQuickWindow* window = shown();
    QQuickItem* item =
        window && !watched_item_.isEmpty() ? drawn_item(*window, watched_item_) : nullptr;
    if (item == nullptr) return {};
    const QPointF top_left = item->mapToScene(QPointF(0, 0));
    return QRect(window->mapToGlobal(top_left.toPoint()),
                 QSize(int(item->width()), int(item->height())));
  }
  // What the step records of the server's sources (the virtual microphone's cable, speakers).
  std::vector<std::unique_ptr<t::SourceRecorder>>& recordings() { return recordings_; }
  std::unique_ptr<Child>& player() { return player_; }
  // How the person's last phrase ended: its player's exit code (-1: not a normal exit), none
  // while it plays.
  std::optional<int>& phrase_ended_with() { return phrase_ended_with_; }
  // The other applications of the desktop this run started.
  MeetingApps& apps() {
    if (!apps_) {
      apps_ = std::make_unique<MeetingApps>(machine_.folder / "applications",
                                            std::filesystem::path(VELSOR_DAY_TONE_PLAYER));
    }
    return *apps_;
  }
  // The programs this run's process started to keep the processor busy (machine-busy).
  BusyMachine& busy() { return busy_; }
  // How many sessions the provider had started when it last went away.
  std::size_t& provider_mark() { return provider_mark_; }
  // How many messages the provider had kept, and how many frames of speech it had heard, when the
  // step began.
  std::size_t provider_messages_mark() const { return provider_messages_mark_; }
  std::size_t provider_audible_mark() const { return provider_audible_mark_; }
  // How many requests the account service had received when the step began.
  std::size_t account_requests_mark() const { return account_requests_mark_; }
  // How many captions had been sent when the day last marked them (mark-captions).
  int& captions_mark() { return captions_mark_; }
  // What the program held when the day last counted it (count-holdings); none before.
  std::optional<Holdings>& holdings_mark() { return holdings_mark_; }
  std::chrono::steady_clock::time_point& provider_back_at() { return provider_back_at_; }
  int& captions_sent() { return captions_sent_; }
  // The captions of the day whose one side alone the provider sent (half-caption): true for a
  // translation without its sentence, false for a sentence without its translation.
  std::map<int, bool>& half_captions() { return half_captions_; }
  void set_signalled() { signalled_ = true; }
  // How the program's latest start again while it ran ended (launch-again): its exit code; none
  // before one has ended.
  std::optional<int>& second_start_status() { return second_start_status_; }
  // A later run in a process of its own: where its outcomes go when the program is killed.
  void report_kills_to(std::filesystem::path report) { kill_report_ = std::move(report); }
  // The program is killed once the current step has ended (its checks held).
  void kill_at_step_end() { kill_at_step_end_ = true; }
  void loop_stands_still_on_purpose() {
    if (witness_) witness_->stop_watching();
  }
  std::string log_tail() const { return log_ ? log_->tail(kLogTail) : std::string(); }
  std::string log_all() const { return log_ ? log_->all() : std::string(); }
  // What the settings folder's file `name` held as this run's program started; none when it was
  // not there.
  std::optional<std::string> held_at_start(const std::string& name) const {
    const auto found = held_at_start_.find(name);
    if (found == held_at_start_.end()) return std::nullopt;
    return found->second;
  }
  // How many CONNECT requests the office proxy had received when the step began.
  std::size_t office_requests_mark() const { return office_requests_mark_; }

 private:
  void start_steps(ui::AppWindow& w) {
    window_ = &w;
    QObject::connect(
        &w, &ui::AppWindow::session_state_changed, &w, [this] { failure_from_before_ = false; });
    QObject::connect(&w, &ui::AppWindow::venue_state_changed, &w, [this] {
      venue_failure_from_before_ = false;
    });
    witness_ = std::make_unique<StallWitness>();
    timer_ = std::make_unique<QTimer>();
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { poll(); });
    timer_->start(kPoll);
    begin_step();
  }

  void poll() {
    // How long the window's loop stood still between two turns, for a failed step's report.
    const auto now = std::chrono::steady_clock::now();
    if (last_turn_ != std::chrono::steady_clock::time_point()) {
      longest_still_ = std::max(longest_still_, now - last_turn_);
    }
    last_turn_ = now;
    witness_->turned();
    if (reader_) reader_->pump();
    for (auto& recording : recordings_) recording->pump();
    if (!step_done()) return;
    if (stopped_ || next_ >= steps_.size()) {
      witness_->stop_watching();
      timer_->stop();
      QGuiApplication::quit();
      return;
    }
    begin_step();
  }

  void begin_step();
  // Whether the current step has ended; true once none is left or the run stopped.
  bool step_done();
  // step_done's own part: acts and judges the step.
  bool step_went_on(const TableStep& step);
  void end_step(bool held, const std::string& report);
  // After the program has ended: the steps of the run it never came to fail, the first of them
  // naming why, since a window closed (or a program that quit) before the run's last step would
  // otherwise leave the steps after it unjudged and the run counted as passed.
  void fail_steps_left_unrun();
  // Ends the run as the out-of-memory killer or a power cut does (SIGKILL), its outcomes written
  // first; the first run, which lives in the test's process, fails the step instead.
  void kill_program();
  std::string report_of(const TableStep& step, const std::vector<Verdict>& verdicts,
                        const std::string& why);

  Machine machine_;
  std::vector<TableStep> steps_;
  std::string name_;
  bool english_ = false;
  std::size_t next_ = 0;
  bool stopped_ = false;
  bool signalled_ = false;
  std::optional<int> second_start_status_;
  std::optional<std::size_t> signal_step_;
  std::chrono::milliseconds signal_delay_{0};
  std::atomic<bool> signal_sent_{false};
  std::jthread signaller_;
  // The current step: its actions (made from the table when it begins), the one acting, and
  // its checks.
  std::vector<std::unique_ptr<Action>> actions_;
  std::size_t acting_ = 0;
  bool action_started_ = false;
  std::vector<Check> checks_;
  std::size_t judging_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::steady_clock::time_point step_began_;
  // When the reader started, and whether the steps have stopped waiting for it to find the
  // window (it did, or its bound passed).
  std::chrono::steady_clock::time_point reader_began_;
  bool reader_waited_ = false;
  std::chrono::steady_clock::time_point last_turn_;
  std::chrono::steady_clock::duration longest_still_{};
  std::size_t heard_mark_ = 0;
  bool watches_screen_ = false;
  QString watched_item_;
  std::vector<std::pair<std::string, bool>> key_presses_;
  std::vector<StepOutcome> outcomes_;
  std::filesystem::path kill_report_;
  bool kill_at_step_end_ = false;

  std::unique_ptr<DayPeers> peers_;
  // Outlives the runs' peers: a step before the program starts may already set an outage.
  std::shared_ptr<NetworkOutage> account_outage_ = std::make_shared<NetworkOutage>();
  std::shared_ptr<CaptivePortal> portal_ = std::make_shared<CaptivePortal>();
  std::shared_ptr<NameService> names_ = std::make_shared<NameService>();
  std::shared_ptr<SignInAnswers> sign_in_answers_ = std::make_shared<SignInAnswers>();
  std::shared_ptr<UpdateOffer> update_offer_ = std::make_shared<UpdateOffer>();
  std::shared_ptr<ManagedService> managed_service_ = std::make_shared<ManagedService>();
  RtcStaging rtc_staging_ = RtcStaging::none;
  std::unique_ptr<RtcRoute> rtc_;
  std::size_t rtc_runs_mark_ = 0;
  std::array<std::size_t, 2> rtc_sends_mark_{};
  std::unique_ptr<LogCapture> log_;
  // The settings folder's files as the program started, by name (file-kept).
  std::map<std::string, std::string> held_at_start_;
  std::unique_ptr<Reader> reader_;
  ClicksTaken clicks_;
  std::unique_ptr<QTimer> timer_;
  std::unique_ptr<StallWitness> witness_;
  std::vector<std::unique_ptr<t::SourceRecorder>> recordings_;
  std::unique_ptr<Child> player_;
  std::optional<int> phrase_ended_with_;
  std::unique_ptr<MeetingApps> apps_;
  BusyMachine busy_;
  ui::AppWindow* window_ = nullptr;
  bool failure_from_before_ = false;
  bool venue_failure_from_before_ = false;
  int commands_ = 0;
  KeySent last_key_sent_;
  std::size_t provider_mark_ = 0;
  std::size_t provider_messages_mark_ = 0;
  std::size_t provider_audible_mark_ = 0;
  std::size_t account_requests_mark_ = 0;
  std::size_t provider_requests_mark_ = 0;
  std::size_t office_requests_mark_ = 0;
  int captions_mark_ = 0;
  std::optional<Holdings> holdings_mark_;
  std::chrono::steady_clock::time_point provider_back_at_;
  int captions_sent_ = 0;
  std::map<int, bool> half_captions_;
};

// ------------------------------------------------------------------------------------------
// The vocabulary of the table's "does" column.

// Waits for the reader's answer to a command.
struct ReaderCommand : Action {
  explicit ReaderCommand(std::function<std::string(Life&, int)> line, std::string answer)
      : line_(std::move(line)), answer_(std::move(answer)) {}
  void start(Life& life) override { try_send(life); }
  bool finished(Life& life) override {
    // A command that cannot be made yet (the item to click is not drawn yet) is tried again
    // until the step's bound.
    if (!sent_ && !try_send(life)) return false;
    const std::string id = fmt::format(" {}", id_);
    return std::ranges::any_of(life.reader().lines_since(from_), [&](const std::string& l) {
      return (answer_.empty() ? l.starts_with("clicked") || l.starts_with("keyed")
                              : l.starts_with(answer_)) &&
             l.ends_with(id);
    });
  }

 private:
  bool try_send(Life& life) {
    id_ = life.next_command();
    from_ = life.reader().mark();
    const std::string line = line_(life, id_);
    if (line.empty()) return false;
    life.reader().send(line);
    sent_ = true;
    return true;
  }
  std::function<std::string(Life&, int)> line_;
  std::string answer_;
  int id_ = 0;
  std::size_t from_ = 0;
  bool sent_ = false;
};

// A click of the reader's that is over only once the window has taken it in and drawn a frame
// after it: what the next action looks at (the page the click opened, where the items stand
// after it) is then the click's doing. A command that clicks nothing ends with its answer.
struct TakenClick : Action {
  explicit TakenClick(std::function<std::string(Life&, int)> line)
      : command_(
            [this, line = std::move(line)](Life& life, int id) {
              std::string sent = line(life, id);
              clicked_ = sent.starts_with("click ");
              releases_before_ = life.clicks().releases();
              return sent;
            },
            "") {}
  TakenClick(const TakenClick&) = delete;
  TakenClick& operator=(const TakenClick&) = delete;
  void start(Life& life) override { command_.start(life); }
  bool finished(Life& life) override {
    if (!command_.finished(life)) return false;
    QQuickWindow* window = life.shown();
    if (!clicked_ || window == nullptr) return true;
    ClicksTaken& clicks = life.clicks();
    if (!frames_before_) {
      if (clicks.releases() <= releases_before_) return false;
      // A click that changes nothing draws no frame of its own.
      frames_before_ = clicks.frames();
      window->update();
      return false;
    }
    return clicks.frames() > *frames_before_;
  }

 private:
  ReaderCommand command_;
  bool clicked_ = false;
  int releases_before_ = 0;
  std::optional<int> frames_before_;
};

// A button that takes a press within the double-click interval after one that acted as part of
// it (`single_press`, Swap languages among them) is clicked again by a person only once they
// have seen what the last press did: after that interval.
bool single_press_guarded(Life& life, const QQuickItem& item) {
  if (!item.property("single_press").toBool()) return false;
  if (life.window()->single_press_guard().holding()) return true;
  return velsor::ui::WindowClock::within_double_click(item.property("acted_at").toDouble());
}

// Whether the session of the page on screen runs, so that its Start/Stop button is Stop: the
// venue on the venue page (connecting, live or playing its last words), else the meeting (starting
// or translating, also while it waits for its devices or reconnects).
bool page_session_runs(Life& life) {
  const ui::AppWindow& w = *life.window();
  if (w.get_current_page() == ui::WindowPage::Venue) return w.get_venue_running();
  return w.get_translating() || w.get_start_pending();
}

// Two clicks of the reader's back to back at the centre of a drawn item, as an unsure person
// clicks twice in quick succession (however slowly the day runs): over once the window has taken
// in both and drawn a frame after them. Start or Stop, and a single-press button, are clicked
// first once the press before it is over, as in a single click.
struct ClicksAtOnce : Action {
  static constexpr int kClicks = 2;
  explicit ClicksAtOnce(QString name) : name_(std::move(name)) {}
  void start(Life& life) override { (void)try_send(life); }
  bool finished(Life& life) override {
    if (!sent_ && !try_send(life)) return false;
    if (!life.reader().said_since(from_, fmt::format("clicked {}", last_id_))) return false;
    QQuickWindow* window = life.shown();
    if (window == nullptr) return true;
    ClicksTaken& clicks = life.clicks();
    if (!frames_before_) {
      if (clicks.releases() < releases_before_ + kClicks) return false;
      frames_before_ = clicks.frames();
      window->update();
      return false;
    }
    return clicks.frames() > *frames_before_;
  }

 private:
  bool try_send(Life& life) {
    QQuickWindow* window = life.shown();
    QQuickItem* item = window ? drawn_item(*window, name_) : nullptr;
    if (item == nullptr) return false;
    if (name_ == QStringLiteral("start_stop_button") && life.window()->start_press_guarded())
      return false;
    if (single_press_guarded(life, *item)) return false;
    const QPointF at = screen_centre(*item);
    releases_before_ = life.clicks().releases();
    from_ = life.reader().mark();
    // One command: the reader clicks them back to back, however long it waits between its own
    // steps on a loaded machine.
    last_id_ = life.next_command();
    life.reader().send(
        fmt::format("click {} {} {} {}", last_id_, int(at.x()), int(at.y()), kClicks));
    sent_ = true;
    return true;
  }
  QString name_;
  bool sent_ = false;
  int last_id_ = 0;
  std::size_t from_ = 0;
  int releases_before_ = 0;
  std::optional<int> frames_before_;
};

// The screen's picture, or the part of it within `region` when one is given.
QImage screen_part(QRect region) {
  QImage whole = screen_picture();
  return region.isEmpty() ? whole : whole.copy(region);
}

// Whether a part of the screen stands still: the same picture for kStill, or the repaint bound
// passed since the watch began (an animation still running repaints anyway).
class StillScreen {
 public:
  // Two pictures this far apart that are the same: the screen stands still.
  static constexpr auto kStill = 300ms;
  explicit StillScreen(QRect region = {}) : region_(region) {
    before_ = screen_part(region_);
    began_ = still_since_ = std::chrono::steady_clock::now();
  }
  // Called from the day's loop until it answers true.
  bool still() {
    const auto now = std::chrono::steady_clock::now();
    if (now - still_since_ < kStill) return false;
    QImage latest = screen_part(region_);
    if (latest == before_ || now - began_ >= kRepaintBound) return true;
    before_ = std::move(latest);
    still_since_ = now;
    return false;
  }
  // The picture of the watched part at the last look.
  const QImage& last() const { return before_; }

 private:
  QRect region_;
  QImage before_;
  std::chrono::steady_clock::time_point began_;
  std::chrono::steady_clock::time_point still_since_;
};

// Presses keys one at a time. Where the step looks at the screen, each press first waits
// (bounded) until the watched part of the screen stands still, so that what changes after it is
// the press's doing (an animation still running repaints anyway), then waits (bounded) for the
// picture to change and records whether it did. Keys pressed at once go in one go instead, as a
// person presses a key twice in quick succession.
struct KeyPresses : Action {
  static constexpr auto kStill = StillScreen::kStill;
  explicit KeyPresses(std::vector<std::string> keys, bool at_once = false)
      : keys_(std::move(keys)), at_once_(at_once) {}
  void start(Life& life) override { begin(life); }
  bool finished(Life& life) override {
    if (at_ >= keys_.size()) return true;
    if (waiting_) {
      if (std::chrono::steady_clock::now() < not_before_) return false;
      waiting_ = false;
      begin(life);
      return false;
    }
    if (at_once_) {
      if (!life.reader().said_since(from_, fmt::format("keyed {}", id_))) return false;
      life.last_key_sent() = {keys_.back(), std::chrono::steady_clock::now()};
      return true;
    }
    if (settling_) {
      if (!settling_->still()) return false;
      before_ = settling_->last();
      settling_.reset();
      press(life);
      return false;
    }
    if (!life.reader().said_since(from_, fmt::format("keyed {}", id_))) return false;
    if (life.step_watches_screen()) {
      if (!acked_) {
        acked_ = true;
        acked_at_ = std::chrono::steady_clock::now();
      }
      const bool changed = pixels_differing(before_, screen_part(region_)) > 0;
      if (!changed && std::chrono::steady_clock::now() - acked_at_ < kRepaintBound) return false;
      life.key_presses().emplace_back(keys_[at_], changed);
    }
    life.last_key_sent() = {keys_[at_], std::chrono::steady_clock::now()};
    ++at_;
    if (at_ >= keys_.size()) return true;
    begin(life);
    return false;
  }

 private:
  void begin(Life& life) {
    Reader& reader = life.reader();
    // A person presses a key again on their own only once they have seen what the last press
    // did: never within the double-click interval of it, which the window takes as the same
    // press made twice (a second press while a page or a prompt goes). The screen standing
    // still is the time a person takes to see it. Only a key that presses a button is taken so,
    // and the window's start/stop shortcut (Return with a modifier held), which presses Start.
    // The shortcut and its key alone are one key to the window: Return pressed at once after
    // Ctrl+Return is the shortcut again with Ctrl let go early, not a press of its own.
    const auto& last = life.last_key_sent();
    const auto gap =
        std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    const std::string_view key = keys_[at_];
    const bool activates = key == "space" || key == "Return" || key == "KP_Enter" ||
                           key.ends_with("+Return") || key.ends_with("+KP_Enter");
    const auto unmodified = [](std::string_view k) { return k.substr(k.rfind('+') + 1); };
    if (activates && unmodified(last.key) == unmodified(key) &&
        std::chrono::steady_clock::now() < last.at + gap + kStill) {
      waiting_ = true;
      not_before_ = last.at + gap + kStill;
      return;
    }
    if (at_once_) {
      // One command: the reader presses them back to back, however long the day itself takes
      // to hear of each press.
      id_ = life.next_command();
      from_ = reader.mark();
      reader.send(fmt::format("key {} {}", id_, fmt::join(keys_, " ")));
      return;
    }
    if (!life.step_watches_screen()) {
      press(life);
      return;
    }
    region_ = life.watched_region();
    settling_.emplace(region_);
  }
  void press(Life& life) {
    acked_ = false;
    id_ = life.next_command();
    from_ = life.reader().mark();
    life.reader().send(fmt::format("key {} {}", id_, keys_[at_]));
  }
  std::vector<std::string> keys_;
  bool at_once_ = false;
  std::size_t at_ = 0;
  int id_ = 0;
  std::size_t from_ = 0;
  bool acked_ = false;
  std::chrono::steady_clock::time_point acked_at_;
  QRect region_;
  QImage before_;
  std::optional<StillScreen> settling_;
  // Until when the next press waits, as a person does before pressing a key again.
  bool waiting_ = false;
  std::chrono::steady_clock::time_point not_before_;
};

// Presses Tab (or Shift+Tab) until a control whose name holds the text takes the focus, as a
// keyboard user reaches a control (the reader's "reach": none when it holds the focus already,
// at most the reader's own number of presses). The reader takes the first control that takes
// the focus after a press for that press's; one the window moved the keyboard to on its own
// meanwhile (a row under the keyboard gone) may come first, the press itself then moving it on.
// So the control is reached once the window has handled every press and its keyboard is there,
// as a person sees it before the next key; else the presses go on from where it is.
struct TabTo : Action {
  TabTo(std::string pair, std::string key) : pair_(std::move(pair)), key_(std::move(key)) {}
  void start(Life& life) override {
    id_ = life.next_command();
    from_ = life.reader().mark();
    tabs_before_ = life.clicks().tabs();
    life.reader().send(fmt::format("reach {} {} {}", id_, key_, life.text(pair_).toStdString()));
  }
  // A failed reach never finishes: the step's bound ends it, with the reader's reason.
  bool finished(Life& life) override {
    const std::string head = fmt::format("reached {} ok", id_);
    for (const auto& line : life.reader().lines_since(from_)) {
      if (!line.starts_with(head)) continue;
      const int presses = std::atoi(line.c_str() + head.size());
      if (life.clicks().tabs() < tabs_before_ + presses) return false;
      if (keyboard_on(life)) return true;
      start(life);
      return false;
    }
    return false;
  }

 private:
  // On any of the program's shown windows: the desktop of the day activates none of them, so
  // the application has no focus window to ask.
  bool keyboard_on(Life& life) const {
    return std::ranges::any_of(QGuiApplication::topLevelWindows(), [&](QWindow* window) {
      auto* quick = qobject_cast<QQuickWindow*>(window);
      QQuickItem* item = quick && quick->isVisible() ? quick->activeFocusItem() : nullptr;
      QAccessibleInterface* named = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
      return named && named->text(QAccessible::Name).contains(life.text(pair_));
    });
  }
  std::string pair_;
  std::string key_;
  int id_ = 0;
  std::size_t from_ = 0;
  int tabs_before_ = 0;
};

// Runs `act` once, at once.
struct Now : Action {
  explicit Now(std::function<void(Life&)> act) : act_(std::move(act)) {}
  void start(Life& life) override { act_(life); }

 private:
  std::function<void(Life&)> act_;
};

// Runs `act` once and waits until `until` holds.
struct Until : Action {
  Until(std::function<void(Life&)> act, std::function<bool(Life&)> until)
      : act_(std::move(act)), until_(std::move(until)) {}
  void start(Life& life) override {
    if (act_) act_(life);
  }
  bool finished(Life& life) override { return until_(life); }

 private:
  std::function<void(Life&)> act_;
  std::function<bool(Life&)> until_;
};

// The person switches to another application's window (the meeting's) for a while and back:
// a plain window of the desktop takes the keyboard, the program's window losing it, and after
// `length` the program's window is activated again, as a click on it or the window switcher does.
struct SwitchAway : Action {
  explicit SwitchAway(std::chrono::seconds length) : length_(length) {}
  void start(Life& life) override;
  bool finished(Life& life) override;

 private:
  enum class Stage { away, back, done };
  std::chrono::seconds length_;
  std::unique_ptr<QWindow> other_;
  std::chrono::steady_clock::time_point until_;
  Stage stage_ = Stage::away;
};

// The person starts the program again while it runs, as a second click on its icon does: its
// executable, with the run's environment (so the same settings folder), until that start has
// ended. The running program answers it from its window's event loop, which the day turns
// meanwhile.
class LaunchAgain final : public Action {
 public:
  void start(Life& life) override {
    life.second_start_status().reset();
    child_ = std::make_unique<Child>(std::vector<std::string>{VELSOR_DAY_PROGRAM});
  }
  bool finished(Life& life) override {
    const auto code = child_->exit_code_if_ended();
    if (!code) return false;
    life.second_start_status() = *code;
    return true;
  }

 private:
  std::unique_ptr<Child> child_;
};

// The program stopped and let go on again, as a laptop's lid closed and opened stops it: the whole
// process stands still for that long (the program's threads, and the day's peers that live in it
// with them), and then its timers fall due at once, the audio server having seen its streams
// stall. A waker of its own, forked before, sends the stop and, once the time has passed, the
// continue, so that nothing of this process has to run to end the pause. A far side that drops
// the connections meanwhile is staged by an outage begun just before.
class Pause final : public Action {
 public:
  explicit Pause(std::chrono::seconds length) : length_(length) {}
  Pause(const Pause&) = delete;
  Pause& operator=(const Pause&) = delete;
  ~Pause() override {
    if (waker_ > 0) (void)::waitpid(waker_, nullptr, 0);
  }

  void start(Life& life) override {
    ends_ = std::chrono::steady_clock::now() + length_;
    // The stand-still is the step's own, not the window's thread caught at something.
    life.loop_stands_still_on_purpose();
    const pid_t program = ::getpid();
    const timespec length{static_cast<time_t>(length_.count()), 0};
    waker_ = ::fork();
    if (waker_ == 0) {
      // Only calls a signal handler could make, between a fork and the end of a threaded process.
      (void)::kill(program, SIGSTOP);
      timespec left = length;
      while (::nanosleep(&left, &left) != 0) {}
      (void)::kill(program, SIGCONT);
      ::_exit(0);
    }
    if (waker_ < 0) ADD_FAILURE() << "program pause: the waker did not start: " << errno;
  }
  bool finished(Life&) override {
    if (std::chrono::steady_clock::now() < ends_) return false;
    if (waker_ <= 0) return true;
    // The waker may be between its continue and its end; another reaper may have taken it.
    if (::waitpid(waker_, nullptr, WNOHANG) == 0) return false;
    waker_ = -1;
    return true;
  }

 private:
  std::chrono::seconds length_;
  std::chrono::steady_clock::time_point ends_;
  pid_t waker_ = -1;
};

// The machine asleep, as a laptop's lid closed in a meeting or overnight: the program stands
// still that long (a Pause, which holds the day's peers in its process too), and as it wakes it
// finds that the far side let its sessions go meanwhile: every open connection to the providers
// (the managed service's proxy among them) and to the RTC route's node is reset, and the network
// to them and to the account service comes back only kNetworkRejoins later, as a laptop's Wi-Fi
// joins again. The audio server runs on: a stopped server's monotonic clock goes on, and when it
// is let go its real-time threads render the whole span at once, which the kernel's real-time
// limit ends with a SIGKILL (PulseAudio, a minute stopped with its streams open), where a
// sleeping machine's server finds no time passed. What a real suspend does to the program's own
// clocks is beyond a stop too: its monotonic clock goes on here, and stands still on a sleeping
// machine.
class MachineSleeps final : public Action {
 public:
  static constexpr std::chrono::milliseconds kNetworkRejoins{3000};

  explicit MachineSleeps(std::chrono::seconds length) : pause_(length) {}

  void start(Life& life) override {
    life.provider_mark() = static_cast<std::size_t>(life.provider().pushing());
    pause_.start(life);
  }
  bool finished(Life& life) override {
    if (!pause_.finished(life)) return false;
    if (!woken_) {
      woken_ = true;
      life.provider_back_at() = std::chrono::steady_clock::now() + kNetworkRejoins;
      life.provider().go_away(kNetworkRejoins);
      life.account_outage().begin_now(kNetworkRejoins);
      if (life.rtc()) life.rtc()->away(kNetworkRejoins);
    }
    return true;
  }

 private:
  Pause pause_;
  bool woken_ = false;
};

// Whether every recording of the step holds the translated speech.
bool recordings_carry_speech(Life& life) {
  return !life.recordings().empty() &&
         std::ranges::all_of(life.recordings(), [](const auto& recording) {
           return t::find_tone(recording->pcm(), kToneHz, t::SourceRecorder::kRate, kToneFound)
               .has_value();
         });
}

// The translated speech where the person's audience hears it (the virtual microphone's cable,
// the venue's speakers): a recording of each source starts, and the provider sends its speech
// to every session (again every kToneResend, as speech sent while the way out was still opening
// is dropped) until every recording holds it.
struct SpeechOn : Action {
  explicit SpeechOn(std::vector<std::string> sources) : sources_(std::move(sources)) {}
  void start(Life& life) override {
    life.recordings().clear();
    for (const auto& source : sources_) {
      life.recordings().push_back(
          std::make_unique<t::SourceRecorder>(source, std::getenv("PULSE_SERVER")));
    }
    sent_at_.reset();
  }
  bool finished(Life& life) override {
    if (recordings_carry_speech(life)) return true;
    const auto now = std::chrono::steady_clock::now();
    if (!sent_at_ || now - *sent_at_ > kToneResend) {
      life.provider().push_to_each(translated_speech(life.on_qwen()));
      // On the RTC route the translated speech of both directions comes through the library.
      if (RtcRoute* rtc = life.rtc()) {
        const auto speech = t::tone_pcm(kToneHz, kToneLength, rtc::kRtcBlockRate);
        for (std::uint32_t slot = 0; slot < 2; ++slot) rtc->speech_back(slot, speech);
      }
      sent_at_ = now;
    }
    return false;
  }
  // Each source's recording (how long, how loud, whether it holds the speech), where the
  // server has the program's streams play and record, and how the person's phrase ended: a
  // speaker that stayed silent says whether its stream went elsewhere or played nothing.
  std::string unfinished(Life& life) override {
    std::string text;
    for (std::size_t i = 0; i < sources_.size() && i < life.recordings().size(); ++i) {
      t::SourceRecorder& recording = *life.recordings()[i];
      const std::string& pcm = recording.pcm();
      const bool carried =
          t::find_tone(pcm, kToneHz, t::SourceRecorder::kRate, kToneFound).has_value();
      text += fmt::format("\n  {}: {:.1f} s recorded, level {:.3f}, {}",
                          sources_[i],
                          double(pcm.size() / 2) / t::SourceRecorder::kRate,
                          t::pcm_rms(pcm),
                          carried ? "the speech heard" : "no speech");
      if (!recording.errors().empty()) text += ", parec said: " + recording.errors();
    }
    if (std::unique_ptr<Child>& player = life.player()) {
      std::optional<int>& code = life.phrase_ended_with();
      if (!code) code = player->exit_code_if_ended();
      text += "\n  the person's phrase: " +
              (code ? fmt::format("its player ended with {}", *code) : std::string("not ended"));
      if (!player->err().empty()) text += ", it said: " + player->err();
    }
    if (auto* server = life.machine().server) {
      for (const char* kind : {"sinks", "sink-inputs", "source-outputs"}) {
        auto listed = server->pactl({"list", "short", kind});
        text += fmt::format("\n  the server's {}:\n{}", kind, listed ? *listed : listed.error());
      }
    }
    return text;
  }

 private:
  std::vector<std::string> sources_;
  std::optional<std::chrono::steady_clock::time_point> sent_at_;
};

// Turns the mouse wheel over the page a notch at a time until the whole of the named item is
// drawn and stands still (the page may still be moving it, as it follows the keyboard's focus),
// as a person scrolls down to a control below the fold; at most kMostNotches notches.
struct ScrollTo : Action {
  static constexpr int kMostNotches = 60;
  // An item at the same place this long stands still, as the screen does.
  static constexpr auto kStill = StillScreen::kStill;
  explicit ScrollTo(QString name) : name_(std::move(name)) {}
  void start(Life& life) override { (void)finished(life); }
  bool finished(Life& life) override {
    QQuickWindow* window = life.shown();
    if (window == nullptr) return false;
    if (QQuickItem* item = drawn_item(*window, name_); item != nullptr && wholly_drawn(*item)) {
      const QPointF at = screen_centre(*item);
      const auto now = std::chrono::steady_clock::now();
      if (!still_at_ || *still_at_ != at) {
        still_at_ = at;
        still_since_ = now;
      }
      if (now - still_since_ >= kStill) return true;
      return false;
    }
    still_at_.reset();
    if (notches_ > 0 && !life.reader().said_since(from_, fmt::format("scrolled {}", id_))) {
      return false;
    }
    QQuickItem* page = drawn_item(*window, QStringLiteral("panel_scroll"));
    if (page == nullptr || notches_ >= kMostNotches) return false;  // the step's bound ends it
    const QPointF at = screen_centre(*page);
    id_ = life.next_command();
    from_ = life.reader().mark();
    life.reader().send(fmt::format("scroll {} {} {} down", id_, int(at.x()), int(at.y())));
    ++notches_;
    return false;
  }

 private:
  QString name_;
  int notches_ = 0;
  int id_ = 0;
  std::size_t from_ = 0;
  std::optional<QPointF> still_at_;
  std::chrono::steady_clock::time_point still_since_;
};

// Where a meeting ended on its own or went on one way only, the person starts it again: the
// failure dialog dismissed, Stop pressed where it still runs, then Start. Nothing where both
// directions still run.
struct RestartIfDegraded : Action {
  enum class Phase { look, stopping, starting, done };
  void start(Life& life) override {
    const int state = life.window()->get_session_state();
    const bool running = state == ui::SessionState::Started;
    if (running && life.provider().serving_now() >= 2) {
      phase_ = Phase::done;
      return;
    }
    if (life.window()->get_session_failure_visible()) life.window()->dismiss_session_failure();
    if (running) click(life, "start_stop_button");
    phase_ = Phase::stopping;
  }
  bool finished(Life& life) override {
    switch (phase_) {
      case Phase::done:
        return true;
      case Phase::stopping:
        // Started again once the provider is back: a start while it is away fails again.
        if (life.window()->get_session_state() == ui::SessionState::Started ||
            std::chrono::steady_clock::now() < life.provider_back_at()) {
          return false;
        }
        click(life, "start_stop_button");
        clicked_at_ = std::chrono::steady_clock::now();
        phase_ = Phase::starting;
        return false;
      case Phase::starting:
      case Phase::look: {
        const int state = life.window()->get_session_state();
        if (state == ui::SessionState::Started) return true;
        // A press that started nothing (it met a closing dialog) is pressed again, as a person
        // presses again.
        if (state != ui::SessionState::Connecting &&
            std::chrono::steady_clock::now() - clicked_at_ > kPressAgain) {
          if (life.window()->get_session_failure_visible()) {
            life.window()->dismiss_session_failure();
          }
          click(life, "start_stop_button");
          clicked_at_ = std::chrono::steady_clock::now();
        }
        return false;
      }
    }
    return true;
  }

 private:
  static void click(Life& life, const char* name) {
    QQuickWindow* window = life.shown();
    QQuickItem* item = window ? drawn_item(*window, QString::fromUtf8(name)) : nullptr;
    if (item == nullptr) return;
    const QPointF at = screen_centre(*item);
    life.reader().send(
        fmt::format("click {} {} {}", life.next_command(), int(at.x()), int(at.y())));
  }
  static constexpr auto kPressAgain = 5s;
  Phase phase_ = Phase::look;
  std::chrono::steady_clock::time_point clicked_at_;
};

// Whether the window draws the newest caption of the day.
bool newest_caption_drawn(Life& life) {
  QQuickWindow* window = life.shown();
  const int n = life.captions_sent();
  if (window == nullptr || n == 0) return false;
  // A translation sent without its sentence is all of it there is to draw.
  const auto half = life.half_captions().find(n);
  const bool translation_only = half != life.half_captions().end() && half->second;
  return drawn(
      drawn_texts(*window),
      QString::fromStdString(translation_only ? caption_translation(n) : caption_original(n)));
}

// Whether captions pushed now reach the program's sessions: the provider is back from any
// outage and serves a session, and every connection it has taken is answered (serving, or held
// at its shut gate) or gone. Pushed while the provider is away they would go to the connections
// the outage is cutting, or to none, and be lost without a word; pushed while a connection is on
// its way to its answer they would reach it or not as the moment decided.
bool provider_settled(Life& life) {
  if (std::chrono::steady_clock::now() < life.provider_back_at()) return false;
  return life.provider().serving_now() > 0 && life.provider().unanswered() == 0;
}

// Sends `count` captions of the day to every session.
void send_captions(Life& life, int count) {
  for (int i = 0; i < count; ++i) {
    const int n = ++life.captions_sent();
    life.provider().push_to_each(caption_message(life.on_qwen(), false, n));
    life.provider().push_to_each(caption_message(life.on_qwen(), true, n));
  }
}

// The next caption of the day to every session, one side of it (its translation, or its
// sentence) never finished: its words under way, and no final, as a provider that leaves a
// final out and goes on with the next sentence sends it.
void send_unfinished_caption(Life& life, bool translated) {
  const int n = ++life.captions_sent();
  life.provider().push_to_each(caption_message(life.on_qwen(), false, n, translated));
  life.provider().push_to_each(caption_message(life.on_qwen(), true, n, !translated));
}

// The next caption of the day, one side of it alone (its translation, or its sentence), to every
// session.
void send_half_caption(Life& life, bool translated) {
  const int n = ++life.captions_sent();
  life.half_captions()[n] = translated;
  life.provider().push_to_each(caption_message(life.on_qwen(), translated, n));
}

// The next caption of the day to the newest session only: one side talks on while the other
// keeps quiet.
void send_caption_to_one(Life& life) {
  const int n = ++life.captions_sent();
  life.provider().push_to(0, caption_message(life.on_qwen(), false, n));
  life.provider().push_to(0, caption_message(life.on_qwen(), true, n));
}

// The actions on the machine the program runs on (its audio server, its desktop's keyring, the
// environment the program starts with).
const std::set<std::string> kMachineActions{
    "audio-server", "microphone", "keyring", "provider-key"};

// Whether a machine action is one that a later run has the test's process do, as an errand: the
// audio server's, and the keyring's daemon ended or started again, whose process is the test's.
bool is_errand(const Phrase& p) {
  if (p.word == "audio-server" || p.word == "microphone") return true;
  return p.word == "keyring" && p.args.size() == 1 && (p.args[0] == "gone" || p.args[0] == "back");
}

// An action on the machine the test's process holds: the audio server stopped, started or
// restarted, the microphone unplugged or plugged in, the keyring's daemon ended or started again.
void act_on_machine(velsor::testing::PulseServer& server, velsor::testing::TestKeyring* keyring,
                    const std::string& word, const std::string& what) {
  if (word == "keyring") {
    if (keyring == nullptr) return;
    if (what == "gone") {
      if (auto gone = keyring->stop_service(); !gone)
        ADD_FAILURE() << "keyring gone: " << gone.error();
    }
    // A daemon that did not come back would let the steps after pass without what they say.
    if (what == "back") {
      if (auto up = keyring->start_service(); !up) ADD_FAILURE() << "keyring back: " << up.error();
    }
  } else if (word == "audio-server") {
    if (what == "stop") server.stop_pulse_server();
    if (what == "start") (void)server.start_pulse_server();
    if (what == "restart") (void)server.restart();
  } else if (word == "microphone") {
    if (what == "plug") {
      (void)server.add_remap_source("desk_mic", "mic_bed.monitor", "Microphone");
    } else if (auto module = server.module_naming("desk_mic")) {
      (void)server.unload_module(module->index);
    }
  }
}

// Where a later run leaves its errand, and where the test's process answers once it is done.
std::filesystem::path errand_file(const std::filesystem::path& folder) {
  return folder / "machine-errand";
}
std::filesystem::path errand_done_file(const std::filesystem::path& folder) {
  return folder / "machine-errand-done";
}

// A later run: has the test's process do `word what` on the audio server, and returns once it
// is done. An errand left unanswered fails the step that asked for it.
void run_errand(const std::filesystem::path& folder, const std::string& word,
                const std::string& what) {
  const auto asked = errand_file(folder);
  const auto done = errand_done_file(folder);
  std::filesystem::remove(done);
  { std::ofstream(asked.string() + ".new") << word << " " << what; }
  // Whole or not at all: the test's process never reads half an errand.
  std::filesystem::rename(asked.string() + ".new", asked);
  const auto deadline = std::chrono::steady_clock::now() + kErrandBound;
  while (!std::filesystem::exists(done)) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the test's process did not do \"" << word << " " << what << "\"";
      return;
    }
    std::this_thread::sleep_for(kErrandPoll);
  }
  std::filesystem::remove(done);
}

// The test's process: does the errand a later run left, if there is one.
void serve_errand(velsor::testing::PulseServer& server, velsor::testing::TestKeyring* keyring,
                  const std::filesystem::path& folder) {
  const auto asked = errand_file(folder);
  if (!std::filesystem::exists(asked)) return;
  std::string word;
  std::string what;
  {
    std::ifstream in(asked);
    in >> word >> what;
  }
  std::filesystem::remove(asked);
  act_on_machine(server, keyring, word, what);
  std::ofstream(errand_done_file(folder)) << "done";
}

// The test's process: whether the child has ended (without reaping it).
bool has_exited(pid_t pid) {
  siginfo_t info{};
  return pid <= 0 ||
         ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
         info.si_pid == pid;
}

// The audio server's pactl, from this process: through the test's server in the day's first
// run, through PULSE_SERVER (the address the test gave the program) in a later one.
Result<std::string> pactl_of_day(Life& life, const std::vector<std::string>& args);

// The entries of a folder of /proc (a process's open files, its threads).
std::size_t entries_of(const std::filesystem::path& folder) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    ++n;
  }
  return n;
}

// The lines pactl lists of one kind (clients, source-outputs, sink-inputs).
std::size_t audio_listed(Life& life, const char* kind) {
  auto listed = pactl_of_day(life, {"list", "short", kind});
  if (!listed) return 0;
  return static_cast<std::size_t>(std::ranges::count(*listed, '\n'));
}

// What this process holds now: the program's, in every run (the first in the test's process, each
// later one in a process of its own), run_app running in it. The day's peers live in it too and
// keep only what the checks read, so that what grows over a life is the program's. The audio
// server is asked first, so the pipe to a later run's pactl is closed again before the files are
// counted.
Holdings holdings_now(Life& life) {
  Holdings h;
  h.audio_clients = audio_listed(life, "clients");
  h.recordings = audio_listed(life, "source-outputs");
  h.playbacks = audio_listed(life, "sink-inputs");
  h.files = entries_of("/proc/self/fd");
  h.threads = entries_of("/proc/self/task");
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) h.resident_kib = std::stoul(line.substr(6));
  }
  return h;
}

std::string holdings_text(const Holdings& h) {
  return fmt::format(
      "{} files, {} threads, {} KiB resident; at the audio server {} clients, {} recordings, {} "
      "playbacks",
      h.files,
      h.threads,
      h.resident_kib,
      h.audio_clients,
      h.recordings,
      h.playbacks);
}

// The file that keeps an unplugged speaker's module argument (its name and description) for
// plugging it back in, in whichever run of the day that comes.
std::filesystem::path unplugged_speaker_file(Life& life, const std::string& sink);

std::string_view a_word(bool plug) {
  return plug ? "plug" : "unplug";
}

// The sink an action names: "headphones" is the one the person listens on (the saved listen
// output), any other word a sink's own name.
std::string sink_of_role(Life& life, const std::string& named);

Result<void> unplug_speaker(Life& life, const std::string& sink) {
  auto listed = pactl_of_day(life, {"list", "short", "modules"});
  if (!listed) return std::unexpected(listed.error());
  for (const auto& module : velsor::testing::PulseServer::read_modules(*listed)) {
    if (module.name != "module-null-sink" ||
        (" " + module.argument + " ").find(" sink_name=" + sink + " ") == std::string::npos)
      continue;
    std::ofstream(unplugged_speaker_file(life, sink), std::ios::trunc) << module.argument;
    auto out = pactl_of_day(life, {"unload-module", std::to_string(module.index)});
    if (!out) return std::unexpected(out.error());
    return {};
  }
  return fail("no such speaker");
}

Result<void> plug_speaker(Life& life, const std::string& sink) {
  const auto file = unplugged_speaker_file(life, sink);
  std::ifstream in(file);
  if (!in) return fail("it was not unplugged");
  std::vector<std::string> args{"load-module", "module-null-sink"};
  for (std::string word; in >> word;) args.push_back(word);
  in.close();
  // The same module as before, without the silent loop the first one had: its source is still
  // there. A restart of the server brings the speaker back from its start-up configuration.
  auto out = pactl_of_day(life, args);
  if (!out) return std::unexpected(out.error());
  std::error_code ec;
  std::filesystem::remove(file, ec);
  return {};
}

// The file that keeps an unloaded cable's modules (name and argument, a line each) for loading
// them again.
std::filesystem::path unloaded_cable_file(Life& life, const std::string& device) {
  return life.machine().folder / ("unloaded-cable-" + device);
}

// Unloads every module whose argument names `device` (a cable's render end and the capture end
// made from its monitor), keeping them for a load, or loads the kept ones again in their order.
Result<void> move_cable_module(Life& life, const std::string& device, bool load) {
  const auto file = unloaded_cable_file(life, device);
  if (load) {
    std::ifstream in(file);
    if (!in) return fail("it was not unloaded");
    for (std::string line; std::getline(in, line);) {
      const auto tab = line.find('\t');
      if (tab == std::string::npos) continue;
      auto out = pactl_of_day(life, {"load-module", line.substr(0, tab), line.substr(tab + 1)});
      if (!out) return std::unexpected(out.error());
    }
    std::filesystem::remove(file);
    return {};
  }
  auto listed = pactl_of_day(life, {"list", "short", "modules"});
  if (!listed) return std::unexpected(listed.error());
  std::vector<velsor::testing::PulseServer::Module> modules;
  for (auto& module : velsor::testing::PulseServer::read_modules(*listed)) {
    const std::string words = module.argument + " ";
    if (words.find("=" + device + " ") != std::string::npos ||
        words.find("=" + device + ".monitor ") != std::string::npos)
      modules.push_back(std::move(module));
  }
  if (modules.empty()) return fail("no module makes " + device);
  std::ofstream out(file, std::ios::trunc);
  for (const auto& m : modules) out << m.name << '\t' << m.argument << '\n';
  out.close();
  // The capture end first: it is made from the render end's monitor.
  for (auto m = modules.rbegin(); m != modules.rend(); ++m) {
    if (auto unloaded = pactl_of_day(life, {"unload-module", std::to_string(m->index)});
        !unloaded) {
      return std::unexpected(unloaded.error());
    }
  }
  return {};
}

// Whether a machine action goes over the session bus alone (a keyring locked or unlocked), so
// that a later run, a process of its own, can take it too.
bool acts_over_the_bus(const Phrase& p) {
  return p.word == "keyring" && p.args.size() == 1 &&
         (p.args[0] == "lock" || p.args[0] == "unlock");
}

// The length of the text in the focused field when it is a password field (which draws only
// its mask), or nothing.
std::optional<int> masked_length(QQuickWindow& window) {
  QQuickItem* focus = window.activeFocusItem();
  if (focus == nullptr || !focus->inherits("QQuickTextInput")) return std::nullopt;
  if (focus->property("echoMode").toInt() == 0) return std::nullopt;  // TextInput.Normal
  return focus->property("length").toInt();
}

// Sets or clears a file's immutable attribute (the call of chattr +i / -i).
Result<void> set_immutable(const std::filesystem::path& file, bool immutable) {
  // The file attribute calls of <linux/fs.h>, whose macros clash with <sys/mount.h>.
  constexpr unsigned long kGetFlags = _IOR('f', 1, long);
  constexpr unsigned long kSetFlags = _IOW('f', 2, long);
  constexpr int kImmutable = 0x10;
  const int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) return fail(std::string("open: ") + std::strerror(errno));
  int flags = 0;
  int done = ::ioctl(fd, kGetFlags, &flags);
  if (done == 0) {
    flags = immutable ? flags | kImmutable : flags & ~kImmutable;
    done = ::ioctl(fd, kSetFlags, &flags);
  }
  const int error = errno;
  ::close(fd);
  if (done != 0) return fail(std::string("immutable flag: ") + std::strerror(error));
  return {};
}

// The disks "files full" put over a folder that no "files restored" took away yet, and the
// files "files settings-locked" made immutable: the end of the process undoes them, so that a
// day that fails in between leaves neither behind.
struct StagedDisks {
  std::vector<std::filesystem::path> mounted;
  std::vector<std::filesystem::path> locked;
  ~StagedDisks() {
    for (const auto& file : locked) (void)set_immutable(file, false);
    for (const auto& dir : mounted) (void)::umount2(dir.c_str(), MNT_DETACH);
  }
};

StagedDisks& staged_disks() {
  static StagedDisks disks;
  return disks;
}

// What the disk does to the program's own files: "full" puts the settings folder on a small
// disk of its own holding what it held and no room left, "room" frees that disk, "restored"
// brings the folder back to the machine's disk with what it then holds; "settings-locked" and
// "settings-unlocked" make settings.toml one the person cannot write (immutable, as root cannot
// be refused otherwise) and writable again; "settings-cut" cuts settings.toml to half its
// length, as a power cut in the middle of a write leaves it (while the program is closed);
// "sessions-gone" removes the History folder, "downloads-gone" the Downloads folder;
// "sessions-away" moves the History folder aside and "sessions-back" back; "sessions-away-dropped"
// removes the folder moved aside, as a person does once the History holds all it held.
Result<void> files_act(const std::filesystem::path& dir, const std::string& what) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path aside = dir.string() + ".aside";
  const fs::path filler = dir / "filler";
  if (what == "full") {
    fs::remove_all(aside, ec);
    fs::copy(dir, aside, fs::copy_options::recursive, ec);
    if (ec) return fail("copy aside: " + ec.message());
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4m,mode=0700") != 0)
      return fail(std::string("mount: ") + std::strerror(errno));
    staged_disks().mounted.push_back(dir);
    fs::copy(aside, dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) return fail("copy in: " + ec.message());
    // Filled to the last byte: nothing more is written until room is made.
    std::ofstream out(filler, std::ios::binary);
    const std::string block(4096, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {}
    out.close();
    std::ofstream(dir / "filler-tail", std::ios::binary) << std::string(4096, 'x');
    return {};
  }
  if (what == "room") {
    fs::remove(filler, ec);
    fs::remove(dir / "filler-tail", ec);
    return {};
  }
  if (what == "restored") {
    fs::remove(filler, ec);
    fs::remove(dir / "filler-tail", ec);
    fs::remove_all(aside, ec);
    fs::copy(dir, aside, fs::copy_options::recursive, ec);
    if (ec) return fail("copy out: " + ec.message());
    if (::umount2(dir.c_str(), MNT_DETACH) != 0)
      return fail(std::string("umount: ") + std::strerror(errno));
    std::erase(staged_disks().mounted, dir);
    fs::remove_all(dir, ec);
    fs::copy(aside, dir, fs::copy_options::recursive, ec);
    fs::remove_all(aside, ec);
    if (ec) return fail("copy back: " + ec.message());
    return {};
  }
  if (what == "settings-locked" || what == "settings-unlocked") {
    const fs::path file = dir / "settings.toml";
    const bool lock = what == "settings-locked";
    if (auto done = set_immutable(file, lock); !done) return done;
    auto& locked = staged_disks().locked;
    std::erase(locked, file);
    if (lock) locked.push_back(file);
    return {};
  }
  if (what == "settings-cut") {
    const fs::path file = dir / "settings.toml";
    const auto size = fs::file_size(file, ec);
    if (ec) return fail("size: " + ec.message());
    fs::resize_file(file, size / 2, ec);
    if (ec) return fail("cut: " + ec.message());
    return {};
  }
  if (what == "downloads-gone") {
    const char* home = std::getenv("HOME");
    if (home == nullptr) return fail("no HOME");
    fs::remove_all(fs::path(home) / "Downloads", ec);
    if (ec) return fail("remove: " + ec.message());
    return {};
  }
  if (what == "sessions-gone") {
    fs::remove_all(dir / "sessions", ec);
    if (ec) return fail("remove: " + ec.message());
    return {};
  }
  if (what == "sessions-away-dropped") {
    fs::remove_all(dir / "sessions.away", ec);
    if (ec) return fail("remove: " + ec.message());
    return {};
  }
  if (what == "sessions-away" || what == "sessions-back") {
    const fs::path away = dir / "sessions.away";
    const bool go = what == "sessions-away";
    fs::rename(go ? dir / "sessions" : away, go ? away : dir / "sessions", ec);
    if (ec) return fail("move: " + ec.message());
    return {};
  }
  return fail("no files action " + what);
}

// The text a paste puts on the clipboard: a "\n" or "\t" written in the table stands for a line
// break or a tab, as text copied from a web page often carries them.
QString clipboard_text(const QString& written) {
  QString out;
  for (qsizetype i = 0; i < written.size(); ++i) {
    if (written[i] == u'\\' && i + 1 < written.size() &&
        (written[i + 1] == u'n' || written[i + 1] == u't')) {
      out += written[++i] == u'n' ? u'\n' : u'\t';
    } else {
      out += written[i];
    }
  }
  return out;
}

// The text of the control that holds the keyboard when it is a text box, or nothing.
std::optional<QString> focused_text(Life& life) {
  QQuickWindow* window = life.shown();
  QQuickItem* focus = window ? window->activeFocusItem() : nullptr;
  if (focus == nullptr || !focus->inherits("QQuickTextInput")) return std::nullopt;
  return focus->property("text").toString();
}

// A paste: the text (a "中文|English" pair, or the same in both) goes on the clipboard and the
// reader presses Ctrl+V, as a person pastes what they copied elsewhere. Over once the box that
// holds the keyboard has taken it (its text changed) or after the reader's press when it holds
// the keyboard nowhere that takes text.
std::unique_ptr<Action> make_paste(const std::string& pair) {
  auto pressing = std::make_shared<ReaderCommand>(
      [](Life&, int id) { return fmt::format("key {} Control_L+v", id); }, "keyed");
  auto before = std::make_shared<std::optional<QString>>();
  return std::make_unique<Until>(
      [pair, pressing, before](Life& life) {
        QGuiApplication::clipboard()->setText(clipboard_text(life.text(pair)));
        *before = focused_text(life);
        pressing->start(life);
      },
      [pressing, before](Life& life) {
        if (!pressing->finished(life)) return false;
        const auto now = focused_text(life);
        return !*before || !now || *now != **before;
      });
}

// "account-slow SECONDS": every answer of the account service from now on comes that many
// seconds late, the connection open meanwhile, and is lost when the network goes before it
// arrives (account-away); 0: at once again. Also before the program starts.
Result<std::unique_ptr<Action>> make_account_slow(const Phrase& p) {
  if (p.args.size() != 1) return fail("account-slow takes SECONDS");
  const auto by = std::chrono::milliseconds(std::stoi(p.args[0]) * 1000);
  return std::make_unique<Now>([by](Life& life) { life.account_outage().slow_down(by); });
}

// "voice-service creates VOICE_ID [SECONDS]": the voice service's answer to the next creation
// that reaches it, that many seconds late when given (a slow service, the upload already in);
// "voice-service holds VOICE_ID": the same answer kept back until "voice-service releases", or
// the request cut unanswered by "voice-service cuts"; "voice-service lists VOICE_ID…": its
// answer to the next request after those, a look at the account's voices, newest first;
// "voice-service refuses STATUS": the next creation turned away with that HTTP status and the
// service's own code, as a key it refuses.
Result<std::unique_ptr<Action>> make_voice_service(const Phrase& p) {
  using Peer = peers::VoiceEnrollmentPeer;
  const auto& a = p.args;
  const std::string verb = a.empty() ? std::string() : a[0];
  if ((verb == "releases" || verb == "cuts") && a.size() == 1) {
    const bool release = verb == "releases";
    return std::make_unique<Now>([release](Life& life) {
      if (release)
        life.peers().enrollment.release();
      else
        life.peers().enrollment.cut_held();
    });
  }
  std::optional<Peer::Reply> reply;
  if (verb == "creates" && (a.size() == 2 || a.size() == 3)) {
    reply = Peer::qwen_created(a[1]);
    if (a.size() == 3)
      reply = Peer::slow(std::move(*reply), std::chrono::milliseconds(std::stoi(a[2]) * 1000));
  } else if (verb == "holds" && a.size() == 2) {
    reply = Peer::held(Peer::qwen_created(a[1]));
  } else if (verb == "lists" && a.size() >= 2) {
    reply = Peer::qwen_listed(std::vector<std::string>(a.begin() + 1, a.end()));
  } else if (verb == "refuses" && a.size() == 2) {
    reply = Peer::json(static_cast<unsigned>(std::stoi(a[1])),
                       R"({"code":"InvalidApiKey","message":"Invalid API-key provided."})");
  }
  if (!reply)
    return fail(
        "voice-service takes creates VOICE_ID [SECONDS]|holds VOICE_ID|releases|cuts|lists "
        "VOICE_ID…|refuses STATUS");
  return std::make_unique<Now>([reply = std::move(*reply)](Life& life) {
    life.peers().enrollment.script(Peer::kQwenPath, {reply});
  });
}

// "account-portal html|redirect|tls|off": the account service's connections caught by a captive
// portal, also before the program starts. "provider-portal html|redirect|off": every new session
// of both providers (or of the managed service's proxy, which is their peer) answered with the
// portal's page in place of the upgrade; the sessions already open go on. Off also ends a refusal
// that "proxy refuses" set: both stand in the same place of the peer.
Result<std::unique_ptr<Action>> make_portal(const Phrase& p) {
  const bool account = p.word == "account-portal";
  if (p.args.size() != 1 || !CaptivePortal{}.stage(p.args[0]) || (!account && p.args[0] == "tls"))
    return fail(account ? "account-portal takes html|redirect|tls|off"
                        : "provider-portal takes html|redirect|off");
  const std::string word = p.args[0];
  if (account) return std::make_unique<Now>([word](Life& life) { life.portal().stage(word); });
  return std::make_unique<Now>([word](Life& life) {
    std::optional<std::pair<unsigned, std::string>> page;
    if (word != "off") page = std::pair{word == "redirect" ? 302u : 200u, std::string(kPortalPage)};
    life.peers().provider.refuse_upgrades(page);
    life.peers().qwen.refuse_upgrades(page);
  });
}

// "account-dns fails|resolves" and "provider-dns fails|resolves": the account service's host
// names, or the providers', not known to the network's resolver from now on (also before the
// program starts), or known again.
Result<std::unique_ptr<Action>> make_name_lookup(const Phrase& p) {
  const bool account = p.word == "account-dns";
  if (p.args.size() != 1 || (p.args[0] != "fails" && p.args[0] != "resolves"))
    return fail(p.word + " takes fails|resolves");
  const bool unknown = p.args[0] == "fails";
  return std::make_unique<Now>([account, unknown](Life& life) {
    (account ? life.names().account_unknown : life.names().providers_unknown).store(unknown);
  });
}

// "network-moves": the machine moves to another network (a hotel's Wi-Fi to a phone's hotspot)
// and its address changes under the providers' open sessions: they go silent for good, no reset
// and no close, while new connections are served as before. The sessions started from here on
// count as started since the provider went away.
Result<std::unique_ptr<Action>> make_network_move(const Phrase& p) {
  if (!p.args.empty()) return fail("network-moves takes nothing");
  return std::make_unique<Now>([](Life& life) {
    life.provider_mark() = static_cast<std::size_t>(life.provider().pushing());
    life.peers().provider.black_hole_serving();
    life.peers().qwen.black_hole_serving();
  });
}

// The managed service's actions: the wallet its bill leaves, and its proxy turning sessions away
// or ending them with a reason; none when the phrase is not one of them.
std::optional<Result<std::unique_ptr<Action>>> make_managed_action(const Phrase& p) {
  const auto& a = p.args;
  if (p.word == "account-nodes") {
    if (a.empty()) return fail("account-nodes takes NODE…");
    return std::make_unique<Now>(
        [ids = a](Life& life) { life.managed_service().stage_nodes(ids); });
  }
  if (p.word == "account-balance") {
    if (a.size() != 1) return fail("account-balance takes MICRO");
    const std::int64_t micro = std::stoll(a[0]);
    return std::make_unique<Now>(
        [micro](Life& life) { life.managed_service().stage_balance(micro); });
  }
  if (p.word != "proxy") return std::nullopt;
  if (a.size() == 1 && a[0] == "admits") {
    return std::make_unique<Now>([](Life& life) {
      life.peers().provider.refuse_upgrades(std::nullopt);
      life.peers().qwen.refuse_upgrades(std::nullopt);
    });
  }
  if (a.size() == 2 && a[0] == "refuses") {
    const std::string body = fmt::format(R"({{"code":"{}","message":"refused"}})", a[1]);
    return std::make_unique<Now>([body](Life& life) {
      life.peers().provider.refuse_upgrades(std::pair{kProxyRefusalStatus, body});
      life.peers().qwen.refuse_upgrades(std::pair{kProxyRefusalStatus, body});
    });
  }
  if (a.size() == 2 && a[0] == "ends") {
    const std::string reason = a[1];
    return std::make_unique<Now>(
        [reason](Life& life) { life.provider().close_serving(kProxyCloseCode, reason); });
  }
  return fail("proxy takes admits, refuses CODE or ends REASON");
}

// The machine busy with other programs (machine-busy N|off): N more processes that spin on the
// processor at the program's own scheduling, for the rest of the run or until off ends them.
// Before a later run's start they are started in the test's process, with the scheduling it
// passes on to the program's, and last the run (off among the program's steps ends only those
// the program's steps started).
Result<std::unique_ptr<Action>> make_machine_busy(const std::vector<std::string>& a) {
  if (a.size() != 1) return fail("machine-busy takes N or off");
  if (a[0] == "off") {
    return std::make_unique<Now>([](Life& life) {
      // Nothing to end would let the steps after pass as if the load had gone.
      if (life.busy().end() == 0) ADD_FAILURE() << "machine-busy off: none busy in this process";
    });
  }
  const int count = std::atoi(a[0].c_str());
  if (count <= 0) return fail("machine-busy takes a count above 0 or off");
  return std::make_unique<Now>([count](Life& life) {
    // A machine left idle would let the steps after pass without what they say.
    if (auto done = life.busy().add(count); !done)
      ADD_FAILURE() << "machine-busy: " << done.error();
  });
}

// An application of the desktop plays, quits, goes quiet or plays on (app play|quit|hush|
// resume NAME). Only a later run's: the day's first run is the test's own process, whose
// children the audio host rightly refuses to capture as part of the program.
Result<std::unique_ptr<Action>> make_app_action(const std::vector<std::string>& a) {
  if (a.size() != 2) return fail("app needs a verb and an application's name");
  const std::string verb = a[0];
  const std::string name = a[1];
  if (verb != "play" && verb != "quit" && verb != "hush" && verb != "resume") {
    return fail("no app action " + verb);
  }
  return std::make_unique<Now>([verb, name](Life& life) {
    auto& apps = life.apps();
    const Result<void> done = verb == "play"   ? apps.play(name)
                              : verb == "quit" ? apps.quit(name)
                                               : apps.hush(name, verb == "hush");
    // An application left as it was would let the steps after pass without what they say.
    if (!done) ADD_FAILURE() << "app " << verb << " " << name << ": " << done.error();
  });
}

// The program's capture host killed with SIGKILL (audio-host kill), as the out-of-memory killer
// or a crash ends it while it captures an application. Only the program's process starts it,
// so a day with no capture host running fails the step rather than passing it with none killed.
Result<std::unique_ptr<Action>> make_audio_host_action(const std::vector<std::string>& a) {
  if (a.size() != 1 || a[0] != "kill") return fail("audio-host takes kill");
  return std::make_unique<Now>([](Life&) {
    const auto hosts = capture_hosts_of(::getpid());
    if (hosts.empty()) ADD_FAILURE() << "audio-host kill: no capture host runs";
    for (const pid_t host : hosts) ::kill(host, SIGKILL);
  });
}

// The name every stream of the program carries at the audio server.
constexpr std::string_view kProgramStreamName = "Velsor audio";

// The index of the program's own stream on a device, as a mixer shows it: "{recording:SOURCE}"
// names its recording from that source, "{playback:SINK}" its playback into that sink. Read from
// pactl's JSON, whose keys no locale translates.
Result<std::string> program_stream_on(Life& life, std::string_view word) {
  const bool recording = word.starts_with("{recording:");
  const auto colon = word.find(':');
  const std::string device(word.substr(colon + 1, word.size() - colon - 2));
  auto devices = pactl_of_day(life, {"list", "short", recording ? "sources" : "sinks"});
  if (!devices) return std::unexpected(devices.error());
  std::optional<std::string> device_index;
  std::istringstream rows(*devices);
  for (std::string row; std::getline(rows, row);) {
    std::istringstream fields(row);
    std::string index, name;
    if (fields >> index >> name && name == device) device_index = index;
  }
  if (!device_index) return fail("no such device: " + device);
  auto streams =
      pactl_of_day(life, {"-f", "json", "list", recording ? "source-outputs" : "sink-inputs"});
  if (!streams) return std::unexpected(streams.error());
  const std::regex on_device(
      fmt::format("\"{}\":{}[,}}]", recording ? "source" : "sink", *device_index));
  const std::string named = fmt::format("\"media.name\":\"{}\"", kProgramStreamName);
  // Each stream's object begins with its index.
  static const std::regex begins(R"(\{"index":([0-9]+))");
  const std::string& text = *streams;
  std::vector<std::pair<std::size_t, std::string>> starts;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), begins);
       it != std::sregex_iterator();
       ++it) {
    starts.emplace_back(static_cast<std::size_t>(it->position()), (*it)[1].str());
  }
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1].first : text.size();
    const std::string stream = text.substr(starts[i].first, end - starts[i].first);
    if (std::regex_search(stream, on_device) && stream.find(named) != std::string::npos) {
      return starts[i].second;
    }
  }
  return fail(fmt::format("no stream of the program on {}", device));
}

// What pactl did with a step's words: a pactl that failed holds its step (the action never
// finishes, so the step fails at its deadline), also in a later run, whose process reports its
// steps' outcomes and not the test's failures.
struct PactlAction : Action {
  explicit PactlAction(std::function<Result<void>(Life&)> act) : act_(std::move(act)) {}
  void start(Life& life) override {
    done_ = act_(life);
    if (!done_) ADD_FAILURE() << done_.error();
  }
  bool finished(Life&) override { return done_.has_value(); }

 private:
  std::function<Result<void>(Life&)> act_;
  Result<void> done_;
};

// The audio server changed from outside the program, as a sound panel or another program
// changes it: pactl with the step's words (a cable's module named by its device: "unload-cable
// DEVICE" unloads the module that made it, keeping its argument, "load-cable DEVICE" loads it
// again; "{recording:SOURCE}" and "{playback:SINK}" stand for the index of the program's own
// stream there, as a mixer lists it).
Result<std::unique_ptr<Action>> make_pactl_action(const std::vector<std::string>& a) {
  if (a.empty()) return fail("pactl needs its arguments");
  return std::make_unique<PactlAction>([a](Life& life) -> Result<void> {
    Result<void> done;
    std::vector<std::string> words;
    for (const auto& word : a) {
      if (!word.starts_with("{recording:") && !word.starts_with("{playback:")) {
        words.push_back(word);
      } else if (auto index = program_stream_on(life, word)) {
        words.push_back(*index);
      } else {
        done = std::unexpected(index.error());
      }
    }
    if (done && (a[0] == "unload-cable" || a[0] == "load-cable")) {
      done = a.size() == 2 ? move_cable_module(life, a[1], a[0] == "load-cable")
                           : fail("a cable's device");
    } else if (done) {
      if (auto out = pactl_of_day(life, words); !out) done = std::unexpected(out.error());
    }
    if (!done) return fail(fmt::format("pactl {}: {}", a[0], done.error()));
    return {};
  });
}

// What the RTC route is staged as, by the word of "rtc WORD" before a later run's start.
std::optional<RtcStaging> rtc_staging_named(std::string_view word) {
  if (word == "installed") return RtcStaging::installed;
  if (word == "library-missing") return RtcStaging::library_missing;
  if (word == "library-broken") return RtcStaging::library_broken;
  return std::nullopt;
}

// The RTC route's actions: its staging before the run's start, the room's far end leaving and
// the node ending its runs with a code of its own; none when the phrase is not one of them.
std::optional<Result<std::unique_ptr<Action>>> make_rtc_action(const Phrase& p) {
  if (p.word != "rtc") return std::nullopt;
  if (p.args.size() == 2 && p.args[0] == "node-error") {
    return std::make_unique<Now>([code = p.args[1]](Life& life) {
      if (life.rtc()) life.rtc()->node_error(code);
    });
  }
  if (p.args.size() != 1) return fail("rtc takes one word, or node-error CODE");
  if (auto staging = rtc_staging_named(p.args[0])) {
    return std::make_unique<Now>([staging = *staging](Life& life) { life.stage_rtc(staging); });
  }
  if (p.args[0] == "far-end-leaves") {
    return std::make_unique<Now>([](Life& life) {
      if (life.rtc()) life.rtc()->far_end_leaves();
    });
  }
  return fail("rtc takes installed, library-missing, library-broken or far-end-leaves");
}

// "node-away SECONDS": the network to the RTC route's node gone that long.
std::optional<Result<std::unique_ptr<Action>>> make_node_away(const Phrase& p) {
  if (p.word != "node-away") return std::nullopt;
  if (p.args.size() != 1) return fail("node-away takes SECONDS");
  const std::chrono::seconds length(std::stoi(p.args[0]));
  return std::make_unique<Now>([length](Life& life) {
    if (life.rtc()) life.rtc()->away(length);
  });
}

// The proxy variables the day may set in the program's process. They exist, empty, from the
// day's start on (an empty value counts as not set), so that setting one replaces a value in
// place and never grows the environment while the program's threads read it.
constexpr std::array<const char*, 3> kProxyVariables{"HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"};
// Where nothing listens: a proxy named there refuses every connection, as one that is down.
constexpr std::string_view kNoProxyThere = "127.0.0.1:1";

// A proxy variable's value as the day writes it: {office} the office proxy's address, {nothing}
// an address where nothing listens.
std::string proxy_value(Life& life, std::string value) {
  const std::string office = fmt::format("127.0.0.1:{}", life.peers().office_proxy.port());
  for (auto [mark, with] : {std::pair<std::string_view, std::string_view>{"{office}", office},
                            {"{nothing}", kNoProxyThere}}) {
    for (auto at = value.find(mark); at != std::string::npos; at = value.find(mark)) {
      value.replace(at, mark.size(), with);
    }
  }
  return value;
}

// The office network's actions: the program's proxy variables (proxy-env NAME VALUE|unset) and
// what the office proxy does from now on (office-proxy tunnels|refuses CODE|stalls|slow
// SECONDS|inspects, or cuts: every tunnel it holds closed now); none when the phrase is not one
// of them.
std::optional<Result<std::unique_ptr<Action>>> make_office_action(const Phrase& p) {
  const auto& a = p.args;
  if (p.word == "proxy-env") {
    if (a.size() != 2 || std::ranges::find(kProxyVariables, a[0]) == kProxyVariables.end()) {
      return fail("proxy-env takes HTTPS_PROXY, ALL_PROXY or NO_PROXY and a value or unset");
    }
    return std::make_unique<Now>([name = a[0], value = a[1]](Life& life) {
      const std::string set = value == "unset" ? std::string() : proxy_value(life, value);
      ::setenv(name.c_str(), set.c_str(), 1);
    });
  }
  if (p.word != "office-proxy") return std::nullopt;
  if (a.size() == 1 && a[0] == "cuts") {
    return std::make_unique<Now>([](Life& life) { life.peers().office_proxy.cut_tunnels(); });
  }
  peers::ProxyScript script;
  bool inspects = false;
  if (a.size() == 2 && a[0] == "refuses") {
    script.mode = peers::ProxyScript::Mode::reply_only;
    script.reply = fmt::format("HTTP/1.1 {} Refused\r\nContent-Length: 0\r\n\r\n", a[1]);
    script.close_after_reply = true;
  } else if (a.size() == 2 && a[0] == "slow") {
    script.answer_delay = std::chrono::seconds(std::stoi(a[1]));
  } else if (a.size() == 1 && a[0] == "stalls") {
    script.mode = peers::ProxyScript::Mode::stall;
  } else if (a.size() == 1 && a[0] == "inspects") {
    inspects = true;
  } else if (a.size() != 1 || a[0] != "tunnels") {
    return fail("office-proxy takes tunnels, refuses CODE, stalls, slow SECONDS, inspects or cuts");
  }
  return std::make_unique<Now>([script, inspects](Life& life) mutable {
    script.host_ports = office_tunnels(life.peers().account.port()).host_ports;
    if (inspects) script.divert_port = life.peers().inspector.port();
    life.peers().office_proxy.rescript(script);
  });
}

// The words of the n-th meeting an earlier History holds.
std::string earlier_caption(int n, int line) {
  return fmt::format("Earlier meeting {} line {}.", n, line);
}

// "history-holds N": the History folder holds N meetings of the months before, one a day back
// from yesterday, each of a few captions ("Earlier meeting K line L."), as after months of use;
// written while the program is closed, as the archive's own files.
Result<std::unique_ptr<Action>> make_history_holds(const std::vector<std::string>& a) {
  if (a.size() != 1) return fail("history-holds takes N");
  const int count = std::stoi(a[0]);
  return std::make_unique<Now>([count](Life& life) {
    constexpr int kLines = 4;
    const auto folder = life.machine().settings_dir / "sessions";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    for (int n = 1; n <= count; ++n) {
      app::Session s;
      s.mode = app::SessionMode::meeting;
      s.source_code = "zh";
      s.target_code = "en";
      s.direction = "中文 ⇄ English";
      s.service = app::read_service_text("豆包同声传译");
      const auto start = today - std::chrono::days{n} + std::chrono::hours{9};
      s.started_at = std::chrono::time_point_cast<time::UtcTime::duration>(start);
      s.ended_at = s.started_at + std::chrono::minutes{30};
      s.id = app::session_id_for(s.started_at, fmt::format("{:032x}", n));
      for (int line = 1; line <= kLines; ++line) {
        s.captions.push_back({line % 2 == 1,
                              earlier_caption(n, line),
                              fmt::format("早先第{}场会议第{}句。", n, line),
                              static_cast<std::uint64_t>(line) * 1000});
      }
      std::ofstream(folder / (s.id + ".json"), std::ios::binary) << app::encode_session(s);
    }
  });
}

// The text a person types or pastes: every word after the action's, spaces and all, whether
// the table quotes it as one or not.
std::string text_of(const std::vector<std::string>& words) {
  return fmt::format("{}", fmt::join(words, " "));
}

Result<std::unique_ptr<Action>> make_action(const Phrase& p) {
  if (auto office = make_office_action(p)) return std::move(*office);
  if (auto managed = make_managed_action(p)) return std::move(*managed);
  if (auto rtc = make_rtc_action(p)) return std::move(*rtc);
  if (auto away = make_node_away(p)) return std::move(*away);
  const auto& a = p.args;
  auto need = [&](std::size_t n) -> Result<void> {
    if (a.size() < n) return fail(fmt::format("{} needs {} arguments", p.word, n));
    return {};
  };
  if (p.word == "start") return std::make_unique<Now>([](Life&) {});
  if (p.word == "keys" || p.word == "keys-at-once") {
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    return std::make_unique<KeyPresses>(a, p.word == "keys-at-once");
  }
  if (p.word == "tab-to" || p.word == "back-tab-to") {
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    return std::make_unique<TabTo>(a[0], p.word == "tab-to" ? "Tab" : "ISO_Left_Tab");
  }
  if (p.word == "paste") {
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    return make_paste(text_of(a));
  }
  if (p.word == "type") {
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const std::string words = text_of(a);
    const std::string text = words == "phone"        ? std::string(kPhone)
                             : words == "right-code" ? std::string(kRightCode)
                                                     : words;
    // Typed once the field draws it: the reader's answer says the keys were sent, and a click
    // right after them could come before the last ones are in. A password field draws only its
    // mask: it has taken the keys once it holds that many more characters.
    auto typing = std::make_shared<ReaderCommand>(
        [text](Life&, int id) { return fmt::format("type {} {}", id, text); }, "typed");
    auto masked_before = std::make_shared<std::optional<int>>();
    return std::make_unique<Until>(
        [typing, masked_before](Life& life) {
          if (QQuickWindow* window = life.shown()) *masked_before = masked_length(*window);
          typing->start(life);
        },
        [typing, masked_before, text](Life& life) {
          QQuickWindow* window = life.shown();
          if (!typing->finished(life) || window == nullptr) return false;
          const auto now = masked_length(*window);
          const auto length = QString::fromStdString(text).size();
          if (*masked_before) return now && *now - **masked_before >= length;
          // No password field was drawn when the typing began (the dialog that holds it was
          // still opening): one drawn since then took the keys from empty.
          if (now && *now >= length) return true;
          return drawn(drawn_texts(*window), QString::fromStdString(text));
        });
  }
  if (p.word == "click" || p.word == "click-if-drawn" || p.word == "start-if-stopped") {
    // A click at the centre of the drawn item of that object name; "click-if-drawn" clicks only
    // an item that is drawn, "start-if-stopped" presses Start only when the page's session (the
    // meeting, or on the venue page the venue) is stopped, as a person does after one ended on
    // its own: the button is the page's Stop while its session runs.
    const QString name = p.word == "start-if-stopped" ? QStringLiteral("start_stop_button")
                         : a.empty()                  ? QString()
                                                      : QString::fromStdString(a[0]);
    const bool optional = p.word != "click";
    const bool unless_running = p.word == "start-if-stopped";
    if (name.isEmpty()) return fail(p.word + " needs an object name");
    return std::make_unique<TakenClick>(
        [name, optional, unless_running](Life& life, int id) -> std::string {
          QQuickWindow* window = life.shown();
          QQuickItem* item = window ? drawn_item(*window, name) : nullptr;
          if ((item == nullptr && optional) || (unless_running && page_session_runs(life))) {
            return fmt::format("key {} Shift_L", id);  // nothing to click: a key of no effect
          }
          if (item == nullptr) return {};
          // A person presses Start or Stop again only once the press before it is over: one
          // within the double-click interval would be taken as part of it.
          if (name == QStringLiteral("start_stop_button") && life.window()->start_press_guarded())
            return {};
          if (single_press_guarded(life, *item)) return {};
          const QPointF at = screen_centre(*item);
          return fmt::format("click {} {} {}", id, int(at.x()), int(at.y()));
        });
  }
  if (p.word == "clicks-at-once") {
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    return std::make_unique<ClicksAtOnce>(QString::fromStdString(a[0]));
  }
  if (p.word == "expect-language") {
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const bool english = a[0] == "en" ? true : a[0] == "zh" ? false : !true;
    const bool other = a[0] == "other";
    return std::make_unique<Now>(
        [english, other](Life& life) { life.set_english(other ? !life.english() : english); });
  }
  if (p.word == "restart-if-degraded") return std::make_unique<RestartIfDegraded>();
  if (p.word == "speak" || p.word == "speak-begins") {
    // The person speaks once the meeting has started, the venue is live or a voice reference
    // records, as one waits for it to listen, and has said the phrase when it finishes
    // (speak-begins: the day goes on as the first words are said, the phrase running on).
    const bool to_the_end = p.word == "speak";
    auto speaking = std::make_shared<bool>(false);
    return std::make_unique<Until>(nullptr, [speaking, to_the_end](Life& life) {
      if (*speaking) {
        life.phrase_ended_with() = life.player()->exit_code_if_ended();
        return life.phrase_ended_with().has_value();
      }
      const bool listening =
          life.window()->get_session_state() == ui::SessionState::Started ||
          life.window()->get_venue_state() == static_cast<int>(venue::VenueStage::Live) ||
          life.window()->property("reference_playback_active").toBool();
      if (listening) {
        life.phrase_ended_with().reset();
        life.player() = t::play_into_microphone(life.machine().folder / "phrase.wav",
                                                std::getenv("PULSE_SERVER"));
        *speaking = true;
        return !to_the_end;
      }
      return false;
    });
  }
  if (p.word == "captions") {
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const int count = std::stoi(a[0]);
    return std::make_unique<Until>(nullptr, [count](Life& life) {
      if (!provider_settled(life)) return false;
      send_captions(life, count);
      return true;
    });
  }
  if (p.word == "half-caption" || p.word == "caption-unfinished") {
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    if (a[0] != "said" && a[0] != "translated")
      return std::unexpected(p.word + " takes said or translated, not " + a[0]);
    const bool translated = a[0] == "translated";
    const auto send = p.word == "half-caption" ? send_half_caption : send_unfinished_caption;
    return std::make_unique<Until>(nullptr, [translated, send](Life& life) {
      if (!provider_settled(life)) return false;
      send(life, translated);
      return true;
    });
  }
  if (p.word == "captions-over" || p.word == "talk-on") {
    // N captions spread evenly over SECONDS, as a conversation brings them (talk-on: one side's
    // only, the newest session's, as one person talks on without a pause).
    if (auto ok = need(2); !ok) return std::unexpected(ok.error());
    const int count = std::stoi(a[0]);
    const auto each = std::chrono::milliseconds(std::stoi(a[1]) * 1000) / std::max(count, 1);
    const bool one_side = p.word == "talk-on";
    auto sent = std::make_shared<int>(0);
    auto next = std::make_shared<std::chrono::steady_clock::time_point>();
    return std::make_unique<Until>([next](Life&) { *next = std::chrono::steady_clock::now(); },
                                   [count, each, one_side, sent, next](Life& life) {
                                     if (*sent < count &&
                                         std::chrono::steady_clock::now() >= *next &&
                                         provider_settled(life)) {
                                       if (one_side) {
                                         send_caption_to_one(life);
                                       } else {
                                         send_captions(life, 1);
                                       }
                                       ++*sent;
                                       *next += each;
                                     }
                                     return *sent >= count;
                                   });
  }
  if (p.word == "speech-on-the-cable") {
    return std::make_unique<SpeechOn>(std::vector<std::string>{kVirtualMicCable});
  }
  if (p.word == "speech-on-the-speakers") {
    // The venue's speakers, by sink name: what each plays, from its monitor.
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    std::vector<std::string> monitors;
    for (const auto& sink : a) monitors.push_back(sink + ".monitor");
    return std::make_unique<SpeechOn>(std::move(monitors));
  }
  if (p.word == "see-newest-caption") {
    // The person reads the newest caption once the window draws it.
    return std::make_unique<Until>(nullptr, newest_caption_drawn);
  }
  if (p.word == "count-holdings") {
    return std::make_unique<Now>([](Life& life) {
      life.holdings_mark() = holdings_now(life);
      std::filesystem::create_directories(life.machine().pictures);
      std::ofstream(life.machine().pictures / "holdings.txt", std::ios::app)
          << life.name() << ", " << life.step_name() << ": " << holdings_text(*life.holdings_mark())
          << "\n";
    });
  }
  if (p.word == "mark-captions") {
    return std::make_unique<Now>([](Life& life) { life.captions_mark() = life.captions_sent(); });
  }
  if (p.word == "wait") {
    // The person lets the day go on for a while: time that passes in the scenario (a quiet
    // venue, a long meeting), never a wait for the program, whose events the checks wait for.
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const auto length = std::chrono::seconds(std::stoi(a[0]));
    auto until = std::make_shared<std::chrono::steady_clock::time_point>();
    return std::make_unique<Until>(
        [until, length](Life&) { *until = std::chrono::steady_clock::now() + length; },
        [until](Life&) { return std::chrono::steady_clock::now() >= *until; });
  }
  if (p.word == "scroll-to") {
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    return std::make_unique<ScrollTo>(QString::fromStdString(a[0]));
  }
  if (p.word == "desk-speaker") {
    // A speaker muted (or unmuted) at the desk, by its sink name: the program is not told.
    if (auto ok = need(2); !ok) return std::unexpected(ok.error());
    const std::string mute = a[0] == "mute" ? "1" : "0";
    const std::string sink = a[1];
    return std::make_unique<Now>([mute, sink](Life& life) {
      if (auto* server = life.machine().server) (void)server->pactl({"set-sink-mute", sink, mute});
    });
  }
  if (p.word == "provider-away") {
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const auto outage = std::chrono::milliseconds(std::stoi(a[0]) * 1000);
    return std::make_unique<Now>([outage](Life& life) {
      life.provider_mark() = static_cast<std::size_t>(life.provider().pushing());
      life.provider_back_at() = std::chrono::steady_clock::now() + outage;
      life.provider().go_away(outage);
    });
  }
  if (p.word == "account-away") {
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const auto outage = std::chrono::milliseconds(std::stoi(a[0]) * 1000);
    return std::make_unique<Now>([outage](Life& life) { life.account_outage().begin(outage); });
  }
  if (p.word == "voice-service") return make_voice_service(p);
  if (p.word == "voice-service-away") {
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const auto outage = std::chrono::milliseconds(std::stoi(a[0]) * 1000);
    return std::make_unique<Now>(
        [outage](Life& life) { life.peers().enrollment_outage->begin(outage); });
  }
  if (p.word == "account-tokens") {
    // "last SECONDS": the access tokens issued from now on; "refused CODE": every renewal refused
    // with that code until the person signs in again; "rotated next|before": the person's
    // refresh token replaced at the next renewal, or in an earlier run, and the replaced one
    // refused.
    if (auto ok = need(2); !ok) return std::unexpected(ok.error());
    if (a[0] != "last" && a[0] != "refused" && a[0] != "rotated") {
      return fail("account-tokens takes last|refused|rotated");
    }
    if (a[0] == "rotated" && a[1] != "next" && a[1] != "before") {
      return fail("account-tokens rotated takes next|before");
    }
    const std::string what = a[0];
    const std::string value = a[1];
    return std::make_unique<Now>(
        [what, value](Life& life) { life.sign_in_answers().stage(what, value); });
  }
  if (p.word == "account-slow") return make_account_slow(p);
  if (p.word == "account-portal" || p.word == "provider-portal") return make_portal(p);
  if (p.word == "account-dns" || p.word == "provider-dns") return make_name_lookup(p);
  if (p.word == "network-moves") return make_network_move(p);
  if (p.word == "account-offers-update") {
    // What the account service offers from now on, in its update check and in the profile.
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const std::string kind = a[0];
    if (!UpdateOffer{}.stage(kind)) {
      return fail("account-offers-update takes required|optional|bad-link|none");
    }
    return std::make_unique<Now>([kind](Life& life) { life.update_offer().stage(kind); });
  }
  if (p.word == "account-back") {
    // The person waits for the network: until the account service's outage has met the program
    // and run its length.
    return std::make_unique<Until>([](Life&) {},
                                   [](Life& life) { return life.account_outage().over(); });
  }
  if (p.word == "provider-silent") {
    // The provider keeps its connections open but sends nothing and reads nothing for a while.
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const auto length = std::chrono::milliseconds(std::stoi(a[0]) * 1000);
    return std::make_unique<Now>([length](Life& life) { life.provider().stall(length); });
  }
  if (p.word == "provider-drops-one") {
    // One session's connection reset, the newest's (one output's, on a venue), as a peer that
    // lost it; the provider's other sessions go on.
    return std::make_unique<Now>([](Life& life) { life.provider().reset_pushing(); });
  }
  if (p.word == "provider-holds-starts" || p.word == "provider-answers-starts") {
    // The provider takes its time over a session's start: each new session waits for its
    // "session started" until the provider answers the starts again.
    const bool hold = p.word == "provider-holds-starts";
    return std::make_unique<Now>([hold](Life& life) {
      if (hold) {
        life.provider().shut_gate();
      } else {
        life.provider().open_gate();
      }
    });
  }
  if (is_errand(p)) {
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const std::string word = p.word;
    const std::string what = a[0];
    return std::make_unique<Now>([word, what](Life& life) {
      if (word == "audio-server") life.recordings().clear();
      if (auto* server = life.machine().server) {
        act_on_machine(*server, life.machine().keyring, word, what);
      } else {
        run_errand(life.machine().folder, word, what);
      }
    });
  }
  if (p.word == "speaker") {
    // A speaker (a USB headset's) pulled out and put back: its sink leaves the audio server and
    // comes back under the same name and description, as the program sees a device come and go.
    if (auto ok = need(2); !ok) return std::unexpected(ok.error());
    const bool plug = a[0] == "plug";
    const std::string named = a[1];
    return std::make_unique<Now>([plug, named](Life& life) {
      const std::string sink = sink_of_role(life, named);
      auto done = plug ? plug_speaker(life, sink) : unplug_speaker(life, sink);
      // A speaker left as it was would let the steps after pass without what they say.
      if (!done) ADD_FAILURE() << "speaker " << a_word(plug) << " " << sink << ": " << done.error();
    });
  }
  if (p.word == "app") return make_app_action(a);
  if (p.word == "audio-host") return make_audio_host_action(a);
  if (p.word == "machine-busy") return make_machine_busy(a);
  if (p.word == "pactl") return make_pactl_action(a);
  if (p.word == "provider-key") {
    // The person's own key of a provider in the environment the program starts with, or not.
    if (a.size() != 2 || (a[0] != "doubao" && a[0] != "qwen") ||
        (a[1] != "gone" && a[1] != "back")) {
      return fail("provider-key takes doubao or qwen, and gone or back");
    }
    const bool qwen = a[0] == "qwen";
    const std::string name = qwen ? "VELSOR_DASHSCOPE_API_KEY" : "VELSOR_DOUBAO_API_KEY";
    const std::string key(qwen ? kDashscopeKey : t::kDoubaoKey);
    return std::make_unique<Now>([name, key, gone = a[1] == "gone"](Life&) {
      if (gone) {
        ::unsetenv(name.c_str());
      } else {
        ::setenv(name.c_str(), key.c_str(), 1);
      }
    });
  }
  if (p.word == "keyring") {
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const std::string what = a[0];
    return std::make_unique<Now>([what](Life& life) {
      auto* keyring_of_day = life.machine().keyring;
      if (keyring_of_day == nullptr) return;
      auto& keyring = *keyring_of_day;
      Result<void> done = what == "locked-at-login" ? keyring.start_service_locked()
                          : what == "unlock"        ? keyring.unlock()
                          : what == "lock"          ? keyring.lock()
                                                    : fail("no keyring action " + what);
      // A keyring left as it was would let the steps after pass without what they say.
      if (!done) ADD_FAILURE() << "keyring " << what << ": " << done.error();
    });
  }
  if (p.word == "files") {
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const std::string what = a[0];
    return std::make_unique<Now>([what](Life& life) {
      // A staging left undone would let the steps after pass without what they say.
      if (auto done = files_act(life.machine().settings_dir, what); !done)
        ADD_FAILURE() << "files " << what << ": " << done.error();
    });
  }
  if (p.word == "history-holds") return make_history_holds(a);
  if (p.word == "saved-voices-gone") {
    // The saved Qwen voices are deleted from settings.toml while the program is closed (the
    // window deletes none), the choice of one left behind.
    return std::make_unique<Now>([](Life& life) {
      const auto file = life.machine().settings_dir / "settings.toml";
      std::ifstream in(file);
      std::string kept;
      bool gone = false;
      // The list is written one voice a line, its closing bracket on a line of its own.
      bool in_list = false;
      for (std::string line; std::getline(in, line);) {
        if (in_list) {
          in_list = !line.starts_with("]");
          continue;
        }
        if (line.starts_with("qwen_clones = ")) {
          gone = line != "qwen_clones = []";
          in_list = line == "qwen_clones = [";
          line = "qwen_clones = []";
        }
        kept += line + "\n";
      }
      in.close();
      // Nothing deleted would let the steps after pass without what they say.
      if (!gone) ADD_FAILURE() << "settings.toml holds no saved Qwen voice to delete";
      std::ofstream(file, std::ios::trunc) << kept;
    });
  }
  if (p.word == "settings-hand-edited") {
    // settings.toml edited by hand while the program is closed, as a person does who reads a
    // tip on the web: a volume out of range, a switch written as a word, a key given a second
    // time; "unknown-language" also names a window language the program does not have.
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const bool language = a[0] == "unknown-language";
    return std::make_unique<Now>([language](Life& life) {
      const auto file = life.machine().settings_dir / "settings.toml";
      std::ifstream in(file);
      std::string edited;
      int changed = 0;
      for (std::string line; std::getline(in, line);) {
        if (line.starts_with("speak_monitor_volume = ")) {
          line = "speak_monitor_volume = 300";
          ++changed;
        } else if (line.starts_with("speak_monitor_enabled = ")) {
          line = "speak_monitor_enabled = \"yes\"";
          ++changed;
        } else if (language && line.starts_with("ui_language = ")) {
          line = "ui_language = \"fr\"";
          ++changed;
        }
        edited += line + "\n";
      }
      in.close();
      edited += "speaker_volume = 5\n";
      // An edit that found nothing to change would let the steps after pass without it.
      if (changed != (language ? 3 : 2)) ADD_FAILURE() << "settings.toml lacks a value to edit";
      std::ofstream(file, std::ios::trunc) << edited;
    });
  }
  if (p.word == "program") {
    if (!a.empty() && a[0] == "kill") {
      return std::make_unique<Now>([](Life& life) { life.kill_at_step_end(); });
    }
    if (auto ok = need(2); !ok) return std::unexpected(ok.error());
    if (a[0] != "pause") return fail("program takes pause SECONDS or kill");
    return std::make_unique<Pause>(std::chrono::seconds(std::stoi(a[1])));
  }
  if (p.word == "machine-sleeps") {
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    return std::make_unique<MachineSleeps>(std::chrono::seconds(std::stoi(a[0])));
  }
  if (p.word == "sigterm-within") {
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const int most = std::stoi(a[0]) * 1000;
    return std::make_unique<Now>([most](Life& life) {
      std::random_device seed;
      std::uniform_int_distribution<int> moment(0, most);
      const int at = moment(seed);
      life.set_signalled();
      QTimer::singleShot(at, [] { ::kill(::getpid(), SIGTERM); });
    });
  }
  if (p.word == "picture") {
    // Keeps the screen's picture and the drawn texts under the day's pictures, to look at, once
    // the screen stands still: a person looks at what the last key or click has drawn, and a
    // picture taken at once can be a frame older than it.
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const std::string name = a[0];
    auto screen = std::make_shared<std::optional<StillScreen>>();
    return std::make_unique<Until>(
        [screen](Life&) { screen->emplace(); },
        [name, screen](Life& life) {
          if (!(*screen)->still()) return false;
          const auto& folder = life.machine().pictures;
          std::error_code ec;
          std::filesystem::create_directories(folder, ec);
          const std::string base =
              (folder / fmt::format("{}-{}", name, life.english() ? "en" : "zh"));
          (void)(*screen)->last().save(QString::fromStdString(base + ".png"));
          std::ofstream texts(base + ".txt");
          if (QQuickWindow* window = life.shown()) {
            texts << drawn_texts(*window).join("\n").toStdString() << "\n";
          }
          texts << "-- settings.toml:\n"
                << std::ifstream(life.machine().settings_dir / "settings.toml").rdbuf() << "\n";
          texts << "-- heard:\n";
          for (const auto& line : life.reader().lines_since(life.heard_mark()))
            texts << line << "\n";
          return true;
        });
  }
  if (p.word == "switch-away") {
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    return std::make_unique<SwitchAway>(std::chrono::seconds(std::stoi(a[0])));
  }
  if (p.word == "launch-again") return std::make_unique<LaunchAgain>();
  if (p.word == "window-size") {
    if (auto ok = need(2); !ok) return std::unexpected(ok.error());
    const QSize asked(std::stoi(a[0]), std::stoi(a[1]));
    return std::make_unique<Now>([asked](Life& life) {
      QQuickWindow* window = life.shown();
      if (window == nullptr) return;
      // As the desktop of a screen that small fits the window: its smallest size gives way.
      const velsor::ui::WindowFit fit = velsor::ui::fit_window(asked, window->minimumSize(), asked);
      window->setMinimumSize(fit.minimum);
      window->resize(fit.size);
      // The pointer ends at the corner it dragged, on the window. The bare display gives the
      // keyboard to the window under the pointer (a desktop keeps it on the window it resized),
      // and a pointer left where the smaller window no longer reaches sent the next key
      // presses to no window at all.
      QCursor::setPos(window->screen(),
                      window->mapToGlobal(QPoint(fit.size.width() - 1, fit.size.height() - 1)));
    });
  }
  if (p.word == "close-window") {
    return std::make_unique<Now>([](Life& life) {
      if (QQuickWindow* window = life.shown()) window->close();
    });
  }
  return fail("no such action: " + p.word);
}

void SwitchAway::start(Life&) {
  other_ = std::make_unique<QWindow>();
  other_->setTitle(QStringLiteral("Meeting"));
  other_->setGeometry(0, 0, kScreenWidth / 2, kScreenHeight / 2);
  other_->show();
  other_->requestActivate();
  until_ = std::chrono::steady_clock::now() + length_;
}

bool SwitchAway::finished(Life& life) {
  QQuickWindow* window = life.shown();
  if (stage_ == Stage::away) {
    if (!other_->isActive() || std::chrono::steady_clock::now() < until_) return false;
    other_.reset();
    if (window != nullptr) window->requestActivate();
    stage_ = Stage::back;
  }
  if (stage_ == Stage::back && window != nullptr && window->isActive()) stage_ = Stage::done;
  return stage_ == Stage::done || window == nullptr;
}

// ------------------------------------------------------------------------------------------
// The vocabulary of the table's "then" column.

Verdict holds_if(bool held) {
  return held ? Verdict::holds : Verdict::pending;
}

Result<std::string> pactl_of_day(Life& life, const std::vector<std::string>& args) {
  if (auto* server = life.machine().server) return server->pactl(args);
  std::string command = "pactl";
  for (const auto& arg : args) command += " '" + arg + "'";
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return fail("pactl did not start");
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = ::pclose(pipe);
  if (status != 0) return fail(fmt::format("{} ended with {}: {}", command, status, out));
  return out;
}

std::filesystem::path unplugged_speaker_file(Life& life, const std::string& sink) {
  return life.machine().folder / ("unplugged-speaker-" + sink);
}

std::string sink_of_role(Life& life, const std::string& named) {
  if (named != "headphones") return named;
  const std::string output = setting(life.machine().settings_dir, "listen_output");
  constexpr std::string_view kUid = "uid:";
  return output.starts_with(kUid) ? output.substr(kUid.size()) : output;
}

// The value of `key` in settings.toml as written ("" when absent).
std::string setting(const std::filesystem::path& settings_dir, const std::string& key) {
  std::ifstream in(settings_dir / "settings.toml");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(key + " = ")) continue;
    std::string value = line.substr(key.size() + 3);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return {};
}

// The files of `folder` whose names match `pattern` (a '*' stands for any run of characters).
std::vector<std::string> files_matching(const std::filesystem::path& folder,
                                        const std::string& pattern) {
  std::string expression;
  for (char c : pattern) {
    if (c == '*') {
      expression += ".*";
    } else if (std::isalnum(static_cast<unsigned char>(c))) {
      expression += c;
    } else {
      expression += std::string("\\") + c;
    }
  }
  const std::regex wanted(expression);
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (std::regex_match(name, wanted)) found.push_back(name);
  }
  return found;
}

std::optional<app::SessionArchive> archive_of(const Machine& machine) {
  return t::archive_beside_program(machine.settings_dir / "sessions",
                                   machine.folder / "archive-read");
}

bool heard(Life& life, const QString& text, std::string_view head) {
  const std::string wanted = text.toStdString();
  return std::ranges::any_of(
      life.reader().lines_since(life.heard_mark()), [&](const std::string& line) {
        return line.starts_with(head) && line.find(wanted) != std::string::npos;
      });
}

// Exactly `count` requests that `asked` takes reached the account service (the managed service's
// hosts among them) since the step began.
Check account_requests_counted(const Phrase& p, std::size_t count,
                               std::function<bool(const peers::HttpExchange&)> asked) {
  const auto reached = [asked = std::move(asked)](Life& life) {
    const auto all = life.peers().account.requests();
    const auto since = std::min(life.account_requests_mark(), all.size());
    return static_cast<std::size_t>(
        std::count_if(all.begin() + static_cast<std::ptrdiff_t>(since), all.end(), asked));
  };
  Check made{p.text, [count, reached](Life& life) { return holds_if(reached(life) == count); }, {}};
  made.found = [reached](Life& life) { return std::to_string(reached(life)); };
  return made;
}

// "account-asked PATH N": exactly N requests for PATH reached the account service since the
// step began, as when a press is made twice while the first one's answer is on its way.
Result<Check> make_account_asked(const Phrase& p) {
  if (p.args.size() != 2) return fail("account-asked takes PATH N");
  return account_requests_counted(
      p, std::stoul(p.args[1]), [path = p.args[0]](const peers::HttpExchange& e) {
        return e.path() == path;
      });
}

// "account-probed NODE N": exactly N probes of that node (by id) since the step began, as when a
// node gone from the list is not tried.
Result<Check> make_account_probed(const Phrase& p) {
  if (p.args.size() != 2) return fail("account-probed takes NODE N");
  return account_requests_counted(
      p, std::stoul(p.args[1]), [node = p.args[0]](const peers::HttpExchange& e) {
        return is_node_probe(e) && node_asked(e) == node;
      });
}

// "holdings-steady MIB": the program holds no more files, threads, audio server clients or
// streams than when the day counted them last, and its resident memory grew by MIB at most, as
// a day of meetings one after another leaves nothing behind each. The counts settle within the
// step's seconds (a connection closing, a thread ending); a leak stays.
Result<Check> make_holdings_steady(const Phrase& p) {
  if (p.args.size() != 1) return fail("holdings-steady takes MIB");
  const std::size_t most_kib = std::stoul(p.args[0]) * 1024;
  Check made{p.text,
             [most_kib](Life& life) {
               const auto& then = life.holdings_mark();
               if (!then) return Verdict::broken;
               const Holdings now = holdings_now(life);
               return holds_if(now.files <= then->files && now.threads <= then->threads &&
                               now.audio_clients <= then->audio_clients &&
                               now.recordings <= then->recordings &&
                               now.playbacks <= then->playbacks &&
                               now.resident_kib <= then->resident_kib + most_kib);
             },
             [](Life& life) {
               const auto& then = life.holdings_mark();
               return fmt::format("{}; counted before: {}",
                                  holdings_text(holdings_now(life)),
                                  then ? holdings_text(*then) : std::string("never"));
             }};
  return made;
}

// The sessions set up since the step began, as the provider heard their upgrade requests: the
// request line and whether they carried the account's access token.
std::vector<std::string> proxy_upgrades(Life& life) {
  std::vector<std::string> seen;
  const auto requests = life.provider().requests();
  for (std::size_t i = life.provider_requests_mark(); i < requests.size(); ++i) {
    std::string lower = requests[i];
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool token = lower.find("\r\nauthorization: bearer access-day\r\n") != std::string::npos;
    seen.push_back(requests[i].substr(0, requests[i].find("\r\n")) +
                   (token ? " (the account's token)" : " (no account token)"));
  }
  return seen;
}

// The managed service's checks; none when the phrase is not one of them.
std::optional<Result<Check>> make_managed_check(const Phrase& p) {
  if (p.word != "proxy-route") return std::nullopt;
  // Every session set up since the step began went to the service's proxy path of the
  // provider, with the account's token, and one did: the meeting runs on the managed service.
  Check made{
      p.text,
      [](Life& life) {
        const auto seen = proxy_upgrades(life);
        const std::string wanted = fmt::format("GET /v1/proxy/{}/realtime (the account's token)",
                                               life.on_qwen() ? "qwen" : "doubao");
        return holds_if(!seen.empty() && std::ranges::all_of(seen, [&](const std::string& s) {
          return s == wanted;
        }));
      },
      [](Life& life) { return fmt::format("{}", fmt::join(proxy_upgrades(life), "; ")); }};
  return made;
}

// The RTC route's checks; none when the phrase is not one of them.
std::optional<Result<Check>> make_rtc_check(const Phrase& p) {
  if (p.word == "rtc-route") {
    // A run was created at the node since the step began, the library has joined both
    // directions' slots, and no session went to the provider's proxy meanwhile.
    Check made{p.text,
               [](Life& life) {
                 RtcRoute* rtc = life.rtc();
                 if (rtc == nullptr) return Verdict::broken;
                 if (!proxy_upgrades(life).empty()) return Verdict::broken;
                 auto joined = rtc->joined_slots();
                 std::ranges::sort(joined);
                 return holds_if(rtc->runs_created() > life.rtc_runs_mark() &&
                                 joined == std::vector<std::uint32_t>{0, 1});
               },
               [](Life& life) {
                 RtcRoute* rtc = life.rtc();
                 if (rtc == nullptr) return std::string("no RTC route staged");
                 return fmt::format(
                     "runs created {} (before the step {}), joined slots [{}], "
                     "proxy sessions [{}]",
                     rtc->runs_created(),
                     life.rtc_runs_mark(),
                     fmt::join(rtc->joined_slots(), ", "),
                     fmt::join(proxy_upgrades(life), "; "));
               }};
    return made;
  }
  if (p.word == "rtc-left") {
    // The program has left every slot of the library.
    Check made{p.text,
               [](Life& life) {
                 RtcRoute* rtc = life.rtc();
                 return rtc == nullptr ? Verdict::broken : holds_if(rtc->joined_slots().empty());
               },
               [](Life& life) {
                 RtcRoute* rtc = life.rtc();
                 return rtc ? fmt::format("joined slots [{}]", fmt::join(rtc->joined_slots(), ", "))
                            : std::string("no RTC route staged");
               }};
    return made;
  }
  if (p.word == "rtc-sent-speech") {
    // The library was sent sound on the slot since the step began: 0 the person's speech, 1 the
    // other side's.
    if (p.args.size() != 1) return fail("rtc-sent-speech takes SLOT");
    const auto slot = static_cast<std::uint32_t>(std::stoul(p.args[0]));
    if (slot > 1) return fail("rtc-sent-speech takes slot 0 or 1");
    Check made{p.text,
               [slot](Life& life) {
                 RtcRoute* rtc = life.rtc();
                 if (rtc == nullptr) return Verdict::broken;
                 return holds_if(rtc->audible_sends(slot) > life.rtc_sends_mark(slot));
               },
               [slot](Life& life) {
                 RtcRoute* rtc = life.rtc();
                 return rtc ? fmt::format("{} audible sends, {} before the step",
                                          rtc->audible_sends(slot),
                                          life.rtc_sends_mark(slot))
                            : std::string("no RTC route staged");
               }};
    return made;
  }
  return std::nullopt;
}

// The CONNECT requests that reached the office proxy since the step began.
std::vector<std::string> office_requests(Life& life) {
  const auto all = life.peers().office_proxy.requests();
  const auto since = std::min(life.office_requests_mark(), all.size());
  return {all.begin() + static_cast<std::ptrdiff_t>(since), all.end()};
}

// How many of the CONNECT requests go to the providers (the meetings' tunnels), and how many to
// the account service.
std::size_t office_requests_to(Life& life, std::string_view host) {
  const std::string head = fmt::format("CONNECT {}:", host);
  return static_cast<std::size_t>(std::ranges::count_if(
      office_requests(life), [&](const std::string& r) { return r.starts_with(head); }));
}
std::size_t provider_tunnels(Life& life) {
  return office_requests_to(life, fmt::format("[{}]", kProviderHost));
}
std::size_t account_tunnels(Life& life) {
  return office_requests_to(life, t::host_of(account::official_international_origin())) +
         office_requests_to(life, t::host_of(account::official_china_origin()));
}

// The office network's checks: proxy-tunnels N and proxy-tunnels-at-most N (CONNECT requests to
// the providers that reached the office proxy since the step began), account-tunnels-at-least N
// (CONNECT requests to the account service), proxy-credential USER:PASS (every CONNECT carried
// that Basic credential, and one came), log-holds TEXT and log-lacks TEXT (the program's log of
// this run holds TEXT, or none); none when the phrase is not one of them.
std::optional<Result<Check>> make_office_check(const Phrase& p) {
  const auto& a = p.args;
  const auto found = [](Life& life) {
    return fmt::format("{} CONNECT request(s): {}",
                       office_requests(life).size(),
                       fmt::join(office_requests(life), " | "));
  };
  if (p.word == "proxy-tunnels" || p.word == "proxy-tunnels-at-most") {
    if (a.size() != 1) return fail(p.word + " takes N");
    const std::size_t n = std::stoul(a[0]);
    const bool exactly = p.word == "proxy-tunnels";
    return Check{p.text,
                 [n, exactly](Life& life) {
                   const std::size_t seen = provider_tunnels(life);
                   return holds_if(exactly ? seen == n : seen <= n);
                 },
                 found};
  }
  if (p.word == "account-tunnels-at-least") {
    if (a.size() != 1) return fail(p.word + " takes N");
    const std::size_t n = std::stoul(a[0]);
    return Check{p.text, [n](Life& life) { return holds_if(account_tunnels(life) >= n); }, found};
  }
  if (p.word == "proxy-credential") {
    if (a.size() != 1) return fail("proxy-credential takes USER:PASS");
    const std::string line = "\r\nProxy-Authorization: Basic " + text::base64_encode(a[0]) + "\r\n";
    return Check{p.text,
                 [line](Life& life) {
                   const auto seen = office_requests(life);
                   return holds_if(!seen.empty() && std::ranges::all_of(seen, [&](const auto& r) {
                     return r.find(line) != std::string::npos;
                   }));
                 },
                 found};
  }
  if (p.word == "capture-hosts") {
    // Exactly N capture hosts of the program's that it has not reaped: one per running capture,
    // none left behind by a Stop, a source that failed or the window closed.
    if (a.size() != 1) return fail("capture-hosts takes N");
    return Check{
        p.text,
        [n = std::stoul(a[0])](Life&) {
          return holds_if(capture_hosts_of(::getpid()).size() == n);
        },
        [](Life&) { return fmt::format("capture hosts: {}", capture_hosts_of(::getpid())); }};
  }
  if (p.word == "log-holds" || p.word == "log-lacks") {
    if (a.size() != 1) return fail(p.word + " takes TEXT");
    return Check{p.text,
                 [text = a[0], held = p.word == "log-holds"](Life& life) {
                   return holds_if((life.log_all().find(text) != std::string::npos) == held);
                 },
                 {}};
  }
  return std::nullopt;
}

// A stage check, "session STAGE" of the meeting or "venue STAGE" of the venue, by the stage's
// name; failed is final for a step that waits for another, unless the failure stood as the step
// began (its own press, a Retry, may not have reached the window yet). The venue is checked by
// its stage, not by its button's words: the page's shortcut hint names Start and Stop alike.
Result<Check> make_stage_check(const Phrase& p) {
  struct Stages {
    std::map<std::string, int> names;
    int failed;
    int (*stage)(Life&);
    bool (*failed_before)(Life&);
  };
  static const Stages session{{{"idle", ui::SessionState::Idle},
                               {"connecting", ui::SessionState::Connecting},
                               {"started", ui::SessionState::Started},
                               {"stopped", ui::SessionState::Stopped},
                               {"failed", ui::SessionState::Failed}},
                              ui::SessionState::Failed,
                              [](Life& life) { return life.window()->get_session_state(); },
                              [](Life& life) { return life.failure_stands_from_before(); }};
  static const Stages venue{{{"idle", ui::VenueState::Idle},
                             {"connecting", ui::VenueState::Connecting},
                             {"running", ui::VenueState::Running},
                             {"draining", ui::VenueState::Draining},
                             {"stopped", ui::VenueState::Stopped},
                             {"failed", ui::VenueState::Failed}},
                            ui::VenueState::Failed,
                            [](Life& life) { return life.window()->get_venue_state(); },
                            [](Life& life) { return life.venue_failure_stands_from_before(); }};
  const Stages& stages = p.word == "venue" ? venue : session;
  if (p.args.size() != 1) return fail(p.word + " takes one stage");
  const auto found = stages.names.find(p.args[0]);
  if (found == stages.names.end()) return fail("no such " + p.word + " stage: " + p.args[0]);
  const int wanted = found->second;
  return Check{p.text,
               [&stages, wanted](Life& life) {
                 const int stage = stages.stage(life);
                 if (stage == wanted) return Verdict::holds;
                 return stage == stages.failed && !stages.failed_before(life) ? Verdict::broken
                                                                              : Verdict::pending;
               },
               [&stages](Life& life) {
                 const int stage = stages.stage(life);
                 for (const auto& [name, value] : stages.names)
                   if (value == stage) return name;
                 return std::to_string(stage);
               }};
}

Result<Check> make_check(const Phrase& p) {
  if (auto office = make_office_check(p)) return std::move(*office);
  if (auto managed = make_managed_check(p)) return std::move(*managed);
  if (auto rtc = make_rtc_check(p)) return std::move(*rtc);
  if (p.word == "holdings-steady") return make_holdings_steady(p);
  const auto& a = p.args;
  auto need = [&](std::size_t n) -> Result<void> {
    if (a.size() < n) return fail(fmt::format("{} needs {} arguments", p.word, n));
    return {};
  };
  auto check = [&](std::function<Verdict(Life&)> judge) -> Result<Check> {
    return Check{p.text, std::move(judge), {}};
  };
  if (p.word == "second-start-ended") {
    if (a.size() != 1) return fail("second-start-ended takes STATUS");
    return Check{p.text,
                 [code = std::stoi(a[0])](Life& life) {
                   return holds_if(life.second_start_status() == code);
                 },
                 [](Life& life) {
                   const auto& code = life.second_start_status();
                   return code ? fmt::format("ended with {}", *code) : std::string("not ended");
                 }};
  }
  if (p.word == "drawn" || p.word == "not-drawn") {
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const bool wanted = p.word == "drawn";
    const std::string pair = a[0];
    return check([wanted, pair](Life& life) {
      QQuickWindow* window = life.shown();
      if (window == nullptr) return Verdict::pending;
      return holds_if(drawn(drawn_texts(*window), life.text(pair)) == wanted);
    });
  }
  if (p.word == "focus-held" || p.word == "focus-on") {
    // A named control of the window holds the focused state now, as the reader finds the tree
    // (it waits a few seconds for one): the keyboard did not land on nothing. With "focus-on",
    // that control's name holds the text: the keyboard is where the person goes on from. Its
    // name is asked again until it holds, as a control may be renamed after it took the focus
    // (Start turns to Stop).
    if (p.word == "focus-on") {
      if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    }
    const std::optional<std::string> pair =
        p.word == "focus-on" ? std::optional(a[0]) : std::nullopt;
    struct Asked {
      std::string label;
      std::size_t from = 0;
    };
    auto asked = std::make_shared<std::optional<Asked>>();
    return check([asked, pair](Life& life) {
      if (!*asked) {
        *asked = Asked{fmt::format("day-{}", life.next_command()), life.reader().mark()};
        life.reader().send("focus " + (*asked)->label);
        return Verdict::pending;
      }
      const std::string head = "held " + (*asked)->label + " ";
      for (const auto& line : life.reader().lines_since((*asked)->from)) {
        if (!line.starts_with(head)) continue;
        if (!line.starts_with(head + "ok")) return Verdict::broken;
        if (!pair || line.find(life.text(*pair).toStdString()) != std::string::npos) {
          return Verdict::holds;
        }
        asked->reset();
        return Verdict::pending;
      }
      return Verdict::pending;
    });
  }
  if (p.word == "was-drawn") {
    // The window drew the text at some moment while the step waited (a state that passes, as
    // a reconnection's line does), the check itself looking at every poll.
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const std::string pair = a[0];
    auto seen = std::make_shared<bool>(false);
    return check([pair, seen](Life& life) {
      QQuickWindow* window = life.shown();
      if (!*seen && window != nullptr) *seen = drawn(drawn_texts(*window), life.text(pair));
      return holds_if(*seen);
    });
  }
  if (p.word == "never-drawn") {
    // The window drew the text at no moment while the step waited: broken once it does.
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const std::string pair = a[0];
    return check([pair](Life& life) {
      QQuickWindow* window = life.shown();
      return window != nullptr && drawn(drawn_texts(*window), life.text(pair)) ? Verdict::broken
                                                                               : Verdict::holds;
    });
  }
  if (p.word == "drawn-state") {
    // The text a window property holds is drawn (and is not empty).
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const std::string property = a[0];
    return check([property](Life& life) {
      QQuickWindow* window = life.shown();
      const QString value = life.window()->property(property.c_str()).toString();
      if (window == nullptr || value.isEmpty()) return Verdict::pending;
      return holds_if(drawn(drawn_texts(*window), value));
    });
  }
  if (p.word == "heard" || p.word == "focused") {
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const std::string pair = a[0];
    const std::string head = p.word == "heard" ? "announced " : "focused ";
    return check([pair, head](Life& life) { return holds_if(heard(life, life.text(pair), head)); });
  }
  if (p.word == "focus-moved") {
    // Some control of the window took the focus since the step began.
    return check([](Life& life) {
      return holds_if(std::ranges::any_of(
          life.reader().lines_since(life.heard_mark()),
          [](const std::string& line) { return line.starts_with("focused "); }));
    });
  }
  if (p.word == "not-heard") {
    // The reader heard nothing holding the text since the step began: broken once it does.
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const std::string pair = a[0];
    return check([pair](Life& life) {
      return heard(life, life.text(pair), "announced ") ? Verdict::broken : Verdict::holds;
    });
  }
  if (p.word == "heard-state") {
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const std::string property = a[0];
    return check([property](Life& life) {
      const QString value = life.window()->property(property.c_str()).toString();
      return holds_if(!value.isEmpty() && heard(life, value, "announced "));
    });
  }
  if (p.word == "state") {
    if (auto ok = need(2); !ok) return std::unexpected(ok.error());
    const std::string property = a[0];
    const QString value = QString::fromStdString(a[1]);
    auto made = check([property, value](Life& life) {
      return holds_if(life.window()->property(property.c_str()).toString() == value);
    });
    made->found = [property](Life& life) {
      return life.window()->property(property.c_str()).toString().toStdString();
    };
    return made;
  }
  if (p.word == "session" || p.word == "venue") return make_stage_check(p);
  if (p.word == "screen-followed-keys") {
    return check([](Life& life) {
      const auto& presses = life.key_presses();
      if (presses.empty()) return Verdict::pending;
      return std::ranges::all_of(presses, [](const auto& press) { return press.second; })
                 ? Verdict::holds
                 : Verdict::broken;
    });
  }
  if (p.word == "settings") {
    if (auto ok = need(2); !ok) return std::unexpected(ok.error());
    const std::string key = a[0];
    const std::string value = a[1];
    auto made = check([key, value](Life& life) {
      return holds_if(setting(life.machine().settings_dir, key) == value);
    });
    made->found = [key](Life& life) { return setting(life.machine().settings_dir, key); };
    return made;
  }
  if (p.word == "file" || p.word == "no-file") {
    // A file matching the pattern is there, or none is: in the settings folder, or with
    // "data/", the key file's folder, or with "home/", the home folder.
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const bool wanted = p.word == "file";
    const std::string written = a[0];
    return check([wanted, written](Life& life) {
      std::filesystem::path base = life.machine().settings_dir;
      std::string rest = written;
      if (rest.starts_with("data/")) {
        base = life.machine().data_dir;
        rest = rest.substr(5);
      } else if (rest.starts_with("home/")) {
        base = life.machine().home;
        rest = rest.substr(5);
      }
      const std::filesystem::path path(rest);
      return holds_if(files_matching(base / path.parent_path(), path.filename().string()).empty() !=
                      wanted);
    });
  }
  if (p.word == "file-kept") {
    // The settings folder's file holds, byte for byte, what it held as this run's program
    // started: nothing replaced it, emptied it or removed it meanwhile.
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const std::string name = a[0];
    auto made = check([name](Life& life) {
      const auto before = life.held_at_start(name);
      const auto now = file_held(life.machine().settings_dir / name);
      return holds_if(before.has_value() && now == before);
    });
    made->found = [name](Life& life) {
      const auto before = life.held_at_start(name);
      const auto now = file_held(life.machine().settings_dir / name);
      if (!before) return fmt::format("{} was not there as the program started", name);
      if (!now) return fmt::format("{} is gone", name);
      return fmt::format(
          "{} held {} bytes as the program started, {} now", name, before->size(), now->size());
    };
    return made;
  }
  if (p.word == "settings-hold" || p.word == "settings-lack") {
    // settings.toml holds (or lacks) the text anywhere, as in a list of records.
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const bool wanted = p.word == "settings-hold";
    const std::string text = a[0];
    return check([wanted, text](Life& life) {
      std::ifstream in(life.machine().settings_dir / "settings.toml");
      const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      return holds_if((all.find(text) != std::string::npos) == wanted);
    });
  }
  if (p.word == "history-rows") {
    // The history list shows this many records.
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const int count = std::stoi(a[0]);
    auto made = check([count](Life& life) {
      return holds_if(life.window()->history_rows_model()->rowCount() == count);
    });
    made->found = [](Life& life) {
      return std::to_string(life.window()->history_rows_model()->rowCount());
    };
    return made;
  }
  if (p.word == "history-shows-archive") {
    // The history list shows every meeting of the archive.
    return check([](Life& life) {
      auto archive = archive_of(life.machine());
      return holds_if(archive && life.window()->history_rows_model()->rowCount() ==
                                     static_cast<int>(archive->sessions().size()));
    });
  }
  if (p.word == "archive-without") {
    // No meeting in the archive holds the caption.
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const std::string text = a[0];
    return check([text](Life& life) {
      auto archive = archive_of(life.machine());
      if (!archive) return Verdict::pending;
      for (const auto& session : archive->sessions()) {
        for (const auto& c : session.captions) {
          if (c.original.find(text) != std::string::npos) return Verdict::pending;
        }
      }
      return Verdict::holds;
    });
  }
  if (p.word == "keyring-holds-key") {
    // The keyring holds the program's data-protection key (looked at over the session bus).
    return check([](Life& life) {
      auto* keyring = life.machine().keyring;
      if (keyring == nullptr) return Verdict::holds;
      auto items = keyring->items();
      return holds_if(items && !items->empty());
    });
  }
  if (p.word == "sessions") {
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const std::size_t count = std::stoul(a[0]);
    return check([count](Life& life) {
      auto archive = archive_of(life.machine());
      return holds_if(archive && archive->sessions().size() == count &&
                      std::ranges::all_of(archive->sessions(),
                                          [](const auto& s) { return s.ended_at.has_value(); }));
    });
  }
  if (p.word == "sessions-hold-the-moved-away") {
    // The History folder holds every record file of the folder moved aside (beside its own).
    return check([](Life& life) {
      namespace fs = std::filesystem;
      const fs::path dir = life.machine().settings_dir;
      std::error_code ec;
      std::size_t records = 0;
      for (const auto& entry : fs::directory_iterator(dir / "sessions.away", ec)) {
        if (entry.path().extension() != ".json") continue;
        ++records;
        if (!fs::exists(dir / "sessions" / entry.path().filename(), ec)) return Verdict::pending;
      }
      return holds_if(!ec && records > 0);
    });
  }
  if (p.word == "archived-captions") {
    // The archive keeps every caption of the day's meetings, also those the transcript's window
    // no longer shows.
    return check([](Life& life) {
      auto archive = archive_of(life.machine());
      if (!archive || life.captions_sent() == 0) return Verdict::pending;
      std::string all;
      for (const auto& session : archive->sessions()) {
        for (const auto& c : session.captions) all += c.original + "\n";
      }
      for (int n = 1; n <= life.captions_sent(); ++n) {
        const auto half = life.half_captions().find(n);
        if (half != life.half_captions().end() && half->second) continue;  // never said
        if (all.find(caption_original(n)) == std::string::npos) return Verdict::pending;
      }
      return Verdict::holds;
    });
  }
  if (p.word == "record-pairs-captions") {
    // The newest meeting record holds the day's captions as the person read them: beside each
    // sentence its own translation, and each direction's sentences once each, in the order said;
    // a sentence or a translation the provider sent alone stands in a row of its own, beside
    // nothing.
    auto faults = [](Life& life) -> std::optional<std::string> {
      auto archive = archive_of(life.machine());
      if (!archive) return "no archive";
      const app::Session* newest = nullptr;
      for (const auto& session : archive->sessions()) {
        if (session.mode != app::SessionMode::meeting) continue;
        if (newest == nullptr || session.started_at > newest->started_at) newest = &session;
      }
      if (newest == nullptr || newest->captions.empty()) return "no meeting record with captions";
      std::array<int, 2> last{0, 0};
      for (const auto& c : newest->captions) {
        const auto said = caption_numbers(c.original, kOriginalNumber);
        const auto heard = caption_numbers(c.translation, kTranslationNumber);
        const auto& numbers = said.empty() ? heard : said;
        const auto half = numbers.size() == 1 ? life.half_captions().find(numbers[0])
                                              : life.half_captions().end();
        const bool alone = half != life.half_captions().end() &&
                           (half->second ? said.empty() && c.original.empty()
                                         : heard.empty() && c.translation.empty());
        if (numbers.empty() || (said != heard && !alone)) {
          return fmt::format("\"{}\" beside \"{}\"", c.original, c.translation);
        }
        int& before = last[c.mine ? 0 : 1];
        for (int n : numbers) {
          if (n <= before) return fmt::format("sentence {} after sentence {}", n, before);
          before = n;
        }
      }
      return std::nullopt;
    };
    auto made = check([faults](Life& life) { return holds_if(!faults(life)); });
    made->found = [faults](Life& life) { return faults(life).value_or("held"); };
    return made;
  }
  if (p.word == "venue-record-holds-marked-captions") {
    // The newest venue record of the archive holds every caption sent since the day marked
    // them.
    auto made = check([](Life& life) {
      auto archive = archive_of(life.machine());
      if (!archive || life.captions_sent() <= life.captions_mark()) return Verdict::pending;
      const app::Session* newest = nullptr;
      for (const auto& session : archive->sessions()) {
        if (session.mode != app::SessionMode::venue) continue;
        if (newest == nullptr || session.started_at > newest->started_at) newest = &session;
      }
      if (newest == nullptr) return Verdict::pending;
      std::string all;
      for (const auto& c : newest->captions) all += c.original + "\n";
      for (int n = life.captions_mark() + 1; n <= life.captions_sent(); ++n) {
        if (all.find(caption_original(n)) == std::string::npos) return Verdict::pending;
      }
      return Verdict::holds;
    });
    made->found = [](Life& life) {
      auto archive = archive_of(life.machine());
      if (!archive) return std::string("no archive");
      std::string found;
      for (const auto& session : archive->sessions()) {
        if (session.mode != app::SessionMode::venue) continue;
        found += fmt::format("{}{}: {} captions, the last \"{}\"",
                             found.empty() ? "" : "; ",
                             session.id,
                             session.captions.size(),
                             session.captions.empty() ? "" : session.captions.back().original);
      }
      return found.empty() ? std::string("no venue record") : found;
    };
    return made;
  }
  if (p.word == "rows") {
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const int count = std::stoi(a[0]);
    auto made = check([count](Life& life) {
      return holds_if(life.window()->caption_rows_model()->rowCount() == count);
    });
    made->found = [](Life& life) {
      return std::to_string(life.window()->caption_rows_model()->rowCount());
    };
    return made;
  }
  if (p.word == "newest-caption-drawn") {
    return check([](Life& life) { return holds_if(newest_caption_drawn(life)); });
  }
  if (p.word == "provider-sessions-since-away") {
    // The provider started at least this many sessions after it went away. A connection it has
    // accepted is not yet one: until the provider has answered its start it sends it nothing, so
    // captions sent then would never reach the program.
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const int count = std::stoi(a[0]);
    return check([count](Life& life) {
      return holds_if(life.provider().pushing() >= static_cast<int>(life.provider_mark()) + count);
    });
  }
  if (p.word == "provider-sessions") {
    // At least this many sessions of the provider serve the meeting now.
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const int count = std::stoi(a[0]);
    return check([count](Life& life) { return holds_if(life.provider().serving_now() >= count); });
  }
  if (p.word == "provider-serving") {
    // Exactly this many sessions of the provider are open now: a stopped meeting leaves none
    // behind, nor makes one anew once the network is back.
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const int count = std::stoi(a[0]);
    auto made =
        check([count](Life& life) { return holds_if(life.provider().serving_now() == count); });
    made->found = [](Life& life) { return std::to_string(life.provider().serving_now()); };
    return made;
  }
  if (p.word == "provider-held") {
    // Exactly this many sessions wait for the provider to answer their start: the connections
    // of a start given up are closed, not left waiting.
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const int count = std::stoi(a[0]);
    auto made = check([count](Life& life) { return holds_if(life.provider().at_gate() == count); });
    made->found = [](Life& life) { return std::to_string(life.provider().at_gate()); };
    return made;
  }
  if (p.word == "sessions-ended") {
    // The archive holds the day's meetings, each ended.
    return check([](Life& life) {
      auto archive = archive_of(life.machine());
      return holds_if(archive && !archive->sessions().empty() &&
                      std::ranges::all_of(archive->sessions(),
                                          [](const auto& s) { return s.ended_at.has_value(); }));
    });
  }
  if (p.word == "heard-caption") {
    // The screen reader heard the newest caption's translation.
    return check([](Life& life) {
      return holds_if(life.captions_sent() > 0 &&
                      heard(life,
                            QString::fromStdString(caption_translation(life.captions_sent())),
                            "announced "));
    });
  }
  if (p.word == "account-asked") return make_account_asked(p);
  if (p.word == "account-probed") return make_account_probed(p);
  if (p.word == "voices-created") {
    // Exactly this many creations reached the voice service in this run: a press that did not
    // take, or a second press, sends none.
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const std::size_t count = std::stoul(a[0]);
    // A look at the account's voices, as after a lost answer, creates nothing.
    const auto reached = [](Life& life) {
      const auto sent = life.peers().enrollment.requests_for(peers::VoiceEnrollmentPeer::kQwenPath);
      return static_cast<std::size_t>(std::count_if(sent.begin(), sent.end(), [](const auto& r) {
        return r.body.find(R"("action":"create")") != std::string::npos;
      }));
    };
    auto made = check([count, reached](Life& life) { return holds_if(reached(life) == count); });
    made->found = [reached](Life& life) { return std::to_string(reached(life)); };
    return made;
  }
  if (p.word == "provider-asked-voice") {
    // Every session set up since the step began asked the provider for this voice, and at least
    // one was: a reconnection asks for it again.
    if (auto ok = need(1); !ok) return std::unexpected(ok.error());
    const std::string voice = a[0];
    const auto asked = [](Life& life) {
      std::vector<std::string> voices;
      const auto messages = life.provider().messages();
      for (std::size_t i = life.provider_messages_mark(); i < messages.size(); ++i) {
        if (auto v = voice_asked(messages[i])) voices.push_back(*v);
      }
      return voices;
    };
    auto made = check([voice, asked](Life& life) {
      const auto voices = asked(life);
      return holds_if(!voices.empty() && std::ranges::all_of(voices, [&](const std::string& v) {
        return v == voice;
      }));
    });
    made->found = [asked](Life& life) { return fmt::format("{}", fmt::join(asked(life), ", ")); };
    return made;
  }
  if (p.word == "provider-heard-speech") {
    // Speech that reached the provider since the step began: what an earlier meeting sent
    // says nothing of this one.
    return check([](Life& life) {
      return holds_if(life.provider_audible() > life.provider_audible_mark());
    });
  }
  if (p.word == "cable-carried-speech" || p.word == "speakers-carried-speech") {
    return check([](Life& life) { return holds_if(recordings_carry_speech(life)); });
  }
  return fail("no such check: " + p.word);
}

// ------------------------------------------------------------------------------------------

void Life::begin_step() {
  if (next_ >= steps_.size()) return;
  const TableStep& step = steps_[next_];
  // A step's recordings serve its own checks: one left running would keep the whole of a
  // source's audio in this process, the program's, for the rest of the life.
  recordings_.clear();
  if (signal_step_ == next_) {
    signaller_ = std::jthread([this, delay = signal_delay_](std::stop_token ended) {
      std::mutex mutex;
      std::condition_variable_any never;
      std::unique_lock lock(mutex);
      // The chosen moment, not a wait for an event: a run that ends first sends nothing.
      if (never.wait_for(lock, ended, delay, [] { return false; }) || ended.stop_requested()) {
        return;
      }
      signal_sent_ = true;
      // The program's own shut-down follows: the loop stops turning, and is let be.
      if (witness_) witness_->stop_watching();
      ::kill(::getpid(), SIGTERM);
    });
  }
  actions_.clear();
  checks_.clear();
  key_presses_.clear();
  acting_ = 0;
  action_started_ = false;
  watches_screen_ = false;
  watched_item_.clear();
  for (const auto& p : step.then) {
    if (p.word != "screen-followed-keys") continue;
    watches_screen_ = true;
    if (!p.args.empty()) watched_item_ = QString::fromStdString(p.args[0]);
  }
  for (const auto& phrase : step.does) {
    auto action = make_action(phrase);
    if (!action) {
      end_step(false, "the table's action cannot be read: " + action.error());
      stopped_ = true;
      return;
    }
    actions_.push_back(std::move(*action));
  }
  for (const auto& phrase : step.then) {
    auto check = make_check(phrase);
    if (!check) {
      end_step(false, "the table's check cannot be read: " + check.error());
      stopped_ = true;
      return;
    }
    checks_.push_back(std::move(*check));
  }
  heard_mark_ = reader_ ? reader_->mark() : 0;
  failure_from_before_ =
      window_ != nullptr && window_->get_session_state() == ui::SessionState::Failed;
  venue_failure_from_before_ =
      window_ != nullptr && window_->get_venue_state() == ui::VenueState::Failed;
  provider_messages_mark_ = peers_ ? provider().messages().size() : 0;
  provider_audible_mark_ = peers_ ? provider_audible() : 0;
  account_requests_mark_ = peers_ ? peers_->account.requests().size() : 0;
  provider_requests_mark_ = peers_ ? provider().requests().size() : 0;
  rtc_runs_mark_ = rtc_ ? rtc_->runs_created() : 0;
  for (std::uint32_t slot = 0; slot < rtc_sends_mark_.size(); ++slot) {
    rtc_sends_mark_[slot] = rtc_ ? rtc_->audible_sends(slot) : 0;
  }
  office_requests_mark_ = peers_ ? peers_->office_proxy.requests().size() : 0;
  step_began_ = std::chrono::steady_clock::now();
  deadline_ = step_began_ + step.within;
  longest_still_ = {};
  if (witness_) witness_->forget();
}

bool Life::step_done() {
  if (stopped_ || next_ >= steps_.size()) return true;
  const TableStep& step = steps_[next_];
  try {
    return step_went_on(step);
  } catch (const NotYetRunning& missing) {
    // A table that looks at the window or acts through the reader before the program runs: the
    // step is wrong, not the program, and the steps after it depend on it.
    const std::string& phrase =
        acting_ < actions_.size() ? step.does[acting_].text : step.then[judging_].text;
    end_step(false,
             report_of(step,
                       std::vector<Verdict>(checks_.size(), Verdict::pending),
                       fmt::format("\"{}\" needs {}, which is there only once the program runs: "
                                   "the life's start comes after this step",
                                   phrase,
                                   missing.what())));
    return true;
  }
}

bool Life::step_went_on(const TableStep& step) {
  // The steps after the start act through the reader: none of their time runs until it has
  // found the window (the start's own step, which may watch a passing state, is not held).
  if (reader_ && !reader_waited_ && !starts_program(step)) {
    const auto now = std::chrono::steady_clock::now();
    if (!reader_->said_since(0, "ready") && now - reader_began_ < kReaderFindBound) return false;
    reader_waited_ = true;
    step_began_ = now;
    deadline_ = now + step.within;
  }
  const bool late = std::chrono::steady_clock::now() > deadline_;
  while (acting_ < actions_.size()) {
    if (!action_started_) {
      action_started_ = true;
      actions_[acting_]->start(*this);
    }
    if (!actions_[acting_]->finished(*this)) {
      if (late) {
        end_step(false,
                 report_of(step,
                           std::vector<Verdict>(checks_.size(), Verdict::pending),
                           fmt::format("the action \"{}\" did not finish{}",
                                       step.does[acting_].text,
                                       actions_[acting_]->unfinished(*this))));
        return true;
      }
      return false;
    }
    ++acting_;
    action_started_ = false;
  }
  std::vector<Verdict> verdicts;
  for (judging_ = 0; judging_ < checks_.size(); ++judging_) {
    verdicts.push_back(checks_[judging_].judge(*this));
  }
  const bool all_hold =
      std::ranges::all_of(verdicts, [](Verdict v) { return v == Verdict::holds; });
  const bool broken = std::ranges::any_of(verdicts, [](Verdict v) { return v == Verdict::broken; });
  if (all_hold) {
    end_step(true, report_of(step, verdicts, ""));
  } else if (broken || late) {
    end_step(
        false,
        report_of(step,
                  verdicts,
                  broken ? "a check cannot hold any more" : "the checks did not hold in time"));
  } else {
    return false;
  }
  return true;
}

std::string Life::report_of(const TableStep& step, const std::vector<Verdict>& verdicts,
                            const std::string& why) {
  std::string text = fmt::format("step \"{}\" (line {}, life \"{}\", {}): {}\n",
                                 step.name,
                                 step.line,
                                 name_,
                                 english_ ? "English" : "Chinese",
                                 why.empty() ? "held" : why);
  for (std::size_t i = 0; i < verdicts.size(); ++i) {
    std::string found;
    if (verdicts[i] != Verdict::holds && checks_[i].found) {
      try {
        found = " (found \"" + checks_[i].found(*this) + "\")";
      } catch (const NotYetRunning&) {
        // What it would look at is not there yet: the step's reason says so.
      }
    }
    text += fmt::format("  {} {}{}\n",
                        verdicts[i] == Verdict::holds    ? "held:      "
                        : verdicts[i] == Verdict::broken ? "broken:    "
                                                         : "not held:  ",
                        checks_[i].text,
                        found);
  }
  if (why.empty()) return text;
  const auto ms = [](std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  text += fmt::format("the step ran {} ms; the window's loop stood still at most {} ms\n",
                      ms(std::chrono::steady_clock::now() - step_began_),
                      ms(longest_still_));
  if (witness_) {
    if (const std::string seen = witness_->seen(); !seen.empty()) {
      text += "the window's thread, while its loop stood still:\n" + seen;
    }
  }
  if (reader_) text += "the reader was last sent: " + reader_->last_sent(step_began_) + "\n";
  for (const auto& [key, changed] : key_presses_) {
    text += fmt::format("  key {}: the screen {}\n", key, changed ? "changed" : "stayed the same");
  }
  if (QQuickWindow* window = shown()) {
    text += "the window drew: " + drawn_texts(*window).join(" | ").toStdString() + "\n";
    const QImage picture = screen_picture();
    std::error_code ec;
    std::filesystem::create_directories(machine_.pictures, ec);
    const auto file =
        machine_.pictures / fmt::format("line-{}-{}.png", step.line, english_ ? "en" : "zh");
    if (!picture.isNull() && picture.save(QString::fromStdString(file.string()))) {
      text += "the screen: " + file.string() + "\n";
    }
  }
  if (window_ != nullptr) {
    text += "the window's state: " + t::describe(*window_) + "\n";
    // The venue page shows its captions only while the venue runs with its session shown.
    text += fmt::format("the venue: state={} running={} session_visible={} caption_rows={}\n",
                        window_->get_venue_state(),
                        window_->get_venue_running(),
                        window_->get_venue_session_visible(),
                        window_->venue_caption_rows_model()->rows().size());
  }
  if (peers_) {
    peers::WsPeer& service = provider();
    text += fmt::format("the provider: accepted={} serving={} held={} ended={}\n",
                        service.accepted(),
                        service.serving_now(),
                        service.at_gate(),
                        service.ended());
  }
  if (reader_) {
    auto lines = reader_->lines_since(heard_mark_);
    const std::size_t from = lines.size() > kHeardTail ? lines.size() - kHeardTail : 0;
    text += "the reader heard since the step began:\n";
    for (std::size_t i = from; i < lines.size(); ++i) text += "  " + lines[i] + "\n";
    if (!reader_->said_since(0, "ready")) {
      text += "the reader never found the window; it said:\n" + reader_->errors() + "\n";
    }
  }
  if (machine_.server != nullptr) {
    // The devices the server has, as a person sees them in the sound panel.
    for (const char* kind : {"sinks", "sources"}) {
      auto listed = machine_.server->pactl({"list", "short", kind});
      text += fmt::format("the audio server's {}:\n{}", kind, listed ? *listed : listed.error());
    }
  }
  text += "the log's last lines:\n" + log_tail();
  return text;
}

void Life::end_step(bool held, const std::string& report) {
  const TableStep& step = steps_[next_];
  StepOutcome outcome{step.line, step.name, StepOutcome::Kind::passed, report};
  if (step.fault.empty()) {
    outcome.kind = held ? StepOutcome::Kind::passed : StepOutcome::Kind::failed;
  } else {
    outcome.kind =
        held ? StepOutcome::Kind::passed_unexpectedly : StepOutcome::Kind::failed_as_expected;
    if (held) {
      outcome.report = fmt::format(
          "unexpectedly passed: the step marked as failing for \"{}\" holds now: clear its "
          "\"fails today\" column\n{}",
          step.fault,
          report);
    }
  }
  outcomes_.push_back(std::move(outcome));
  // A failure the table does not expect ends the run: what follows depends on it.
  if (outcomes_.back().kind == StepOutcome::Kind::failed) stopped_ = true;
  ++next_;
  if (kill_at_step_end_ && !stopped_) kill_program();
}

void Life::fail_steps_left_unrun() {
  // A run stopped by a failure, or ended by the SIGTERM it asked for, has said why already.
  if (stopped_ || signal_sent_) return;
  for (; next_ < steps_.size(); ++next_) {
    const TableStep& step = steps_[next_];
    outcomes_.push_back({step.line,
                         step.name,
                         StepOutcome::Kind::failed,
                         fmt::format("line {} \"{}\": the program had ended before this step, "
                                     "which never ran: a run's steps end where its window closes",
                                     step.line,
                                     step.name)});
  }
  stopped_ = true;
}

// ------------------------------------------------------------------------------------------
// The outcomes of a run as lines, written by a run in a process of its own and read back.

std::string outcome_kind_word(StepOutcome::Kind kind) {
  switch (kind) {
    case StepOutcome::Kind::passed:
      return "passed";
    case StepOutcome::Kind::failed_as_expected:
      return "failed-as-expected";
    case StepOutcome::Kind::failed:
      return "failed";
    case StepOutcome::Kind::passed_unexpectedly:
      return "passed-unexpectedly";
  }
  return "failed";
}

// The checks of a report that did not hold, and the reason, in one line.
std::string why_failed(const std::string& report) {
  std::string why;
  std::istringstream lines(report);
  std::string first;
  std::getline(lines, first);
  if (const auto colon = first.rfind("): "); colon != std::string::npos) {
    why = first.substr(colon + 3);
  }
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("  broken:") || line.starts_with("  not held:") ||
        line.starts_with("  key ")) {
      why += ";" + line.substr(1);
    }
  }
  return why;
}

void write_outcomes(const std::filesystem::path& file, const std::vector<StepOutcome>& outcomes) {
  std::ofstream out(file);
  for (const auto& o : outcomes) {
    std::string report = o.report;
    for (std::size_t at = 0; (at = report.find('\n', at)) != std::string::npos; at += 2) {
      report.replace(at, 1, "\\n");
    }
    out << o.line << '\t' << outcome_kind_word(o.kind) << '\t' << o.name << '\t' << report << '\n';
  }
}

// Beside a report: the run was killed on purpose, after the report was written.
std::filesystem::path killed_mark(const std::filesystem::path& report) {
  return report.string() + ".killed";
}

void Life::kill_program() {
  if (kill_report_.empty()) {
    outcomes_.back().kind = StepOutcome::Kind::failed;
    outcomes_.back().report =
        "program kill: the day's first run lives in the test's process; kill a later run";
    stopped_ = true;
    return;
  }
  // A step after the kill would never run, and its checks never fail.
  for (std::size_t i = next_; i < steps_.size(); ++i) {
    outcomes_.push_back({steps_[i].line,
                         steps_[i].name,
                         StepOutcome::Kind::failed,
                         "comes after the program kill of its run: give it a run of its own"});
  }
  write_outcomes(kill_report_, outcomes_);
  std::ofstream(killed_mark(kill_report_)) << ::getpid() << "\n";
  ::kill(::getpid(), SIGKILL);
  ::pause();
}

std::vector<StepOutcome> read_outcomes(const std::filesystem::path& file) {
  std::vector<StepOutcome> outcomes;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string number, kind, name, report;
    std::getline(fields, number, '\t');
    std::getline(fields, kind, '\t');
    std::getline(fields, name, '\t');
    std::getline(fields, report);
    for (std::size_t at = 0; (at = report.find("\\n", at)) != std::string::npos; ++at) {
      report.replace(at, 2, "\n");
    }
    StepOutcome o{std::atoi(number.c_str()), name, StepOutcome::Kind::failed, report};
    if (kind == "passed") o.kind = StepOutcome::Kind::passed;
    if (kind == "failed-as-expected") o.kind = StepOutcome::Kind::failed_as_expected;
    if (kind == "passed-unexpectedly") o.kind = StepOutcome::Kind::passed_unexpectedly;
    outcomes.push_back(std::move(o));
  }
  return outcomes;
}

// The steps of the table for a day in `language`, grouped by life in the table's order; with
// `walk`, also the steps only the SIGTERM walk takes.
std::vector<std::pair<std::string, std::vector<TableStep>>> lives_of(
    const std::vector<TableStep>& table, const std::string& language, bool walk = false) {
  std::vector<std::pair<std::string, std::vector<TableStep>>> lives;
  for (const auto& step : table) {
    if (step.in == kWalkOnly ? !walk : !step.in.empty() && step.in != language) continue;
    if (lives.empty() || lives.back().first != step.life) {
      lives.emplace_back(step.life, std::vector<TableStep>{});
    }
    lives.back().second.push_back(step);
  }
  return lives;
}

// The steps of a run that the program runs: from the one that starts it on (the machine's steps
// before it run in the test's process).
std::vector<TableStep> program_steps_of(const std::vector<TableStep>& steps) {
  const auto first = std::ranges::find_if(steps, starts_program);
  return {first, steps.end()};
}

// The machine a run of the program in this process finds from its environment.
Machine machine_from_environment(bool english) {
  Machine machine;
  machine.english_day = english;
  if (auto dir = platform::app_paths::settings_dir(); dir) machine.settings_dir = *dir;
  const char* home = std::getenv("HOME");
  machine.home = home != nullptr ? home : "/";
  const char* data = std::getenv("XDG_DATA_HOME");
  machine.data_dir = data != nullptr ? std::filesystem::path(data) / "velsor" / "protect"
                                     : std::filesystem::path(home ? home : "/") / ".local" /
                                           "share" / "velsor" / "protect";
  machine.pictures = std::filesystem::path(VELSOR_DAY_PICTURES);
  return machine;
}

// ------------------------------------------------------------------------------------------

class Day : public t::ProgramMachine, public ::testing::WithParamInterface<bool> {
 protected:
  bool english() const { return GetParam(); }
  std::string language() const { return english() ? "en" : "zh"; }

  void SetUp() override {
    ProgramMachine::SetUp();
    if (HasFatalFailure()) return;
    // The venue's speakers beside the desk's own.
    for (int n = 2; n <= 4; ++n) {
      ASSERT_TRUE(
          server_->add_null_sink(fmt::format("speakers_{}", n), fmt::format("Speakers{}", n))
              .has_value());
    }
    auto desktop = Desktop::start(home_ / "desktop");
    ASSERT_TRUE(desktop.has_value()) << desktop.error();
    desktop_ = std::move(*desktop);
    // The personal key of the provider, from the environment, as a person exports it.
    ::setenv("VELSOR_DOUBAO_API_KEY", std::string(t::kDoubaoKey).c_str(), 1);
    ::setenv("VELSOR_DASHSCOPE_API_KEY", std::string(kDashscopeKey).c_str(), 1);
    for (const char* name : kProxyVariables) ::setenv(name, "", 1);
    auto spoken = t::speak_to_file(t::kPhrase, home_ / "phrase.wav");
    ASSERT_TRUE(spoken.has_value()) << spoken.error();
    auto table = read_table(day_table_path());
    ASSERT_TRUE(table.has_value()) << table.error();
    table_ = std::move(*table);
  }

  void TearDown() override {
    desktop_.reset();
    ::unsetenv("VELSOR_DOUBAO_API_KEY");
    ::unsetenv("VELSOR_DASHSCOPE_API_KEY");
    for (const char* name : kProxyVariables) ::unsetenv(name);
  }

  Machine machine() const {
    Machine m = machine_from_environment(english());
    m.server = server_.get();
    m.desktop = desktop_.get();
    m.keyring = &desktop_->keyring();
    m.folder = home_;
    m.pictures /=
        fmt::format("{}-{}", velsor::testing::server_kind_name(server_->kind()), language());
    return m;
  }

  // Runs a later life of these steps in a process of its own; its outcomes. With `signal`, a
  // SIGTERM that long into the run's step of that index (counted from its start), as
  // signal_during sends one.
  std::vector<StepOutcome> run_apart(
      const std::string& life, const std::vector<TableStep>& steps, std::string& output,
      std::optional<std::pair<std::size_t, std::chrono::milliseconds>> signal = std::nullopt) {
    const auto report = home_ / "life-report.tsv";
    std::filesystem::remove(report);
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::vector<std::string> args{std::string(self, n > 0 ? static_cast<std::size_t>(n) : 0),
                                  "--day-life=" + life,
                                  "--day-language=" + language(),
                                  "--day-folder=" + home_.string(),
                                  "--day-report=" + report.string(),
                                  "--day-pictures=" + machine().pictures.string()};
    if (signal) {
      args.push_back(fmt::format("--day-signal-step={}", signal->first));
      args.push_back(fmt::format("--day-signal-delay={}", signal->second.count()));
    }
    std::filesystem::remove(killed_mark(report));
    Child child(args);
    // The run's errands on the audio server are done here while it lives.
    auto bound = std::chrono::duration_cast<std::chrono::seconds>(kLifeBound);
    for (const auto& step : steps) bound += step.within;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!has_exited(child.pid()) && std::chrono::steady_clock::now() < deadline) {
      (void)child.read_until([&] { return std::filesystem::exists(errand_file(home_)); },
                             kErrandPoll);
      serve_errand(*server_, &desktop_->keyring(), home_);
    }
    const int status = child.finish(std::chrono::duration_cast<std::chrono::milliseconds>(std::max(
        deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero())));
    output = child.out() + child.err();
    auto outcomes = read_outcomes(report);
    // A run killed on purpose (program kill) reports no exit status.
    const bool killed = std::filesystem::remove(killed_mark(report));
    if (status != 0 && !killed) {
      outcomes.push_back({0,
                          "the run of \"" + life + "\" ends",
                          StepOutcome::Kind::failed,
                          fmt::format("exit status {}:\n{}", status, output)});
    }
    return outcomes;
  }

  void judge(const std::vector<StepOutcome>& outcomes) {
    for (const auto& o : outcomes) {
      switch (o.kind) {
        case StepOutcome::Kind::passed:
          break;
        case StepOutcome::Kind::failed_as_expected:
          std::cout << fmt::format("[ DAY      ] line {} \"{}\": failed as expected: {}\n",
                                   o.line,
                                   o.name,
                                   why_failed(o.report));
          break;
        case StepOutcome::Kind::failed:
        case StepOutcome::Kind::passed_unexpectedly:
          ADD_FAILURE() << o.report;
          break;
      }
    }
  }

  std::unique_ptr<Desktop> desktop_;
  std::vector<TableStep> table_;
};

std::string language_name(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "English" : "Chinese";
}

TEST_P(Day, APersonsDay) {
  const auto lives = lives_of(table_, language());
  ASSERT_FALSE(lives.empty());
  for (std::size_t i = 0; i < lives.size(); ++i) {
    const auto& [name, steps] = lives[i];
    Life life(machine(), steps, name);
    const bool ready = life.run_before_start();
    judge(life.outcomes());
    if (!ready) return;
    if (!life.has_program_steps()) continue;
    if (i == 0) {
      // The first run lives in this process.
      const int status = life.run_program();
      EXPECT_EQ(status, 0) << "the first run of the program ended with status " << status;
      judge(life.outcomes());
      if (HasFailure()) return;
    } else {
      std::string output;
      auto outcomes = run_apart(name, steps, output);
      judge(outcomes);
      if (HasFailure()) return;
    }
  }
}

// A run whose window is closed before its last step: the steps after it fail, each named, the
// first saying that the program had ended; none counts as passed unseen.
TEST_P(Day, StepsAfterTheWindowClosedFailAsNeverRun) {
  auto step = [](int line, std::string name, const std::string& does, const std::string& then) {
    TableStep s;
    s.line = line;
    s.life = "a short afternoon";
    s.name = std::move(name);
    s.does = read_phrases(does).value();
    s.then = read_phrases(then).value();
    s.within = 60s;
    return s;
  };
  const std::vector<TableStep> steps{
      step(1, "the program starts", "start", ""),
      step(2, "the person closes the window", "close-window", ""),
      step(3, "the person looks at the window", "wait 0", "state settings_visible false"),
      step(4, "the person waits", "wait 0", "")};
  Life life(machine(), steps, "a short afternoon");
  ASSERT_TRUE(life.run_before_start());
  (void)life.run_program();
  std::vector<std::pair<int, StepOutcome::Kind>> seen;
  for (const auto& o : life.outcomes()) seen.emplace_back(o.line, o.kind);
  using K = StepOutcome::Kind;
  const std::vector<std::pair<int, StepOutcome::Kind>> expected{
      {1, K::passed}, {2, K::passed}, {3, K::failed}, {4, K::failed}};
  EXPECT_EQ(seen, expected);
  ASSERT_EQ(life.outcomes().size(), expected.size());
  EXPECT_NE(life.outcomes()[2].report.find("the program had ended before this step"),
            std::string::npos)
      << life.outcomes()[2].report;
}

INSTANTIATE_TEST_SUITE_P(Languages, Day, ::testing::Values(false, true), language_name);

// A step of the table before its life's start that looks at the window, listens to the reader,
// acts through it or asks the program's peers: the step fails, named in its report, and the life
// goes no further; the suite goes on to report it.
TEST(DayTable, AStepBeforeTheStartThatNeedsTheProgramFailsNamingIt) {
  struct Case {
    std::string does;
    std::string then;
    std::string needs;  // the phrase the report names
  };
  const std::vector<Case> cases{
      {"wait 0", "state signed_in true", "state signed_in true"},
      {"wait 0", "drawn-state sign_in_message", "drawn-state sign_in_message"},
      {"wait 0", "history-rows 0", "history-rows 0"},
      {"wait 0", "session idle", "session idle"},
      {"wait 0", "heard \"Signed in\"", "heard \"Signed in\""},
      {"wait 0", "provider-sessions 0", "provider-sessions 0"},
      {"keys Tab", "no-file settings.toml", "keys Tab"},
      {"tab-to Settings", "no-file settings.toml", "tab-to Settings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.does + " / " + c.then);
    TableStep step;
    step.line = 7;
    step.life = "first start";
    step.name = "the person looks too early";
    step.does = read_phrases(c.does).value();
    step.then = read_phrases(c.then).value();
    step.within = 1s;
    TableStep start = step;
    start.name = "the program starts";
    start.does = read_phrases("start").value();
    start.then = {};
    Machine machine;
    machine.settings_dir = machine.folder = machine.pictures = ::testing::TempDir();
    Life life(machine, {step, start}, step.life);
    EXPECT_FALSE(life.run_before_start());
    ASSERT_EQ(life.outcomes().size(), 1u);
    const StepOutcome& outcome = life.outcomes().front();
    EXPECT_EQ(outcome.kind, StepOutcome::Kind::failed);
    EXPECT_TRUE(outcome.report.starts_with("step \"the person looks too early\" (line 7"))
        << outcome.report;
    EXPECT_NE(outcome.report.find("\"" + c.needs + "\" needs"), std::string::npos)
        << outcome.report;
  }
}

// The day (sign-in, onboarding, Settings and its dialogs, meetings, the provider and the audio
// server away, History, the venue, the later starts) and, last, the afternoon only the walk takes
// (History, the venue page and two meetings that run a while), ended by a SIGTERM at a random
// moment: at a random step of any of its runs, a random time into it, the runs before it walked
// whole, so that the signal may come from the first seconds to minutes into the walk. The
// program must end through its normal shut-down, with status 0, and leave every meeting of the
// archive ended. The walk prints its seed; VELSOR_WALK_SEED walks the same way again.
constexpr auto kWalkSignalSpread = 3000ms;
// Printed by a later run that the chosen moment did not come in (it ended first).
constexpr std::string_view kSignalNotSent = "[ WALK     ] the SIGTERM was not sent";

class SigtermWalk : public Day {};

TEST_P(SigtermWalk, ASigtermAtARandomMomentEndsTheProgramCleanly) {
  const auto lives = lives_of(table_, language(), true);
  ASSERT_FALSE(lives.empty());
  const char* given = std::getenv("VELSOR_WALK_SEED");
  const std::uint32_t seed =
      given != nullptr ? static_cast<std::uint32_t>(std::stoul(given)) : std::random_device()();
  std::mt19937 random(seed);
  // One step among the program's steps of every run, each run's counted from its start.
  std::size_t all = 0;
  for (const auto& [name, steps] : lives) all += program_steps_of(steps).size();
  ASSERT_GT(all, 0u);
  std::size_t chosen = std::uniform_int_distribution<std::size_t>(0, all - 1)(random);
  std::size_t life_index = 0;
  while (chosen >= program_steps_of(lives[life_index].second).size()) {
    chosen -= program_steps_of(lives[life_index].second).size();
    ++life_index;
  }
  const auto delay = std::chrono::milliseconds(
      std::uniform_int_distribution<std::int64_t>(0, kWalkSignalSpread.count())(random));
  const auto& [chosen_life, chosen_steps] = lives[life_index];
  const TableStep step = program_steps_of(chosen_steps)[chosen];

  const auto began = std::chrono::steady_clock::now();
  bool sent = false;
  for (std::size_t i = 0; i <= life_index; ++i) {
    const auto& [name, steps] = lives[i];
    Life life(machine(), steps, name);
    const bool ready = life.run_before_start();
    judge(life.outcomes());
    ASSERT_TRUE(ready);
    if (!life.has_program_steps()) continue;
    const bool signalled = i == life_index;
    if (i == 0) {
      // The first run lives in this process; its steps count from the table's life.
      if (signalled) life.signal_during(life.next_step() + chosen, delay);
      const int status = life.run_program();
      EXPECT_EQ(status, 0) << "the first run ended with status " << status << ", seed " << seed;
      judge(life.outcomes());
      sent = signalled && life.signal_sent();
    } else {
      std::string output;
      auto outcomes = run_apart(
          name, steps, output, signalled ? std::optional(std::pair(chosen, delay)) : std::nullopt);
      judge(outcomes);
      sent = signalled && output.find(kSignalNotSent) == std::string::npos;
    }
    if (HasFailure()) break;
  }
  const auto lasted =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
  std::cout << fmt::format(
      "[ WALK     ] seed {}: SIGTERM {} ms into step \"{}\" (line {}, run \"{}\"){}; the walk "
      "lasted {} s\n",
      seed,
      delay.count(),
      step.name,
      step.line,
      chosen_life,
      sent ? "" : ", not sent: the run ended first",
      lasted.count());
  EXPECT_FALSE(HasFailure()) << "seed " << seed;
  auto archive = archive_of(machine());
  ASSERT_TRUE(archive.has_value());
  for (const auto& session : archive->sessions()) {
    EXPECT_TRUE(session.ended_at.has_value()) << "a meeting left open, seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, SigtermWalk, ::testing::Values(false, true), language_name);

// A later life, in this process: the steps of that life after the machine's own.
int run_life_apart(const std::string& life_name, const std::string& language,
                   const std::filesystem::path& folder, const std::filesystem::path& report,
                   const std::filesystem::path& pictures,
                   std::optional<std::pair<std::size_t, std::chrono::milliseconds>> signal) {
  auto table = read_table(day_table_path());
  if (!table) {
    std::cerr << table.error() << "\n";
    return 2;
  }
  for (const auto& [name, steps] : lives_of(*table, language, true)) {
    if (name != life_name) continue;
    Machine machine = machine_from_environment(language == "en");
    machine.folder = folder;
    machine.pictures = pictures;
    // The machine's steps ran in the test's process.
    const std::vector<TableStep> program_steps = program_steps_of(steps);
    // The audio server and the desktop belong to the test's process: the audio server's actions
    // are its errands, and any other action on them from here would do nothing and pass. The
    // keyring is locked and unlocked over the bus, which this process has too.
    auto keyring = velsor::testing::TestKeyring::attach();
    if (keyring) machine.keyring = keyring->get();
    for (const auto& step : program_steps) {
      for (const auto& p : step.does) {
        if ((acts_over_the_bus(p) && keyring) || is_errand(p)) continue;
        if (kMachineActions.contains(p.word)) {
          std::cerr << "line " << step.line << " of the run \"" << name << "\": \"" << p.word
                    << "\" after the program started acts on the machine, which only the day's "
                       "first run can do (a later one locks and unlocks the keyring and has the "
                       "test's process act on the audio server and the keyring's daemon); put it "
                       "before the run's start\n";
          return 2;
        }
      }
    }
    Life program(machine, program_steps, name);
    // An outage of the account service set before the start ran in the test's process too, but
    // the peers it belongs to are this process's.
    for (const auto& step : steps) {
      if (starts_program(step)) break;
      for (const auto& p : step.does) {
        if (p.word == "account-away" && p.args.size() == 1) {
          program.account_outage().begin(std::chrono::seconds(std::stoi(p.args[0])));
        }
        if (p.word == "account-slow" && p.args.size() == 1) {
          program.account_outage().slow_down(std::chrono::seconds(std::stoi(p.args[0])));
        }
        if (p.word == "account-portal" && p.args.size() == 1) program.portal().stage(p.args[0]);
        if ((p.word == "account-dns" || p.word == "provider-dns") && p.args.size() == 1) {
          (p.word == "account-dns" ? program.names().account_unknown
                                   : program.names().providers_unknown)
              .store(p.args[0] == "fails");
        }
        if (p.word == "account-tokens" && p.args.size() == 2) {
          program.sign_in_answers().stage(p.args[0], p.args[1]);
        }
        if (p.word == "account-offers-update" && p.args.size() == 1) {
          program.update_offer().stage(p.args[0]);
        }
        if (p.word == "account-balance" && p.args.size() == 1) {
          program.managed_service().stage_balance(std::stoll(p.args[0]));
        }
        if (p.word == "account-nodes" && !p.args.empty()) {
          program.managed_service().stage_nodes(p.args);
        }
        if (p.word == "rtc" && p.args.size() == 1) {
          if (auto staging = rtc_staging_named(p.args[0])) program.stage_rtc(*staging);
        }
      }
    }
    if (signal) program.signal_during(signal->first, signal->second);
    program.report_kills_to(report);
    const int status = program.run_program();
    if (signal && !program.signal_sent()) std::cout << kSignalNotSent << std::endl;
    write_outcomes(report, program.outcomes());
    return status;
  }
  std::cerr << "no life named " << life_name << "\n";
  return 2;
}

}  // namespace
}  // namespace velsor::program::day

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!arg.starts_with("--day-")) continue;
    const auto eq = arg.find('=');
    options[arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2)] =
        eq == std::string::npos ? "" : arg.substr(eq + 1);
  }
  if (options.contains("day-life")) {
    std::optional<std::pair<std::size_t, std::chrono::milliseconds>> signal;
    if (options.contains("day-signal-step")) {
      signal.emplace(std::stoul(options["day-signal-step"]),
                     std::chrono::milliseconds(std::stoll(options["day-signal-delay"])));
    }
    return velsor::program::day::run_life_apart(options["day-life"],
                                                options["day-language"],
                                                options["day-folder"],
                                                options["day-report"],
                                                options["day-pictures"],
                                                signal);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
