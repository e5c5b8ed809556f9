/*
 * Builds the web addresses of the contact tab and connects its two window callbacks. A refresh
 * goes from the button to a download, and its result is posted back to the window, where it is
 * shown only if no newer refresh has begun.
 */
#include "velsor/devices/contact.hpp"

#include "velsor/core/text.hpp"
#include "velsor/core/url.hpp"

namespace velsor::devices::contact {

// A missing address and one that does not parse both fall back to the international origin.
std::string web_origin(const std::optional<std::string>& url) {
  if (!url) return std::string(kInternationalWebOrigin);
  auto parsed = velsor::url::parse(*url);
  if (!parsed) return std::string(kInternationalWebOrigin);
  return parsed->origin();
}

// Only the two known origins can come out: anything other than the mainland one gives the
// international one.
std::string wechat_qr_url(std::string_view origin) {
  const std::string_view base =
      origin == kMainlandWebOrigin ? kMainlandWebOrigin : kInternationalWebOrigin;
  // Without randomness the address is still valid; only a cache might serve an older image.
  auto uuid = text::Uuid::new_v4();
  const std::string refresh = uuid ? uuid->hyphenated() : std::string();
  return velsor::url::join(base, "/assets/wechat-group-qr.jpg") + "?" +
         velsor::url::form_encode({{"refresh", refresh}});
}

void register_callbacks(const std::shared_ptr<WindowPort>& window,
                        const std::optional<std::string>& origin_url, ImageDownload download,
                        OpenUrl open_url) {
  const std::string origin = web_origin(origin_url);
  window->set_text("community_invite_link", std::string(kCommunityInviteLink));
  // Moved on by every refresh: a result of an older refresh is dropped.
  auto requests = std::make_shared<std::atomic<std::uint64_t>>(0);
  // The callbacks are stored in the window, so they hold it weakly; a strong pointer would make it
  // keep itself alive.
  const std::weak_ptr<WindowPort> weak = window;
  window->register_callback(
      "refresh_wechat_qr", [weak, origin, requests, download = std::move(download)] {
        auto w = weak.lock();
        if (!w) return;
        // fetch_add returns the old value, hence the + 1. After two quick refreshes the counter is
        // 2, and the result of request 1 is dropped.
        const std::uint64_t request = requests->fetch_add(1, std::memory_order_acq_rel) + 1;
        w->set_flag("wechat_qr_failed", false);
        w->set_flag("wechat_qr_ready", false);
        w->set_flag("wechat_qr_loading", true);
        download(wechat_qr_url(origin), [weak, requests, request](Result<std::string> image) {
          auto poster = weak.lock();
          if (!poster) return;
          poster->post([weak, requests, request, image = std::move(image)]() mutable {
            auto w = weak.lock();
            // Checked inside the posted step, since the window may go or a newer refresh may begin
            // before it runs.
            if (!w || requests->load(std::memory_order_acquire) != request) return;
            w->set_flag("wechat_qr_loading", false);
            if (image) {
              w->set_image("wechat_qr_image", std::move(*image));
              w->set_flag("wechat_qr_ready", true);
            } else {
              w->set_flag("wechat_qr_failed", true);
            }
          });
        });
      });
  window->register_callback("open_community_invite", [weak, open_url = std::move(open_url)] {
    auto w = weak.lock();
    if (!w) return;
    // When the browser cannot be reached the tab offers copying the link instead.
    if (!open_url(kCommunityInviteLink)) w->set_flag("community_open_failed", true);
  });
}

}  // namespace velsor::devices::contact
