#include "velsor/devices/contact.hpp"

#include "velsor/core/text.hpp"
#include "velsor/core/url.hpp"

namespace velsor::devices::contact {

std::string web_origin(const std::optional<std::string>& url) {
  if (!url) return std::string(kInternationalWebOrigin);
  auto parsed = velsor::url::parse(*url);
  if (!parsed) return std::string(kInternationalWebOrigin);
  return parsed->origin();
}

std::string wechat_qr_url(std::string_view origin) {
  const std::string_view base =
      origin == kMainlandWebOrigin ? kMainlandWebOrigin : kInternationalWebOrigin;
  // Without randomness the address is still valid; only a cache might serve an older image.
  auto uuid = text::Uuid::new_v4();
  const std::string refresh = uuid ? uuid->hyphenated() : std::string();
  return velsor::url::join(base, "/assets/wechat-group-qr.jpg") + "?" +
         velsor::url::form_encode({{"refresh", refresh}});
}

}  // namespace velsor::devices::contact
