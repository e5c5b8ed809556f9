/*
 * Copies a service notice into the window's update properties, then decides from the notice's key
 * and from what is running whether the dialog opens. The result of an account read comes in
 * through the sync function, which either passes the account's notice on or closes the dialog and
 * forgets the stored key.
 */
#include "account/client_update_notice.hpp"

#include <fmt/format.h>

#include "velsor/ui/app_window.hpp"

namespace velsor::program {

void show_client_update_notice(ui::AppWindow& window, std::string_view stage,
                               const api::Notice& notice) {
  const QString key = qtext(fmt::format("{}:{}", stage, notice.id));
  // The dialog's heading line and body text (the window keeps them under older names).
  window.set_update_latest_version(qtext(notice.title));
  window.set_update_title(qtext(notice.message));
  window.set_update_download_url(qtext(notice.download_url.text()));
  window.set_update_version_text(
      qtext(fmt::format("{} · {}", notice.latest.version, notice.latest.build)));
  window.set_update_required(notice.required);

  const bool quiet = !window.get_translating() && !window.get_venue_running();
  // The properties above are refreshed even when this returns. An optional notice first met during
  // a meeting leaves the stored key alone, so it still opens on the first call after the meeting
  // ends.
  if (!notice.required && !(quiet && key != window.get_update_notice_key())) return;
  window.show_update_error_text({});
  window.set_update_notice_key(key);
  window.set_update_dialog_visible(true);
  if (!notice.required) return;
  if (window.get_translating()) {
    window.set_translating(false);
    window.invoke_stop_translation();
  }
  if (window.get_venue_running()) window.invoke_stop_venue();
}

void sync_client_update_notice(ui::AppWindow& window, const std::optional<api::Profile>& view) {
  if (view && view->client_update) {
    show_client_update_notice(window, view->user.id, *view->client_update);
    return;
  }
  // With the key emptied below, the same notice opens the dialog again if a later read brings it
  // back.
  window.set_update_dialog_visible(false);
  window.set_update_required(false);
  window.set_update_notice_key(QString());
  window.set_update_download_url(QString());
}

}  // namespace velsor::program
