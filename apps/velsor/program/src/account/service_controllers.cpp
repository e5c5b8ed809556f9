#include "account/service_controllers.hpp"

#include <fmt/format.h>

#include <QVariantList>
#include <algorithm>
#include <utility>
#include <vector>

#include "meeting/engine_completions.hpp"
#include "meeting/meeting_stop.hpp"
#include "velsor/account/service_origin.hpp"
#include "velsor/app/io_notice.hpp"
#include "velsor/app/link_notice.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/text.hpp"
#include "velsor/platform/links.hpp"
#include "velsor/program/startup_rules.hpp"
#include "velsor/provider-wire/redact.hpp"
#include "velsor/providers/qwen_session.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::program {

namespace {

// The provider of one of the window's service pages; none for an index the window lacks.
std::optional<provider_wire::ProviderKind> window_service(int index) {
  if (index < 0 || index >= kServiceCount) return std::nullopt;
  return provider_wire::provider_of_index(index);
}

providers::ProviderCredentials keys_in_force(const AccountContext& ac) {
  return *ac.effective_keys->lock();
}

// The panel reads copies of the cells: the window is never written under a lock, since a
// property change may run a handler that takes the same lock.
void refresh_panel(const AccountContext& ac, const ServicePorts& ports, ui::AppWindow& window,
                   const std::optional<api::Profile>& view) {
  const bool personal = *ac.personal_mode->lock();
  const provider_wire::ProviderKind service = *ac.selected_service->lock();
  const providers::ProviderCredentials keys = keys_in_force(ac);
  ports.refresh_account_panel(window, view, personal, service, keys);
}

void refresh_panel(const AccountContext& ac, const ServicePorts& ports, ui::AppWindow& window) {
  refresh_panel(ac, ports, window, ports.account_view());
}

// What the window's mode switch shows is always the mode in force.
void show_mode_in_force(const AccountContext& ac, ui::AppWindow& window) {
  const bool personal = *ac.personal_mode->lock();
  window.set_managed_mode(!personal);
}

// The service picker snaps back to the service in force.
void show_service_in_force(const AccountContext& ac, ui::AppWindow& window) {
  const provider_wire::ProviderKind service = *ac.selected_service->lock();
  window.set_meeting_service_index(provider_wire::provider_index(service));
}

void access_mode_selected(const AccountContext& ac, const ServicePorts& ports,
                          ui::AppWindow& window, bool managed) {
  if (window.get_translating() || window.get_venue_running()) {
    window.show_status_notice(Notice(NoticeKind::stop_before_mode_change));
    show_mode_in_force(ac, window);
    return;
  }
  std::optional<platform::IoError> failure;
  {
    auto settings = ac.settings->lock();
    auto saved = save_changed(*settings, ports.save_settings, [&](app::Settings& s) {
      app::choose_access_mode(s, !managed);
    });
    if (!saved) failure = saved.error();
  }
  if (failure) {
    const auto keys = keys_in_force(ac);
    log::err("VELSOR_SETTINGS save failed: {}", masked_failure(failure->message, keys));
    const auto mask = [&keys](std::string_view text) { return masked_failure(text, keys); };
    show_save_outcome(
        window, NoticeKind::settings_save_failed, app::io_error_notice(*failure, mask));
    show_mode_in_force(ac, window);
    return;
  }
  // Saved now (the disk has room again): the earlier failure no longer holds.
  show_save_outcome(window, NoticeKind::settings_save_failed, std::nullopt);
  *ac.personal_mode->lock() = !managed;
  stop_meeting_directions(ac.meeting);
  window.set_translating(false);
  refresh_panel(ac, ports, window);
}

void service_selected(const AccountContext& ac, const ServicePorts& ports, ui::AppWindow& window,
                      std::optional<provider_wire::ProviderKind> chosen) {
  const auto view = ports.account_view();
  const bool offered = chosen == provider_wire::ProviderKind::DoubaoAst ||
                       chosen == provider_wire::ProviderKind::QwenLiveTranslate;
  if (!offered || !view) {
    show_service_in_force(ac, window);
    // Gemini and OpenAI are not offered even after signing in: a signed-in user is told so
    // rather than asked to sign in.
    window.show_status_notice(
        Notice(view ? NoticeKind::only_offered_services : NoticeKind::sign_in_to_choose_service));
    refresh_panel(ac, ports, window);
    return;
  }
  if (window.get_translating() || window.get_venue_running()) {
    show_service_in_force(ac, window);
    window.show_status_notice(Notice(NoticeKind::stop_before_mode_change));
    return;
  }
  const provider_wire::ProviderKind service = *chosen;
  *ac.selected_service->lock() = service;
  std::optional<Notice> failure;
  {
    auto settings = ac.settings->lock();
    settings->provider = service;
    // The choice stays in force for this run even when the file keeps the old one.
    if (auto saved = ports.save_settings(*settings); !saved) {
      const auto keys = keys_in_force(ac);
      log::err("VELSOR_SETTINGS save failed: {}", masked_failure(saved.error().message, keys));
      const auto mask = [&keys](std::string_view text) { return masked_failure(text, keys); };
      failure = app::io_error_notice(saved.error(), mask);
    }
  }
  stop_meeting_directions(ac.meeting);
  window.set_translating(false);
  window.set_meeting_service_index(provider_wire::provider_index(service));
  window.show_status_notice({});
  show_save_outcome(window, NoticeKind::settings_save_failed, std::move(failure));
  window.show_api_key_status_text(Notice(personal_key_notice(service, keys_in_force(ac))));
  window.set_api_key_status_kind(ui::ApiKeyStatus::Plain);
  refresh_panel(ac, ports, window);
  window.show_session_status_text(Notice(NoticeKind::configuration_changed));
}

void open_api_key_guide(const ServicePorts& ports, ui::AppWindow& window,
                        std::optional<provider_wire::ProviderKind> service) {
  // The guide has a section for each service the meeting screen offers.
  std::optional<std::string_view> anchor;
  if (service == provider_wire::ProviderKind::DoubaoAst ||
      service == provider_wire::ProviderKind::QwenLiveTranslate) {
    anchor = provider_wire::provider_key(*service);
  }
  auto url = ports.guide_url(window.get_english_ui(), anchor);
  if (!url) {
    window.show_provider_console_error(Notice(NoticeKind::service_page_invalid));
    return;
  }
  if (auto opened = ports.open_browser(*url); !opened) {
    window.show_provider_console_error(app::link_failure_notice(opened.error()));
  }
}

void save_api_key(const AccountContext& ac, const ServicePorts& ports, ui::AppWindow& window,
                  provider_wire::ProviderKind service, const QString& text) {
  const bool keyring_withholds = ac.keyring_retry && ac.keyring_retry->withheld();
  // The file could not be read: writing it would replace the keys it holds. One that the desktop
  // keyring keeps shut opens once the keyring gives its key, and the key waits for that.
  if ((ac.stored_credentials.unreadable && !keyring_withholds) || !ports.save_credentials) {
    window.set_api_key_save_state(static_cast<int>(KeySaveState::NotWritten));
    window.show_status_notice(Notice(NoticeKind::credentials_not_written));
    return;
  }
  const std::string typed = text.toStdString();
  // The dialog refuses such a key before it comes here; one that comes anyway is not saved
  // over the key in force, which stays as it was.
  const auto kept = velsor::text::kept_key(typed);
  if (!kept) {
    window.set_api_key_save_state(static_cast<int>(KeySaveState::NotWritten));
    window.show_status_notice(Notice(NoticeKind::key_stray_characters));
    return;
  }
  std::optional<std::string> key;
  if (!kept->empty()) key = std::string(*kept);

  bool saved = false;
  if (keyring_withholds) {
    // Nothing is written without the keyring's key (never a key in the clear): the key serves
    // this run, and the keyring's notice, with Try again beside it, says what keeps it unsaved.
    ac.keys_typed_while_withheld.emplace_back(service, key);
    window.show_status_notice(ac.keyring_retry->withheld_notice());
  } else {
    auto& stored = ac.stored_credentials.credentials;
    key_of(stored, service) = key;
    saved = true;
    if (auto written = ports.save_credentials(stored); !written) {
      saved = false;
      log::err("VELSOR_CREDENTIALS save failed: {}",
               masked_failure(written.error(), keys_in_force(ac), key.value_or("")));
    }
  }
  providers::ProviderCredentials keys;
  {
    auto cell = ac.effective_keys->lock();
    key_of(*cell, service) = key;
    keys = *cell;
  }
  forget_refused_key(window, service);
  const auto flags = service_key_flags(keys);
  window.service_options_model()->replace(QVariantList{flags[0], flags[1], flags[2], flags[3]});
  window.set_api_key_save_state(
      static_cast<int>(saved ? KeySaveState::SavedToFile : KeySaveState::ThisRunOnly));
  if (provider_wire::provider_index(service) == window.get_meeting_service_index()) {
    window.set_personal_key_ready(key.has_value());
    window.show_api_key_status_text(Notice(!key    ? NoticeKind::key_missing
                                           : saved ? NoticeKind::key_saved_to_file
                                                   : NoticeKind::key_for_this_run_only));
    window.set_api_key_status_kind(!key    ? ui::ApiKeyStatus::Plain
                                   : saved ? ui::ApiKeyStatus::SavedOnDevice
                                           : ui::ApiKeyStatus::ThisRunOnly);
  }
  refresh_panel(ac, ports, window);
}

void save_venue_api_key(ui::AppWindow& window, int service, const QString& key) {
  window.invoke_save_api_key(service, key);
  // The venue page words its outcomes apart from the key dialog's.
  NoticeKind shown = NoticeKind::venue_key_not_saved;
  const auto outcome = static_cast<KeySaveState>(window.get_api_key_save_state());
  switch (outcome) {
    case KeySaveState::SavedToFile:
      shown = NoticeKind::key_saved;
      break;
    case KeySaveState::ThisRunOnly:
      shown = NoticeKind::venue_key_this_run_only;
      break;
    default:
      break;
  }
  // A key kept for this run alone is a save that failed, as one not kept at all is.
  window.set_venue_key_save_failure(outcome != KeySaveState::SavedToFile);
  window.show_venue_key_save_text(Notice(shown));
}

void qwen_workspace_changed(const AccountContext& ac, const ServicePorts& ports,
                            ui::AppWindow& window, const QString& text) {
  const std::string typed = text.toStdString();
  std::string id;
  if (!velsor::text::trim(typed).empty()) {
    auto parsed = providers::qwen::parse_workspace_id(typed);
    if (!parsed) {
      window.set_voice_choice_kind(static_cast<int>(WorkspaceState::Invalid));
      return;
    }
    id = std::move(*parsed);
  }
  std::optional<std::string> failure;
  {
    auto settings = ac.settings->lock();
    auto saved = save_changed(
        *settings, ports.save_settings, [&](app::Settings& s) { s.qwen_workspace_id = id; });
    if (!saved) failure = saved.error().message;
  }
  if (failure) {
    log::err("VELSOR_SETTINGS save failed: {}", masked_failure(*failure, keys_in_force(ac)));
    window.set_voice_choice_kind(static_cast<int>(WorkspaceState::NotSaved));
    // The field shows the workspace the sessions still use.
    window.set_selected_voice_id(
        qtext(keys_in_force(ac).qwen_workspace_id.value_or(std::string())));
    return;
  }
  {
    auto keys = ac.effective_keys->lock();
    keys->qwen_workspace_id = id.empty() ? std::nullopt : std::optional<std::string>(id);
  }
  window.set_voice_choice_kind(static_cast<int>(WorkspaceState::Saved));
  window.set_selected_voice_id(qtext(id));
  window.set_qwen_workspace_id(qtext(id));
  // The whole record was written: an earlier refusal's word on the status line no longer holds.
  show_settings_written(window);
}

}  // namespace

std::array<bool, kServiceCount> service_key_flags(const providers::ProviderCredentials& keys) {
  return {keys.doubao.has_value(),
          keys.gemini.has_value(),
          keys.openai.has_value(),
          keys.dashscope.has_value()};
}

std::string extract_qwen_workspace_id(std::string_view text) {
  return providers::qwen::parse_workspace_id(text).value_or(std::string());
}

std::string masked_failure(std::string_view text, const providers::ProviderCredentials& keys,
                           std::string_view extra) {
  std::vector<std::string_view> secrets{extra};
  for (const auto* key : {&keys.doubao, &keys.gemini, &keys.openai, &keys.dashscope}) {
    if (*key) secrets.emplace_back(**key);
  }
  // Longest first: a key that holds another key is masked whole, not around the shorter one.
  std::ranges::sort(secrets, std::ranges::greater{}, &std::string_view::size);
  std::string out = provider_wire::redact_credentials(text);
  for (const auto secret : secrets) out = provider_wire::mask_secret(out, secret);
  return out;
}

ServicePorts program_service_ports(const AccountContext& ac) {
  ServicePorts ports;
  ports.save_settings = settings_saver(ac.settings_store);
  if (ac.credentials_store) {
    ports.save_credentials = [store =
                                  ac.credentials_store](const app::Credentials& c) -> Result<void> {
      if (auto saved = store->save(c); !saved) return fail(saved.error().message);
      return {};
    };
  }
  ports.open_browser = [](std::string_view url) { return platform::open_in_browser(url); };
  ports.account_view = [ac]() -> std::optional<api::Profile> {
    if (!ac.account) return std::nullopt;
    return ac.account->account_view();
  };
  ports.guide_url = [ac](bool english, std::optional<std::string_view> anchor)
      -> account::AccountResult<std::string> {
    if (!ac.account) return account::fail(texts::NoticeKind::service_page_invalid);
    return account::api_keys_guide_url(ac.account->origin(), english, anchor);
  };
  ports.refresh_account_panel = refresh_account_panel;
  return ports;
}

void install_service_controllers(const AccountContext& ac, ui::AppWindow& window,
                                 ServicePorts ports) {
  auto shared = std::make_shared<const ServicePorts>(std::move(ports));
  const ui::AppWindowWeak weak = window.as_weak();
  window.on_service_mode_changed([ac, shared, weak](bool managed) {
    if (auto* w = weak.upgrade()) access_mode_selected(ac, *shared, *w, managed);
  });
  // The window numbers its services: an index it does not have is a service not offered, opens
  // the guide at its top and saves no key.
  window.on_service_selected([ac, shared, weak](int service) {
    if (auto* w = weak.upgrade()) service_selected(ac, *shared, *w, window_service(service));
  });
  window.on_open_provider_console([shared, weak](int service) {
    if (auto* w = weak.upgrade()) open_api_key_guide(*shared, *w, window_service(service));
  });
  window.on_save_api_key([ac, shared, weak](int service, const QString& key) {
    const std::optional<provider_wire::ProviderKind> chosen = window_service(service);
    if (!chosen) return;
    if (auto* w = weak.upgrade()) save_api_key(ac, *shared, *w, *chosen, key);
  });
  window.on_save_venue_api_key([weak](int service, const QString& key) {
    if (auto* w = weak.upgrade()) save_venue_api_key(*w, service, key);
  });
  window.on_qwen_workspace_changed([ac, shared, weak](const QString& text) {
    if (auto* w = weak.upgrade()) qwen_workspace_changed(ac, *shared, *w, text);
  });
}

void install_service_controllers(const AccountContext& ac, ui::AppWindow& window) {
  install_service_controllers(ac, window, program_service_ports(ac));
}

}  // namespace velsor::program
