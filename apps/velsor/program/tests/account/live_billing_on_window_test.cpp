// The live panel's billing rows, key card, balance row, voice notice and venue outputs editor on
// the real window, fed by the real controllers (access mode and keys, account panel, voice
// settings, venue) with the stores, the account service and the devices behind fakes: each
// button's press reaches its controller, and what the controller writes back is what the panel
// shows.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "account/account_actions.hpp"
#include "account/account_panel.hpp"
#include "account/service_controllers.hpp"
#include "account/top_up_controllers.hpp"
#include "account_fixture.hpp"
#include "app/application_end.hpp"
#include "controller_fixture.hpp"
#include "quick_items.hpp"
#include "velsor/app/session_archive.hpp"
#include "velsor/test/temp_dir.hpp"
#include "velsor/ui/globals.hpp"
#include "velsor/ui/qml_types.hpp"
#include "venue/venue_controllers.hpp"
#include "venue_fixture.hpp"
#include "voices/voice_settings_controllers.hpp"

namespace velsor::program {
namespace {

using namespace std::chrono_literals;

constexpr auto kSettleBound = 5s;
const QString kDoubaoKey = QStringLiteral("sk-doubao-0123456789");

// A wallet of `available_micro` (balance the same) at 0.06 per minute.
api::Profile profile_with(std::int64_t available_micro) {
  api::Profile profile = testing::funded_profile();
  profile.wallet.balance_micro = available_micro;
  profile.wallet.available_micro = available_micro;
  return profile;
}

class LiveBillingOnTheWindow : public testing::ControllerMachine {
 protected:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    if (!QCoreApplication::instance()) app_ = std::make_unique<QGuiApplication>(argc_, argv_);

    p.account.emplace(*url::parse(testing::kServiceOrigin), nullptr, sign_in_store_);
    auto archive = app::SessionArchive::open(dir_.path() / "sessions");
    ASSERT_TRUE(archive.has_value());
    p.history = std::make_shared<Guarded<app::SessionArchive>>(std::move(*archive));
    // The program's first state: the managed service, no key stored, nobody signed in.
    set_key_flags();

    install_service_controllers(account_context(p), window, service_ports());
    install_voice_settings(voices_context(p), window, store.saver());
    install_venue(venue_context(p), window, venue_ports());
    ASSERT_TRUE(p.venue);
    ASSERT_TRUE(settle([&] {
      venue_status_tick(venue_context(p), window);
      return p.venue->view.catalog.outputs.size() == 3;
    }));
    show_current_account(account_context(p), window);

    // As start-up does: the window's Windows variants.
    window.set_windows_platform(true);
    window.set_splash_visible(false);
    window.set_speak_available(true);
    engine_ = std::make_unique<QQmlEngine>();
    ui::prepare_engine(*engine_, window);
    QQmlComponent root(engine_.get(), ui::root_component_url());
    root_.reset(qobject_cast<QQuickWindow*>(root.create()));
    ASSERT_NE(root_, nullptr) << root.errorString().toStdString();
    root_->show();
  }
  void TearDown() override {
    root_.reset();
    engine_.reset();
    // The venue's catalogue thread reads devices_, a member of this fixture, which goes before
    // the program of the base fixture: the venue and its threads go first.
    p.venue.reset();
  }

  ServicePorts service_ports() {
    ServicePorts ports;
    ports.save_settings = store.saver();
    ports.save_credentials = [this](const app::Credentials& c) -> Result<void> {
      saved_credentials.push_back(c);
      return {};
    };
    ports.open_browser = [](std::string_view) -> Result<void, platform::LinkFailure> { return {}; };
    ports.account_view = [this] { return p.account->account_view(); };
    ports.guide_url = [](bool,
                         std::optional<std::string_view>) -> account::AccountResult<std::string> {
      return account::fail(account::AccountError::reason("no guide here"));
    };
    ports.refresh_account_panel = refresh_account_panel;
    return ports;
  }

  VenuePorts venue_ports() {
    VenuePorts ports;
    ports.catalog = testing::sources_of(devices_);
    // Never started here: the editor is driven while nothing runs.
    ports.run = [](std::unique_ptr<venue::VenueStartRequest>,
                   std::uint64_t,
                   engine::StopReader,
                   venue::VenueContext) -> async::Task<venue::VenueRunResult> {
      co_return std::unexpected(std::string("not started in this test"));
    };
    ports.save = store.saver();
    ports.export_dir = dir_.path();
    ports.build_session = [](const VenueSessionPlan&)
        -> Result<std::unique_ptr<providers::TranslationProvider>, providers::EngineError> {
      return std::unexpected(providers::EngineError::protocol("no sessions in this test"));
    };
    // The test ticks the venue status itself: a timer tick would write back the running flag
    // the test sets for a venue session.
    ports.status_interval = std::chrono::hours(1);
    return ports;
  }

  // The service picker's key flags from the keys in force, as start-up writes them.
  void set_key_flags() {
    const auto flags = service_key_flags(*p.effective_keys->lock());
    window.service_options_model()->replace(QVariantList{flags[0], flags[1], flags[2], flags[3]});
  }

  // The account service now holds `profile` (or nobody), and the account panel is redrawn from
  // it as the refresh job's completion does.
  void account_reads(std::optional<api::Profile> profile) {
    {
      auto state = p.account->state()->lock();
      ++state->generation;
      state->profile = std::move(profile);
      state->store_load_pending = false;
    }
    show_current_account(account_context(p), window);
  }

  // Runs the window's events until `done` holds, at most kSettleBound.
  bool settle(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + kSettleBound;
    while (!done() && std::chrono::steady_clock::now() < until)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
  }

  // Waits, bounded, for an item of the window to exist (or to be gone).
  QQuickItem* item(const char* name, bool present = true) {
    return testing::wait_for_quick_item(root_->contentItem(), QString::fromLatin1(name), present);
  }
  QQuickItem* item_in(QQuickItem* scope, const char* name) {
    return testing::find_quick_item(scope, QString::fromLatin1(name));
  }
  // Presses a button as a click does: it acts only while enabled.
  void press(QQuickItem* button) {
    ASSERT_NE(button, nullptr);
    QMetaObject::invokeMethod(button, "activate");
  }
  static std::string text_of(QQuickItem* item, const char* property = "text") {
    return item ? item->property(property).toString().toStdString() : "<missing>";
  }
  static bool flag_of(QQuickItem* item, const char* property) {
    return item && item->property(property).toBool();
  }

  // Picks entry `choice` of one of the venue row's drop-downs as the user does.
  // Opens a field's list in the window's picker and chooses entry `choice` there, as a click
  // on the field and one on the entry do.
  void pick(QQuickItem* field, int choice) {
    ASSERT_NE(field, nullptr);
    press(field);
    const std::string option = "option_" + std::to_string(choice);
    press(item(option.c_str()));
  }

  app::VenueSettings venue() { return p.settings->lock()->venue; }
  // What a field of output row `row` shows (found anew: the rows are rebuilt on changes).
  std::string shown_choice(int row, const char* picker) {
    const std::string name = "venue_output_row_" + std::to_string(row);
    return text_of(item_in(item(name.c_str()), picker), "label");
  }

  std::vector<app::Credentials> saved_credentials;

 private:
  int argc_ = 1;
  char name_[7] = "velsor";
  char* argv_[2] = {name_, nullptr};
  // Made first and dropped last: the venue status timer hangs on the application.
  std::unique_ptr<QGuiApplication> app_;
  // Goes after the windows and engines declared below, before the application.
  EndsAfterWhatWindowsPosted delivered_;
  velsor::test::TempDir dir_;
  std::shared_ptr<account::SignInStore> sign_in_store_ = std::make_shared<account::SignInStore>(
      dir_.path() / "account", std::make_shared<platform::FakeDataProtector>());
  venue::DeviceCatalog devices_ = testing::three_speakers();
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickWindow> root_;
};

// ---- Billing mode, personal key and balance ----

TEST_F(LiveBillingOnTheWindow, BillingModeSwitchesThroughTheControllerWhichRefusesDuringASession) {
  // Signed out: no billing rows at all, whatever the stored mode.
  ASSERT_NE(item("status_card"), nullptr);
  EXPECT_EQ(item("billing_mode_row", false), nullptr);
  EXPECT_EQ(item("balance_row", false), nullptr);

  account_reads(testing::funded_profile());
  QQuickItem* row = item("billing_mode_row");
  ASSERT_NE(row, nullptr);
  ASSERT_NE(item("balance_row"), nullptr);
  EXPECT_EQ(text_of(item_in(row, "managed_option"), "variant"), "primary");

  // "Your own API": the controller stores the choice and the panel follows the mode in force.
  press(item_in(row, "personal_option"));
  EXPECT_EQ(settings().access_mode, "personal_key");
  EXPECT_TRUE(settings().access_mode_user_selected);
  EXPECT_TRUE(*p.personal_mode->lock());
  EXPECT_FALSE(window.get_managed_mode());
  EXPECT_EQ(item("balance_row", false), nullptr);
  row = item("billing_mode_row");
  EXPECT_EQ(text_of(item_in(row, "personal_option"), "variant"), "primary");
  EXPECT_EQ(text_of(item_in(row, "managed_option"), "variant"), "ghost");

  // Pressing the mode in force goes to the controller again; the mode stays.
  press(item_in(row, "personal_option"));
  EXPECT_EQ(settings().access_mode, "personal_key");
  EXPECT_FALSE(window.get_managed_mode());

  // "Velsor service" brings the balance row back.
  press(item_in(row, "managed_option"));
  EXPECT_EQ(settings().access_mode, "managed");
  EXPECT_FALSE(*p.personal_mode->lock());
  EXPECT_TRUE(window.get_managed_mode());
  EXPECT_NE(item("balance_row"), nullptr);

  // While a meeting or a venue session runs the panel gives way to the session, and the
  // controller refuses a switch on its own and says why.
  const struct {
    const char* name;
    void (ui::AppWindow::*set)(bool);
  } busy[] = {{"translating", &ui::AppWindow::set_translating},
              {"venue running", &ui::AppWindow::set_venue_running}};
  for (const auto& b : busy) {
    (window.*b.set)(true);
    const std::size_t before = store.saved.size();
    window.invoke_service_mode_changed(false);
    EXPECT_EQ(store.saved.size(), before) << b.name;
    EXPECT_EQ(settings().access_mode, "managed") << b.name;
    EXPECT_TRUE(window.get_managed_mode()) << b.name;
    EXPECT_EQ(window.shown_status_notice().kind(), texts::NoticeKind::stop_before_mode_change)
        << b.name;
    (window.*b.set)(false);
    window.show_status_notice({});
  }

  // Signing out takes the row away with the account.
  account_reads(std::nullopt);
  EXPECT_EQ(item("billing_mode_row", false), nullptr);
  EXPECT_FALSE(window.get_signed_in());
}

TEST_F(LiveBillingOnTheWindow, PersonalKeyCardOpensTheKeyDialogAndGoesOnceTheKeyIsSaved) {
  account_reads(testing::funded_profile());
  press(item_in(item("billing_mode_row"), "personal_option"));

  // Own keys and none for Doubao: the card and the service row's "Set key".
  QQuickItem* card = item("personal_api_row");
  ASSERT_NE(card, nullptr);
  ASSERT_NE(item("set_key_button"), nullptr);
  EXPECT_FALSE(window.get_personal_key_ready());
  EXPECT_EQ(window.get_start_button_text().toStdString(), zh(NoticeKind::start_personal_key));

  // "Configure API key": the settings open on the Translation tab and the key dialog on the
  // page's service.
  press(item_in(card, "configure_key_button"));
  EXPECT_TRUE(window.get_settings_visible());
  EXPECT_EQ(window.get_settings_tab(), ui::SettingsTab::Translation);
  QQuickItem* dialog = item("api_key_dialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(window.get_api_key_dialog_service(), 0);

  // The key field has the keyboard, though the settings window opened with the dialog: a key
  // pasted at once goes into it.
  QQuickItem* field = item_in(dialog, "key_field");
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(settle([&] {
    QQuickItem* focused = field->window() ? field->window()->activeFocusItem() : nullptr;
    return focused != nullptr && field->isAncestorOf(focused);
  }));

  // A typed key saved from the dialog reaches the store and the keys in force.
  QMetaObject::invokeMethod(field, "user_edit", Q_ARG(QVariant, kDoubaoKey));
  press(item_in(dialog, "save_button"));
  ASSERT_EQ(saved_credentials.size(), 1U);
  EXPECT_EQ(saved_credentials.back().doubao, kDoubaoKey.toStdString());
  EXPECT_EQ(p.effective_keys->lock()->doubao, kDoubaoKey.toStdString());
  EXPECT_EQ(item("api_key_dialog", false), nullptr);

  // Key set: the card and "Set key" are gone, the start is admitted.
  EXPECT_EQ(item("personal_api_row", false), nullptr);
  EXPECT_EQ(item("set_key_button", false), nullptr);
  EXPECT_TRUE(window.get_personal_key_ready());
  EXPECT_EQ(window.get_start_button_text().toStdString(), zh(NoticeKind::start_ready));

  // Qwen has no key: choosing it brings the card back; Doubao again takes it away.
  window.invoke_service_selected(3);
  EXPECT_EQ(window.get_meeting_service_index(), 3);
  EXPECT_NE(item("personal_api_row"), nullptr);
  // The service row's "Set key" opens the same dialog, on Qwen's key; Cancel saves nothing.
  window.set_settings_visible(false);
  press(item_in(item("set_key_button"), "requirement_button"));
  dialog = item("api_key_dialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(window.get_api_key_dialog_service(), 3);
  press(item_in(dialog, "cancel_button"));
  EXPECT_EQ(item("api_key_dialog", false), nullptr);
  EXPECT_EQ(saved_credentials.size(), 1U);
  window.invoke_service_selected(0);
  EXPECT_EQ(item("personal_api_row", false), nullptr);

  // While a Google sign-in is under way the card's button rests.
  window.invoke_service_selected(3);
  window.set_settings_visible(false);
  window.set_google_sign_in_pending(true);
  card = item("personal_api_row");
  ASSERT_NE(card, nullptr);
  ASSERT_TRUE(settle([&] { return !flag_of(item_in(card, "configure_key_button"), "enabled"); }));
  press(item_in(card, "configure_key_button"));
  EXPECT_FALSE(window.get_settings_visible());
  EXPECT_FALSE(window.get_prestart_passed());
}

TEST_F(LiveBillingOnTheWindow, BalanceRowShowsTheAccountsWalletAndALowBalance) {
  window.set_speak_available(false);
  account_reads(testing::funded_profile());
  QQuickItem* row = item("balance_row");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(text_of(item_in(row, "balance_value")), "¥10.000");
  EXPECT_EQ(text_of(item_in(row, "rate_value")), "¥0.060 / 分钟");
  // No audio to translate yet: the estimate waits for it.
  EXPECT_EQ(text_of(item_in(row, "estimate_value")), "待选音频");

  // With audio, 10 at 0.06 a minute lasts 166.6 minutes.
  window.set_speak_available(true);
  show_current_account(account_context(p), window);
  EXPECT_EQ(text_of(item_in(row, "estimate_value")), "166.6 分钟");
  EXPECT_FALSE(window.get_balance_insufficient());

  // Low: 0.03 buys half a minute, less than the service reserves; the start asks for a top-up.
  account_reads(profile_with(30'000));
  row = item("balance_row");
  EXPECT_EQ(text_of(item_in(row, "balance_value")), "¥0.030");
  EXPECT_EQ(text_of(item_in(row, "estimate_value")), "0.5 分钟");
  EXPECT_TRUE(window.get_balance_insufficient());
  EXPECT_EQ(window.get_start_button_text().toStdString(), zh(NoticeKind::start_top_up));

  // In English the values keep their amounts; the venue page reads the venue's estimate.
  window.set_english_ui(true);
  ASSERT_TRUE(settle([&] { return text_of(item_in(row, "estimate_value")) == "0.5 min"; }));
  EXPECT_EQ(text_of(item_in(row, "rate_value")), "¥0.060 / min");
  window.set_current_page(ui::WindowPage::Venue);
  row = item("balance_row");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(window.get_venue_minutes_estimate().toStdString(), "0.5");
  EXPECT_EQ(text_of(item_in(row, "estimate_value")), "0.5 min");

  // Signed out: the balance row goes, the stored balance reads as not loaded.
  account_reads(std::nullopt);
  EXPECT_EQ(item("balance_row", false), nullptr);
  EXPECT_EQ(window.get_balance_text().toStdString(), en(NoticeKind::balance_not_loaded));
}

// ---- Voice settings notice ----

TEST_F(LiveBillingOnTheWindow, VoiceNoticeShowsWhatTheVoiceControllerRefused) {
  // A voice change while translating is refused: the panel says so in red.
  window.set_translating(true);
  window.invoke_voice_option_selected(1);
  EXPECT_EQ(settings().doubao_voice, app::Settings{}.doubao_voice);
  window.set_translating(false);
  QQuickItem* line = item("voice_notice_line");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(text_of(line), "翻译中不能更改音色，请先停止翻译");

  // A save that fails keeps the voice and says so, in English through the runtime texts.
  window.set_english_ui(true);
  store.failure = "disk full";
  window.invoke_voice_option_selected(1);
  EXPECT_EQ(settings().doubao_voice, app::Settings{}.doubao_voice);
  ASSERT_TRUE(settle([&] {
    return text_of(item("voice_notice_line")) == "Couldn't save the voice setting; try again";
  }));

  // Not on the venue page; back on the meeting page it stands again.
  window.set_current_page(ui::WindowPage::Venue);
  EXPECT_EQ(item("voice_notice_line", false), nullptr);
  window.set_current_page(ui::WindowPage::Meeting);
  EXPECT_NE(item("voice_notice_line"), nullptr);

  // A change that is saved clears the notice and the line goes.
  store.failure.reset();
  window.invoke_voice_option_selected(1);
  EXPECT_NE(settings().doubao_voice, app::Settings{}.doubao_voice);
  EXPECT_EQ(item("voice_notice_line", false), nullptr);
}

// ---- Venue outputs editor ----

TEST_F(LiveBillingOnTheWindow, VenueEditorAddsChangesAndRemovesOutputsThroughTheVenueController) {
  EXPECT_EQ(item("venue_outputs_editor", false), nullptr);
  window.set_current_page(ui::WindowPage::Venue);
  QQuickItem* editor = item("venue_outputs_editor");
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(text_of(item_in(editor, "one_output_button"), "variant"), "primary");
  EXPECT_EQ(item_in(editor, "venue_output_list"), nullptr);

  // Several outputs: the controller adds output 2 on the first free speaker.
  press(item_in(editor, "multi_output_button"));
  EXPECT_TRUE(venue().multi_output);
  ASSERT_EQ(venue().additional_outputs.size(), 1U);
  EXPECT_EQ(venue().additional_outputs[0].output, "uid:spk-2");
  ASSERT_NE(item("venue_output_row_0"), nullptr);
  EXPECT_EQ(text_of(item_in(editor, "multi_output_button"), "variant"), "primary");
  EXPECT_EQ(text_of(item_in(item("venue_output_row_0"), "output_title")), "输出 2");
  EXPECT_EQ(shown_choice(0, "speaker_picker"), "Speaker 2");
  EXPECT_EQ(shown_choice(0, "language_picker"), "英语");

  // Output 2 onto speaker 3, from the row's own list (speaker 1 is output 1's).
  pick(item_in(item("venue_output_row_0"), "speaker_picker"), 1);
  EXPECT_EQ(venue().additional_outputs[0].output, "uid:spk-3");
  EXPECT_TRUE(settle([&] { return shown_choice(0, "speaker_picker") == "Speaker 3"; }));

  // Another output takes the speaker left over.
  press(item("add_output_button"));
  ASSERT_EQ(venue().additional_outputs.size(), 2U);
  EXPECT_EQ(venue().additional_outputs[1].output, "uid:spk-2");
  ASSERT_NE(item("venue_output_row_1"), nullptr);
  EXPECT_EQ(text_of(item_in(item("venue_output_row_1"), "output_title")), "输出 3");
  EXPECT_EQ(shown_choice(1, "speaker_picker"), "Speaker 2");

  // Removing output 2 moves output 3 up; removing the last ends several outputs.
  press(item_in(item("venue_output_row_0"), "remove_output_button"));
  ASSERT_EQ(venue().additional_outputs.size(), 1U);
  EXPECT_EQ(venue().additional_outputs[0].output, "uid:spk-2");
  EXPECT_EQ(item("venue_output_row_1", false), nullptr);
  EXPECT_TRUE(settle([&] { return shown_choice(0, "speaker_picker") == "Speaker 2"; }));
  // A second Remove within the double-click interval belongs to the first; this one is meant.
  const auto meant_at = testing::past_the_double_click_interval();
  settle([&] { return std::chrono::steady_clock::now() >= meant_at; });
  press(item_in(item("venue_output_row_0"), "remove_output_button"));
  EXPECT_FALSE(venue().multi_output);
  EXPECT_TRUE(venue().additional_outputs.empty());
  EXPECT_EQ(item("venue_output_list", false), nullptr);
  EXPECT_EQ(text_of(item_in(item("venue_outputs_editor"), "one_output_button"), "variant"),
            "primary");

  // Every edit was saved once; leaving the venue page takes the editor away.
  EXPECT_EQ(store.saved.size(), 5U);
  window.set_current_page(ui::WindowPage::Meeting);
  EXPECT_EQ(item("venue_outputs_editor", false), nullptr);
}

TEST_F(LiveBillingOnTheWindow, VenueEditorAtThirtyTwoOutputsIsRefusedAndSaysWhy) {
  app::VenueSettings full;
  full.multi_output = true;
  full.additional_outputs.assign(kVenueMaxOutputs - 1, {"", "en"});
  p.settings->lock()->venue = full;
  window.set_current_page(ui::WindowPage::Venue);
  venue_status_tick(venue_context(p), window);
  ASSERT_TRUE(settle([&] { return item("venue_output_row_30") != nullptr; }));

  press(item("add_output_button"));
  EXPECT_EQ(venue().additional_outputs.size(), kVenueMaxOutputs - 1);
  EXPECT_TRUE(store.saved.empty());
  venue_status_tick(venue_context(p), window);
  EXPECT_EQ(window.shown_venue_record_text().kind(), texts::NoticeKind::venue_too_many_outputs);
  EXPECT_EQ(item("venue_output_row_31", false), nullptr);
}

}  // namespace
}  // namespace velsor::program
