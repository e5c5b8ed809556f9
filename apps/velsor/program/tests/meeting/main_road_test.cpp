// The main road of the program, in this process on the real window and its QML root: choose
// the microphone and the languages, click Start, speak into the microphone, read the captions
// the provider sends, click Stop and find the meeting in the archive with its bill; and the
// microphone unplugged in the middle of a run. Each test runs the whole program once, so each
// runs in a process of its own (ctest runs every test alone).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <set>
#include <sstream>
#include <stop_token>
#include <thread>

#include <fmt/ranges.h>

#include "main_road_fixture.hpp"
#include "program_fixture.hpp"
#include "velsor/app/archived_service.hpp"
#include "velsor/devices/routes.hpp"

namespace velsor::program::testing {
namespace {

// The translated speech the provider peer sends: a tone, long enough to be told from noise.
constexpr double kToneHz = 440.0;
constexpr auto kToneLength = std::chrono::milliseconds(1200);
constexpr auto kToneFound = std::chrono::milliseconds(600);
// How often the peer sends its speech again while the test has not found it on the cable.
constexpr auto kToneResend = std::chrono::milliseconds(2000);
// What the English window says while it retries the lost microphone.
constexpr std::string_view kLostMicrophoneNotice = "Selected microphone unavailable, retrying: ";
constexpr std::uint64_t kSourceCompleted = 652;
constexpr std::uint64_t kTranslationCompleted = 655;
constexpr float kBilledTokens = 42.0F;
// The tokens a provider reports over a first and a second connection of one session.
constexpr float kFirstTokens = 10.0F;
constexpr float kSecondTokens = 32.0F;

struct Caption {
  std::string original;
  std::string translation;
};

const std::vector<Caption>& captions() {
  static const std::vector<Caption> list{{"Good morning everyone.", "大家早上好。"},
                                         {"Let us begin the meeting.", "我们开始开会吧。"}};
  return list;
}

// The rows of the first `count` captions (all by default): consecutive sentences of one
// speaker share a row in the transcript.
std::vector<std::string> caption_texts(std::size_t count = captions().size()) {
  std::string original;
  std::string translation;
  for (std::size_t i = 0; i < count; ++i) {
    const auto& c = captions()[i];
    original += (original.empty() ? "" : " ") + c.original;
    translation += c.translation;
  }
  return {original + "|" + translation};
}

// Whether `shown` is an earlier state of `final`: no more rows, and each row's two sides
// beginning the final ones (text only ever arrives at the end, in order).
bool grows_into(const std::vector<std::string>& shown, const std::vector<std::string>& final) {
  if (shown.size() > final.size()) return false;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto bar = shown[i].find('|');
    const auto final_bar = final[i].find('|');
    if (!final[i].starts_with(shown[i].substr(0, bar)) ||
        !final[i].substr(final_bar + 1).starts_with(shown[i].substr(bar + 1))) {
      return false;
    }
  }
  return true;
}

// A line of the window in either interface language.
struct Shown {
  std::string_view zh;
  std::string_view en;
  bool in(const QString& text) const {
    return text.contains(qtext(zh)) || text.contains(qtext(en));
  }
};

constexpr Shown kMissingMicrophone{"设备未连接 · Microphone", "Device disconnected · Microphone"};

class MainRoad : public ProgramMachine {
 protected:
  void SetUp() override {
    ProgramMachine::SetUp();
    if (HasFatalFailure()) return;
    // The microphone is off and nothing is heard from the meeting: the road itself chooses.
    write_settings(road_settings("off", "off"));
    auto store = road_account(settings_dir_);
    ASSERT_TRUE(store.has_value()) << store.error();
    store_ = std::move(*store);
    phrase_ = home_ / "phrase.wav";
    auto spoken = speak_to_file(kPhrase, phrase_);
    ASSERT_TRUE(spoken.has_value()) << spoken.error();
  }

  // Runs the program with `road` driving its window; true when every step was reached.
  bool run(Road& road) {
    EXPECT_EQ(run_on_road(road, peers_, store_), 0);
    EXPECT_EQ(road.failed(), "") << "the road stopped at this step; the window showed "
                                 << road.window_state();
    return road.finished();
  }

  std::vector<Step> opening() {
    return opening_steps([this] { return !peers_.provider.messages().empty(); });
  }

  Step stop() {
    return {"Stop is clicked and the session ends",
            [this](ui::AppWindow&) { stop_clicked_ = activate_button("start_stop_button"); },
            [this](ui::AppWindow& w) {
              return stop_clicked_ && !w.get_translating() && peers_.provider.ended() >= 1;
            }};
  }

  // The steps that find the peer's translated speech on the virtual microphone's cable: a new
  // recording of the cable starts, and the peer sends its speech (again every kToneResend, as
  // speech sent while the way out was still opening is dropped) until the recording holds it.
  Step tone_on_the_cable(std::string name) {
    return {std::move(name),
            [this](ui::AppWindow&) {
              recorder_ = std::make_unique<SourceRecorder>(kVirtualMicCable, server_->address());
              sent_at_.reset();
            },
            [this](ui::AppWindow&) {
              recorder_->pump();
              if (find_tone(recorder_->pcm(), kToneHz, SourceRecorder::kRate, kToneFound)) {
                peers_.provider.push(dp::tts_audio(tone_pcm(kToneHz, kToneLength)));
                return true;
              }
              const auto now = std::chrono::steady_clock::now();
              if (!sent_at_ || now - *sent_at_ > kToneResend) {
                peers_.provider.push(dp::tts_audio(tone_pcm(kToneHz, kToneLength)));
                sent_at_ = now;
              }
              return false;
            }};
  }

  // The provider sends caption `n` (from 1) with its usage so far, and the transcript shows the
  // captions up to it.
  Step caption_step(std::size_t n, float tokens) {
    return {fmt::format("caption {} of the provider is shown with the ones before it", n),
            [this, n, tokens](ui::AppWindow&) {
              const auto& c = captions()[n - 1];
              peers_.provider.push(dp::subtitle(kSourceCompleted, c.original));
              peers_.provider.push(dp::subtitle(kTranslationCompleted, c.translation));
              peers_.provider.push(dp::usage({{"total_tokens", tokens}}));
            },
            [n](ui::AppWindow& w) { return caption_rows(w) == caption_texts(n); }};
  }

  // The meeting is one session in the archive with the captions of both connections and one
  // bill over both (the first connection's tokens and the second's); at most the provider's last
  // usage went unconfirmed at the stop, the loss left no mark.
  void expect_one_session_over_both_connections() {
    auto archive = app::SessionArchive::open(settings_dir_ / "sessions");
    ASSERT_TRUE(archive.has_value()) << archive.error().message;
    ASSERT_EQ(archive->sessions().size(), 1u);
    const auto& session = archive->sessions()[0];
    std::vector<std::string> archived;
    for (const auto& c : session.captions) archived.push_back(c.original + "|" + c.translation);
    EXPECT_EQ(archived, caption_texts());
    ASSERT_EQ(session.bills.size(), 1u);
    ASSERT_TRUE(session.bills[0].tokens.has_value());
    EXPECT_EQ(session.bills[0].tokens->total_tokens, double(kFirstTokens + kSecondTokens));
    // At most the provider's last usage went unconfirmed at the stop: the loss left no mark.
    if (const auto& failure = session.bills[0].failure) {
      EXPECT_TRUE(failure->reason == provider_wire::BillReason::stream_closed ||
                  failure->reason == provider_wire::BillReason::confirmation_timeout)
          << provider_wire::bill_reason_key(failure->reason) << ": " << failure->words;
    }
  }

  // The module that made the desk microphone, from the server's module list.
  std::optional<std::uint32_t> desk_microphone_module() const {
    auto listed = server_->pactl({"list", "short", "modules"});
    if (!listed) return std::nullopt;
    std::istringstream lines(*listed);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("source_name=desk_mic") != std::string::npos) {
        return static_cast<std::uint32_t>(std::stoul(line));
      }
    }
    return std::nullopt;
  }

  RoadPeers peers_;
  std::shared_ptr<account::SignInStore> store_;
  std::filesystem::path phrase_;
  std::unique_ptr<velsor::testing::Child> player_;
  bool stop_clicked_ = false;
  std::unique_ptr<SourceRecorder> recorder_;
  std::optional<std::chrono::steady_clock::time_point> sent_at_;
  // The capture end of the virtual microphone's cable, which the meeting application records.
  static constexpr const char* kVirtualMicCable = "vb_cable_output";
};

TEST_F(MainRoad, SpokenPhraseBecomesCaptionsAndAnArchivedBill) {
  double loudest_level = 0.0;
  std::vector<std::vector<std::string>> seen_rows;
  auto steps = opening();
  steps.push_back(
      {"the spoken phrase reaches the provider and moves the microphone level",
       [this](ui::AppWindow&) { player_ = play_into_microphone(phrase_, server_->address()); },
       [this, &loudest_level](ui::AppWindow&) {
         return loudest_level > kMovedLevel && loudest_packet(peers_.provider) > kSpeechRms;
       }});
  // One caption at a time: the second is sent once the first is shown, so the order the rows
  // show is the order of the frames.
  for (std::size_t n = 1; n <= captions().size(); ++n) {
    steps.push_back({fmt::format("caption {} of the provider is shown", n),
                     [this, n](ui::AppWindow&) {
                       const auto& c = captions()[n - 1];
                       peers_.provider.push(dp::subtitle(kSourceCompleted, c.original));
                       peers_.provider.push(dp::subtitle(kTranslationCompleted, c.translation));
                       if (n == captions().size()) {
                         peers_.provider.push(dp::usage({{"total_tokens", kBilledTokens}}));
                       }
                     },
                     [n](ui::AppWindow& w) { return caption_rows(w) == caption_texts(n); }});
  }
  steps.push_back(stop());
  Road road(std::move(steps), [&](ui::AppWindow& w) {
    loudest_level = std::max(loudest_level, double(w.get_microphone_level()));
    auto rows = caption_rows(w);
    if (!rows.empty() && (seen_rows.empty() || seen_rows.back() != rows)) {
      seen_rows.push_back(std::move(rows));
    }
  });
  ASSERT_TRUE(run(road));

  // The provider was asked for English → Chinese with the personal key.
  const auto messages = peers_.provider.messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(dp::event_of(messages[0]), dp::kStartSession);
  EXPECT_EQ(dp::bytes_at(messages[0], {6, 2}), "en");
  EXPECT_EQ(dp::bytes_at(messages[0], {6, 3}), "zh");
  ASSERT_FALSE(peers_.provider.requests().empty());
  EXPECT_NE(peers_.provider.requests()[0].find(fmt::format("X-Api-Key: {}", kDoubaoKey)),
            std::string::npos);
  // The account's profile was read for the start.
  EXPECT_GE(peers_.account.requests_for(kProfilePath).size(), 1u);
  // The stopped session ended its connection with a close frame, not by dropping it.
  ASSERT_TRUE(peers_.provider.wait_for_closes(1));
  EXPECT_TRUE(peers_.provider.closes()[0].starts_with("1000")) << peers_.provider.closes()[0];

  // Between the shown states the transcript only ever grew, at its end.
  for (const auto& rows : seen_rows) {
    EXPECT_TRUE(grows_into(rows, caption_texts())) << fmt::format("{}", fmt::join(rows, ", "));
  }

  // The meeting is in the archive, finished, with its captions and its bill.
  auto archive = app::SessionArchive::open(settings_dir_ / "sessions");
  ASSERT_TRUE(archive.has_value()) << archive.error().message;
  ASSERT_EQ(archive->sessions().size(), 1u);
  const auto& session = archive->sessions()[0];
  EXPECT_TRUE(session.ended_at.has_value());
  EXPECT_EQ(app::stored_text_of(session.service), "个人 API · Doubao AST 2.0");
  EXPECT_EQ(session.source_code, "en");
  EXPECT_EQ(session.target_code, "zh");
  std::vector<std::string> archived;
  for (const auto& c : session.captions) archived.push_back(c.original + "|" + c.translation);
  EXPECT_EQ(archived, caption_texts());
  ASSERT_EQ(session.bills.size(), 1u);
  ASSERT_TRUE(session.bills[0].tokens.has_value());
  EXPECT_EQ(session.bills[0].tokens->total_tokens, double(kBilledTokens));
}

TEST_F(MainRoad, UnpluggedMicrophoneIsRetriedAndStopStillEndsTheRun) {
  auto steps = opening();
  steps.push_back({"the microphone is unplugged and the window says it retries",
                   [this](ui::AppWindow&) {
                     if (auto module = desk_microphone_module()) {
                       (void)server_->unload_module(*module);
                     }
                   },
                   [](ui::AppWindow& w) {
                     return w.shown_status_notice().kind() ==
                                texts::NoticeKind::microphone_retrying &&
                            w.get_status_notice().startsWith(QString::fromUtf8(
                                kLostMicrophoneNotice.data(),
                                static_cast<qsizetype>(kLostMicrophoneNotice.size()))) &&
                            !w.get_speak_available();
                   }});
  // The field names the missing microphone by the description it was listed with, not by the
  // server's internal name of its source.
  steps.push_back({"the microphone field names the missing microphone as it was listed",
                   {},
                   [](ui::AppWindow& w) {
                     const auto& rows = w.microphone_options_model()->rows();
                     const int at = w.get_microphone_index();
                     return at >= 0 && at < rows.size() &&
                            kMissingMicrophone.in(rows[at].toString());
                   }});
  steps.push_back({"the microphone is plugged in again and is available",
                   [this](ui::AppWindow&) {
                     (void)server_->add_remap_source("desk_mic", "mic_bed.monitor", "Microphone");
                   },
                   [](ui::AppWindow& w) { return w.get_speak_available(); }});
  steps.push_back(stop());
  Road road(std::move(steps));
  ASSERT_TRUE(run(road));
  auto archive = app::SessionArchive::open(settings_dir_ / "sessions");
  ASSERT_TRUE(archive.has_value()) << archive.error().message;
  ASSERT_EQ(archive->sessions().size(), 1u);
  EXPECT_TRUE(archive->sessions()[0].ended_at.has_value());
}

// The microphone is away when Start is pressed: the meeting starts with the other side's audio,
// the window says it retries the microphone, and once it is plugged in what the person says
// reaches the provider in the same meeting, without a Stop and a Start.
TEST_F(MainRoad, AMeetingStartedWithoutItsMicrophoneHearsThePersonOnceItIsPluggedIn) {
  write_settings(road_settings("uid:desk_mic", "meeting-bus"));
  auto clicked = std::make_shared<bool>(false);
  std::vector<Step> steps{{"the stored sign-in is restored",
                           [](ui::AppWindow& w) { w.set_signed_in(true); },
                           [](ui::AppWindow& w) { return w.get_signed_in(); }}};
  steps.push_back({"the microphone is unplugged before the meeting",
                   [this](ui::AppWindow&) {
                     if (auto module = desk_microphone_module()) {
                       (void)server_->unload_module(*module);
                     }
                   },
                   [](ui::AppWindow& w) {
                     const auto& rows = w.microphone_options_model()->rows();
                     const int at = w.get_microphone_index();
                     return !w.get_speak_available() && at >= 0 && at < rows.size() &&
                            kMissingMicrophone.in(rows[at].toString()) &&
                            w.get_listen_route_ready();
                   }});
  steps.push_back(
      {"Start begins the meeting with the other side's audio and retries the microphone",
       [clicked](ui::AppWindow&) { *clicked = activate_button("start_stop_button"); },
       [this, clicked](ui::AppWindow& w) {
         return *clicked && w.get_session_started() && peers_.provider.accepted() >= 1 &&
                w.shown_status_notice().kind() == texts::NoticeKind::microphone_retrying;
       }});
  steps.push_back({"the microphone is plugged in and the notice goes",
                   [this](ui::AppWindow&) {
                     (void)server_->add_remap_source("desk_mic", "mic_bed.monitor", "Microphone");
                   },
                   [](ui::AppWindow& w) {
                     return w.get_speak_available() && w.shown_status_notice().kind() !=
                                                           texts::NoticeKind::microphone_retrying;
                   }});
  steps.push_back(
      {"what the person says reaches the provider",
       [this](ui::AppWindow&) { player_ = play_into_microphone(phrase_, server_->address()); },
       [this](ui::AppWindow&) { return loudest_packet(peers_.provider) > kSpeechRms; }});
  steps.push_back(stop());
  Road road(std::move(steps));
  ASSERT_TRUE(run(road));
  EXPECT_EQ(peers_.provider.accepted(), 2) << "one session for each side";
}

// The chosen entry of the microphone list.
QString chosen_microphone_row(ui::AppWindow& w) {
  const QVariantList rows = w.microphone_options_model()->rows();
  const int at = w.get_microphone_index();
  return at >= 0 && at < rows.size() ? rows[at].toString() : QString();
}

// A USB headset with its own microphone, plugged in and made the system's default source, as a
// sound panel does: the microphone set to the system default follows it between meetings and in
// a meeting, where what the person says into the headset reaches the provider (its microphone
// hears a bed of its own, so speech on the desk microphone's would not tell). Pulled out in the
// meeting, the headset is retried as the meeting's own microphone; once the meeting is over the
// row is back on the desk microphone the server names its default again.
TEST_F(MainRoad, AMeetingOnTheSystemDefaultMicrophoneFollowsAHeadsetMadeTheDefault) {
  write_settings(road_settings("default", "meeting-bus"));
  ASSERT_TRUE(server_->add_null_sink("headset_bed", "HeadsetBed").has_value());
  const QString headset = QStringLiteral("Headset");
  const QString desk = QStringLiteral("Microphone");
  auto clicked = std::make_shared<bool>(false);
  auto set_default = [this](const char* source) {
    auto set = server_->pactl({"set-default-source", source});
    ASSERT_TRUE(set.has_value()) << set.error();
  };
  auto unplug_headset = [this] {
    auto module = server_->module_naming("headset_mic");
    ASSERT_TRUE(module.has_value()) << module.error();
    ASSERT_TRUE(server_->unload_module(module->index).has_value());
  };
  std::vector<Step> steps{{"the stored sign-in is restored, on the desk microphone",
                           [](ui::AppWindow& w) { w.set_signed_in(true); },
                           [desk](ui::AppWindow& w) {
                             return w.get_signed_in() && chosen_microphone_row(w) == desk &&
                                    w.get_speak_available();
                           }}};
  steps.push_back(
      {"between meetings the headset is plugged in and made the default",
       [this, set_default](ui::AppWindow&) {
         ASSERT_TRUE(server_->add_remap_source("headset_mic", "headset_bed.monitor", "Headset"));
         set_default("headset_mic");
       },
       [headset](ui::AppWindow& w) {
         return chosen_microphone_row(w) == headset && w.get_microphone_label().contains(headset) &&
                w.get_speak_available();
       }});
  steps.push_back({"the desk microphone is made the default again",
                   [set_default](ui::AppWindow&) { set_default("desk_mic"); },
                   [desk](ui::AppWindow& w) {
                     return chosen_microphone_row(w) == desk && w.get_speak_available();
                   }});
  steps.push_back({"Start begins the meeting on the desk microphone",
                   [clicked](ui::AppWindow&) { *clicked = activate_button("start_stop_button"); },
                   [this, clicked, desk](ui::AppWindow& w) {
                     return *clicked && w.get_session_started() &&
                            peers_.provider.accepted() >= 2 && w.get_speak_available() &&
                            chosen_microphone_row(w) == desk && !w.start_press_guarded();
                   }});
  steps.push_back({"in the meeting the headset is made the default and the meeting takes it",
                   [set_default](ui::AppWindow&) { set_default("headset_mic"); },
                   [headset](ui::AppWindow& w) {
                     return chosen_microphone_row(w) == headset &&
                            w.get_microphone_label().contains(headset) && w.get_speak_available();
                   }});
  steps.push_back(
      {"what the person says into the headset reaches the provider",
       [this](ui::AppWindow&) {
         player_ = play_into_microphone(phrase_, server_->address(), "headset_bed");
       },
       [this](ui::AppWindow&) { return loudest_packet(peers_.provider) > kSpeechRms; }});
  // The server names another source its default at once; a desktop's, by its priorities, the
  // desk microphone (this server would name one of its null inputs).
  steps.push_back({"the headset is pulled out and the meeting retries it",
                   [unplug_headset, set_default](ui::AppWindow&) {
                     unplug_headset();
                     set_default("desk_mic");
                   },
                   [headset](ui::AppWindow& w) {
                     return w.shown_status_notice().kind() ==
                                texts::NoticeKind::microphone_retrying &&
                            !w.get_speak_available() &&
                            chosen_microphone_row(w).contains(headset) &&
                            chosen_microphone_row(w) != headset;
                   }});
  steps.push_back(stop());
  steps.push_back(
      {"after the meeting the row is back on the desk microphone", {}, [desk](ui::AppWindow& w) {
         return chosen_microphone_row(w) == desk && w.get_microphone_label().contains(desk) &&
                w.get_speak_available();
       }});
  Road road(std::move(steps));
  ASSERT_TRUE(run(road));
}

// The headphones are away when Start is pressed: the meeting starts with the person's side,
// the window names the output it waits for, and once they are plugged in the other side is
// translated to them in the same meeting, without a Stop and a Start.
TEST_F(MainRoad, AMeetingStartedWithoutItsHeadphonesPlaysTheOtherSideOnceTheyArePluggedIn) {
  ASSERT_TRUE(server_->add_null_sink("phones", "Phones").has_value());
  write_settings(road_settings("uid:desk_mic", "meeting-bus") + "listen_output = \"uid:phones\"\n");
  auto clicked = std::make_shared<bool>(false);
  std::vector<Step> steps{
      {"the stored sign-in is restored, the headphones open",
       [](ui::AppWindow& w) { w.set_signed_in(true); },
       [](ui::AppWindow& w) { return w.get_signed_in() && w.get_output_available(); }}};
  steps.push_back({"the headphones are unplugged before the meeting",
                   [this](ui::AppWindow&) {
                     if (auto module = server_->module_naming("phones")) {
                       (void)server_->unload_module(module->index);
                     }
                   },
                   [](ui::AppWindow& w) {
                     return !w.get_output_available() && w.get_speak_available() &&
                            w.shown_status_notice().kind() == texts::NoticeKind::output_unavailable;
                   }});
  steps.push_back({"Start begins the meeting with the person's side alone",
                   [clicked](ui::AppWindow&) { *clicked = activate_button("start_stop_button"); },
                   [this, clicked](ui::AppWindow& w) {
                     return *clicked && w.get_session_started() && peers_.provider.accepted() == 1;
                   }});
  steps.push_back(
      {"the headphones are plugged in and the other side's session starts",
       [this](ui::AppWindow&) {
         (void)server_->add_null_sink(
             "phones", "Phones", 48000, 2, velsor::testing::PulseServer::KeepAlive::none);
       },
       [this](ui::AppWindow& w) {
         return w.get_output_available() && peers_.provider.accepted() == 2 &&
                w.shown_status_notice().kind() != texts::NoticeKind::output_unavailable;
       }});
  steps.push_back(stop());
  Road road(std::move(steps));
  ASSERT_TRUE(run(road));
  EXPECT_EQ(peers_.provider.accepted(), 2) << "one session for each side";
}

// ---- the last words after a stop ----------------------------------------------------------

class LastWords : public MainRoad {
 protected:
  // The archived rows of the one meeting, as "original|translation" (none while there is no
  // meeting in the archive), as the running program has them on disk.
  std::vector<std::string> archived_rows() {
    auto archive = archive_beside_program(settings_dir_ / "sessions", home_ / "archive-read");
    if (!archive || archive->sessions().size() != 1) return {};
    std::vector<std::string> rows;
    for (const auto& c : archive->sessions()[0].captions)
      rows.push_back(c.original + "|" + c.translation);
    return rows;
  }

  // A sentence is heard and shown; the meeting is stopped by `stop` while the provider is still
  // translating it, and its translation comes just after: the meeting keeps it.
  void keeps_the_translation_after(const std::function<void(ui::AppWindow&)>& stop,
                                   const std::function<bool(ui::AppWindow&)>& said) {
    const auto& c = captions()[0];
    auto steps = opening();
    steps.push_back({"a sentence is heard and shown",
                     [this, &c](ui::AppWindow&) {
                       peers_.provider.push(dp::subtitle(kSourceCompleted, c.original));
                     },
                     [&c](ui::AppWindow& w) {
                       return caption_rows(w) == std::vector<std::string>{c.original + "|"};
                     }});
    steps.push_back({"the meeting stops while its translation is on its way, which it keeps",
                     [this, &c, stop](ui::AppWindow& w) {
                       stop(w);
                       peers_.provider.push(dp::subtitle(kTranslationCompleted, c.translation));
                     },
                     [this, &c](ui::AppWindow& w) {
                       return !w.get_translating() && peers_.provider.ended() >= 1 &&
                              archived_rows() == caption_texts(1);
                     }});
    steps.push_back({"the window says what stopped the meeting", {}, said});
    Road road(std::move(steps));
    ASSERT_TRUE(run(road)) << "the archive held ["
                           << fmt::format("{}", fmt::join(archived_rows(), ", ")) << "]";
    EXPECT_EQ(peers_.provider.accepted(), 1);
  }
};

TEST_F(LastWords, StopKeepsTheTranslationOfTheLastSentence) {
  keeps_the_translation_after(
      [](ui::AppWindow&) { activate_button("start_stop_button"); },
      [](ui::AppWindow& w) { return w.get_session_state() == ui::SessionState::Stopped; });
}

// Opening Venue interpretation stops the meeting as Stop does, keeps its last translation, and
// says so on the meeting page.
TEST_F(LastWords, OpeningTheVenuePageStopsTheMeetingSaysSoAndKeepsTheTranslation) {
  keeps_the_translation_after([](ui::AppWindow& w) { w.show_page(ui::WindowPage::Venue); },
                              [](ui::AppWindow& w) {
                                if (w.get_current_page() == ui::WindowPage::Venue)
                                  w.show_page(ui::WindowPage::Meeting);
                                return w.get_current_page() == ui::WindowPage::Meeting &&
                                       w.shown_status_notice().kind() ==
                                           texts::NoticeKind::meeting_stopped_for_venue &&
                                       item_shown(QStringLiteral("mode_description"));
                              });
}

// ---- one press, one action ---------------------------------------------------------------

// How a person presses the start/stop control: a click on the button, or Ctrl+Return.
enum class Press { Mouse, Shortcut };

// The shortcut pressed twice in quick succession: both presses (and their releases) are queued
// for the window before it handles the first, as they are when a person presses twice faster
// than a busy program answers the first press. Sent one by one with the window's work done in
// between, the second press came as late as that work ended, past the double-click interval on
// a loaded machine.
void press_shortcut_twice(QWindow* window) {
  for (int press = 0; press < 2; ++press) {
    for (const auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
      QCoreApplication::postEvent(
          window, new QKeyEvent(type, Qt::Key_Return, Qt::ControlModifier, QStringLiteral("\r")));
    }
  }
}

// Presses the control twice in a row, as the platform delivers a double click (both clicks
// within its double-click interval) or a shortcut pressed twice: the input goes to the shown
// window. False when the button is not shown.
bool press_twice(Press how) {
  QQuickWindow* window = shown_window();
  QQuickItem* button =
      window ? find_item(window->contentItem(), QStringLiteral("start_stop_button")) : nullptr;
  if (button == nullptr || !button->isVisible()) return false;
  const QPoint centre =
      button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
  if (how == Press::Mouse) {
    QTest::mouseDClick(window, Qt::LeftButton, {}, centre);
  } else {
    press_shortcut_twice(window);
  }
  return true;
}

class OnePressOneAction : public MainRoad {
 protected:
  // Start pressed twice starts one meeting, and Stop pressed twice stops it: one provider
  // session, one meeting in History, no second start while nobody looks.
  void double_presses_start_and_stop_once(Press how) {
    auto pressed = std::make_shared<bool>(false);
    std::vector<Step> steps = ready_to_start_steps();
    steps.push_back({"Start is pressed twice and one session starts",
                     [how, pressed](ui::AppWindow&) { *pressed = press_twice(how); },
                     [this, pressed](ui::AppWindow& w) {
                       return *pressed && w.get_translating() && w.get_session_started() &&
                              peers_.provider.accepted() == 1;
                     }});
    steps.push_back({"the press is over and the meeting goes on", {}, [](ui::AppWindow& w) {
                       return !w.start_press_guarded() && w.get_translating() &&
                              w.get_session_state() == ui::SessionState::Started;
                     }});
    steps.push_back({"Stop is pressed twice and the meeting stops",
                     [how, pressed](ui::AppWindow&) { *pressed = press_twice(how); },
                     [this, pressed](ui::AppWindow& w) {
                       return *pressed && !w.get_translating() && peers_.provider.ended() >= 1;
                     }});
    steps.push_back({"the press is over and nothing started again", {}, [](ui::AppWindow& w) {
                       return !w.start_press_guarded() && !w.get_translating() &&
                              !w.get_start_pending() &&
                              w.get_session_state() == ui::SessionState::Stopped;
                     }});
    Road road(std::move(steps));
    ASSERT_TRUE(run(road));
    EXPECT_EQ(peers_.provider.accepted(), 1);
    auto archive = app::SessionArchive::open(settings_dir_ / "sessions");
    ASSERT_TRUE(archive.has_value()) << archive.error().message;
    ASSERT_EQ(archive->sessions().size(), 1u);
    EXPECT_TRUE(archive->sessions()[0].ended_at.has_value());
    EXPECT_LE(archive->sessions()[0].bills.size(), 1u);
  }
};

TEST_F(OnePressOneAction, ADoubleClickOnStartOrStopActsOnce) {
  double_presses_start_and_stop_once(Press::Mouse);
}

TEST_F(OnePressOneAction, TheShortcutPressedTwiceActsOnce) {
  double_presses_start_and_stop_once(Press::Shortcut);
}

// The audio server restarts in the middle of a run (as it does after a suspend, a device
// change or a crash): while it is away the window names the lost virtual microphone and does
// not say it translates; once it is back the translation reaches the virtual microphone again.
TEST_F(MainRoad, TranslatedSpeechReachesTheVirtualMicrophoneAgainAfterTheAudioServerRestarts) {
  const QString virtual_mic = QString::fromUtf8(
      devices::kVirtualMicName.data(), static_cast<qsizetype>(devices::kVirtualMicName.size()));
  auto steps = opening();
  steps.push_back(tone_on_the_cable("the peer's speech reaches the virtual microphone"));
  steps.push_back({"the audio server goes away and the window names the lost virtual microphone",
                   [this](ui::AppWindow&) {
                     recorder_.reset();
                     server_->stop_pulse_server();
                   },
                   [virtual_mic](ui::AppWindow& w) {
                     return w.get_status_notice().contains(virtual_mic) &&
                            w.get_session_state() != ui::SessionState::Started;
                   }});
  steps.push_back({"the audio server is back and so is the virtual microphone",
                   [this](ui::AppWindow&) {
                     auto back = server_->start_pulse_server();
                     EXPECT_TRUE(back.has_value()) << back.error();
                   },
                   [](ui::AppWindow& w) {
                     return !w.get_virtual_devices_missing() && w.get_status_notice().isEmpty() &&
                            w.get_session_state() == ui::SessionState::Started;
                   }});
  steps.push_back(tone_on_the_cable("the peer's speech reaches the virtual microphone again"));
  steps.push_back(stop());
  // Nothing says the meeting is translated while the virtual microphone is away.
  bool translating_while_lost = false;
  Road road(std::move(steps), [&](ui::AppWindow& w) {
    if (w.get_virtual_devices_missing() && w.get_session_state() == ui::SessionState::Started) {
      translating_while_lost = true;
    }
  });
  ASSERT_TRUE(run(road));
  EXPECT_FALSE(translating_while_lost);
}

// A phrase of translated speech as a provider streams it: pieces of kPhraseChunk, each sent when
// the one before it has had time to play, at a pitch of its own so that it is told apart from
// the tone that showed the way out open.
constexpr double kPhraseHz = 660.0;
constexpr auto kStreamedPhrase = std::chrono::milliseconds(4000);
constexpr auto kPhraseChunk = std::chrono::milliseconds(100);
// One period of the program's output streams: the latency it asks the stream library for on
// PulseAudio and on pipewire-pulse (their minimum, 25 ms).
constexpr auto kDevicePeriod = std::chrono::milliseconds(25);
// How long the window's thread is held up once in the middle of the phrase, as a busy machine
// holds it: longer than any gap the phrase may have.
constexpr auto kWindowHeldUp = std::chrono::milliseconds(500);
// The silence that shows the tone before the phrase has played out: longer than the way from
// the program to the recording, so that nothing of it is still queued. (What is queued beyond
// the delay bound when the phrase begins would be trimmed from the phrase, as it should.)
constexpr auto kCableQuiet = std::chrono::milliseconds(1000);

// The provider streams a phrase of translated speech at its own pace and the meeting hears it on
// the virtual microphone's cable without a drop-out: the longest near-silence inside it is at
// most one period of the output device, also when the window's thread stands still meanwhile
// (the speech does not pass through it).
TEST_F(MainRoad, AStreamedPhraseReachesTheCableWithoutAGapLongerThanADevicePeriod) {
  const std::string phrase = tone_pcm(kPhraseHz, kStreamedPhrase);
  const std::size_t chunk_bytes = static_cast<std::size_t>(kPhraseChunk.count()) * 16 * 2;
  const std::size_t chunks = (phrase.size() + chunk_bytes - 1) / chunk_bytes;
  std::optional<ToneSpan> heard;
  std::atomic<std::size_t> sent_chunks{0};
  // The provider's messages written before the phrase's first piece.
  std::size_t pushed_before = 0;
  bool held_up = false;
  // The provider's pace is its own, as on the network: a thread of the test sends each piece
  // at its time, whatever the window's thread is doing.
  std::jthread provider_pace;
  auto steps = opening();
  steps.push_back(tone_on_the_cable("the peer's speech reaches the virtual microphone"));
  steps.push_back({"the peer's speech has played out and the cable is quiet",
                   [this](ui::AppWindow&) {
                     recorder_ =
                         std::make_unique<SourceRecorder>(kVirtualMicCable, server_->address());
                   },
                   [this](ui::AppWindow&) {
                     recorder_->pump();
                     return ends_quiet(recorder_->pcm(), SourceRecorder::kRate, kCableQuiet);
                   }});
  steps.push_back(
      {"the provider streams a phrase and the cable carries all of it",
       [&, this](ui::AppWindow&) {
         pushed_before = peers_.provider.pushed_at().size();
         provider_pace = std::jthread([&, this](const std::stop_token& stop) {
           const auto from = std::chrono::steady_clock::now();
           for (std::size_t i = 0; i < chunks && !stop.stop_requested(); ++i) {
             std::this_thread::sleep_until(from + kPhraseChunk * i);
             peers_.provider.push(dp::tts_audio(phrase.substr(i * chunk_bytes, chunk_bytes)));
             sent_chunks.store(i + 1);
           }
         });
       },
       [&, this](ui::AppWindow&) {
         recorder_->pump();
         if (!held_up && sent_chunks.load() >= chunks / 2) {
           held_up = true;
           std::this_thread::sleep_for(kWindowHeldUp);  // the disturbance, not a wait
         }
         if (sent_chunks.load() < chunks) return false;
         heard = find_tone(
             recorder_->pcm(), kPhraseHz, SourceRecorder::kRate, kStreamedPhrase - kPhraseChunk);
         return heard.has_value();
       }});
  steps.push_back(stop());
  Road road(std::move(steps));
  ASSERT_TRUE(run(road)) << "the cable's recording held "
                         << (recorder_ ? recorder_->pcm().size() : 0) << " bytes, the phrase at "
                         << (recorder_ ? tone_spans_text(
                                             recorder_->pcm(), kPhraseHz, SourceRecorder::kRate)
                                       : std::string("none"))
                         << "; parec said: " << (recorder_ ? recorder_->errors() : std::string());
  ASSERT_TRUE(heard.has_value());
  const auto gap = std::chrono::microseconds(std::uint64_t(heard->longest_gap) * 1'000'000 /
                                             SourceRecorder::kRate);
  // How far the provider fell behind its own pace, as its pieces went out on the connection: a
  // loaded machine can hold up the test's threads too, and what came late from them is no
  // drop-out of the program's. On a machine with room it is a millisecond or two.
  const auto pushed = peers_.provider.pushed_at();
  ASSERT_GE(pushed.size(), pushed_before + chunks);
  std::chrono::steady_clock::duration provider_late{};
  for (std::size_t i = 1; i < chunks; ++i) {
    const auto due = pushed[pushed_before] + kPhraseChunk * static_cast<std::int64_t>(i);
    provider_late = std::max(provider_late, pushed[pushed_before + i] - due);
  }
  const auto late = std::chrono::duration_cast<std::chrono::microseconds>(provider_late);
  RecordProperty("longest_gap_us", std::to_string(gap.count()));
  RecordProperty("provider_late_us", std::to_string(late.count()));
  EXPECT_LE(gap, kDevicePeriod + late)
      << "the longest drop-out on the cable lasted " << gap.count()
      << " us; the provider was at most " << late.count() << " us behind its pace";
}

// Whether the window ever showed the session as failed while the road ran.
struct HealthSeen {
  bool failure_shown = false;

  void observe(ui::AppWindow& w) {
    failure_shown = failure_shown || w.get_session_failure_visible();
  }
};

constexpr Shown kRecovering{"我说连接异常，正在恢复（1/3）",
                            "Speak connection interrupted, recovering (1/3)"};
constexpr Shown kRecovered{"我说已恢复", "Speak recovered"};
constexpr Shown kNoAnswer{"我说暂未收到翻译服务的回应",
                          "Speak: no answer from the translation service yet"};

// The provider's connection is reset in the middle of a working session: the program connects
// again, the session goes on with the captions it had, and the meeting ends with one bill over
// both connections.
TEST_F(MainRoad, AConnectionResetMidSessionIsRestoredWithItsCaptionsAndOneBill) {
  HealthSeen seen;
  auto steps = opening();
  steps.push_back(caption_step(1, kFirstTokens));
  // The recovery's line stays a few seconds: the window shows it at its next status tick.
  steps.push_back({"the provider's connection is reset, the program connects again and says so",
                   [this](ui::AppWindow&) { peers_.provider.reset_pushing(); },
                   [this](ui::AppWindow& w) {
                     const QString line = w.get_connection_health_text();
                     return peers_.provider.wait_for_pushing(2, std::chrono::milliseconds(0)) &&
                            w.get_translating() && (kRecovered.in(line) || kRecovering.in(line));
                   }});
  steps.push_back(caption_step(2, kSecondTokens));
  steps.push_back(stop());
  Road road(std::move(steps), [&seen](ui::AppWindow& w) { seen.observe(w); });
  ASSERT_TRUE(run(road));
  EXPECT_FALSE(seen.failure_shown) << "the session was never reported as failed";
  EXPECT_EQ(peers_.provider.accepted(), 2);

  expect_one_session_over_both_connections();
}

// The provider takes the speech and answers nothing: the window says so within a few seconds,
// then the program treats the silence as a lost connection and connects again, and the session
// goes on once the provider answers.
TEST_F(MainRoad, AProviderThatFallsSilentIsReportedThenReconnected) {
  HealthSeen seen;
  auto steps = opening();
  steps.push_back(
      {"the spoken phrase reaches the provider, which answers nothing",
       [this](ui::AppWindow&) { player_ = play_into_microphone(phrase_, server_->address()); },
       [this](ui::AppWindow&) { return loudest_packet(peers_.provider) > kSpeechRms; }});
  steps.push_back({"the window says the provider does not answer", {}, [](ui::AppWindow& w) {
                     return kNoAnswer.in(w.get_connection_health_text());
                   }});
  steps.push_back({"the program connects to the provider again", {}, [this](ui::AppWindow& w) {
                     return peers_.provider.wait_for_pushing(2, std::chrono::milliseconds(0)) &&
                            w.get_translating();
                   }});
  steps.push_back({"the provider answers over the new connection and the notice is gone",
                   [this](ui::AppWindow&) {
                     const auto& c = captions()[0];
                     peers_.provider.push(dp::subtitle(kSourceCompleted, c.original));
                     peers_.provider.push(dp::subtitle(kTranslationCompleted, c.translation));
                   },
                   [](ui::AppWindow& w) {
                     return caption_rows(w) == caption_texts(1) &&
                            !kNoAnswer.in(w.get_connection_health_text());
                   }});
  steps.push_back(stop());
  Road road(std::move(steps), [&seen](ui::AppWindow& w) { seen.observe(w); });
  ASSERT_TRUE(run(road));
  EXPECT_FALSE(seen.failure_shown);
  EXPECT_EQ(peers_.provider.accepted(), 2);
}

// ---- a provider away for a while --------------------------------------------------------

// What the header's status badge says, as a person reads it ("" when it is not shown).
QString badge_label() {
  QQuickWindow* window = shown_window();
  QQuickItem* badge =
      window ? find_item(window->contentItem(), QStringLiteral("status_badge")) : nullptr;
  return badge ? badge->property("label").toString() : QString();
}

// The title of the service error card, when it is shown: in the live panel, or at the head of
// the transcript when the session had captions.
QString service_error_title() {
  QQuickWindow* window = shown_window();
  if (window == nullptr) return {};
  for (const auto* name : {"service_error_state", "transcript_service_error"}) {
    QQuickItem* card = find_item(window->contentItem(), QString::fromLatin1(name));
    if (card && card->isVisible()) return card->property("title").toString();
  }
  return {};
}

constexpr Shown kTranslatingBadge{"翻译中", "Translating"};
constexpr Shown kReconnectingBadge{"正在重新连接", "Reconnecting"};
constexpr Shown kSpeakReconnecting{"我说正在重新连接", "Speak reconnecting"};
constexpr Shown kLostConnectionTitle{"的连接已中断", "Lost the connection to"};
// How long after the loss the session gives its provider up, and how close to it it must end.
constexpr auto kGivenUpAfter = std::chrono::seconds(30);
constexpr auto kGivenUpSlack = std::chrono::seconds(4);
// A step that waits for the session to come back may wait for the budget's last attempt.
constexpr auto kBackBound = std::chrono::seconds(45);

// The seconds since the loss that the reconnecting line shows ("… 12 s ago", "已中断 12 秒"),
// or -1 when it shows none.
int shown_seconds_since_loss(const QString& line) {
  static const QRegularExpression seconds(QStringLiteral("(\\d+) (?:s ago|秒)"));
  const auto match = seconds.match(line);
  return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// The loud packets of speech the provider received more than once, over all its connections.
int speech_sent_twice(const peers::WsPeer& peer) {
  std::set<std::string> seen;
  int twice = 0;
  for (const auto& message : peer.messages()) {
    const auto pcm = dp::task_audio(message);
    if (!pcm || pcm_rms(*pcm) <= kSpeechRms) continue;
    if (!seen.insert(std::string(*pcm)).second) ++twice;
  }
  return twice;
}

class ProviderAway : public MainRoad {
 protected:
  // The session runs with a caption and speech going out, the provider goes away for
  // `outage`, and the window says the speak direction reconnects and for how long.
  std::vector<Step> until_away(std::chrono::milliseconds outage) {
    auto steps = opening();
    steps.push_back(caption_step(1, kFirstTokens));
    // The phrase goes on through the outage: what is captured meanwhile must not reach the
    // provider twice.
    steps.push_back(
        {"the spoken phrase reaches the provider",
         [this](ui::AppWindow&) { player_ = play_into_microphone(phrase_, server_->address()); },
         [this](ui::AppWindow&) { return loudest_packet(peers_.provider) > kSpeechRms; }});
    steps.push_back({"the provider goes away and the window says the speak direction reconnects",
                     [this, outage](ui::AppWindow&) {
                       away_at_ = std::chrono::steady_clock::now();
                       peers_.provider.go_away(outage);
                     },
                     [](ui::AppWindow& w) {
                       return kSpeakReconnecting.in(w.get_connection_health_text()) &&
                              kReconnectingBadge.in(badge_label()) && w.get_translating();
                     }});
    return steps;
  }

  // The provider is back: the same session goes on over a new connection, the header says it
  // translates, the second caption joins the first, and Stop ends it.
  std::vector<Step> back_again() {
    std::vector<Step> steps;
    steps.push_back({"the session is connected again and the header says it translates",
                     {},
                     [this](ui::AppWindow& w) {
                       return peers_.provider.wait_for_pushing(2, std::chrono::milliseconds(0)) &&
                              w.get_translating() && !w.get_session_reconnecting() &&
                              kTranslatingBadge.in(badge_label());
                     },
                     std::chrono::duration_cast<std::chrono::seconds>(kBackBound)});
    steps.push_back(caption_step(2, kSecondTokens));
    steps.push_back(stop());
    return steps;
  }

  // Follows what passes by: a failure shown, the longest time since the loss the line showed.
  void observe(ui::AppWindow& w) {
    seen_.observe(w);
    longest_shown_ =
        std::max(longest_shown_, shown_seconds_since_loss(w.get_connection_health_text()));
  }

  // The outage is ridden out: one session in the archive with both captions and one bill over
  // both connections, and no speech sent twice.
  void expect_one_session() {
    EXPECT_FALSE(seen_.failure_shown) << "the session was never reported as failed";
    EXPECT_EQ(speech_sent_twice(peers_.provider), 0);
    expect_one_session_over_both_connections();
  }

  void rides_out(std::chrono::milliseconds outage) {
    auto steps = until_away(outage);
    for (auto& step : back_again()) steps.push_back(std::move(step));
    Road road(std::move(steps), [this](ui::AppWindow& w) { observe(w); });
    ASSERT_TRUE(run(road));
    expect_one_session();
    // The line counted the outage in seconds as it went on (it is shown at the window's status
    // ticks, the last second of it may pass unseen).
    EXPECT_GE(longest_shown_, int(outage.count() / 1000) - 1);
    RecordProperty("longest_shown_seconds", std::to_string(longest_shown_));
  }

  HealthSeen seen_;
  int longest_shown_ = -1;
  std::chrono::steady_clock::time_point away_at_;
};

TEST_F(ProviderAway, ForOneAndAHalfSecondsTheSessionGoesOn) {
  rides_out(std::chrono::milliseconds(1500));
}

TEST_F(ProviderAway, ForEightSecondsTheSessionGoesOn) {
  rides_out(std::chrono::seconds(8));
}

TEST_F(ProviderAway, ForTwentyFiveSecondsTheSessionGoesOn) {
  rides_out(std::chrono::seconds(25));
}

// Away for longer than the session waits: it ends about 30 s after the loss, saying that the
// connection to the service was lost, and keeps its captions.
TEST_F(ProviderAway, ForFortySecondsTheSessionEndsAfterThirtySeconds) {
  std::chrono::steady_clock::time_point failed_at;
  auto steps = until_away(std::chrono::seconds(40));
  steps.push_back({"the session ends saying the connection was lost",
                   {},
                   [&failed_at](ui::AppWindow& w) {
                     if (w.get_translating() ||
                         w.get_session_failure_kind() != ui::SessionFailureKind::ConnectionLost ||
                         !kLostConnectionTitle.in(service_error_title())) {
                       return false;
                     }
                     failed_at = std::chrono::steady_clock::now();
                     return true;
                   },
                   std::chrono::duration_cast<std::chrono::seconds>(kBackBound)});
  Road road(std::move(steps), [this](ui::AppWindow& w) { observe(w); });
  ASSERT_TRUE(run(road));
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(failed_at - away_at_);
  RecordProperty("given_up_after_ms", std::to_string(after.count()));
  EXPECT_GE(after, kGivenUpAfter - kGivenUpSlack);
  EXPECT_LE(after, kGivenUpAfter + kGivenUpSlack);
  EXPECT_GE(longest_shown_, 25);
  EXPECT_EQ(peers_.provider.accepted(), 1) << "nothing listened meanwhile";
  auto archive = app::SessionArchive::open(settings_dir_ / "sessions");
  ASSERT_TRUE(archive.has_value()) << archive.error().message;
  ASSERT_EQ(archive->sessions().size(), 1u);
  EXPECT_EQ(archive->sessions()[0].captions.size(), 1u);
}

}  // namespace
}  // namespace velsor::program::testing
