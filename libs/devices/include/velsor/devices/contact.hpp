#pragma once
// The "Contact us" tab's addresses: the community invite link and the customer-group QR image
// on the maker's web site.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velsor/core/result.hpp"
#include "velsor/devices/window_port.hpp"

namespace velsor::devices::contact {

// Deployment values.
inline constexpr std::string_view kInternationalWebOrigin = "https://www.velsor.app";
inline constexpr std::string_view kMainlandWebOrigin = "https://www.velsor.cn";
inline constexpr std::string_view kCommunityInviteLink = "https://discord.gg/velsor";

// The web origin the tab uses: the given URL's origin, or the international one when there is
// none (or it does not parse).
std::string web_origin(const std::optional<std::string>& url);

// "/assets/wechat-group-qr.jpg" on the mainland origin when `origin` is exactly that, else on
// the international one, with "refresh" set to a fresh random UUID.
std::string wechat_qr_url(std::string_view origin);

// The QR image job: fetches `url` (no cache, at most kQrImageLimit bytes) away from the window
// thread and calls `done` once, on any thread, with the image bytes or the failure.
inline constexpr std::size_t kQrImageLimit = 4 * 1024 * 1024;
using ImageDownload =
    std::function<void(std::string url, std::function<void(Result<std::string>)> done)>;
using OpenUrl = std::function<Result<void>(std::string_view)>;

// The window thread, once at start-up: shows the invite link and registers the tab's two
// callbacks, "refresh_wechat_qr" and "open_community_invite".
void register_callbacks(const std::shared_ptr<WindowPort>& window,
                        const std::optional<std::string>& origin_url, ImageDownload download,
                        OpenUrl open_url);

}  // namespace velsor::devices::contact
