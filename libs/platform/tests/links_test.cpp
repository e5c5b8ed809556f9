/*
 * Hands open_in_browser addresses it must turn down and checks that each one fails as
 * not_a_web_page.
 */
#include "velsor/platform/links.hpp"

#include <gtest/gtest.h>

namespace velsor::platform {
namespace {

// Nothing but https reaches the opener.
TEST(Links, RefusesEverythingButHttps) {
  // Besides other schemes these are near misses: no host, capitals, a line break inside, a dash in
  // front.
  for (const char* url : {"http://example.com",
                          "file:///etc/passwd",
                          "javascript:alert(1)",
                          "https://",
                          "HTTPS://example.com",
                          "https://example.com/\na",
                          "-https://example.com",
                          ""}) {
    auto opened = open_in_browser(url);
    ASSERT_FALSE(opened.has_value()) << url;
    EXPECT_EQ(opened.error().kind, LinkFailure::Kind::not_a_web_page) << url;
  }
}

}  // namespace
}  // namespace velsor::platform
