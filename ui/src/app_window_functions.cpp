// The hand-written part of AppWindow: the globals kept in step with the window, and the public
// functions, which change several properties at once by fixed rules.

#include <QTimer>
#include <array>

#include "velsor/ui/app_window.hpp"
#include "velsor/ui/dialog_rules.hpp"
#include "velsor/ui/onboarding_rules.hpp"
#include "velsor/ui/page_rules.hpp"
#include "velsor/ui/press_guard.hpp"
#include "velsor/ui/settings_page_rules.hpp"
#include "velsor/ui/settings_rules.hpp"

namespace velsor::ui {

namespace {

// The route nodes: automatic, Shanghai, Singapore.
constexpr int kNodeCount = 3;

// The configuration guide's steps: the device card, the meeting-audio card, the monitor button.
constexpr int kConfigurationGuideSteps = 3;

// The session states after which a stopped session's captions stay on screen.
bool session_failed_state(int state) {
  return state == SessionState::Failed || state == SessionState::ConfigError;
}

}  // namespace

void AppWindow::connect_globals() {
  // Every toast ends on its own: a controller that gives its toast a shorter life clears it
  // sooner; any other goes after kToastLifetime, counted from when it last changed.
  auto* toast_clock = new QTimer(this);
  toast_clock->setSingleShot(true);
  toast_clock->setInterval(kToastLifetime);
  connect(toast_clock, &QTimer::timeout, this, [this] { set_toast_text(QString()); });
  connect(this, &AppWindow::toast_text_changed, this, [this, toast_clock] {
    if (toast_text_.isEmpty()) {
      toast_clock->stop();
    } else {
      toast_clock->start();
    }
  });
  // The key dialog edits the service of the page it was opened on.
  const auto follow_key_dialog_service = [this] {
    set_api_key_dialog_service(current_page_ == WindowPage::Venue ? venue_service_index_
                                                                  : meeting_service_index_);
  };
  follow_key_dialog_service();
  for (auto changed : {&AppWindow::current_page_changed,
                       &AppWindow::meeting_service_index_changed,
                       &AppWindow::venue_service_index_changed}) {
    connect(this, changed, this, follow_key_dialog_service);
  }
  // The venue page's key line tells of the key saved for the service it stood under: another
  // service chosen has a key of its own, of which the line knows nothing.
  connect(this, &AppWindow::venue_service_index_changed, this, [this] {
    set_venue_key_save_failure(false);
    show_venue_key_save_text(texts::Notice());
  });
  platform()->set_is_windows(windows_platform_);
  connect(this, &AppWindow::windows_platform_changed, this, [this] {
    platform()->set_is_windows(windows_platform_);
  });
  // The settings window counts the Tab presses that reach the window only while it is shown,
  // and a region of a tab that walks Tab itself ends with its tab.
  connect(this, &AppWindow::settings_visible_changed, this, [this] {
    if (!settings_visible_) set_tab_key_count(0);
  });
  connect(this, &AppWindow::settings_tab_changed, this, [this] { set_focus_zone(0); });
  // The key dialog opened for the venue's service belongs to the page it was opened on, and a
  // settings window opened without it starts from the meeting's.
  connect(
      this, &AppWindow::current_page_changed, this, [this] { set_api_key_dialog_venue(false); });
  connect(this, &AppWindow::settings_visible_changed, this, [this] {
    if (settings_visible_ && !prestart_passed_) set_api_key_dialog_venue(false);
  });
  // The voice notice speaks of the voice list of the service it was written for, so a change of
  // service takes it down. The change is written before the application hears of the choice,
  // so a notice the application writes for the new service stands.
  connect(this, &AppWindow::meeting_service_index_changed, this, [this] {
    // Kind first: a binding that follows the text then sees the matching kind.
    set_voice_settings_notice_kind(VoiceNotice::Clear);
    show_voice_settings_notice(texts::Notice());
  });
  // The key dialog opens empty, on the workspace in force, however it was opened: an edit the
  // settings refused stays in the settings' field and is not offered again here.
  connect(this, &AppWindow::prestart_passed_changed, this, [this] {
    if (!prestart_passed_) return;
    show_api_key_dialog_error(texts::Notice());
    set_api_key_input(QString());
    set_active_voice_id(qwen_workspace_id_);
  });
}

void AppWindow::open_audio_setup(int step) {
  if (!windows_platform_) return;
  set_audio_setup_step(step);
  // The guide opens on its download step while the meeting bus is missing, else on install.
  set_audio_setup_route(meeting_bus_missing_ ? 0 : 1);
  // The window root closes the device dialog and the device popup on each new request.
  set_audio_setup_serial(audio_setup_serial_ + 1);
  set_audio_setup_open(true);
}

// The guide's own moves between its routes; the window keeps the route it is on.
void AppWindow::show_audio_setup_route(int route) {
  set_audio_setup_route(route);
}

// Leaving the guide by its Skip confirms the set-up as done; closing it does not.
void AppWindow::close_audio_setup(bool confirmed) {
  set_audio_setup_open(false);
  if (confirmed) invoke_confirm_hifi_setup();
}

namespace {

// The account's tabs show it as the service has it now.
void refresh_account_tab(AppWindow& window, int tab) {
  if (window.get_signed_in() && SettingsRules::action_of(tab) == SettingsRules::AccountRefresh)
    window.sync_account();
}

}  // namespace

// The sync says so at once, while the window marks the sync as starting: that notice is the
// press's or the opening's own, no news the tab would scroll to.
void AppWindow::sync_account() {
  set_account_sync_starting(true);
  invoke_refresh_account();
  set_account_sync_starting(false);
}

void AppWindow::open_settings(int tab) {
  set_settings_tab(tab);
  set_settings_visible(true);
  refresh_account_tab(*this, tab);
}

// "Check service and key" on a service error card. On the person's own key it opens the service
// and its key, on the Translation tab. A managed person has no key there to check: the managed
// service, the way to their own key instead and the balance the service bills are on the Account
// tab, which reads the account afresh as it opens (a managed meeting the service ended because
// the wallet ran dry is most plainly answered there).
void AppWindow::check_service_key() {
  open_settings(managed_mode_ ? SettingsTab::Account : SettingsTab::Translation);
}

void AppWindow::select_settings_tab(int tab) {
  set_settings_tab(tab);
  if (SettingsRules::reopens_window(tab)) set_settings_visible(true);
  refresh_account_tab(*this, tab);
}

void AppWindow::close_settings() {
  set_settings_visible(false);
}

void AppWindow::show_page(int page) {
  // A press on another page is never part of one on the page before.
  if (page != current_page_) {
    start_press_guard().end();
    single_press_guard().end();
  }
  set_current_page(page);
}

// The guide starts again from its first step over a closed settings window; never over a
// running translation, which it would cover.
void AppWindow::restart_onboarding() {
  if (OnboardingRules::restart_held(translating_, start_pending_, venue_running_)) return;
  set_settings_visible(false);
  set_onboarding_step(0);
  set_onboarding_again(true);
  set_onboarding_visible(true);
}

// The guide run again is left as it was found: closed over the window, nothing saved and
// nothing reported. The first run's guide has no way out but its steps.
void AppWindow::leave_onboarding() {
  if (!onboarding_again_ || !onboarding_visible_) return;
  set_onboarding_visible(false);
  set_onboarding_again(false);
}

// The voice manager on one service's cloned voices: the tab is the service's, and the
// application is asked to open the manager there and list them.
void AppWindow::open_voice_manager(bool qwen) {
  set_voice_provider_qwen(qwen);
  show_voice_panel(VoicePanel::Manager, true);
  invoke_voice_query_requested(false);
}

namespace {

// The entry of `table` for an enumeration's value (tables list their entries in the
// enumeration's order), or null for a value outside it.
template <class Entry, std::size_t N>
const Entry* entry_for(const std::array<Entry, N>& table, int value) {
  return value >= 0 && static_cast<std::size_t>(value) < N ? &table[value] : nullptr;
}

using TextSetter = void (AppWindow::*)(const QString&);
using FlagSetter = void (AppWindow::*)(bool);

// The rows of the option lists (OptionList), and whom each tells.
struct OptionEntry {
  void (AppWindow::*write)(int);
  void (AppWindow::*tell)(int);
};
constexpr std::array<OptionEntry, 6> kOptionLists{{
    {&AppWindow::set_microphone_index, &AppWindow::invoke_microphone_selected},
    {&AppWindow::set_output_index, &AppWindow::invoke_output_selected},
    {&AppWindow::set_source_index, &AppWindow::invoke_source_selected},
    {&AppWindow::set_meeting_service_index, &AppWindow::invoke_service_selected},
    {&AppWindow::set_voice_option_index, &AppWindow::invoke_voice_option_selected},
    {&AppWindow::set_voice_mode_index, &AppWindow::invoke_voice_mode_selected},
}};

// The sign-in forms' fields (SignInField).
constexpr std::array<TextSetter, 3> kSignInFields{
    &AppWindow::set_phone_country_code, &AppWindow::set_phone_number, &AppWindow::set_sms_code};

// The sign-in forms' steps (SignInStep): the message each takes down and what it asks for.
struct SignInStepEntry {
  void (AppWindow::*take_down)(texts::Notice);
  void (AppWindow::*ask)();
};
constexpr std::array<SignInStepEntry, 3> kSignInSteps{{
    {&AppWindow::show_sign_in_dialog_message, &AppWindow::invoke_sign_in_with_google},
    {&AppWindow::show_account_notice, &AppWindow::invoke_send_sms_code},
    {&AppWindow::show_account_notice, &AppWindow::invoke_verify_sms_code},
}};

// The voice manager's layers (VoicePanel), its forms' texts (VoiceText) and choices (VoiceFlag).
constexpr std::array<FlagSetter, 4> kVoicePanels{&AppWindow::set_voice_manager_busy,
                                                 &AppWindow::set_reference_page_open,
                                                 &AppWindow::set_voice_creation_running,
                                                 &AppWindow::set_voice_confirm_visible};
constexpr std::array<TextSetter, 5> kVoiceTexts{&AppWindow::set_voice_slot_id,
                                                &AppWindow::set_voice_name,
                                                &AppWindow::set_voice_reference_text,
                                                &AppWindow::set_voice_preview_text,
                                                &AppWindow::set_voice_name_prefix};
constexpr std::array<FlagSetter, 4> kVoiceFlags{&AppWindow::set_voice_audio_english,
                                                &AppWindow::set_voice_use_existing_slot,
                                                &AppWindow::set_voice_allow_retrain,
                                                &AppWindow::set_voice_prefix_option};

static_assert(kOptionLists.size() == OptionList::VoiceMode + 1);
static_assert(kSignInFields.size() == SignInField::SmsCode + 1);
static_assert(kSignInSteps.size() == SignInStep::VerifyCode + 1);
static_assert(kVoicePanels.size() == VoicePanel::Confirm + 1);
static_assert(kVoiceTexts.size() == VoiceText::NamePrefix + 1);
static_assert(kVoiceFlags.size() == VoiceFlag::PrefixQuery + 1);

}  // namespace

// A row chosen in one of the option lists: the window keeps it, then the application acts on it.
void AppWindow::choose_option(int list, int row) {
  if (const OptionEntry* entry = entry_for(kOptionLists, list)) {
    (this->*entry->write)(row);
    (this->*entry->tell)(row);
  }
}

void AppWindow::edit_sign_in_field(int field, const QString& text) {
  if (const TextSetter* set = entry_for(kSignInFields, field)) (this->*(*set))(text);
}

// Each step of the sign-in forms takes down the message of the step before.
void AppWindow::take_sign_in_step(int step) {
  if (const SignInStepEntry* entry = entry_for(kSignInSteps, step)) {
    (this->*entry->take_down)(texts::Notice());
    (this->*entry->ask)();
  }
}

void AppWindow::show_voice_panel(int panel, bool shown) {
  if (const FlagSetter* set = entry_for(kVoicePanels, panel)) (this->*(*set))(shown);
}

void AppWindow::edit_voice_text(int field, const QString& text) {
  if (const TextSetter* set = entry_for(kVoiceTexts, field)) (this->*(*set))(text);
  // From the user's first edit on, the preview is theirs and no longer follows the language.
  if (field == VoiceText::PreviewText) set_voice_preview_edited(true);
}

void AppWindow::choose_voice_flag(int flag, bool on) {
  if (const FlagSetter* set = entry_for(kVoiceFlags, flag)) (this->*(*set))(on);
}

void AppWindow::show_install_prompt(bool shown) {
  set_installing_virtual_devices(shown);
}

// The prompt's Install closes it and asks for the installation.
void AppWindow::confirm_install() {
  set_installing_virtual_devices(false);
  invoke_install_virtual_devices();
}

void AppWindow::dismiss_session_failure() {
  set_session_failure_visible(false);
}

// A required update cannot be dismissed.
void AppWindow::dismiss_update() {
  if (!update_required_) set_update_dialog_visible(false);
}

// The update dialog's first button: "Later" for an optional update, "Quit" for a required one.
void AppWindow::decline_update() {
  if (update_required_) invoke_quit_application();
  dismiss_update();
}

// The key dialog of the meeting's service, opened from its settings.
void AppWindow::open_key_dialog() {
  set_api_key_dialog_venue(false);
  set_api_key_dialog_service(meeting_service_index_);
  set_prestart_passed(true);
}

// Closing the key dialog drops the key typed into it.
void AppWindow::close_key_dialog() {
  set_prestart_passed(false);
  set_api_key_input(QString());
}

// The workspace typed in the settings is the field's at once; the application normalises and
// saves it and writes back what it keeps.
void AppWindow::edit_settings_workspace(const QString& text) {
  set_selected_voice_id(text);
  invoke_qwen_workspace_changed(text);
}

// The key dialog's workspace is saved only when the dialog is submitted.
void AppWindow::edit_key_dialog_workspace(const QString& text) {
  set_active_voice_id(text);
  key_dialog_edited();
}

// An edit in the key dialog takes down its refusal, which spoke of what was typed before. The
// typed key is the key field's own: the window writes it as the person types.
void AppWindow::key_dialog_edited() {
  show_api_key_dialog_error(texts::Notice());
}

// The failure of the last try to open the guide is taken down first, so one the application
// reports for this try stands.
void AppWindow::open_key_guide(int service) {
  show_provider_console_error(texts::Notice());
  invoke_open_provider_console(service);
}

void AppWindow::open_account_settings() {
  open_settings(SettingsTab::Account);
}

// The route node is the managed service's, fixed while anything runs.
bool AppWindow::choose_node(int node) {
  if (node < 0 || node >= kNodeCount || translating_ || venue_running_ || !managed_mode_)
    return false;
  set_node_index(node);
  invoke_node_selected(node);
  return true;
}

// The interface language takes effect at once and the application stores it; choosing the
// language already shown changes nothing.
void AppWindow::choose_interface_language(bool english) {
  if (!SettingsPageRules::choice_changes(english, english_ui_)) return;
  set_english_ui(english);
  invoke_interface_language_changed(english);
}

void AppWindow::select_direction(int direction) {
  set_direction_en_to_zh(direction);
  invoke_direction_selected(direction);
}

// The guide moves one step at a time; its last step closes it and reports it finished.
void AppWindow::advance_onboarding() {
  if (OnboardingRules::primary_finishes(onboarding_step_)) {
    set_onboarding_visible(false);
    set_onboarding_again(false);
    invoke_onboarding_completed();
  } else {
    set_onboarding_step(onboarding_step_ + 1);
  }
}

void AppWindow::onboarding_back() {
  set_onboarding_step(onboarding_step_ - 1);
}

// "Configure later" passes the virtual-cable step, but not while an installation runs.
void AppWindow::skip_onboarding_install() {
  if (OnboardingRules::later_enabled(install_requested_)) set_onboarding_step(onboarding_step_ + 1);
}

void AppWindow::cancel_pending_start() {
  if (!start_pending_ && !start_after_refresh_) return;
  // A preflight result still under way carries the old serial and is dropped.
  set_start_request_serial(start_request_serial_ + 1);
  set_start_pending(false);
  set_start_after_refresh(false);
  // A running device check clears audio_preparing itself when it completes.
  if (!device_check_running_) set_audio_preparing(false);
}

void AppWindow::show_configuration_guide() {
  const bool venue_page = current_page_ == WindowPage::Venue;
  const bool session_busy = venue_page ? venue_running_ : (translating_ || start_pending_);
  bool captions_on_screen = false;
  if (venue_page) {
    captions_on_screen =
        venue_running_ && venue_session_visible_ && venue_caption_rows_->count() > 0;
  } else {
    captions_on_screen =
        (translating_ || session_failed_state(session_state_)) && caption_rows_->count() > 0;
  }
  if (!signed_in_ || session_busy || venue_running_ || onboarding_visible_ || captions_on_screen)
    return;
  set_configuration_guide_step(0);
  set_configuration_guide_visible(true);
}

// The guide moves one step at a time; Next on its last step finishes it.
void AppWindow::advance_configuration_guide() {
  if (configuration_guide_step_ + 1 >= kConfigurationGuideSteps) {
    finish_configuration_guide();
  } else {
    set_configuration_guide_step(configuration_guide_step_ + 1);
  }
}

// The guide is hidden for good once finished or skipped; the application records it as seen.
void AppWindow::finish_configuration_guide() {
  set_configuration_guide_visible(false);
  invoke_configuration_guide_completed();
}

void AppWindow::open_sign_in() {
  set_sign_in_dialog_mode(SignInMode::SignIn);
  set_sign_in_dialog_visible(true);
  invoke_refresh_sign_in_options();
}

void AppWindow::open_account_entry() {
  if (signed_in_) {
    open_account_settings();
  } else {
    open_sign_in();
  }
}

// Closing the dialog withdraws what it was waiting for: the browser sign-in, or the link.
void AppWindow::dismiss_sign_in() {
  if (sign_in_dialog_mode_ == SignInMode::SignIn) {
    invoke_cancel_google_sign_in();
  } else {
    invoke_cancel_link();
  }
  set_sign_in_dialog_visible(false);
  set_sign_in_dialog_mode(SignInMode::SignIn);
}

// The sign-in screen covers the window: the settings, the sign-in dialog and the key dialog
// (with the key typed into it) go, the dialog is left ready to sign in, and the screen's sign-in
// options are asked for afresh. What the dialog waited for is not withdrawn: the screen takes it
// over.
void AppWindow::show_sign_in_screen() {
  close_settings();
  set_sign_in_dialog_mode(SignInMode::SignIn);
  set_sign_in_dialog_visible(false);
  close_key_dialog();
  invoke_refresh_sign_in_options();
}

void AppWindow::request_top_up() {
  if (!signed_in_) {
    open_sign_in();
    return;
  }
  set_api_key_dialog_venue(current_page_ == WindowPage::Venue);
  set_prestart_passed(true);
}

// The button, the transcript's retry and the shortcut share one rule; the shortcut differs
// only on the meeting page, where it asks for the audio first (unless the devices are coming
// back after the audio server went away, when it starts as the button does) and leaves the
// popups open. A press that starts, stops or cancels changes what the next press does: one that
// follows it within the guard (a double click, a repeated shortcut) is part of it and does
// nothing.
int AppWindow::press_start_stop(int origin) {
  // The shortcut works on the live pages only. Elsewhere it does nothing and the window keeps it
  // from the focused control, which takes Return whatever the modifiers: pressed from habit on
  // the History page it exported the open record, or deleted it from the delete prompt.
  if (origin == StartPress::Shortcut && !PageRules::start_shortcut(current_page_))
    return StartReply::Taken;
  if (start_press_guard().absorbs(current_page_)) return StartReply::Taken;
  const bool venue_page = current_page_ == WindowPage::Venue;
  const bool access = PageRules::access_ready(
      managed_mode_, current_page_, venue_service_ready_, personal_key_ready_);
  bool acted = false;
  const auto stop_meeting = [this, &acted] {
    acted = true;
    set_translating(false);
    show_status_notice(texts::Notice());
    invoke_stop_translation();
  };
  const auto start_meeting = [this, &acted] {
    acted = true;
    set_translating(true);
    show_session_status_text(texts::Notice(texts::NoticeKind::connecting));
    set_session_state(SessionState::Connecting);
    show_status_notice(texts::Notice());
    invoke_request_start();
  };
  // Whether the devices missing after the audio server went away are on their way back: a start
  // pressed now waits for them, as the button's does, where the words to check the audio
  // devices would send the person looking for a fault that mends itself in a moment. Asked at
  // the press, as the start itself asks: the handler sets start_waits_for_devices before it
  // returns.
  const auto devices_on_their_way_back = [this] {
    set_start_waits_for_devices(false);
    invoke_look_at_start_devices();
    return start_waits_for_devices_;
  };
  const auto decide = [&]() -> int {
    if (origin == StartPress::Shortcut && !venue_page && !start_pending_) {
      if (translating_) {
        stop_meeting();
      } else if (!PageRules::audio_ready({.page = current_page_,
                                          .venue_capture_found = venue_capture_found_,
                                          .venue_outputs_valid = venue_outputs_valid_,
                                          .listen_route_ready = listen_route_ready_,
                                          .windows = windows_platform_,
                                          .source_is_bus = source_is_meeting_bus_,
                                          .bus_missing = meeting_bus_missing_,
                                          .output_available = output_available_}) &&
                 !devices_on_their_way_back()) {
        show_status_notice(texts::Notice(texts::NoticeKind::check_audio_devices));
      } else if (!access) {
        request_top_up();
      } else {
        start_meeting();
      }
      return StartReply::Taken;
    }
    if (start_pending_) {
      acted = true;
      cancel_pending_start();
      invoke_stop_translation();
      return StartReply::Taken;
    }
    // Audio being prepared or set up finishes first; the press does nothing meanwhile.
    if (audio_preparing_ || audio_setup_open_) return StartReply::Taken;
    if (venue_page) {
      if (venue_running_) {
        acted = true;
        invoke_stop_venue();
      } else if (!signed_in_) {
        // The sign-in screen covers the venue page: nothing to start.
      } else if (!access) {
        request_top_up();
      } else {
        acted = true;
        invoke_start_venue();
      }
    } else if (translating_) {
      stop_meeting();
    } else if (!access) {
      request_top_up();
    } else {
      start_meeting();
    }
    return StartReply::ClosePopups;
  };
  const int reply = decide();
  // The guard counts from the moment the press has changed what the control does, once its
  // work is done: a start or stop that takes long on a busy machine must not use up the
  // interval in which the next press of a double click comes.
  if (acted) start_press_guard().arm(current_page_);
  return reply;
}

void AppWindow::request_device_refresh() {
  // One refresh at a time, and none while audio is being prepared for a start.
  if (audio_refreshing_ || audio_preparing_) return;
  set_catalog_refresh_requested(true);
  set_catalog_error_text(QString());
  invoke_refresh_audio_devices();
}

// Problems are stored as the Chinese source texts and shown through the runtime texts, so
// they follow a later language switch. None of them quotes what was typed: the key never
// leaves the masked field, not even in a message.
void AppWindow::submit_api_key() {
  if (!signed_in_) return;
  const int service = api_key_dialog_service_;
  const QString key = api_key_input_;
  const bool edits_workspace = service == DialogRules::kWorkspaceService;
  if (key.isEmpty() && !edits_workspace) return;
  if (DialogRules::key_too_short(key)) {
    show_api_key_dialog_error(texts::Notice(texts::NoticeKind::key_incomplete));
    return;
  }
  if (DialogRules::key_broken_by_control(key)) {
    show_api_key_dialog_error(texts::Notice(texts::NoticeKind::key_stray_characters));
    return;
  }
  if (edits_workspace) {
    // The handler normalises the typed workspace, saves it (an empty one clears it) and
    // reports the outcome in voice_choice_kind before it returns.
    invoke_qwen_workspace_changed(active_voice_id_);
    switch (voice_choice_kind_) {
      case WorkspaceOutcome::Saved:
        set_active_voice_id(selected_voice_id_);
        break;
      case WorkspaceOutcome::Invalid:
        show_api_key_dialog_error(texts::Notice(texts::NoticeKind::workspace_needed));
        return;
      default:
        show_api_key_dialog_error(texts::Notice(texts::NoticeKind::workspace_not_saved));
        return;
    }
  }
  // The venue page tells the outcome of its own save in its own line.
  if (!key.isEmpty()) {
    if (api_key_dialog_venue_) {
      invoke_save_venue_api_key(service, key);
    } else {
      invoke_save_api_key(service, key);
    }
  }
  close_key_dialog();
}

}  // namespace velsor::ui
