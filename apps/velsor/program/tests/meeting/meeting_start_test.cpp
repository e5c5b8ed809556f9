// The meeting start from the window: the click with its audio preflight, the admission and its
// refusals, and the Stops and owed Starts of the ready directions.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "meeting_fixture.hpp"
#include "velsor/app/archived_service.hpp"
#include "velsor/core/log.hpp"
#include "velsor/start/direction_start.hpp"
#include "velsor/test/files.hpp"
#include "velsor/test/slow_file_system.hpp"
#include "window_values.hpp"

namespace velsor::program {
namespace {

using testing::MeetingHarness;
using testing::QueuePoster;
using testing::Sent;
namespace sources = devices::audio_sources;

using testing::q;

// ---- titles and selections -------------------------------------------------------------------

TEST(SessionTitle, ServiceTextNamesTheAccessAndTheModel) {
  struct Case {
    bool personal;
    provider_wire::ProviderKind service;
    std::string text;
  };
  const Case cases[] = {
      {false, provider_wire::ProviderKind::DoubaoAst, "Velsor 服务 · Doubao AST 2.0"},
      {true, provider_wire::ProviderKind::DoubaoAst, "个人 API · Doubao AST 2.0"},
      {false,
       provider_wire::ProviderKind::GeminiLiveTranslate,
       "Velsor 服务 · gemini-3.5-live-translate-preview"},
      {true, provider_wire::ProviderKind::OpenAiTranslate, "个人 API · gpt-realtime-translate"},
      {false,
       provider_wire::ProviderKind::QwenLiveTranslate,
       "Velsor 服务 · qwen3.8-livetranslate-flash-realtime"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(app::stored_text_of(session_service_text(c.personal, c.service)), c.text);
  }
}

TEST(SessionTitle, LanguageTextPerService) {
  using catalog::LanguageCodes;
  using catalog::MeetingLanguages;
  struct Case {
    const char* name;
    MeetingLanguages languages;
    provider_wire::ProviderKind service;
    bool english;
    std::string text;
  };
  const Case cases[] = {
      {"qwen zh-en chinese",
       MeetingLanguages::zh_en(),
       provider_wire::ProviderKind::QwenLiveTranslate,
       false,
       "中文 → 英语 / 英语 → 中文"},
      {"qwen zh-en english",
       MeetingLanguages::zh_en(),
       provider_wire::ProviderKind::QwenLiveTranslate,
       true,
       "Chinese → English / English → Chinese"},
      {"qwen per direction",
       MeetingLanguages::per_direction({"ja", "fr"}, {"en", "zh"}),
       provider_wire::ProviderKind::QwenLiveTranslate,
       true,
       "Japanese → French / English → Chinese"},
      {"doubao zh-en",
       MeetingLanguages::zh_en(),
       provider_wire::ProviderKind::DoubaoAst,
       true,
       "中文 ⇄ English"},
      {"doubao en-zh",
       MeetingLanguages::en_zh(),
       provider_wire::ProviderKind::DoubaoAst,
       false,
       "English ⇄ 中文"},
      {"gemini custom",
       MeetingLanguages::custom(*catalog::LanguagePair::make("ja", "fr")),
       provider_wire::ProviderKind::GeminiLiveTranslate,
       false,
       "日本語 ⇄ français"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(session_language_text(c.languages, c.service, c.english), c.text);
  }
}

TEST(CurrentMicSelection, OnlyADeviceWithAStableId) {
  DeviceView view;
  view.microphone_choices = {sources::MicOff{},
                             sources::MicDevice{"alsa.desk", "Desk"},
                             sources::MicDeviceByName{"USB"},
                             sources::MicMissingDevice{"gone"}};
  struct Case {
    std::size_t index;
    std::optional<std::string> selection;
  };
  for (const Case& c : {Case{0, std::nullopt},
                        Case{1, "uid:alsa.desk"},
                        Case{2, std::nullopt},
                        Case{3, std::nullopt},
                        Case{4, std::nullopt}}) {
    SCOPED_TRACE(c.index);
    view.selected_microphone = c.index;
    EXPECT_EQ(current_mic_selection(view), c.selection);
  }
}

// ---- start_translation: admission ---------------------------------------------------------

class AdmissionHarness : public MeetingHarness {
 public:
  AdmissionHarness() {
    install_meeting_stop(meeting_context(p), window);
    window.on_refresh_sign_in_options([this] { ++sign_in_refreshes; });
    window.on_refresh_account([this] { ++account_refreshes; });
    window.set_translating(true);
    window.show_status_notice(velsor::texts::verbatim_notice("old notice"));
    window.set_qwen_workspace_id(q("workspace-7"));
  }

  // A managed account that can pay for a Doubao or Qwen start.
  void sign_in_with_funds() {
    sign_in();
    shape_profile([](api::Profile& profile) {
      profile.billing_unit = "per_minute";
      profile.reserve_window_ms = 60'000;
      profile.wallet.currency = "CNY";
      profile.wallet.balance_micro = 10'000'000;
      profile.wallet.available_micro = 10'000'000;
      for (const char* key : {"doubao", "qwen"}) {
        profile.model_prices[key] = api::Price{"CNY", "v1", 60'000, {}, {}, {}};
      }
    });
  }

  // The account (signed in with funds, then shaped) and the user's choice of service and mode.
  void arrange(bool signed_in, const std::function<void(api::Profile&)>& shape, int service,
               bool personal, bool key) {
    if (signed_in) {
      sign_in_with_funds();
      shape_profile(shape);
    }
    choose(service, personal, key);
  }

  void choose(int service, bool personal, bool key) {
    *p.selected_service->lock() = provider_wire::provider_of_index(service);
    {
      auto settings = p.settings->lock();
      settings->access_mode = personal ? "personal_key" : "managed";
      settings->access_mode_user_selected = true;
    }
    providers::ProviderCredentials keys;
    if (key) {
      keys.doubao = "d-key";
      keys.gemini = "g-key";
      keys.openai = "o-key";
      keys.dashscope = "q-key";
    }
    *p.effective_keys->lock() = keys;
  }

  int sign_in_refreshes = 0;
  int account_refreshes = 0;
};

TEST(StartTranslation, RefusalsShowTheirTextAndTheirDialog) {
  enum class Then { nothing, sign_in, update, top_up, key_dialog };
  struct Case {
    const char* name;
    bool signed_in;
    int service;
    bool personal;
    bool key;
    std::function<void(api::Profile&)> shape;
    std::string notice;
    Then then;
  };
  const auto keep = [](api::Profile&) {};
  const Case cases[] = {
      {"signed out", false, 0, false, true, keep, "需要登录", Then::sign_in},
      {"update required",
       true,
       0,
       false,
       true,
       [](api::Profile& pr) {
         pr.client_update.emplace();
         pr.client_update->required = true;
       },
       "请先升级 Velsor 客户端",
       Then::update},
      // A signed-in user on a personal key is told about the service, never to sign in.
      {"personal gemini", true, 1, true, true, keep, "所选模型价格暂不可用", Then::nothing},
      {"personal openai", true, 2, true, true, keep, "所选模型价格暂不可用", Then::nothing},
      {"managed openai", true, 2, false, true, keep, "所选模型价格暂不可用", Then::nothing},
      {"personal without key", true, 0, true, false, keep, "请配置个人密钥", Then::key_dialog},
      {"no price",
       true,
       0,
       false,
       false,
       [](api::Profile& pr) { pr.model_prices.erase("doubao"); },
       "所选模型价格暂不可用",
       Then::nothing},
      {"reserve window 999 ms",
       true,
       0,
       false,
       false,
       [](api::Profile& pr) { pr.reserve_window_ms = 999; },
       "所选模型价格暂不可用",
       Then::nothing},
      {"reserve window 600001 ms",
       true,
       3,
       false,
       false,
       [](api::Profile& pr) { pr.reserve_window_ms = 600'001; },
       "所选模型价格暂不可用",
       Then::nothing},
      {"balance below the reserve",
       true,
       0,
       false,
       false,
       [](api::Profile& pr) { pr.wallet.balance_micro = 59'999; },
       "余额不足",
       Then::top_up},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AdmissionHarness t;
    t.arrange(c.signed_in, c.shape, c.service, c.personal, c.key);
    t.make_routes(true, true);

    start_translation(meeting_context(t.p), t.window);

    EXPECT_FALSE(t.window.get_translating());
    EXPECT_EQ(t.window.get_session_status_text(), q("准备就绪"));
    EXPECT_EQ(t.window.get_status_notice(), qtext(c.notice));
    EXPECT_EQ(t.window.get_sign_in_dialog_visible(), c.then == Then::sign_in);
    EXPECT_EQ(t.sign_in_refreshes, c.then == Then::sign_in ? 1 : 0);
    EXPECT_EQ(t.window.get_update_dialog_visible(), c.then == Then::update);
    EXPECT_EQ(t.window.get_settings_visible(), c.then == Then::top_up);
    EXPECT_EQ(t.window.get_account_notice(),
              c.then == Then::top_up ? q("余额不足，请前往网页充值") : QString());
    // The account settings refresh once on opening and once more on their own.
    EXPECT_EQ(t.account_refreshes, c.then == Then::top_up ? 2 : 0);
    EXPECT_EQ(t.window.get_prestart_passed(), c.then == Then::key_dialog);
    EXPECT_EQ(t.window.get_active_voice_id(),
              c.then == Then::key_dialog ? q("workspace-7") : QString());
    // A refused start sends nothing, opens no session and owes nothing.
    EXPECT_TRUE(t.drain().empty());
    EXPECT_FALSE(t.meeting_directions().has_value());
    EXPECT_FALSE(t.current_session().has_value());
    EXPECT_FALSE(t.p.run_markers[0].armed || t.p.run_markers[1].armed);
  }
}

TEST(StartTranslation, AdmittedStartsAndTheModeTheyRunIn) {
  struct Case {
    const char* name;
    bool signed_in;
    int service;
    bool personal;
    bool key;
    std::function<void(api::Profile&)> shape;
    bool managed_after;
  };
  const auto keep = [](api::Profile&) {};
  const Case cases[] = {
      {"reserve window 1000 ms",
       true,
       0,
       false,
       false,
       [](api::Profile& pr) { pr.reserve_window_ms = 1'000; },
       true},
      {"reserve window 600000 ms",
       true,
       3,
       false,
       false,
       [](api::Profile& pr) { pr.reserve_window_ms = 600'000; },
       true},
      {"balance exactly the reserve",
       true,
       0,
       false,
       false,
       [](api::Profile& pr) { pr.wallet.balance_micro = 60'000; },
       true},
      // Personal keys need neither a price nor funds.
      {"personal key without price",
       true,
       0,
       true,
       true,
       [](api::Profile& pr) {
         pr.model_prices.clear();
         pr.wallet.balance_micro = 0;
       },
       false},
      {"personal qwen key", true, 3, true, true, keep, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AdmissionHarness t;
    t.arrange(c.signed_in, c.shape, c.service, c.personal, c.key);
    t.make_routes(false, false);

    start_translation(meeting_context(t.p), t.window);

    EXPECT_EQ(t.window.get_status_notice(), QString());
    EXPECT_EQ(t.window.get_managed_mode(), c.managed_after);
    EXPECT_EQ(*t.p.personal_mode->lock(), !c.managed_after);
    EXPECT_EQ(t.meeting_directions(), (std::array<bool, 2>{false, false}));
  }
}

// An admitted start takes down the line under the control bar, but not its word that a choice
// in force for the run was not saved: the file still lacks it until a later save writes it.
TEST(StartTranslation, AnAdmittedStartKeepsTheWordThatSettingsWereNotSaved) {
  using texts::Notice;
  using texts::NoticeKind;
  const Notice unsaved(NoticeKind::settings_save_failed, {texts::verbatim_notice("read-only")});
  const Notice older = texts::verbatim_notice("old notice");
  for (const auto& [shown, kept] : {std::pair{unsaved, true}, std::pair{older, false}}) {
    SCOPED_TRACE(kept);
    AdmissionHarness t;
    t.arrange(
        true, [](api::Profile&) {}, 0, false, false);
    t.make_routes(false, false);
    t.window.show_status_notice(shown);

    start_translation(meeting_context(t.p), t.window);

    EXPECT_EQ(t.window.get_managed_mode(), true);
    EXPECT_EQ(t.window.shown_status_notice(), kept ? unsaved : Notice());
  }
}

// A start is newer than the answer of the person's last account action (why the recharge page
// did not open), which then says nothing under the control bar or in the account notice any more;
// a read's failure (the service out of reach) says what holds now and stays.
TEST(StartTranslation, TheStartTakesDownTheAnswerOfTheLastAccountAction) {
  using texts::Notice;
  using texts::NoticeKind;
  struct Case {
    const char* name;
    bool answer;
    bool stays;
  };
  const Case cases[] = {{"a top-up's answer", true, false}, {"a read's failure", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AdmissionHarness t;
    t.arrange(
        true, [](api::Profile&) {}, 0, false, false);
    t.make_routes(false, false);
    const Notice notice(c.answer ? NoticeKind::top_up_link_expired
                                 : NoticeKind::service_unreachable);
    if (c.answer) {
      show_action_answer(*t.p.account_actions, t.window, notice);
    } else {
      show_read_failure(*t.p.account_actions, t.window, notice);
    }

    start_translation(meeting_context(t.p), t.window);

    EXPECT_EQ(t.window.get_managed_mode(), true);
    EXPECT_EQ(t.window.shown_account_notice(), c.stays ? notice : Notice());
    EXPECT_FALSE(action_answer_shown(*t.p.account_actions, t.window));
  }
}

// The set-up tips offered before a meeting are gone once it starts, so they do not come back over
// the page after its Stop; a start that was refused started nothing, and they stay.
TEST(StartTranslation, TheSetUpTipsGoOnceAMeetingStarts) {
  struct Case {
    const char* name;
    bool key;
    bool tips_after;
  };
  const Case cases[] = {{"started", true, false}, {"refused for want of a key", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AdmissionHarness t;
    t.arrange(
        true, [](api::Profile&) {}, 0, true, c.key);
    t.make_routes(true, true);
    t.window.set_configuration_guide_visible(true);

    start_translation(meeting_context(t.p), t.window);

    EXPECT_EQ(t.meeting_directions().has_value(), c.key);
    EXPECT_EQ(t.window.get_configuration_guide_visible(), c.tips_after);
  }
}

TEST(StartTranslation, BlockedStartsOnlyClearTranslating) {
  struct Case {
    const char* name;
    std::function<void(ui::AppWindow&, Program&)> arrange;
    QString notice;
  };
  const Case cases[] = {
      {"audio preparing",
       [](ui::AppWindow& w, Program&) { w.set_audio_preparing(true); },
       q("old notice")},
      {"audio set-up open",
       [](ui::AppWindow& w, Program&) { w.open_audio_setup(0); },
       q("old notice")},
      {"venue running",
       [](ui::AppWindow& w, Program&) { w.set_venue_running(true); },
       q("请先停止会场口译")},
      {"languages refused",
       [](ui::AppWindow&, Program& pr) {
         pr.apply_meeting_languages_forced = [](ui::AppWindow&) { return false; };
       },
       q("old notice")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AdmissionHarness t;
    t.window.set_windows_platform(true);
    t.sign_in_with_funds();
    t.make_routes(true, true);
    c.arrange(t.window, t.p);

    start_translation(meeting_context(t.p), t.window);

    EXPECT_FALSE(t.window.get_translating());
    EXPECT_EQ(t.window.get_status_notice(), c.notice);
    EXPECT_TRUE(t.drain().empty());
    EXPECT_FALSE(t.meeting_directions().has_value());
  }
}

TEST(StartTranslation, AppliesTheMeetingLanguagesBeforeReadingThem) {
  AdmissionHarness t;
  t.sign_in_with_funds();
  *t.p.selected_service->lock() = provider_wire::ProviderKind::QwenLiveTranslate;
  int applied = 0;
  t.p.apply_meeting_languages_forced = [&](ui::AppWindow&) {
    ++applied;
    *t.p.languages->lock() = catalog::MeetingLanguages::en_zh();
    return true;
  };
  t.make_routes(true, false);
  t.start_input_workers();

  start_translation(meeting_context(t.p), t.window);

  EXPECT_EQ(applied, 1);
  auto archive = app::lock_shared_history(t.p.history);
  ASSERT_TRUE(archive->current().has_value());
  const auto* session = archive->find(*archive->current());
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->direction, "英语 → 中文 / 中文 → 英语");
  EXPECT_EQ(app::stored_text_of(session->service),
            "Velsor 服务 · qwen3.8-livetranslate-flash-realtime");
  EXPECT_EQ(session->listen_source_code, "zh");
  EXPECT_EQ(session->listen_target_code, "en");
}

// ---- start_translation: Stops, owed Starts and inputs ---------------------------------------

TEST(StartTranslation, StopsAndArmsEachReadyDirectionUnderItsStopsGeneration) {
  struct Case {
    bool speak;
    bool listen;
  };
  for (const Case& c :
       {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
    SCOPED_TRACE(::testing::Message() << "speak " << c.speak << " listen " << c.listen);
    AdmissionHarness t;
    t.sign_in_with_funds();
    t.start_input_workers();
    t.make_routes(c.speak, c.listen);
    t.set_generations(7, 20);
    t.window.caption_rows_model()->replace({QVariantMap{{"original", q("old")}}});
    const auto listen_requests = t.p.source_control->selection_generation()->load();

    start_translation(meeting_context(t.p), t.window);

    const std::array<bool, 2> directions{c.speak, c.listen};
    EXPECT_EQ(t.meeting_directions(), directions);
    const auto session = t.current_session();
    EXPECT_EQ(session.has_value(), c.speak || c.listen);
    std::vector<Sent> expected;
    if (c.speak) expected.push_back({false, velsor::Direction::Speak, 8, session, directions});
    if (c.listen) expected.push_back({false, velsor::Direction::Listen, 21, session, directions});
    const auto sent = t.drain();
    ASSERT_EQ(sent.size(), expected.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_FALSE(sent[i].start);
      EXPECT_EQ(sent[i].direction, expected[i].direction);
      EXPECT_EQ(sent[i].generation, expected[i].generation);
      EXPECT_EQ(sent[i].archive_session_id, expected[i].archive_session_id);
      EXPECT_EQ(sent[i].directions, expected[i].directions);
    }
    EXPECT_EQ(t.generations(),
              (std::array<std::uint64_t, 2>{c.speak ? 8u : 7u, c.listen ? 21u : 20u}));
    EXPECT_EQ(t.p.run_markers[0].armed, c.speak);
    EXPECT_EQ(t.p.run_markers[1].armed, c.listen);
    if (c.speak) {
      EXPECT_EQ(t.p.run_markers[0].generation, 8u);
    }
    if (c.listen) {
      EXPECT_EQ(t.p.run_markers[1].generation, 21u);
    }
    // The ready flags wait for the reopened inputs.
    EXPECT_EQ(t.p.devices.speak_ok, false);
    EXPECT_EQ(t.p.devices.listen_ok, false);
    EXPECT_EQ(t.p.microphone->status().selection,
              c.speak ? std::optional<std::string>("uid:desk") : std::nullopt);
    EXPECT_EQ(t.p.source_control->selection_generation()->load(),
              listen_requests + (c.listen ? 1 : 0));
    EXPECT_EQ(t.window.caption_rows_model()->count(), c.speak || c.listen ? 0 : 1);
    EXPECT_EQ(t.window.get_session_elapsed_text(), q("00:00"));
  }
}

// A meeting started while the microphone it is to hear is not open (the audio server just came
// back and the follower has not reopened it, the device is unplugged, no microphone is listed
// yet) still takes the person's side, and asks the microphone follower for the device it waits
// for: the chosen one while it is listed, the saved one while it is away; none while the lists
// have nothing to choose, which they choose once a microphone appears.
TEST(StartTranslation, ASpeakDirectionThatWaitsAsksTheFollowerForTheMicrophoneItWaitsFor) {
  struct Case {
    const char* what;
    sources::MicSource chosen;
    std::optional<std::string> asked;
  };
  for (const Case& c :
       {Case{"listed, not open yet", sources::MicDevice{"desk", "Desk mic"}, "uid:desk"},
        Case{"unplugged", sources::MicMissingDevice{"gone", "Old mic"}, "uid:gone"},
        Case{"none listed", sources::MicOff{}, std::nullopt}}) {
    SCOPED_TRACE(c.what);
    AdmissionHarness t;
    t.sign_in_with_funds();
    t.start_input_workers();
    t.make_routes(true, true);
    t.p.devices.microphone_choices = {sources::MicOff{}, c.chosen};
    t.p.devices.speak_ok = false;

    start_translation(meeting_context(t.p), t.window);

    EXPECT_EQ(t.meeting_directions(), (std::array<bool, 2>{true, true}));
    EXPECT_TRUE(t.p.run_markers[0].armed);
    EXPECT_EQ(t.p.microphone->status().selection, c.asked);
  }
}

// A meeting started as the virtual microphone reopens just after the audio server came back (the
// start's own audio preparation reopened it once more) still takes the person's side: the speak
// direction waits for it and asks for the chosen microphone, where it ran the meeting without
// them. A virtual microphone missing with no return of the server in sight leaves it out.
TEST(StartTranslation, ASpeakDirectionWaitsForAVirtualMicrophoneThatReopensAfterTheServersReturn) {
  struct Case {
    const char* what;
    bool server_just_back;
    bool speak;
  };
  for (const Case& c :
       {Case{"reopening after the server's return", true, true}, Case{"missing", false, false}}) {
    SCOPED_TRACE(c.what);
    AdmissionHarness t;
    t.sign_in_with_funds();
    t.start_input_workers();
    t.make_routes(true, true);
    t.p.devices.microphone_choices = {sources::MicOff{}, sources::MicDevice{"desk", "Desk mic"}};
    t.p.devices.virtual_mic_ready = false;
    if (c.server_just_back) t.p.devices.server_absence_seen = std::chrono::steady_clock::now();

    start_translation(meeting_context(t.p), t.window);

    EXPECT_EQ(t.meeting_directions(), (std::array<bool, 2>{c.speak, true}));
    EXPECT_EQ(t.p.run_markers[0].armed, c.speak);
    EXPECT_EQ(t.p.microphone->status().selection,
              c.speak ? std::optional<std::string>("uid:desk") : std::nullopt);
  }
}

// A meeting is in the history's lists from its start, before it has a word, untitled until its
// first sentence names it.
TEST(StartTranslation, ListsTheMeetingInTheHistoryFromItsStart) {
  AdmissionHarness t;
  t.sign_in_with_funds();
  t.start_input_workers();
  t.make_routes(true, true);
  start_translation(meeting_context(t.p), t.window);
  const auto session = t.current_session();
  ASSERT_TRUE(session.has_value());
  const auto rows = t.window.history_all_rows_model()->rows();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].toMap().value(QStringLiteral("id")).toString().toStdString(), *session);
  EXPECT_EQ(rows[0].toMap().value(QStringLiteral("title")).toString(), q("未命名会话"));
}

// The transcript's tags name the languages each caption line is in, for the languages the start
// carries: the own captions' pair, then the other side's.
TEST(StartTranslation, WritesTheMeetingsLanguagesAsTheCaptionTags) {
  using catalog::MeetingLanguages;
  struct Case {
    const char* name;
    MeetingLanguages languages;
    QStringList tags;
  };
  const Case cases[] = {
      {"zh-en", MeetingLanguages::zh_en(), {"ZH", "EN", "EN", "ZH"}},
      {"en-zh", MeetingLanguages::en_zh(), {"EN", "ZH", "ZH", "EN"}},
      {"per direction",
       MeetingLanguages::per_direction({"ja", "ko"}, {"fr", "ja"}),
       {"JA", "KO", "FR", "JA"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdmissionHarness t;
    t.sign_in_with_funds();
    t.start_input_workers();
    t.make_routes(true, true);
    *t.p.languages->lock() = c.languages;
    t.window.set_caption_language_tags_shown(false);

    start_translation(meeting_context(t.p), t.window);

    QStringList shown;
    for (const QVariant& tag : t.window.caption_language_tags_model()->rows())
      shown.push_back(tag.toString());
    EXPECT_EQ(shown, c.tags);
    EXPECT_TRUE(t.window.get_caption_language_tags_shown());
  }
}

TEST(StartTranslation, AnArchiveThatCannotOpenLeavesTheStartGoingWithoutContext) {
  AdmissionHarness t;
  platform::FaultInjectingFileSystem fs;
  t.open_archive(&fs);
  fs.fail_always(platform::FsStep::open_write, {platform::IoErrorKind::io, "disk gone"});
  t.sign_in_with_funds();
  t.start_input_workers();
  t.make_routes(true, true);
  t.p.command_path->commands.set_archive_context("stale-session");
  log::LogCapture log;

  start_translation(meeting_context(t.p), t.window);

  EXPECT_TRUE(t.window.get_history_notice().startsWith(q("保存会话失败：无法写入 ")))
      << t.window.get_history_notice().toStdString();
  EXPECT_FALSE(log.texts_starting_with("VELSOR_ARCHIVE begin failed: ").empty());
  const auto sent = t.drain();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& s : sent) EXPECT_EQ(s.archive_session_id, std::nullopt);
  EXPECT_TRUE(t.p.run_markers[0].armed && t.p.run_markers[1].armed);
}

TEST(StartTranslation, AMissingInputWorkerStopsTheMeeting) {
  struct Case {
    const char* name;
    bool drop_microphone;
    std::string notice;
    std::size_t envelopes;  // Stop of the start, then the two Stops of the stop
  };
  const Case cases[] = {
      // Listen is never reached.
      {"microphone", true, "麦克风工作线程不可用", 1 + 2},
      {"source control", false, "对方来源工作线程不可用", 2 + 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AdmissionHarness t;
    t.sign_in_with_funds();
    t.start_input_workers();
    if (c.drop_microphone) {
      t.p.microphone.reset();
    } else {
      t.p.source_control.reset();
    }
    t.make_routes(true, true);
    t.set_generations(0, 0);

    start_translation(meeting_context(t.p), t.window);

    EXPECT_FALSE(t.window.get_translating());
    EXPECT_EQ(t.window.get_status_notice(), qtext(c.notice));
    EXPECT_EQ(t.window.get_session_status_text(), q("已停止"));
    EXPECT_EQ(t.drain().size(), c.envelopes);
    EXPECT_FALSE(t.p.run_markers[0].armed || t.p.run_markers[1].armed);
    EXPECT_FALSE(t.current_session().has_value());
  }
}

// ---- start_clicked and the audio preflight --------------------------------------------------

class ClickHarness : public MeetingHarness {
 public:
  ClickHarness() {
    window.on_start_translation([this] { ++starts; });
    services.poster = poster;
    services.spawn_detached =
        [this](std::move_only_function<void()> body) -> Result<void, ThreadRefusal> {
      if (refuse_thread) return std::unexpected(*refuse_thread);
      bodies.push_back(std::move(body));
      return {};
    };
    services.prepare_audio = [this] { return preparation; };
    window.set_translating(true);
  }

  void use_meeting_bus() {
    auto settings = p.settings->lock();
    settings->listen_source = "meeting-bus";
    settings->windows_audio = {"spk-r", "spk-c", "lis-r", "lis-c"};
  }

  // Runs the preflight threads here, then what they posted.
  void finish_preflight() {
    for (auto& body : bodies) body();
    bodies.clear();
    poster->run_all();
  }

  std::shared_ptr<QueuePoster> poster = std::make_shared<QueuePoster>();
  MeetingStartServices services;
  std::vector<std::move_only_function<void()>> bodies;
  devices::HifiSetupResult preparation =
      std::unexpected(texts::Notice(texts::NoticeKind::hifi_endpoints_not_ready));
  std::optional<ThreadRefusal> refuse_thread;
  int starts = 0;
};

TEST(StartClick, BusyWindowOnlyClearsTranslating) {
  const std::function<void(ui::AppWindow&)> arrangements[] = {
      [](ui::AppWindow& w) { w.set_audio_preparing(true); },
      [](ui::AppWindow& w) { w.open_audio_setup(0); },
      [](ui::AppWindow& w) { w.set_venue_running(true); },
  };
  for (const auto& arrange : arrangements) {
    ClickHarness t;
    t.window.set_windows_platform(true);
    t.use_meeting_bus();
    t.window.set_signed_in(true);
    t.window.show_connection_health_text(velsor::texts::verbatim_notice("health"));
    t.p.command_path->commands.set_meeting_directions(true, true);
    arrange(t.window);

    start_clicked(meeting_context(t.p), t.window, t.services);

    EXPECT_FALSE(t.window.get_translating());
    EXPECT_EQ(t.starts, 0);
    EXPECT_TRUE(t.bodies.empty());
    EXPECT_EQ(t.window.get_connection_health_text(), q("health"));
    EXPECT_TRUE(t.meeting_directions().has_value());
  }
}

TEST(StartClick, StartsAtOnceUnlessTheMeetingBusNeedsPreparing) {
  struct Case {
    const char* name;
    bool meeting_bus;
    bool signed_in;
    bool balance_insufficient;
    bool preflight;
  };
  const Case cases[] = {
      {"system audio", false, true, false, false},
      {"meeting bus signed out", true, false, false, false},
      {"meeting bus without funds", true, true, true, false},
      {"meeting bus", true, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClickHarness t;
    if (c.meeting_bus) t.use_meeting_bus();
    t.window.set_signed_in(c.signed_in);
    t.window.set_balance_insufficient(c.balance_insufficient);
    t.window.show_connection_health_text(velsor::texts::verbatim_notice("health"));
    t.window.set_start_request_serial(4);
    t.window.set_meeting_service_index(3);
    t.window.set_managed_mode(true);
    t.p.command_path->commands.set_meeting_directions(true, true);

    start_clicked(meeting_context(t.p), t.window, t.services);

    // The click always replaces the admission, which forgets the last meeting's directions.
    EXPECT_FALSE(t.meeting_directions().has_value());
    EXPECT_EQ(t.window.get_connection_health_text(), QString());
    EXPECT_EQ(t.starts, c.preflight ? 0 : 1);
    EXPECT_EQ(t.bodies.size(), c.preflight ? 1u : 0u);
    EXPECT_EQ(t.window.get_translating(), !c.preflight);
    EXPECT_EQ(t.window.get_start_pending(), c.preflight);
    EXPECT_EQ(t.window.get_audio_preparing(), c.preflight);
    EXPECT_EQ(t.window.get_device_check_running(), c.preflight);
    EXPECT_EQ(t.window.get_start_request_serial(), c.preflight ? 5 : 4);
    if (c.preflight) {
      EXPECT_EQ(t.window.get_pending_start_service(), 3);
      EXPECT_TRUE(t.window.get_pending_start_managed_mode());
      EXPECT_FALSE(t.window.get_pending_start_source().isEmpty());
      EXPECT_EQ(t.window.get_session_status_text(), q("正在准备音频…"));
    }
  }
}

TEST(StartClick, ASignedInClickOpensTheAdmissionAndPrefetches) {
  struct Prefetch {
    bool probe_node;
    int provider;  // the window's index of the service
  };
  struct Case {
    const char* name;
    bool signed_in;
    bool managed;
    int node;
    int service;
    std::optional<Prefetch> prefetch;
  };
  const Case cases[] = {
      {"signed out", false, true, 0, 0, std::nullopt},
      {"managed, automatic node", true, true, 0, 3, Prefetch{true, 3}},
      {"managed, chosen node", true, true, 2, 0, Prefetch{false, 0}},
      {"personal keys", true, false, 0, 0, Prefetch{false, 0}},
      {"service out of range", true, true, 0, 7, Prefetch{true, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClickHarness t;
    if (c.signed_in) t.sign_in();
    t.window.set_managed_mode(c.managed);
    t.window.set_node_index(c.node);
    t.window.set_meeting_service_index(c.service);
    std::vector<Prefetch> prefetches;
    std::shared_ptr<account::MeetingStartContext> prefetched;
    t.services.start_prefetch = [&](const account::AccountService&,
                                    std::shared_ptr<account::MeetingStartContext>
                                        start,
                                    bool probe_node,
                                    provider_wire::ProviderKind provider) {
      prefetches.push_back({probe_node, provider_wire::provider_index(provider)});
      prefetched = std::move(start);
    };

    start_clicked(meeting_context(t.p), t.window, t.services);

    const auto admission = *t.p.command_path->commands.start_admission->lock();
    ASSERT_EQ(prefetches.size(), c.prefetch ? 1u : 0u);
    EXPECT_EQ(admission != nullptr, c.prefetch.has_value());
    if (c.prefetch) {
      EXPECT_EQ(prefetches[0].probe_node, c.prefetch->probe_node);
      EXPECT_EQ(prefetches[0].provider, c.prefetch->provider);
      // The prefetch reads the profile for the very start the commands carry.
      EXPECT_EQ(admission->start_context(), prefetched);
    }
  }
}

TEST(StartClick, SignedOutMeetingBusClickIsRefusedBySignIn) {
  ClickHarness t;
  install_meeting_start(meeting_context(t.p), t.window, t.services);
  t.use_meeting_bus();
  t.make_routes(true, true);
  int sign_in_refreshes = 0;
  t.window.on_refresh_sign_in_options([&] { ++sign_in_refreshes; });

  t.window.invoke_request_start();

  EXPECT_EQ(t.window.get_status_notice(), q("需要登录"));
  EXPECT_TRUE(t.window.get_sign_in_dialog_visible());
  EXPECT_EQ(sign_in_refreshes, 1);
  EXPECT_FALSE(t.window.get_translating());
}

// The system's English words stay the log's: the window says what the refusal means in its own
// language, and Start is usable again.
TEST(StartClick, ARefusedPreflightThreadEndsTheStartAndSaysWhyInTheWindowsLanguage) {
  ClickHarness t;
  t.use_meeting_bus();
  t.window.set_signed_in(true);
  t.refuse_thread = ThreadRefusal{EAGAIN, "Resource temporarily unavailable"};

  start_clicked(meeting_context(t.p), t.window, t.services);

  EXPECT_FALSE(t.window.get_translating());
  EXPECT_FALSE(t.window.get_start_pending());
  EXPECT_FALSE(t.window.get_audio_preparing());
  EXPECT_FALSE(t.window.get_device_check_running());
  EXPECT_EQ(t.window.get_session_status_text(), q("准备就绪"));
  EXPECT_EQ(t.window.get_status_notice(),
            q("无法启动后台任务：系统允许的线程或进程数已用完，请关闭一些程序后重试"));
  t.window.set_english_ui(true);
  EXPECT_EQ(t.window.get_status_notice(),
            q("Could not start a background task: The system's limit on threads and processes "
              "has been reached; close some programs and try again"));
  EXPECT_EQ(t.starts, 0);

  t.refuse_thread.reset();
  t.window.set_translating(true);
  start_clicked(meeting_context(t.p), t.window, t.services);
  EXPECT_EQ(t.bodies.size(), 1U);
  EXPECT_TRUE(t.window.get_start_pending());
}

TEST(StartClick, PreflightFailuresEndThePendingStart) {
  struct Case {
    const char* name;
    std::function<void(ClickHarness&)> meanwhile;
    bool english;
    std::string logged;
  };
  const Case cases[] = {
      {"preparation failed",
       [](ClickHarness&) {},
       false,
       "No common stereo 48 kHz format is supported"},
      {"route changed",
       [](ClickHarness& t) { t.p.settings->lock()->windows_audio.listen_capture_id = "other"; },
       true,
       "Audio or account selection changed; start again"},
      {"source changed",
       [](ClickHarness& t) { t.p.settings->lock()->listen_source = "system"; },
       false,
       "Audio or account selection changed; start again"},
      {"service changed",
       [](ClickHarness& t) { t.window.set_meeting_service_index(3); },
       false,
       "Audio or account selection changed; start again"},
      {"page changed",
       [](ClickHarness& t) { t.window.set_current_page(1); },
       false,
       "Audio or account selection changed; start again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClickHarness t;
    // Only the first case's preparation fails; the others prepare and find a change.
    if (&c == &cases[0]) {
      // The set-up's notice, logged in English whatever the window's language.
      t.preparation = std::unexpected(texts::Notice(texts::NoticeKind::hifi_no_common_format));
    } else {
      t.preparation = devices::CableDetection{};
    }
    t.use_meeting_bus();
    t.window.set_signed_in(true);
    t.window.set_english_ui(c.english);
    start_clicked(meeting_context(t.p), t.window, t.services);
    c.meanwhile(t);
    log::LogCapture log;

    t.finish_preflight();

    EXPECT_FALSE(t.window.get_start_pending());
    EXPECT_FALSE(t.window.get_audio_preparing());
    EXPECT_FALSE(t.window.get_device_check_running());
    EXPECT_FALSE(t.window.get_start_after_refresh());
    EXPECT_EQ(t.window.shown_session_status_text().kind(), texts::NoticeKind::ready_status);
    const auto text = QString::fromStdString(
        texts::render(texts::Notice(texts::NoticeKind::audio_preparation_failed), c.english));
    EXPECT_EQ(t.window.shown_status_notice().kind(), texts::NoticeKind::audio_preparation_failed);
    EXPECT_EQ(t.window.get_audio_setup_error(), text);
    EXPECT_EQ(t.window.get_status_notice(), text);
    EXPECT_EQ(log.texts_starting_with("VELSOR_HIFI start_preflight_failed error="),
              std::vector<std::string>{"VELSOR_HIFI start_preflight_failed error=" + c.logged});
    EXPECT_EQ(t.starts, 0);
  }
}

// The cables a Start prepared are what its meeting runs on, whether or not settings.toml takes
// them: a file that refuses the save is told as one, and the Start goes on.
TEST(StartClick, APreparationThatSettingsTomlRefusesStillStartsAndSaysSo) {
  struct Case {
    const char* name;
    bool writable;
    bool told_before;
  };
  const Case cases[] = {
      {"file refuses", false, false},
      {"file takes it after an unsaved choice", true, true},
      {"file takes it", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClickHarness t;
    platform::FaultInjectingFileSystem files;
    if (!c.writable) {
      files.fail_always(
          platform::FsStep::open_write,
          platform::IoError{platform::IoErrorKind::permission_denied, "Access is denied"});
    }
    t.p.settings_store = std::make_shared<app::SettingsStore>(t.dir.path(), files);
    t.use_meeting_bus();
    {
      auto settings = t.p.settings->lock();
      // The first preparation on this machine: adopting the cables changes the record.
      settings->windows_hifi_default_applied = false;
      settings->windows_cables_verified = "checked-pair";
    }
    auto ready = devices::CableStatus::of(devices::CableStatus::Kind::ready);
    t.preparation = devices::CableDetection{"spk-r", "spk-c", "lis-r", "lis-c", {}, ready, ready};
    t.window.set_signed_in(true);
    start_clicked(meeting_context(t.p), t.window, t.services);
    if (c.told_before) {
      t.window.show_status_notice(texts::Notice(texts::NoticeKind::settings_save_failed,
                                                {texts::verbatim_notice("read-only")}));
    }
    log::LogCapture log;

    t.finish_preflight();

    EXPECT_TRUE(log.texts_starting_with("VELSOR_HIFI start_preflight_failed").empty());
    EXPECT_TRUE(t.window.get_start_pending());
    EXPECT_TRUE(t.window.get_start_after_refresh());
    EXPECT_TRUE(t.window.get_device_refresh_after_preflight());
    EXPECT_EQ(t.window.get_audio_setup_error(), QString());
    const app::Settings in_force = *t.p.settings->lock();
    EXPECT_TRUE(in_force.windows_hifi_default_applied);
    EXPECT_TRUE(in_force.windows_meeting_speaker_default_applied);
    EXPECT_EQ(in_force.windows_cables_verified, "");
    EXPECT_EQ(in_force.listen_source, "meeting-bus");
    EXPECT_EQ(t.window.shown_status_notice().kind(),
              c.writable ? texts::NoticeKind::none : texts::NoticeKind::settings_save_failed);
    EXPECT_EQ(log.texts_starting_with("VELSOR_SETTINGS audio save failed").size(),
              c.writable ? 0U : 1U);
    if (c.writable) {
      const app::Settings loaded = t.p.settings_store->load();
      EXPECT_TRUE(loaded.windows_hifi_default_applied);
      EXPECT_EQ(loaded.windows_cables_verified, "");
    }
  }
}

TEST(StartClick, ALateOrCancelledPreflightOnlyEndsThePreparing) {
  const std::function<void(ui::AppWindow&)> cancellations[] = {
      [](ui::AppWindow& w) { w.cancel_pending_start(); },
      [](ui::AppWindow& w) { w.set_start_request_serial(w.get_start_request_serial() + 1); },
  };
  for (const auto& cancel : cancellations) {
    ClickHarness t;
    t.use_meeting_bus();
    t.window.set_signed_in(true);
    start_clicked(meeting_context(t.p), t.window, t.services);
    cancel(t.window);
    t.window.set_audio_preparing(true);
    t.window.show_session_status_text(velsor::texts::verbatim_notice("正在准备音频…"));

    t.finish_preflight();

    EXPECT_FALSE(t.window.get_audio_preparing());
    EXPECT_FALSE(t.window.get_device_check_running());
    EXPECT_EQ(t.window.get_session_status_text(), q("正在准备音频…"));
    EXPECT_EQ(t.window.get_status_notice(), QString());
  }
}

TEST(StartClick, APreflightErrorWithASecretIsLoggedMasked) {
  ClickHarness t;
  t.preparation = std::unexpected(texts::reason_notice("proxy said 401 for key=sk-live-12345"));
  t.use_meeting_bus();
  t.window.set_signed_in(true);
  start_clicked(meeting_context(t.p), t.window, t.services);
  log::LogCapture log;

  t.finish_preflight();

  for (const auto& line : log.texts()) EXPECT_EQ(line.find("sk-live-12345"), std::string::npos);
  EXPECT_FALSE(t.window.get_status_notice().contains(q("sk-live-12345")));
}

// ---- a start pressed while the devices come back ---------------------------------------------

// A click harness whose later runs and clock the test drives: the audio server was seen coming
// back at the clock's start and the virtual microphone is not open again yet.
class RecoveryHarness : public ClickHarness {
 public:
  RecoveryHarness() {
    services.now = [this] { return clock; };
    services.run_later = [this](std::chrono::milliseconds delay, std::function<void()> body) {
      later.push_back({delay, std::move(body)});
    };
    p.devices.server_absence_seen = clock;
    p.devices.virtual_mic_ready = false;
    window.set_signed_in(true);
  }

  // Moves the clock on to the next look and runs it; false when none is due.
  bool next_look() {
    if (later.empty()) return false;
    auto [delay, body] = std::move(later.front());
    later.erase(later.begin());
    clock += delay;
    body();
    return true;
  }

  std::chrono::steady_clock::time_point clock{std::chrono::hours(1)};
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> later;
};

// The start holds, saying it prepares the audio, and goes on at the first look that finds the
// devices back; pressed with nothing being recovered it goes on at once, as before.
TEST(StartClick, AStartWhileTheDevicesComeBackWaitsForThemAndGoesOn) {
  struct Case {
    const char* name;
    std::function<void(RecoveryHarness&)> before;  // the devices at the click
    std::function<void(RecoveryHarness&)> back;    // what brings them back
    int looks;                                     // looks before the start goes on
  };
  const Case cases[] = {
      {"the virtual microphone opens again",
       [](RecoveryHarness&) {},
       [](RecoveryHarness& t) { t.p.devices.virtual_mic_ready = true; },
       1},
      {"the meeting bus's cables are listed again",
       [](RecoveryHarness& t) {
         t.use_meeting_bus();
         t.p.devices.virtual_mic_ready = true;
         t.p.devices.cables_coming_back = true;
       },
       [](RecoveryHarness& t) { t.p.devices.cables_coming_back = false; },
       1},
      {"a virtual microphone gone while the server stayed",
       [](RecoveryHarness& t) { t.p.devices.server_absence_seen.reset(); },
       {},
       0},
      {"the server came back long ago",
       [](RecoveryHarness& t) { t.clock += kDeviceRecoveryWindow; },
       {},
       0},
      {"cables still coming back on a meeting without the meeting bus",
       [](RecoveryHarness& t) {
         t.p.devices.virtual_mic_ready = true;
         t.p.devices.cables_coming_back = true;
       },
       {},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryHarness t;
    c.before(t);

    start_clicked(meeting_context(t.p), t.window, t.services);

    if (c.looks > 0) {
      EXPECT_EQ(t.starts, 0);
      EXPECT_TRUE(t.bodies.empty());
      EXPECT_TRUE(t.window.get_start_pending());
      EXPECT_FALSE(t.window.get_translating());
      EXPECT_FALSE(t.window.get_audio_preparing());
      EXPECT_EQ(t.window.get_session_status_text(), q("正在准备音频…"));
      ASSERT_EQ(t.later.size(), 1u);
      EXPECT_EQ(t.later.front().first, kStartDeviceLookPeriod);
      // Still away at the first look: it looks again.
      ASSERT_TRUE(t.next_look());
      EXPECT_EQ(t.starts, 0);
      EXPECT_TRUE(t.bodies.empty());
      c.back(t);
      ASSERT_TRUE(t.next_look());
    }
    EXPECT_TRUE(t.later.empty());
    const bool bus = t.p.settings->lock()->listen_source == "meeting-bus";
    // On the meeting bus the start goes on to prepare the cable; otherwise it starts.
    EXPECT_EQ(t.starts, bus ? 0 : 1);
    EXPECT_EQ(t.bodies.size(), bus ? 1u : 0u);
    EXPECT_EQ(t.window.get_translating(), !bus);
    EXPECT_EQ(t.window.get_start_pending(), bus);
  }
}

// Devices that do not come back within the wait: the start goes on once it is over, and fails
// as a start pressed without them.
TEST(StartClick, AStartWhoseDevicesDoNotComeBackGoesOnOnceItsWaitIsOver) {
  RecoveryHarness t;
  start_clicked(meeting_context(t.p), t.window, t.services);
  int looks = 0;
  while (t.starts == 0 && t.next_look()) ++looks;
  EXPECT_EQ(looks, kStartWaitForDevices / kStartDeviceLookPeriod);
  EXPECT_EQ(t.starts, 1);
  EXPECT_TRUE(t.later.empty());
  EXPECT_TRUE(t.window.get_translating());
  EXPECT_FALSE(t.window.get_start_pending());
  EXPECT_EQ(t.window.get_session_state(), ui::SessionState::Connecting);
}

// Stop pressed while the start waits (the window takes the pending start down), or the person
// signs out or leaves the meeting page meanwhile: the wait ends at its next look and nothing
// starts.
TEST(StartClick, AStartThatWaitsForItsDevicesEndsOnStop) {
  struct Case {
    const char* name;
    std::function<void(ui::AppWindow&)> meanwhile;
    int stops;
  };
  const Case cases[] = {
      {"Stop", [](ui::AppWindow& w) { w.press_start_stop(ui::StartPress::Button); }, 1},
      {"signed out", [](ui::AppWindow& w) { w.set_signed_in(false); }, 0},
      {"another page", [](ui::AppWindow& w) { w.set_current_page(1); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryHarness t;
    int stops = 0;
    t.window.on_stop_translation([&] { ++stops; });
    start_clicked(meeting_context(t.p), t.window, t.services);
    c.meanwhile(t.window);
    t.p.devices.virtual_mic_ready = true;
    while (t.next_look()) {}
    EXPECT_EQ(t.starts, 0);
    EXPECT_TRUE(t.bodies.empty());
    EXPECT_FALSE(t.window.get_start_pending());
    EXPECT_FALSE(t.window.get_translating());
    EXPECT_EQ(stops, c.stops);
  }
}

// The start shortcut pressed on the meeting page while neither direction has its devices: while
// they come back after the audio server went away it starts as the button does, and the start
// waits for them; otherwise it says to check the audio devices and starts nothing.
TEST(StartClick, TheShortcutWaitsForDevicesThatComeBackAsTheButtonDoes) {
  struct Case {
    const char* name;
    std::function<void(RecoveryHarness&)> before;
    bool waits;
  };
  const Case cases[] = {
      {"the virtual microphone is opening again", [](RecoveryHarness&) {}, true},
      {"the meeting bus's cables are not listed again yet",
       [](RecoveryHarness& t) {
         t.use_meeting_bus();
         t.p.devices.virtual_mic_ready = true;
         t.p.devices.cables_coming_back = true;
       },
       true},
      {"a virtual microphone gone while the server stayed",
       [](RecoveryHarness& t) { t.p.devices.server_absence_seen.reset(); },
       false},
      {"the server came back long ago",
       [](RecoveryHarness& t) { t.clock += kDeviceRecoveryWindow; },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryHarness t;
    c.before(t);
    install_meeting_start(meeting_context(t.p), t.window, t.services);
    t.window.set_managed_mode(true);
    t.window.set_listen_route_ready(false);
    t.window.set_translating(false);

    EXPECT_EQ(t.window.press_start_stop(ui::StartPress::Shortcut), ui::StartReply::Taken);

    EXPECT_EQ(t.window.get_start_pending(), c.waits);
    EXPECT_EQ(t.later.size(), c.waits ? 1u : 0u);
    EXPECT_EQ(t.window.get_session_status_text(), c.waits ? q("正在准备音频…") : q("准备就绪"));
    EXPECT_EQ(t.window.get_status_notice(), c.waits ? QString() : q("请检查音频设备"));
    EXPECT_FALSE(t.window.get_translating());
    EXPECT_EQ(t.starts, 0);
  }
}

// ---- the archive on a slow disk -------------------------------------------------------------

// A meeting starts and stops while the disk takes no write at all: the window's thread never
// waits for the archive's files (a start or stop that did would wait until the hold's bound),
// which reach the disk once it takes writes again, in their order: the start, which never
// connected and so holds nothing, writes its file, and its stop removes it.
TEST(StartTranslation, OnADiskThatTakesNothingTheWindowNeverWaitsForTheArchive) {
  using std::chrono::milliseconds;
  // When the person presses Start and Stop, and when the test stops looking.
  constexpr milliseconds kStartAt{50};
  constexpr milliseconds kStopAt{300};
  constexpr milliseconds kDoneAt{500};
  // Long enough for a loaded machine: the bound of the disk's hold, and of the writes after it.
  constexpr std::chrono::seconds kLoadedMachine{20};
  // The window's thread runs its event loop.
  int argc = 1;
  char name[] = "velsor";
  char* argv[] = {name, nullptr};
  std::unique_ptr<QCoreApplication> application;
  if (!QCoreApplication::instance()) application = std::make_unique<QCoreApplication>(argc, argv);
  // The disk outlives the archive and its writer.
  velsor::test::SlowFileSystem disk(milliseconds(0));
  AdmissionHarness t;
  auto writer = app::ArchiveWriter::start(disk);
  ASSERT_TRUE(writer.has_value());
  t.open_archive(&disk, *writer);
  t.sign_in_with_funds();
  t.start_input_workers();
  t.make_routes(true, false);

  disk.hold_at_most(kLoadedMachine);
  QEventLoop loop;
  std::optional<std::string> session;
  QTimer::singleShot(kStartAt, &loop, [&] {
    start_translation(meeting_context(t.p), t.window);
    session = t.current_session();
  });
  QTimer::singleShot(
      kStopAt, &loop, [&] { stop_translation(meeting_context(t.p), t.window.as_weak()); });
  QTimer::singleShot(kDoneAt, &loop, [&] { loop.quit(); });
  loop.exec();
  disk.release();

  EXPECT_FALSE(disk.outlasted()) << "the window's thread waited for the archive";
  ASSERT_TRUE(session.has_value());
  EXPECT_FALSE(t.current_session().has_value());
  ASSERT_TRUE((*writer)->finish(kLoadedMachine));
  EXPECT_GT(disk.slow_steps(), 0);
  EXPECT_FALSE(std::filesystem::exists(t.dir.path() / "sessions" / (*session + ".json")));
}

}  // namespace
}  // namespace velsor::program
