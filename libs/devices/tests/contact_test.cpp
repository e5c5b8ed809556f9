/*
 * Checks that the QR address carries the right site and a fresh version on each call, and how an
 * origin is derived from a configured address.
 */
#include "velsor/devices/contact.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace velsor::devices::contact {
namespace {

// Group 1 is the site, group 2 a version 4 UUID in lower case.
const std::regex kQr(
    R"((https://[^/]+)/assets/wechat-group-qr\.jpg\?refresh=([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}))");

TEST(Contact, QrAddressPerOriginWithAFreshVersion) {
  // Only the exact mainland origin selects the mainland site: one trailing slash already falls
  // back to the international one.
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {std::string(kMainlandWebOrigin), kMainlandWebOrigin},
      {std::string(kMainlandWebOrigin) + "/", kInternationalWebOrigin},
      {"https://example.com", kInternationalWebOrigin},
      {"", kInternationalWebOrigin},
  };
  for (const auto& [origin, site] : cases) {
    const std::string a = wechat_qr_url(origin);
    const std::string b = wechat_qr_url(origin);
    std::smatch ma;
    std::smatch mb;
    ASSERT_TRUE(std::regex_match(a, ma, kQr)) << a;
    ASSERT_TRUE(std::regex_match(b, mb, kQr)) << b;
    EXPECT_EQ(ma[1].str(), site);
    EXPECT_NE(ma[2].str(), mb[2].str());
  }
}

TEST(Contact, WebOrigin) {
  EXPECT_EQ(web_origin(std::nullopt), kInternationalWebOrigin);
  // Here path and query are cut off before the comparison.
  EXPECT_EQ(web_origin(std::string(kMainlandWebOrigin) + "/some/page?x=1"), kMainlandWebOrigin);
  EXPECT_EQ(web_origin(std::string("not a url")), kInternationalWebOrigin);
}

}  // namespace
}  // namespace velsor::devices::contact
