// The client-update notice: release order, form rules and what the profile keeps of it.
#include <gtest/gtest.h>

#include <string>

#include "account_fixture.hpp"
#include "velsor/account/client_update.hpp"
#include "velsor/account/identity.hpp"
#include "velsor/account/regions.hpp"
#include "velsor/core/text.hpp"

namespace velsor::account {
namespace {

// Checks how an update notice travels from the service to the user: its form is validated, its
// release is compared with the running one, and its download address is moved onto an official
// host. The tests start from a notice that is valid and newer than this release, then change a
// part of it to show which rule decides. That sample's address is deliberately not an official
// one, so form checks and link checks can be told apart. Tables of links, versions and region ids
// pin the exact edges of what is accepted.
api::Notice notice(std::string version = "0.1.9", std::uint64_t build = 1) {
  api::Notice n;
  n.id = "update-1";
  n.latest = {std::move(version), build};
  n.title = "New version";
  n.message = "Line one\nLine two";
  n.download_url = api::ServiceUrl("https://downloads.example.org:8443/velsor.exe?channel=x");
  return n;
}

// Text makes failed comparisons readable and gives "no order" a name of its own. An empty optional
// means that a version could not be read, which is different from "equal".
std::string order_text(std::optional<std::strong_ordering> o) {
  if (!o) return "none";
  return *o == std::strong_ordering::less ? "less" : *o == 0 ? "equal" : "greater";
}

// The version decides first and the build number breaks ties: 0.1.8 with a higher build beats this
// release, while 0.1.10 beats 0.1.9 despite its lower build. The prefix "1.0.0-" takes 6 bytes, so
// the padding of 58 or 59 letters lands exactly on 64, the longest text read, or on 65.
TEST(ClientUpdate, ReleaseOrder) {
  const api::Release own = current_release();
  struct Case {
    api::Release a, b;
    std::string order;
  } cases[] = {
      {own, own, "equal"},
      {{"0.1.8", own.build + 1}, own, "greater"},
      {{"0.1.10", 1}, {"0.1.9", 9}, "greater"},
      {{"0.2.0-beta.1", 9}, {"0.2.0", 1}, "less"},
      // Build metadata takes no part; the build numbers decide.
      {{"0.2.0+zzz", 1}, {"0.2.0+aaa", 2}, "less"},
      {{"v0.2.0", 1}, own, "none"},
      {{"1.0.0-" + std::string(64 - 6, 'a'), 1}, own, "greater"},  // 64 bytes
      {{"1.0.0-" + std::string(65 - 6, 'a'), 1}, own, "none"},     // 65 bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(order_text(compare_releases(c.a, c.b)), c.order) << c.a.version;
  }
}

// The precedence chain of the semantic-versioning standard, each version below the next, and
// texts that are no semantic version at all.
TEST(ClientUpdate, SemanticVersionPrecedence) {
  // Neighbours are chosen to separate numeric from textual order: beta.2 comes before beta.11 and
  // 2.0.0 before 10.0.0, both of which plain text comparison would reverse. A numeric part ranks
  // below a word, as in alpha.1 and alpha.beta.
  const std::vector<std::string> chain = {"1.0.0-alpha",
                                          "1.0.0-alpha.1",
                                          "1.0.0-alpha.beta",
                                          "1.0.0-beta",
                                          "1.0.0-beta.2",
                                          "1.0.0-beta.11",
                                          "1.0.0-rc.1",
                                          "1.0.0",
                                          "1.0.1",
                                          "1.1.0",
                                          "2.0.0",
                                          "10.0.0"};
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    // The lower version carries the higher build, 9 against 1, so code that looked at builds first
    // would give the opposite answer.
    EXPECT_EQ(order_text(compare_releases({chain[i], 9}, {chain[i + 1], 1})), "less")
        << chain[i] << " < " << chain[i + 1];
    EXPECT_EQ(order_text(compare_releases({chain[i + 1], 1}, {chain[i], 9})), "greater")
        << chain[i + 1] << " > " << chain[i];
  }
  for (const char* bad : {"1.0",
                          "1.0.0.0",
                          "1.0.0-",
                          "1.0.0+",
                          "01.0.0",
                          "1.00.0",
                          "1.0.0-01",
                          "1.0.0-a..b",
                          " 1.0.0",
                          "1.0.0 ",
                          "1.0.0-a_b",
                          "1.0.x",
                          "",
                          "-1.0.0"}) {
    // The other side is a valid version, so "none" can only come from the text under test.
    // Surrounding spaces and leading zeros are refused, not tidied up.
    EXPECT_EQ(order_text(compare_releases({bad, 1}, {"1.0.0", 1})), "none") << bad;
  }
  // Build metadata may have leading zeros, and is ignored.
  EXPECT_EQ(order_text(compare_releases({"1.0.0+001.sha-5", 1}, {"1.0.0", 1})), "equal");
}

TEST(ClientUpdate, NoticeFormRules) {
  // Each row changes one field of a valid notice, so a refusal points at that field. The rows need
  // no captured values, which is why a plain function pointer is enough.
  struct Case {
    std::string what;
    void (*change)(api::Notice&);
    bool valid;
  } cases[] = {
      {"as made", [](api::Notice&) {}, true},
      {"id of 96", [](api::Notice& n) { n.id = std::string(96, 'a'); }, true},
      {"id of 97", [](api::Notice& n) { n.id = std::string(97, 'a'); }, false},
      {"empty id", [](api::Notice& n) { n.id.clear(); }, false},
      {"id with a slash", [](api::Notice& n) { n.id = "a/b"; }, false},
      {"id starting with _", [](api::Notice& n) { n.id = "_a.b-c"; }, true},
      {"unreadable version", [](api::Notice& n) { n.latest.version = "1.2"; }, false},
      {"title of 160 Chinese characters",
       [](api::Notice& n) {
         // The limit counts characters, not bytes: each of these takes 3 bytes in UTF-8, so 160 of
         // them make 480 bytes and still pass.
         n.title.clear();
         for (int i = 0; i < 160; ++i) n.title += "新";
       },
       true},
      {"title of 161 Chinese characters",
       [](api::Notice& n) {
         n.title.clear();
         for (int i = 0; i < 161; ++i) n.title += "新";
       },
       false},
      {"title with a line break", [](api::Notice& n) { n.title = "a\nb"; }, false},
      {"title with a C1 control", [](api::Notice& n) { n.title = "a\u0085b"; }, false},
      {"title with DEL", [](api::Notice& n) { n.title = "a\x7f"; }, false},
      {"title of blanks", [](api::Notice& n) { n.title = " \u3000 "; }, false},
      {"message of blanks", [](api::Notice& n) { n.message = "\n\t "; }, false},
      {"message with NUL", [](api::Notice& n) { n.message = std::string("a\0b", 3); }, false},
      {"message of 6000", [](api::Notice& n) { n.message = std::string(6000, 'm'); }, true},
      {"message of 6001", [](api::Notice& n) { n.message = std::string(6001, 'm'); }, false},
  };
  for (const auto& c : cases) {
    auto n = notice();
    c.change(n);
    EXPECT_EQ(notice_form_is_valid(n), c.valid) << c.what;
    // A notice that fails its form is an error whether or not it is newer.
    auto got = validate_notice(n, *url::parse("https://127.0.0.1:9/"));
    EXPECT_EQ(got.has_value(), c.valid) << c.what;
    if (!got) {
      // Every broken form yields the same user-facing text, whichever field was wrong.
      EXPECT_EQ(got.error(), zh(texts::NoticeKind::client_update_invalid)) << c.what;
    }
  }
}

// The result has two layers: the outer one fails on a malformed notice, the inner one is empty
// when there is nothing to offer. Having no notice, the same release or an older one is therefore
// a success with an empty value.
TEST(ClientUpdate, OnlyANewerReleaseIsOffered) {
  const auto local = *url::parse("https://127.0.0.1:9/");
  EXPECT_EQ(*validate_notice(std::nullopt, local), std::nullopt);
  EXPECT_EQ(*validate_notice(notice("0.1.8", current_release().build), local), std::nullopt);
  EXPECT_EQ(*validate_notice(notice("0.1.7", 1), local), std::nullopt);
  // A pre-release of the running version is older than it, and even a huge build number can't make
  // up for that.
  EXPECT_EQ(*validate_notice(notice("0.1.8-rc.1", 9'999'999'999), local), std::nullopt);
  // With equal versions, a build higher by one is enough to be offered.
  auto newer = *validate_notice(notice("0.1.8", current_release().build + 1), local);
  ASSERT_TRUE(newer);
  // Not an official service: the address stays as sent.
  EXPECT_EQ(newer->download_url, notice().download_url);
}

TEST(ClientUpdate, DownloadMovesOntoAnOfficialServiceHost) {
  for (const auto origin : {official_international_origin(), official_china_origin()}) {
    const auto service = *url::parse(std::string(origin) + "/");
    auto got = *validate_notice(notice(), service);
    ASSERT_TRUE(got);
    // Scheme, host and port 8443 give way to the service's origin, while the path and query are
    // kept.
    EXPECT_EQ(got->download_url.text(), std::string(origin) + "/velsor.exe?channel=x");
    auto unreadable = notice();
    // Text that can't be parsed as an address has no path to carry over, so the notice is refused
    // and not passed on as it came.
    unreadable.download_url = api::ServiceUrl("not a url");
    EXPECT_EQ(validate_notice(unreadable, service).error(),
              zh(texts::NoticeKind::client_update_invalid));
  }
}

std::string host_of(std::string_view origin) {
  return std::string(origin.substr(origin.find("://") + 3));
}

// The check has to agree with how a browser would read the address, so rows cover spellings that
// still reach the official host as well as ones that merely contain its name.
TEST(ClientUpdate, OfficialDownloadLinks) {
  const std::string intl = host_of(official_international_origin());
  const std::string china = host_of(official_china_origin());
  const std::string upper_intl = text::to_upper_ascii(intl);
  std::string encoded_intl;
  // Writes the dots as %2E, since a browser decodes the host before using it.
  for (const char c : intl) encoded_intl += c == '.' ? std::string("%2E") : std::string(1, c);
  const std::string path = "/download/velsor-setup.exe?channel=stable#notes";
  const std::string base = "https://" + intl + path;
  struct Case {
    std::string url;
    bool official;
  };
  // In the refused rows the official name often sits outside the host: before an "@" it is a user
  // name, after a "#" it belongs to the fragment, and after a backslash, which browsers treat as a
  // slash, it is part of the path. A trailing dot or a longer name is also a different host.
  // Control characters are refused in the path too.
  const Case cases[] = {
      {base, true},
      {"https://" + china + path, true},
      {"https://" + intl + ":443" + path, true},
      {"https://" + intl + ":0443" + path, true},
      {"https://" + intl + ":" + path, true},  // an empty port is the default one
      {"HTTPS://" + upper_intl + path, true},  // scheme and host are read case-blind
      {"https://" + encoded_intl + path, true},
      {"https:" + intl + path, true},  // a browser needs no slashes for https
      {"https:\\\\" + intl + path, true},
      {"  " + base + " ", true},
      {"https://@" + intl + path, true},  // empty credentials are none
      {"http://" + intl + path, false},
      {"ftp://" + intl + path, false},
      {"https://" + intl + ":8443" + path, false},
      {"https://" + intl + ":99999" + path, false},
      {"https://" + intl + ":44a" + path, false},
      {"https://user@" + intl + path, false},
      {"https://user:secret@" + intl + path, false},
      {"https://:secret@" + intl + path, false},
      {"https://downloads." + intl + path, false},  // a sub-domain
      {"https://" + intl + ".example.com" + path, false},
      {"https://" + intl + "." + path, false},
      {"https://x" + intl + path, false},
      {"https://" + intl + "@example.com" + path, false},
      {"https://example.com\\@" + intl + path, false},
      {"https://example.com#@" + intl + path, false},
      {"https://[::1]" + path, false},
      {"https://" + path, false},
      {"//" + intl + path, false},  // relative
      {intl + path, false},
      {"https://" + intl + "/a\nb", false},
      {"https://" + intl + "/a\tb", false},
      {"https://" + intl + "/a\u0085b", false},  // a C1 control
      {"https://" + intl + "/a\x7f" + "b", false},
      {"https://\xef\xbd\x81" + intl + path, false},  // not plain ASCII: left closed
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_official_download_url(c.url), c.official) << c.url;
  }
  // The length limit: 2,048 bytes pass, 2,049 do not.
  std::string long_url = base + "&pad=";
  // Pads to exactly the limit. The base must stay shorter than the limit, or this unsigned
  // subtraction would wrap to a huge count.
  long_url += std::string(kMaxDownloadUrlBytes - long_url.size(), 'x');
  EXPECT_TRUE(is_official_download_url(long_url));
  EXPECT_FALSE(is_official_download_url(long_url + "x"));
}

// Being well formed means passing the form rules and having an official link. The pair of checks
// on the foreign address shows the difference: the form is valid, yet the notice is not well
// formed.
TEST(ClientUpdate, AWellFormedNoticeAlsoHasAnOfficialLink) {
  auto n = notice();
  n.download_url = api::ServiceUrl(std::string(official_international_origin()) + "/velsor.exe");
  EXPECT_TRUE(notice_is_well_formed(n));
  n.download_url = api::ServiceUrl("https://downloads.example.org/velsor.exe");
  EXPECT_FALSE(notice_is_well_formed(n));
  EXPECT_TRUE(notice_form_is_valid(n));
  // The other rules still hold.
  n.download_url = api::ServiceUrl(std::string(official_china_origin()) + "/velsor.exe");
  n.title = " ";
  EXPECT_FALSE(notice_is_well_formed(n));
  // What an official service's update check hands on opens as it stands.
  auto offered = *validate_notice(notice(), *url::parse(std::string(official_china_origin())));
  ASSERT_TRUE(offered);
  EXPECT_TRUE(notice_is_well_formed(*offered));
}

// Pins the running release in both shapes, as header text and as a value. A version change has to
// reach this test and also the ones above that spell out "0.1.8"; the sample notice's 0.1.9 must
// stay newer, or nothing would be offered in the download tests.
TEST(ClientUpdate, IdentityHeadersNameThisRelease) {
  const HeaderPairs expected = {{"x-velsor-client-version", "0.1.8"},
                                {"x-velsor-client-build", "2026102801"}};
  EXPECT_EQ(client_version_headers(), expected);
  EXPECT_EQ(current_release(), (api::Release{"0.1.8", 2026102801}));
}

// Region ids match exactly: another case, a trailing space or a different number gives no origin,
// with no fallback to a default region.
TEST(Regions, ServiceOriginOfARegionId) {
  struct Case {
    std::string region;
    std::optional<std::string_view> origin;
  };
  const Case cases[] = {
      {"sg-1", official_international_origin()},
      {"cn-shanghai-1", china_service_origin()},
      {"SG-1", std::nullopt},
      {"sg-2", std::nullopt},
      {"cn-shanghai-2", std::nullopt},
      {"sg-1 ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(region_service_origin(c.region), c.origin) << c.region;
  }
  // Each origin is https and a bare host: no port, path or trailing slash.
  for (const auto origin : {official_international_origin(), china_service_origin()}) {
    // Tests add paths straight onto these origins, so a trailing slash would double up. Since
    // host_of keeps whatever follows "://", finding neither ":" nor "/" there rules out a port and
    // a path.
    EXPECT_TRUE(origin.starts_with("https://")) << origin;
    EXPECT_EQ(host_of(origin).find_first_of(":/"), std::string::npos) << origin;
  }
  // The "sg-1" origin's host is one of the download hosts.
  EXPECT_TRUE(is_official_download_url(std::string(*region_service_origin("sg-1")) + "/x"));
}

}  // namespace
}  // namespace velsor::account
