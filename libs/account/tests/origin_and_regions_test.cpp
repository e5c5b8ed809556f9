#include <gtest/gtest.h>

#include "account_fixture.hpp"
#include "velsor/account/identity.hpp"
#include "velsor/account/profile.hpp"
#include "velsor/account/regions.hpp"
#include "velsor/account/service_origin.hpp"

namespace velsor::account {
namespace {

using namespace std::chrono_literals;

std::string intl() {
  return std::string(official_international_origin());
}
std::string china() {
  return std::string(official_china_origin());
}

std::string upper_host(std::string origin) {
  for (std::size_t i = 8; i < origin.size(); ++i) {
    if (origin[i] >= 'a' && origin[i] <= 'z') origin[i] = static_cast<char>(origin[i] - 32);
  }
  return origin;
}

TEST(ServiceOrigin, EnvironmentCases) {
  struct Case {
    std::optional<std::string> value;
    std::string expected;  // origin text, or the error
    bool bootstrap = false;
  };
  const std::string refused(zh(texts::NoticeKind::only_official_origins));
  const std::vector<Case> cases = {
      {std::nullopt, intl(), true},
      {"", intl(), true},
      {" \t\n ", intl(), true},
      {std::string("\xff\xfe"), intl(), true},  // not Unicode: counts as empty
      {china(), china()},
      {upper_host(china()) + ":443/", china()},
      {"  " + intl() + "/  ", intl()},
      {"http://" + china().substr(8), refused},
      {china() + ":8443", refused},
      {china() + "/v1", refused},
      {china() + "/?a=1", refused},
      {china() + "/#x", refused},
      {"https://user@" + china().substr(8), refused},
      {"https://user:pw@" + china().substr(8), refused},
      {"https://example.com", refused},
      {"not a url", zh(texts::NoticeKind::server_url_invalid)},
  };
  for (const auto& c : cases) {
    MapEnv env;
    if (c.value) env.set(std::string(kServerUrlVariable), *c.value);
    auto got = configured_service_origin(env);
    const std::string shown = c.value.value_or("<unset>");
    if (c.expected.starts_with("https://")) {
      ASSERT_TRUE(got) << shown << ": " << got.error();
      EXPECT_EQ(origin_text(got->origin), c.expected) << shown;
      EXPECT_EQ(got->origin.serialize(), c.expected + "/") << shown;
      EXPECT_EQ(got->bootstrap, c.bootstrap) << shown;
    } else {
      ASSERT_FALSE(got) << shown;
      EXPECT_EQ(got.error(), c.expected) << shown;
    }
  }
}

TEST(ServiceOrigin, AddressesOnTheOrigin) {
  auto origin = *url::parse(china() + "/");
  EXPECT_EQ(service_url(origin, "/v1/me")->serialize(), china() + "/v1/me");
  EXPECT_EQ(service_url(origin, "v1/me").error(), zh(texts::NoticeKind::service_url_invalid));

  for (const auto& [kind, key] :
       {std::pair{provider_wire::ProviderKind::GeminiLiveTranslate, "gemini"},
        std::pair{provider_wire::ProviderKind::QwenLiveTranslate, "qwen"}}) {
    EXPECT_EQ(*provider_proxy_url(origin, kind),
              "wss://" + china().substr(8) + "/v1/proxy/" + key + "/realtime");
  }

  EXPECT_EQ(*api_keys_guide_url(origin, true, "doubao"),
            china() + "/guides/api-keys?lang=en#doubao");
  EXPECT_EQ(*api_keys_guide_url(origin, false, std::nullopt), china() + "/guides/api-keys?lang=zh");
}

TEST(Identity, ThreeHeadersInOrder) {
  const HeaderPairs expected = {{"x-velsor-client-version", "0.1.8"},
                                {"x-velsor-client-build", "2026102801"},
                                {"x-velsor-regional-origins", "cn-v1"}};
  EXPECT_EQ(bootstrap_headers(), expected);
}

TEST(IdentityDeathTest, ControlCharacterEndsTheProgram) {
  EXPECT_DEATH(desktop_build_identity({{"x-a", "bad\nvalue"}}), "valid desktop build identity");
  EXPECT_EQ(desktop_build_identity({{"x-a", "tab\tis fine"}}).size(), 1u);
}

TEST(Regions, RegionOfAnOrigin) {
  using P = NodePreference;
  EXPECT_EQ(region_for_origin(china() + "///", P::automatic),
            (RegionOrigin{"cn-shanghai-1", china()}));
  EXPECT_EQ(region_for_origin(china() + "///", P::singapore), (RegionOrigin{"sg-1", intl()}));
  EXPECT_EQ(region_for_origin(std::string(china_service_origin()), P::automatic),
            (RegionOrigin{"cn-shanghai-1", china()}));
  EXPECT_EQ(region_for_origin(intl(), P::shanghai), (RegionOrigin{"cn-shanghai-1", china()}));
  EXPECT_EQ(region_for_origin("https://example.com", P::shanghai), std::nullopt);
  EXPECT_EQ(region_for_origin(upper_host(china()), P::automatic), std::nullopt);
}

TEST(Regions, NodeOrderPutsThePreferredNodeFirstOnlyAmongEqualLatencies) {
  const auto order =
      [](std::vector<NodeMeasurement> list, std::optional<std::string_view> preferred) {
        sort_node_candidates(list, preferred);
        std::string out;
        for (const auto& m : list) out += m.node_id;
        return out;
      };
  const std::vector<NodeMeasurement> abc{{"A", "", 30ms}, {"B", "", 20ms}, {"C", "", 20ms}};
  EXPECT_EQ(order(abc, "C"), "CBA");
  EXPECT_EQ(order(abc, "B"), "BCA");
  EXPECT_EQ(order(abc, std::nullopt), "BCA");
  EXPECT_EQ(order(abc, "A"), "BCA");
  // Long lists keep the same rule.
  std::vector<NodeMeasurement> many;
  for (int i = 0; i < 25; ++i) {
    many.push_back(
        {std::string(1, static_cast<char>('a' + i)), "", std::chrono::milliseconds(i % 3)});
  }
  many.push_back({"Z", "", 1ms});
  const auto sorted = order(many, "Z");
  EXPECT_EQ(sorted.substr(0, 9), "adgjmpsvy");
  EXPECT_EQ(sorted[9], 'Z');
}

TEST(Regions, NodeChoice) {
  using P = NodePreference;
  const std::vector<NodeMeasurement> tie = {{"sg-1", intl(), 40ms},
                                            {"cn-shanghai-1", china(), 40ms}};
  EXPECT_EQ(select_translation_node(tie, "cn-shanghai-1", P::automatic)->region, "cn-shanghai-1");
  EXPECT_EQ(select_translation_node(tie, std::nullopt, P::automatic)->region, "sg-1");
  EXPECT_EQ(select_translation_node(tie, "sg-1", P::automatic)->region, "sg-1");
  const std::vector<NodeMeasurement> apart = {{"sg-1", intl(), 90ms},
                                              {"cn-shanghai-1", china(), 20ms}};
  EXPECT_EQ(select_translation_node(apart, "sg-1", P::automatic)->region, "cn-shanghai-1");
  EXPECT_EQ(select_translation_node(apart, std::nullopt, P::singapore)->origin, intl());
  EXPECT_EQ(select_translation_node({{"sg-1", intl(), 1ms}}, std::nullopt, P::shanghai).error(),
            "所选翻译节点未在当前配置中提供");
  EXPECT_EQ(select_translation_node({}, std::nullopt, P::automatic).error(),
            "尚无节点延迟测量结果");
}

TEST(Regions, NodeOriginAllowList) {
  struct Case {
    std::string node_id, origin, error;  // empty error: accepted
  };
  const std::string refused = "翻译节点不在官方允许列表中";
  const std::vector<Case> cases = {
      {"sg-1", intl(), ""},
      {"sg-1", intl() + ":443/", ""},
      {"cn-shanghai-1", std::string(china_service_origin()), ""},
      {"cn-shanghai-1", china(), ""},
      {"sg-1", china(), refused},
      {"sg-1", "http://" + intl().substr(8), refused},
      {"sg-1", intl() + ":8443", refused},
      {"sg-1", intl() + "/api", refused},
      {"sg-1", intl() + "/?q", refused},
      {"sg-1", "https://u@" + intl().substr(8), refused},
      {"us-1", intl(), "未知翻译节点"},
      {"sg-1", "::", "翻译节点地址无效"},
  };
  for (const auto& c : cases) {
    auto got = validate_node_origin({c.node_id, c.origin});
    if (c.error.empty()) {
      EXPECT_TRUE(got) << c.node_id << " " << c.origin << ": " << got.error();
    } else {
      ASSERT_FALSE(got) << c.node_id << " " << c.origin;
      EXPECT_EQ(got.error(), c.error) << c.node_id << " " << c.origin;
    }
  }
}

TEST(Regions, RegionalReplyMatchesOnlyOfficialPairs) {
  const RegionalReply china_reply{true, "cn-shanghai-1", china(), "sg-1"};
  EXPECT_TRUE(regional_reply_matches("cn-shanghai-1", china(), china_reply));
  EXPECT_FALSE(regional_reply_matches("sg-1", china(), {true, "sg-1", china(), "sg-1"}));
  EXPECT_FALSE(
      regional_reply_matches("cn-shanghai-1", china(), {false, "cn-shanghai-1", china(), "sg-1"}));
  EXPECT_FALSE(
      regional_reply_matches("cn-shanghai-1", china(), {true, "cn-shanghai-1", china(), "us-1"}));
}

TEST(SemVer, PrecedenceAndSyntax) {
  auto v = [](std::string_view t) { return *SemVer::parse(t); };
  EXPECT_LT(compare(v("0.1.8"), v("0.1.9")), 0);
  EXPECT_GT(compare(v("0.1.8"), v("0.1.8-beta.1")), 0);
  EXPECT_EQ(compare(v("0.1.8"), v("0.1.8")), 0);
  EXPECT_LT(compare(v("1.0.0-alpha"), v("1.0.0-alpha.1")), 0);
  EXPECT_LT(compare(v("1.0.0-alpha.1"), v("1.0.0-alpha.beta")), 0);
  EXPECT_LT(compare(v("1.0.0-beta.2"), v("1.0.0-beta.11")), 0);
  EXPECT_LT(compare(v("0.9.10"), v("0.10.0")), 0);
  for (std::string_view bad :
       {"v0.1.8", "0.1", "01.1.8", "0.1.8-", "0.1.8-01", "0.1.8+", "a.b.c", "0.1.8 ", ""}) {
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace velsor::account

#include "velsor/account/service.hpp"
#include "velsor/core/log.hpp"

namespace velsor::account {
namespace {

// Starts the service with `env`; records whether the bootstrap ran.
struct Start {
  bool bootstrapped = false;
  AccountResult<AccountService> service = fail(AccountError::reason("not started"));
  std::vector<std::string> lines;

  Start(const Env& env, std::optional<std::string> bootstrap_origin) {
    log::LogCapture capture;
    service = init_account_service_with(
        env,
        [this, bootstrap_origin]() -> async::Task<std::optional<std::string>> {
          bootstrapped = true;
          co_return bootstrap_origin;
        },
        [](HttpClientOptions) -> AccountResult<std::shared_ptr<HttpClient>> { return nullptr; },
        nullptr);
    lines = capture.texts_starting_with("VELSOR_ACCOUNT_SERVICE");
  }
};

TEST(AccountServiceStart, BootstrapOnlyWithoutAConfiguredOrigin) {
  const std::string china(official_china_origin());
  {
    Start s(MapEnv{}, china + "/");
    ASSERT_TRUE(s.service);
    EXPECT_TRUE(s.bootstrapped);
    EXPECT_EQ(s.service->origin().serialize(), china + "/");
    EXPECT_EQ(s.lines, std::vector<std::string>{"VELSOR_ACCOUNT_SERVICE origin=" + china});
  }
  {
    // Only an official origin may come out of the bootstrap.
    Start s(MapEnv{}, std::string("https://example.com"));
    EXPECT_EQ(s.service->origin().serialize(), std::string(official_international_origin()) + "/");
  }
  {
    Start s(MapEnv{{"VELSOR_SERVER_URL", china + ":443/"}}, std::nullopt);
    EXPECT_FALSE(s.bootstrapped);
    EXPECT_EQ(s.service->origin().serialize(), china + "/");
  }
  {
    Start s(MapEnv{{"VELSOR_SERVER_URL", "https://example.com"}}, std::nullopt);
    EXPECT_EQ(s.service.error(), zh(texts::NoticeKind::only_official_origins));
    EXPECT_TRUE(s.lines.empty());
  }
}

}  // namespace
}  // namespace velsor::account
