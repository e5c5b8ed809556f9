// The voice library panel on the real window: opening, selecting a saved Qwen voice, the status
// texts in both languages, a Doubao slot status query against the local enrollment peer, and
// the library's layer driven by these controllers.
#include "voices/voice_manager_controllers.hpp"

#include <gtest/gtest.h>

#include <string>

#include "controller_fixture.hpp"
#include "heard_on_the_window.hpp"
#include "shown_qml.hpp"
#include "velsor/account/http_client.hpp"
#include "velsor/peers/voice_enrollment_peer.hpp"

namespace velsor::program {
namespace {

using P = peers::VoiceEnrollmentPeer;

app::QwenClonedVoice qwen_voice(std::string id, app::QwenRegion region) {
  return {std::move(id), "qwen3.8-livetranslate-flash-realtime", {region, ""}, "2026-12-18"};
}

app::SavedDoubaoVoice saved_doubao_voice() {
  app::SavedDoubaoVoice saved;
  saved.name = "Doubao mine";
  saved.voice.slot = app::DoubaoPrepaidSlot{"S_prepaid01"};
  saved.voice.speaker_id = "S_prepaid01";
  return saved;
}

class VoiceManager : public testing::ControllerMachine {
 protected:
  void SetUp() override {
    app::Settings s;
    s.qwen_clones.push_back({"Mine", qwen_voice("v1", app::QwenRegion::beijing)});
    s.qwen_clones.push_back({"Abroad", qwen_voice("v2", app::QwenRegion::intl)});
    set_settings(s);
    services.save = store.saver();
    state.english = window.get_english_ui();
    window.set_voice_provider_qwen(true);  // as the Qwen button leaves it
  }
  void open() { voice_manager_toggled(voices_context(p), state, window, false); }
  void select(const std::string& id, bool confirmed = false) {
    use_saved_voice(voices_context(p), state, services.save, window, id, confirmed);
  }
  std::string notice() { return window.get_voice_manager_notice().toStdString(); }

  VoiceManagerState state;
  VoiceManagerServices services;
};

TEST_F(VoiceManager, OpeningIsRefusedWhileTranslating) {
  window.set_translating(true);
  open();
  EXPECT_FALSE(window.get_voice_manager_busy());
}

// The manager opens fresh on the tab its button chose, listing that service's voices, and
// leaves the flag that lets the Doubao pages show as it was.
TEST_F(VoiceManager, OpeningShowsTheChosenTabFresh) {
  auto s = settings();
  s.doubao_clones.push_back(saved_doubao_voice());
  set_settings(s);
  for (const bool qwen : {true, false}) {
    SCOPED_TRACE(qwen);
    window.set_voice_options_busy(true);
    window.set_voice_provider_qwen(qwen);
    window.show_voice_manager_notice(texts::Notice(texts::NoticeKind::voice_manager_save_failed));
    window.set_voice_manager_state(6);
    open();
    EXPECT_TRUE(window.get_voice_manager_busy());
    EXPECT_EQ(window.get_voice_provider_qwen(), qwen);
    EXPECT_TRUE(window.get_voice_options_busy());
    EXPECT_EQ(notice(), "");
    EXPECT_EQ(window.get_voice_manager_state(), 0);
    const auto rows = window.get_saved_voices();
    ASSERT_EQ(rows.size(), qwen ? 2 : 1);
    EXPECT_EQ(rows[0].toMap()["name"].toString().toStdString(), qwen ? "Mine" : "Doubao mine");
  }
}

TEST_F(VoiceManager, SelectingASavedVoice) {
  select("v1");  // closed: nothing
  EXPECT_EQ(settings().selected_qwen_clone, "");
  open();
  select("v2");  // another region than the configured one
  EXPECT_EQ(notice(), "音色的模型、地域或业务空间与当前配置不一致");
  EXPECT_EQ(window.get_voice_manager_state(), 0);
  select("v1");
  EXPECT_EQ(notice(), "");
  EXPECT_EQ(window.get_voice_manager_state(), 6);
  EXPECT_EQ(settings().selected_qwen_clone, "v1");
  EXPECT_EQ(window.get_voice_catalog_title().toStdString(), "Mine");
}

// On the Doubao tab a postpaid voice is chosen only once its first-use cost is confirmed; the
// approval is saved with the choice, and the voice settings name the chosen clone.
TEST_F(VoiceManager, ChoosingAPostpaidDoubaoVoiceAsksForItsFirstUse) {
  auto s = settings();
  app::SavedDoubaoVoice postpaid;
  postpaid.name = "Postpaid mine";
  postpaid.voice = {
      app::DoubaoPostpaidSlot{"MyVoiceSlot01"}, "S_post01", app::DoubaoVoiceState::Ready, 5, {}};
  s.doubao_clones.push_back(postpaid);
  set_settings(s);
  window.set_voice_provider_qwen(false);
  open();
  ASSERT_TRUE(window.get_saved_voices()[0].toMap()["needs_confirmation"].toBool());

  select("S_post01");
  EXPECT_EQ(notice(), "请确认后付费音色的首次使用费用");
  EXPECT_EQ(settings().selected_doubao_clone, "");
  EXPECT_TRUE(store.saved.empty());

  window.set_translating(true);
  select("S_post01", true);
  EXPECT_EQ(notice(), "翻译中不能更改音色，请先停止翻译");
  EXPECT_TRUE(store.saved.empty());
  window.set_translating(false);

  select("S_post01", true);
  EXPECT_EQ(notice(), "");
  EXPECT_EQ(window.get_voice_manager_state(), 6);
  ASSERT_EQ(store.saved.size(), 1u);
  EXPECT_EQ(store.saved[0].selected_doubao_clone, "S_post01");
  EXPECT_TRUE(store.saved[0].doubao_clones[0].usage_approved);
  EXPECT_EQ(settings(), store.saved[0]);
  EXPECT_EQ(window.get_voice_catalog_note().toStdString(), "Postpaid mine");
  const auto row = window.get_saved_voices()[0].toMap();
  EXPECT_FALSE(row["needs_confirmation"].toBool());
  EXPECT_TRUE(row["selected"].toBool());
}

TEST_F(VoiceManager, LanguageSwitchShowsTheMessageAgain) {
  open();
  store.failure = "disk full";
  select("v1");
  EXPECT_EQ(notice(), "音色设置保存失败，请重试");
  window.set_english_ui(true);
  voice_query_tick(voices_context(p), state, services.save, &window);
  EXPECT_EQ(notice(), "Could not save voice settings. Try again.");
}

class VoiceManagerQuery : public VoiceManager {
 protected:
  void SetUp() override {
    VoiceManager::SetUp();
    account::HttpTestSeams seams;
    seams.extra_ca_pem_file = peer.ca_file();
    auto client = account::http_client_for_tests({}, std::move(seams));
    ASSERT_TRUE(client);
    services.connection = {peer.origin(), std::move(*client)};
    p.effective_keys->lock()->doubao = "sk-SECRET-doubao";
    auto s = settings();
    auto receipt = *voices::new_receipt(
        app::DoubaoCreationTarget{app::DoubaoPrepaidSlot{"S_prepaid01"}}, "Doubao mine");
    receipt.outcome = app::OutcomeUnknown{};
    s.voice_creations.push_back(receipt);
    set_settings(s);
    open();
    window.set_voice_provider_qwen(false);
  }
  // Waits for the query's thread, then lets the timer take its answer.
  void answer() {
    ASSERT_TRUE(state.query);
    ASSERT_TRUE(window.get_saved_voice_selected());
    (void)state.query->running.thread.join();
    voice_query_tick(voices_context(p), state, services.save, &window);
    EXPECT_FALSE(state.query);
  }
  P peer;
};

TEST_F(VoiceManagerQuery, AnswerSettlesTheReceiptAndStoresTheVoice) {
  peer.script(P::kDoubaoQueryPath, {P::doubao_status(2, "S_prepaid01")});
  query_voices(voices_context(p), state, services, window);
  answer();
  EXPECT_EQ(window.get_voice_manager_state(), 1);
  ASSERT_EQ(settings().doubao_clones.size(), 1u);
  EXPECT_FALSE(settings().voice_creations[0].is_open());
  EXPECT_EQ(window.get_saved_voices().size(), 1);
  EXPECT_EQ(peer.requests_for(P::kDoubaoQueryPath).size(), 1u);
}

TEST_F(VoiceManagerQuery, FailuresAndStaleAnswers) {
  peer.script(P::kDoubaoQueryPath, {P::json(401, R"({"code":"AuthFailed"})")});
  query_voices(voices_context(p), state, services, window);
  answer();
  EXPECT_EQ(notice(), "音色查询失败（HTTP 401, code AuthFailed）。");

  peer.script(P::kDoubaoQueryPath, {P::doubao_status(2, "S_prepaid01")});
  query_voices(voices_context(p), state, services, window);
  ++state.generation;  // cancelled while it ran
  answer();
  EXPECT_TRUE(settings().doubao_clones.empty());
}

// The voice service gone while the person asks it about the Doubao voice: the library says so
// and a screen reader hears it at each press of the query, not only the first.
TEST_F(VoiceManagerQuery, AQueryTheServiceDoesNotAnswerIsHeardAtEachPress) {
  const testing::ListeningApplication app;
  testing::HeardOnTheWindow heard(window);
  for (int press = 1; press <= 2; ++press) {
    SCOPED_TRACE(press);
    peer.script(P::kDoubaoQueryPath, {P::dropped()});
    query_voices(voices_context(p), state, services, window);
    answer();
    ASSERT_FALSE(notice().empty());
    heard.listen();
    EXPECT_EQ(heard.texts, QStringList{window.get_voice_manager_notice()});
    heard.texts.clear();
  }
  EXPECT_TRUE(settings().doubao_clones.empty());
}

// The library's layer, as the window hosts it, fed and answered by the real controllers.
class VoiceLibraryOnTheWindow : public VoiceManager {
 protected:
  void SetUp() override {
    VoiceManager::SetUp();
    install_voice_manager(voices_context(p), window, services);
  }

  void show() {
    const auto error = snippet.show(
        window, "import Velsor.Ui\nVoiceLibraryHost { width: 760; height: 660 }\n", 760, 660);
    ASSERT_EQ(error, "");
  }
  QQuickItem* item(const char* name) { return snippet.find(QString::fromUtf8(name)); }
  QQuickItem* in_row(int row, const char* name) {
    return testing::find_quick_item(item(("voice_row:" + std::to_string(row)).c_str()),
                                    QString::fromUtf8(name));
  }
  static std::string text_of(QQuickItem* item) {
    return item ? item->property("text").toString().toStdString() : "<missing>";
  }
  static bool shown(QQuickItem* item) { return item && item->isVisible(); }

  // Made before the machine's window is used by QML, gone after the fixture's members.
  testing::ShownQml snippet;
};

TEST_F(VoiceLibraryOnTheWindow, RowsSelectionStatusAndClosing) {
  p.effective_keys->lock()->dashscope = "sk-qwen";
  window.open_voice_manager(true);
  show();
  ASSERT_TRUE(window.get_voice_manager_busy());
  EXPECT_EQ(text_of(item("voice_library_title")), "千问 · 我的音色");
  // The key is set: no local-only notice; two rows, the other region's voice not fitting.
  EXPECT_FALSE(shown(item("local_voices_notice")));
  EXPECT_EQ(text_of(in_row(0, "voice_name")), "Mine");
  EXPECT_EQ(text_of(in_row(0, "voice_detail")), "v1 · 2026-12-18");
  EXPECT_EQ(text_of(in_row(1, "voice_detail")), "与当前服务配置不兼容");
  EXPECT_FALSE(in_row(1, "use_button")->isEnabled());

  // A choice the controllers cannot save shows their message in the red notice line.
  store.failure = "disk full";
  QMetaObject::invokeMethod(in_row(0, "use_button"), "activate");
  EXPECT_EQ(settings().selected_qwen_clone, "");
  EXPECT_TRUE(shown(item("voice_manager_notice")));
  EXPECT_EQ(text_of(item("voice_manager_notice")), "音色设置保存失败，请重试");

  // Choosing it again goes through: the controllers save it and say so, the row is in use.
  store.failure.reset();
  QMetaObject::invokeMethod(in_row(0, "use_button"), "activate");
  EXPECT_EQ(settings().selected_qwen_clone, "v1");
  EXPECT_FALSE(shown(item("voice_manager_notice")));
  EXPECT_TRUE(shown(item("voice_manager_status")));
  EXPECT_EQ(text_of(item("voice_manager_status")), "已保存音色选择");
  EXPECT_EQ(text_of(in_row(0, "use_button")), "使用中");
  EXPECT_FALSE(in_row(0, "use_button")->isEnabled());
  window.set_english_ui(true);
  EXPECT_EQ(text_of(item("voice_library_title")), "Qwen · My voices");
  EXPECT_EQ(text_of(item("voice_manager_status")), "Voice selection saved");

  // Without the key the rows stay, under the local-only notice.
  p.effective_keys->lock()->dashscope.reset();
  refresh_saved_voices(voices_context(p), window);
  EXPECT_TRUE(shown(item("local_voices_notice")));
  EXPECT_EQ(text_of(in_row(0, "voice_name")), "Mine");

  // The close button closes the manager.
  QMetaObject::invokeMethod(item("close_button"), "activate");
  EXPECT_FALSE(window.get_voice_manager_busy());
}

// "Manage Doubao cloned voices" (there while the voice choices are being rebuilt) opens the
// manager on Doubao's saved voices and keeps it open, with the slot query form.
TEST_F(VoiceLibraryOnTheWindow, DoubaoButtonOpensDoubaosVoices) {
  auto s = settings();
  s.doubao_clones.push_back(saved_doubao_voice());
  set_settings(s);
  window.set_voice_options_busy(true);
  window.open_voice_manager(false);
  show();
  EXPECT_TRUE(window.get_voice_manager_busy());
  EXPECT_FALSE(window.get_voice_provider_qwen());
  EXPECT_TRUE(window.get_voice_options_busy());
  EXPECT_EQ(text_of(item("voice_library_title")), "豆包 · 我的音色");
  EXPECT_EQ(text_of(in_row(0, "voice_name")), "Doubao mine");
  EXPECT_TRUE(shown(item("doubao_query_form")));
}

}  // namespace
}  // namespace velsor::program
