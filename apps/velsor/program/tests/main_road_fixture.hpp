#pragma once
// What the main road of the program needs besides the audio machine, for its test and its
// benchmark: a signed-in account kept in the sign-in store and served by a local account peer,
// a personal Doubao key whose sessions reach a local provider peer over wss, the spoken phrase
// the microphone hears, and the road itself: the window driven on the UI thread by steps, each
// acting once and then waiting, polled and bounded, for what it must bring.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <stdlib.h>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velsor/account/http_client.hpp"
#include "velsor/account/profile.hpp"
#include "velsor/account/regions.hpp"
#include "velsor/account/service.hpp"
#include "velsor/account/sign_in_store.hpp"
#include "velsor/app/session_archive.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/core/env.hpp"
#include "velsor/peers/doubao_peer.hpp"
#include "velsor/peers/https_peer.hpp"
#include "velsor/peers/pki.hpp"
#include "velsor/peers/ws_peer.hpp"
#include "velsor/platform/data_protector.hpp"
#include "velsor/program/run_app.hpp"
#include "velsor/testing/child_process.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::program::testing {

namespace dp = peers::doubao;

inline constexpr std::string_view kDoubaoKey = "doubao-road-key";
inline constexpr std::string_view kStoredRefreshToken = "refresh-road-stored";
inline constexpr std::string_view kProfilePath = "/v1/me";
inline constexpr std::string_view kRefreshPath = "/v1/auth/refresh";
inline constexpr std::string_view kDoubaoPath = "/api/v4/ast/v2/translate";
// The phrase the microphone hears: English, so the road chooses English → Chinese.
inline constexpr std::string_view kPhrase = "Good morning everyone, let us begin the meeting.";
// Loud enough to be speech, far above the silence of an idle null source.
inline constexpr double kSpeechRms = 0.02;
inline constexpr double kMovedLevel = 0.05;
// Every step of the road waits at most this long for what it must bring.
inline constexpr std::chrono::seconds kStepBound{30};
inline constexpr std::chrono::milliseconds kStepPoll{10};

inline std::string host_of(std::string_view origin) {
  return std::string(origin.substr(origin.find("://") + 3));
}

inline std::string profile_body() {
  return R"({"api_version":1,"minimum_client_version":"0.1.0","reserve_window_ms":60000,)"
         R"("device_session_id":"road","user":{"id":"road-user","display_name":"Road",)"
         R"("login_methods":[]},"wallet":{"currency":"USD","balance_micro":5000000,)"
         R"("reserved_micro":0,"debt_micro":0,"available_micro":5000000},)"
         R"("service_price":{"currency":"USD","version":"v1","micro_per_minute_per_stream":5}})";
}

// Sample `i` of 16-bit little-endian mono PCM, in full scale.
inline double pcm_sample(std::string_view pcm, std::size_t i) {
  const auto lo = static_cast<std::uint8_t>(pcm[2 * i]);
  const auto hi = static_cast<std::uint8_t>(pcm[2 * i + 1]);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8))) / 32768.0;
}

// A sample at most this far from zero (full scale) counts as silence.
inline constexpr double kNearSilence = 0.002;

// 16-bit little-endian mono PCM: its RMS in full scale.
inline double pcm_rms(std::string_view pcm) {
  const std::size_t n = pcm.size() / 2;
  if (n == 0) return 0.0;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += pcm_sample(pcm, i) * pcm_sample(pcm, i);
  return std::sqrt(sum / double(n));
}

// 16-bit little-endian mono PCM of a sine at `hz`, `duration` long, at `rate`: the translated
// speech the provider peer sends (Doubao's speech comes at 16 kHz).
inline std::string tone_pcm(double hz, std::chrono::milliseconds duration,
                            std::uint32_t rate = 16000, double amplitude = 0.5) {
  const auto frames = static_cast<std::size_t>(duration.count()) * rate / 1000;
  std::string pcm(frames * 2, '\0');
  for (std::size_t i = 0; i < frames; ++i) {
    const double x = amplitude * std::sin(2.0 * 3.14159265358979323846 * hz * double(i) / rate);
    const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(x * 32767.0));
    pcm[2 * i] = static_cast<char>(v & 0xff);
    pcm[2 * i + 1] = static_cast<char>(v >> 8);
  }
  return pcm;
}

// Records one source of the server at `address` with parec (48 kHz mono 16-bit) while it
// lives; the test pumps what parec wrote, from the UI thread's polls.
class SourceRecorder {
 public:
  static constexpr std::uint32_t kRate = 48000;

  SourceRecorder(const std::string& source, const std::string& address)
      : parec_({"/usr/bin/parec",
                "--device=" + source,
                "--raw",
                "--format=s16le",
                "--rate=48000",
                "--channels=1",
                "--latency-msec=20"},
               {"PULSE_SERVER=" + address}) {}

  // Takes what parec wrote meanwhile, waiting at most about a millisecond (the bound is counted
  // in whole milliseconds, so one of two leaves one to wait).
  void pump() {
    (void)parec_.read_until([] { return false; }, std::chrono::milliseconds(2));
  }
  const std::string& pcm() { return parec_.out(); }
  // What parec said on its standard error (why it could not record, if it could not).
  const std::string& errors() { return parec_.err(); }

 private:
  velsor::testing::Child parec_;
};

// Where a tone lies in a recording, in samples, and the longest run of near-silent samples
// inside it (a gap a listener hears as a drop-out).
struct ToneSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t longest_gap = 0;
};

// The first tone at about `hz` in `pcm` (16-bit mono at `rate`) that lasts at least
// `min_length`: from its first loud 10 ms window at that pitch to its last one, a gap shorter
// than kToneBridge between them counting as part of it. Its longest gap is the longest run of
// near-silent samples inside it. None when the recording holds no such tone.
inline constexpr std::chrono::milliseconds kToneBridge{300};
inline std::optional<ToneSpan> find_tone(std::string_view pcm, double hz, std::uint32_t rate,
                                         std::chrono::milliseconds min_length) {
  constexpr double kLoud = 0.05;
  constexpr double kPitchTolerance = 0.1;
  const std::size_t n = pcm.size() / 2;
  auto sample = [&](std::size_t i) { return pcm_sample(pcm, i); };
  const std::size_t window = rate / 100;
  auto is_tone = [&](std::size_t at) {
    double sum = 0;
    int crossings = 0;
    for (std::size_t i = at; i < at + window; ++i) {
      sum += sample(i) * sample(i);
      if (i > at && (sample(i - 1) < 0) != (sample(i) < 0)) ++crossings;
    }
    const double level = std::sqrt(sum / double(window));
    const double pitch = crossings * 100.0 / 2.0;
    return level > kLoud && std::abs(pitch - hz) <= hz * kPitchTolerance;
  };
  const auto needed = static_cast<std::size_t>(min_length.count()) * rate / 1000;
  const auto bridge = static_cast<std::size_t>(kToneBridge.count()) * rate / 1000;
  std::size_t at = 0;
  while (at + window <= n) {
    if (!is_tone(at)) {
      at += window;
      continue;
    }
    ToneSpan span{at, at + window, 0};
    for (std::size_t next = at + window; next + window <= n && next - span.end < bridge;
         next += window) {
      if (is_tone(next)) span.end = next + window;
    }
    if (span.end - span.begin >= needed) {
      std::size_t quiet = 0;
      for (std::size_t i = span.begin; i < span.end; ++i) {
        quiet = std::abs(sample(i)) <= kNearSilence ? quiet + 1 : 0;
        span.longest_gap = std::max(span.longest_gap, quiet);
      }
      return span;
    }
    at = span.end;
  }
  return std::nullopt;
}

// Whether the last `length` of `pcm` (16-bit mono at `rate`) is near silence throughout.
inline bool ends_quiet(std::string_view pcm, std::uint32_t rate, std::chrono::milliseconds length) {
  const auto needed = static_cast<std::size_t>(length.count()) * rate / 1000;
  const std::size_t n = pcm.size() / 2;
  if (n < needed) return false;
  for (std::size_t i = n - needed; i < n; ++i) {
    if (std::abs(pcm_sample(pcm, i)) > kNearSilence) return false;
  }
  return true;
}

// Where a recording holds a tone at about `hz`, for a failure message: "120-3890 ms, 4010-4100
// ms" (a gap shorter than kToneBridge counts as tone), or "none".
inline std::string tone_spans_text(std::string_view pcm, double hz, std::uint32_t rate) {
  std::string text;
  std::size_t from = 0;
  while (auto span = find_tone(pcm.substr(from * 2), hz, rate, std::chrono::milliseconds(10))) {
    const auto ms = [rate](std::size_t sample) { return std::to_string(sample * 1000 / rate); };
    text +=
        (text.empty() ? "" : ", ") + ms(from + span->begin) + "-" + ms(from + span->end) + " ms";
    from += span->end;
  }
  return text.empty() ? "none" : text;
}

// The loudest audio packet the provider peer has received so far.
inline double loudest_packet(const peers::WsPeer& peer) {
  double loudest = 0.0;
  for (const auto& message : peer.messages()) {
    if (auto pcm = dp::task_audio(message)) loudest = std::max(loudest, pcm_rms(*pcm));
  }
  return loudest;
}

// An item of the shown QML root by its object name, or null.
inline QQuickItem* find_item(QQuickItem* item, const QString& name) {
  if (item == nullptr) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = find_item(child, name)) return found;
  }
  return nullptr;
}

inline QQuickWindow* shown_window() {
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    if (auto* quick = qobject_cast<QQuickWindow*>(w)) return quick;
  }
  return nullptr;
}

// Activates the named button of the shown root the way a click, Space or Return does (its
// `activate`, which does nothing while the button is disabled). False when it is not shown.
inline bool activate_button(const QString& name) {
  QQuickWindow* window = shown_window();
  QQuickItem* item = window ? find_item(window->contentItem(), name) : nullptr;
  if (item == nullptr || !item->isVisible()) return false;
  return QMetaObject::invokeMethod(item, "activate");
}

// Whether the named item exists in the shown root and is visible.
inline bool item_shown(const QString& name) {
  QQuickWindow* window = shown_window();
  QQuickItem* item = window ? find_item(window->contentItem(), name) : nullptr;
  return item != nullptr && item->isVisible();
}

// The caption rows the window's transcript model holds, as "original|translation".
inline std::vector<std::string> caption_rows(ui::AppWindow& w) {
  std::vector<std::string> rows;
  for (const auto& row : w.caption_rows_model()->rows()) {
    const auto fields = row.toMap();
    rows.push_back(fields.value(QStringLiteral("original")).toString().toStdString() + "|" +
                   fields.value(QStringLiteral("translation")).toString().toStdString());
  }
  return rows;
}

// What the window shows of a meeting, for a failed step's message.
inline std::string describe(ui::AppWindow& w) {
  return fmt::format(
      "translating={} start_pending={} session_started={} signed_in={} listen_route_ready={} "
      "speak_available={} session_status_text=\"{}\" status_notice=\"{}\" "
      "account_notice=\"{}\" managed_mode={} personal_key_ready={} audio_preparing={} "
      "audio_setup_open={} prestart_passed={} sign_in_dialog_visible={} caption_rows=[{}]",
      w.get_translating(),
      w.get_start_pending(),
      w.get_session_started(),
      w.get_signed_in(),
      w.get_listen_route_ready(),
      w.get_speak_available(),
      w.get_session_status_text().toStdString(),
      w.get_status_notice().toStdString(),
      w.get_account_notice().toStdString(),
      w.get_managed_mode(),
      w.get_personal_key_ready(),
      w.get_audio_preparing(),
      w.get_audio_setup_open(),
      w.get_prestart_passed(),
      w.get_sign_in_dialog_visible(),
      fmt::join(caption_rows(w), ", "));
}

// One step of the road: what it does once, and what must then hold.
struct Step {
  std::string name;
  std::function<void(ui::AppWindow&)> act;
  std::function<bool(ui::AppWindow&)> done;
  std::chrono::seconds bound = kStepBound;
};

// Runs the steps in order on the UI thread, then quits the event loop (unless told to leave it
// running). `observe` runs on every poll (to follow values that only pass by). A step whose
// condition does not hold within its bound ends the road and the event loop: `failed` names it.
class Road {
 public:
  Road(std::vector<Step> steps, std::function<void(ui::AppWindow&)> observe = {},
       bool quit_at_end = true)
      : steps_(std::move(steps)), observe_(std::move(observe)), quit_at_end_(quit_at_end) {}

  void start(ui::AppWindow& window) {
    window_ = &window;
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    begin_step();
    timer_.start(kStepPoll);
  }

  const std::string& failed() const { return failed_; }
  // What the window showed when a step failed.
  const std::string& window_state() const { return window_state_; }
  bool finished() const { return next_ >= steps_.size() && failed_.empty(); }

 private:
  void begin_step() {
    if (next_ >= steps_.size()) {
      timer_.stop();
      if (quit_at_end_) QGuiApplication::quit();
      return;
    }
    deadline_ = std::chrono::steady_clock::now() + steps_[next_].bound;
    if (steps_[next_].act) steps_[next_].act(*window_);
  }

  void poll() {
    if (observe_) observe_(*window_);
    if (next_ >= steps_.size()) return;
    const Step& step = steps_[next_];
    if (!step.done || step.done(*window_)) {
      ++next_;
      begin_step();
      return;
    }
    if (std::chrono::steady_clock::now() > deadline_) {
      failed_ = step.name;
      window_state_ = describe(*window_);
      timer_.stop();
      QGuiApplication::quit();
    }
  }

  std::vector<Step> steps_;
  std::function<void(ui::AppWindow&)> observe_;
  bool quit_at_end_ = true;
  ui::AppWindow* window_ = nullptr;
  QTimer timer_;
  std::size_t next_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  std::string failed_;
  std::string window_state_;
};

// The peers of the road: the account service, with a test certificate for the official host
// names, and the Doubao endpoint over wss. Every connection to the provider peer starts its
// session (the peer's reply waits while the test holds its gate shut) and then serves what the
// caller pushes. Their threads end with the object.
struct RoadPeers {
  RoadPeers()
      : pki(peers::make_test_pki({host_of(account::official_international_origin()),
                                  host_of(account::official_china_origin())},
                                 {"127.0.0.1"})),
        account(pki->server_cert, pki->server_key,
                [](const peers::HttpExchange& e) {
                  if (e.method == "POST" && e.path() == kRefreshPath) {
                    return peers::HttpAnswer::json(
                        200,
                        R"({"access_token":"access-road","refresh_token":"refresh-road-next",)"
                        R"("expires_in_seconds":3600})");
                  }
                  if (e.method == "GET" && e.path() == kProfilePath) {
                    return peers::HttpAnswer::json(200, profile_body());
                  }
                  return peers::HttpAnswer::json(404, "{}");
                }),
        provider(provider_options(*pki)) {}

  static peers::WsPeerOptions provider_options(const peers::TestPki& pki) {
    peers::WsPeerOptions options;
    options.tls = std::pair{pki.server_cert, pki.server_key};
    options.script = {peers::PeerAction::expect(),
                      peers::PeerAction::gate(),
                      dp::send_event(dp::kSessionStarted),
                      peers::PeerAction::pushed()};
    return options;
  }

  std::unique_ptr<peers::TestPki> pki;
  peers::HttpsPeer account;
  peers::WsPeer provider;
};

// The archive as the running program has it on disk, read from a copy in `copy`: an open of the
// folder itself would fold a running session's journal into its file and remove the journal
// under the program's writer (with the program's own process id in its temporaries, when the
// program runs in this process).
inline std::optional<app::SessionArchive> archive_beside_program(
    const std::filesystem::path& sessions, const std::filesystem::path& copy) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::remove_all(copy, ec);
  fs::create_directories(copy, ec);
  for (const auto& entry : fs::directory_iterator(sessions, ec)) {
    const auto extension = entry.path().extension();
    if (extension != ".json" && extension != ".journal") continue;
    // A file removed meanwhile is simply not in the copy; a journal's torn last line is ignored
    // by the open.
    fs::copy_file(entry.path(), copy / entry.path().filename(), ec);
  }
  auto archive = app::SessionArchive::open(copy);
  if (!archive) return std::nullopt;
  return std::move(*archive);
}

// Stores the refresh token of a signed-in account in the settings folder of the environment,
// as an earlier run's sign-in left it.
inline std::expected<std::shared_ptr<account::SignInStore>, std::string> signed_in_store(
    const std::filesystem::path& settings_dir) {
  auto protector = platform::user_data_protector(system_env());
  if (!protector) return std::unexpected(protector.error().text());
  auto store = std::make_shared<account::SignInStore>(
      settings_dir, std::shared_ptr<platform::DataProtector>(std::move(*protector)));
  if (auto saved = store->save(kStoredRefreshToken); !saved) {
    return std::unexpected(saved.error().log_text());
  }
  return store;
}

// The settings of a road's program: Doubao with the personal key, Chinese and English, the
// onboarding done, and the microphone and the other side's source as given.
inline std::string road_settings(std::string_view mic_source, std::string_view listen_source) {
  return fmt::format(R"(provider = "doubao"
access_mode = "personal_key"
access_mode_user_selected = true
direction = "zh-en"
mic_source = "{}"
listen_source = "{}"
onboarding_complete = true
)",
                     mic_source,
                     listen_source);
}

// The personal key in the environment and the stored sign-in of a road's program.
inline std::expected<std::shared_ptr<account::SignInStore>, std::string> road_account(
    const std::filesystem::path& settings_dir) {
  ::setenv("VELSOR_DOUBAO_API_KEY", std::string(kDoubaoKey).c_str(), 1);
  return signed_in_store(settings_dir);
}

// The account service at the account peer (through the client's test seams: the test CA, and
// every host at the peer), and personal-key sessions at the provider peer. With
// `restore_sign_in` the stored sign-in is refreshed before the window opens; without it the
// window opens signed out.
inline RunHooks road_hooks(std::uint16_t account_port, std::uint16_t provider_port,
                           std::string ca_file, std::shared_ptr<account::SignInStore> store,
                           bool restore_sign_in = true) {
  RunHooks hooks;
  hooks.account_service = [account_port,
                           ca_file,
                           store,
                           restore_sign_in]() -> account::AccountResult<account::AccountService> {
    auto make_client = [account_port, ca_file](account::HttpClientOptions options) {
      account::HttpTestSeams seams;
      seams.extra_ca_pem_file = ca_file;
      seams.resolve = [account_port](std::string_view, std::uint16_t) {
        return std::optional<std::pair<std::string, std::uint16_t>>({"127.0.0.1", account_port});
      };
      return account::http_client_for_tests(std::move(options), std::move(seams));
    };
    auto service = account::init_account_service_with(system_env(), {}, make_client, store);
    // The program does not yet restore a stored sign-in at start-up: the road signs in here,
    // with the stored refresh token against the account peer, as that restore will.
    if (service && restore_sign_in) {
      auto refreshing = account::refresh_account(*service);
      auto refreshed = async::block_on(std::move(refreshing));
      if (!refreshed || !*refreshed) {
        return account::fail(account::AccountError::reason("account refresh failed"));
      }
    }
    return service;
  };
  hooks.provider_redirect = start::ProviderRedirect{
      fmt::format("wss://127.0.0.1:{}{}", provider_port, kDoubaoPath), ca_file};
  return hooks;
}

// Speaks `text` into a WAV file with espeak-ng; the error text on failure.
inline std::expected<void, std::string> speak_to_file(std::string_view text,
                                                      const std::filesystem::path& wav) {
  velsor::testing::Child speak(
      {"/usr/bin/espeak-ng", "-v", "en-us", "-w", wav.string(), std::string(text)});
  if (speak.spawn_error() != 0) return std::unexpected(std::string("espeak-ng did not start"));
  if (speak.finish() != 0) return std::unexpected("espeak-ng failed: " + speak.err());
  return {};
}

// Plays a WAV file into a microphone's bed on the server at `address`: the desk microphone's
// unless another is named.
inline std::unique_ptr<velsor::testing::Child> play_into_microphone(
    const std::filesystem::path& wav, const std::string& address,
    const std::string& bed = "mic_bed") {
  return std::make_unique<velsor::testing::Child>(
      std::vector<std::string>{"/usr/bin/paplay", "--device=" + bed, wav.string()},
      std::vector<std::string>{"PULSE_SERVER=" + address});
}

// The row of the microphone options whose label names the desk microphone, or -1.
inline int desk_microphone_row(ui::AppWindow& w) {
  const auto& rows = w.microphone_options_model()->rows();
  for (int row = 0; row < rows.size(); ++row) {
    if (rows[row].toString().contains(QStringLiteral("Microphone"))) return row;
  }
  return -1;
}

// Runs the program in this process with `road` driving its window, its account and provider at
// `peers` and its sign-in in `store`; run_app's exit status.
inline int run_on_road(Road& road, RoadPeers& peers, std::shared_ptr<account::SignInStore> store) {
  auto hooks = road_hooks(peers.account.port(), peers.provider.port(), peers.pki->ca_cert, store);
  hooks.window_shown = [&road](ui::AppWindow& w) { road.start(w); };
  std::vector<std::string> storage{"velsor"};
  std::vector<char*> argv{storage[0].data(), nullptr};
  return run_app(1, argv.data(), std::move(hooks));
}

// The steps that choose the desk microphone in the live panel's picker and English → Chinese.
inline std::vector<Step> microphone_and_languages_steps() {
  auto chosen = std::make_shared<int>(-1);
  auto opened = std::make_shared<bool>(false);
  return {
      // The live panel's microphone field opens the device picker beside it, listing the
      // devices the device controllers found.
      {"the microphone picker opens",
       [opened](ui::AppWindow&) { *opened = activate_button("microphone_picker"); },
       [opened, chosen](ui::AppWindow& w) {
         *chosen = desk_microphone_row(w);
         return *opened && *chosen >= 0 && item_shown(QStringLiteral("device_card"));
       }},
      {"the desk microphone is chosen in the picker, which closes",
       [chosen](ui::AppWindow&) { activate_button(QStringLiteral("option_%1").arg(*chosen)); },
       [chosen](ui::AppWindow& w) {
         return w.get_microphone_index() == *chosen && w.get_listen_route_ready() &&
                !item_shown(QStringLiteral("device_card"));
       }},
      // As the swap bar does: it flips the pair, then reports it. The provider's session
      // request shows whether it took effect.
      {"English → Chinese is chosen",
       [](ui::AppWindow& w) {
         w.set_direction_en_to_zh(1);
         w.invoke_direction_selected(1);
       },
       {}},
  };
}

// The steps from the shown window to a meeting ready to start: the stored sign-in restored, the
// desk microphone and English → Chinese chosen.
inline std::vector<Step> ready_to_start_steps() {
  // Until start-up restores a stored sign-in, the window learns it here from the account
  // the hooks refreshed.
  std::vector<Step> steps{{"the stored sign-in is restored",
                           [](ui::AppWindow& w) { w.set_signed_in(true); },
                           [](ui::AppWindow& w) { return w.get_signed_in(); }}};
  for (auto& step : microphone_and_languages_steps()) steps.push_back(std::move(step));
  return steps;
}

// The steps from the shown window to a running meeting: ready to start, Start clicked as a
// person clicks it, and the provider's session started (`provider_started` says whether the
// provider peer has seen it).
inline std::vector<Step> opening_steps(std::function<bool()> provider_started) {
  auto clicked = std::make_shared<bool>(false);
  std::vector<Step> steps = ready_to_start_steps();
  steps.push_back({"Start is clicked and the provider's session starts",
                   [clicked](ui::AppWindow&) { *clicked = activate_button("start_stop_button"); },
                   [clicked, provider_started](ui::AppWindow& w) {
                     return *clicked && w.get_session_started() && provider_started();
                   }});
  // A press of the button within the double-click interval after Start would be part of it.
  steps.push_back({"the press on Start is over", {}, [](ui::AppWindow& w) {
                     return !w.start_press_guarded();
                   }});
  return steps;
}

}  // namespace velsor::program::testing
