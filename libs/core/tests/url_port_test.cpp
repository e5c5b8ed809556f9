// Port texts in URLs: digits only, 1 to 65535, never wrapped into another port.
#include <gtest/gtest.h>

#include "velsor/core/url.hpp"

namespace {

using namespace velsor;

// Leading zeros do not matter, but the value does: "0443" is 443, while "00000" is zero and
// refused.
TEST(UrlPort, PortTexts) {
  struct Case {
    std::string_view text;
    std::optional<std::uint16_t> port;
  };
  // The long texts would wrap to plausible ports in wider types too: 4294967297 is 2^32 + 1 and
  // would give 1, and 184467440737095516170 is 10 * 2^64 + 10 and would give 10.
  const Case cases[] = {
      {"1", 1},
      {"443", 443},
      {"0443", 443},
      {"65535", 65535},
      {"65536", std::nullopt},
      {"83979", std::nullopt},  // 83979 - 65536 = 18443, the port a wrapping reader connects to
      {"99999", std::nullopt},  // 99999 - 65536 = 34463
      {"4294967297", std::nullopt},
      {"184467440737095516170", std::nullopt},
      {"0", std::nullopt},
      {"00000", std::nullopt},
      {"", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
      {" 80", std::nullopt},
      {"80 ", std::nullopt},
      {"8a", std::nullopt},
      {"0x50", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(url::parse_port(c.text), c.port) << c.text;
}

TEST(UrlPort, UrlsWithPortsOutOfRangeAreRefused) {
  for (std::string_view bad :
       {"wss://127.0.0.1:83979/x", "http://127.0.0.1:99999", "https://h:65536/", "http://h:0/"}) {
    // The assertion stops the test before error() is read from a URL that was accepted, and prints
    // what it was read as.
    const auto u = url::parse(bad);
    ASSERT_FALSE(u) << bad << " gave " << u->serialize();
    EXPECT_EQ(u.error(), "invalid URL: invalid port number") << bad;
  }
  EXPECT_EQ(url::parse("wss://127.0.0.1:65535/x")->port, 65535);
  EXPECT_EQ(url::parse("http://h:/")->effective_port(), 80);  // an empty port is no port
}

}  // namespace
