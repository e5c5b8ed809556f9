#pragma once
// The "Contact us" tab's addresses: the community invite link and the customer-group QR image
// on the maker's web site.
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace velsor::devices::contact
