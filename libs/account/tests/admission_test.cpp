// Start admission and the managed per-minute price, as tables over a profile.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "velsor/account/admission.hpp"

namespace velsor::account {
namespace {

// The tables give prices to Qwen and Doubao; Gemini and OpenAI are refused even when the profile
// holds a price for them.
constexpr provider_wire::ProviderKind kDoubao = provider_wire::ProviderKind::DoubaoAst,
                                      kGemini = provider_wire::ProviderKind::GeminiLiveTranslate,
                                      kOpenAi = provider_wire::ProviderKind::OpenAiTranslate,
                                      kQwen = provider_wire::ProviderKind::QwenLiveTranslate;
// Used as a price and as funds, to show that the reserve is worked out without overflow.
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

// A plain price in millionths of a dollar, so 60,000 is 0.06 dollars a minute. The default version
// is not empty because a price without a version is refused.
api::Price usd(std::int64_t micro, std::string version = "p1") {
  api::Price p;
  p.currency = "USD";
  p.version = std::move(version);
  p.micro_per_minute_per_stream = micro;
  return p;
}

// A dollar price worked out from a yuan price. Source price, rate and fx version go in together,
// since a price with just some of them is refused. Example: 1,440,000 yuan micro at a rate of
// 7,200,000 is 1,440,000 / 7.2 = 200,000 dollar micro.
api::Price converted(std::int64_t micro, std::int64_t cny, std::int64_t rate,
                     std::string version = "p1") {
  api::Price p = usd(micro, std::move(version));
  p.cny_micro_per_minute_per_stream = cny;
  p.usd_cny_rate_micro = rate;
  p.fx_version = "fx1";
  return p;
}

// A managed account priced for qwen at 60,000 micro a minute with a one-minute window and
// funds of 100,000.
api::Profile priced() {
  api::Profile p;
  p.billing_unit = "per_minute";
  // Exactly one minute, so the reserve equals the price per minute, 60,000, unless a row changes
  // one of them.
  p.reserve_window_ms = 60'000;
  p.session_reserved_micro = 0;
  p.wallet.currency = "USD";
  // Balance and available funds start out equal and above the reserve. A row that lowers one of
  // them alone shows which of the two sets the limit.
  p.wallet.balance_micro = 100'000;
  p.wallet.available_micro = 100'000;
  p.model_prices["qwen"] = usd(60'000);
  p.model_prices["doubao"] = usd(60'000);
  return p;
}

TEST(StartAdmission, FirstMatchWins) {
  // An empty change leaves the profile as priced() makes it. no_profile passes a null profile,
  // which is how a signed-out start looks to the check.
  struct Case {
    std::string what;
    std::function<void(api::Profile&)> change;
    AdmissionInputs inputs;
    StartRefusal expected;
    bool no_profile = false;
  };
  // The first flag says that the person's own key is to be used, the last that such a key is set.
  // This one is a managed start, without either.
  const AdmissionInputs managed_qwen{false, kQwen, false};
  // The order of the checks shows in rows where two answers would fit. A required update wins over
  // a personal key that would be admitted, and a provider that cannot be priced is refused even
  // with a personal key. After that a personal start looks at the key and not at the funds, while
  // a managed one needs a valid price, a window from 1,000 to 600,000 ms inclusive, and enough
  // funds.
  const Case cases[] = {
      {"no profile", {}, managed_qwen, StartRefusal::SignInRequired, true},
      {"required update",
       [](api::Profile& p) {
         p.client_update.emplace();
         // Just an update marked as required refuses the start; the next row leaves the flag at
         // its default and is admitted.
         p.client_update->required = true;
       },
       {true, kDoubao, true},
       StartRefusal::UpgradeRequired},
      {"optional update",
       [](api::Profile& p) { p.client_update.emplace(); },
       managed_qwen,
       StartRefusal::Admitted},
      {"gemini, personal key set", {}, {true, kGemini, true}, StartRefusal::PriceUnavailable},
      {"openai, managed", {}, {false, kOpenAi, false}, StartRefusal::PriceUnavailable},
      {"personal with key", {}, {true, kQwen, true}, StartRefusal::Admitted},
      {"personal without key", {}, {true, kDoubao, false}, StartRefusal::PersonalKeyRequired},
      {"personal ignores funds",
       [](api::Profile& p) { p.wallet.balance_micro = 0; },
       {true, kQwen, true},
       StartRefusal::Admitted},
      {"managed admitted", {}, managed_qwen, StartRefusal::Admitted},
      {"managed doubao", {}, {false, kDoubao, false}, StartRefusal::Admitted},
      {"no price",
       [](api::Profile& p) { p.model_prices.erase("qwen"); },
       managed_qwen,
       StartRefusal::PriceUnavailable},
      {"window 999 ms",
       [](api::Profile& p) { p.reserve_window_ms = 999; },
       managed_qwen,
       StartRefusal::PriceUnavailable},
      {"window 1000 ms",
       [](api::Profile& p) { p.reserve_window_ms = 1'000; },
       managed_qwen,
       StartRefusal::Admitted},
      {"window 600000 ms",
       [](api::Profile& p) {
         // Ten minutes at 60,000 a minute reserve 600,000, so the funds are raised to that amount.
         // With the usual 100,000 the row would fail on the balance and say nothing about the
         // longest window.
         p.reserve_window_ms = 600'000;
         p.wallet.balance_micro = p.wallet.available_micro = 600'000;
       },
       managed_qwen,
       StartRefusal::Admitted},
      {"window 600001 ms",
       [](api::Profile& p) { p.reserve_window_ms = 600'001; },
       managed_qwen,
       StartRefusal::PriceUnavailable},
      {"funds one short",
       [](api::Profile& p) { p.wallet.balance_micro = p.wallet.available_micro = 59'999; },
       managed_qwen,
       StartRefusal::InsufficientBalance},
      {"funds exactly the reserve",
       [](api::Profile& p) { p.wallet.balance_micro = p.wallet.available_micro = 60'000; },
       managed_qwen,
       StartRefusal::Admitted},
      // The reserve rounds up: 61,000 a minute over 59,999 ms reserves 60,999, not 60,998.
      {"ceiling of the reserve",
       [](api::Profile& p) {
         // 61,000 x 59,999 / 60,000 is about 60,998.98, so funds of 60,998 are one short after
         // rounding up and would be enough after rounding down.
         p.model_prices["qwen"] = usd(61'000);
         p.reserve_window_ms = 59'999;
         p.wallet.balance_micro = p.wallet.available_micro = 60'998;
       },
       managed_qwen,
       StartRefusal::InsufficientBalance},
      {"negative available counts as 0, held reservation counts",
       [](api::Profile& p) {
         // Available funds count as 0 and the held part as the smaller of 70,000 and 60,000, so
         // the funds are 60,000, exactly the reserve. Were the negative amount added as it is,
         // 10,000 would be left and the start refused.
         p.wallet.available_micro = -50'000;
         p.wallet.reserved_micro = 70'000;
         p.session_reserved_micro = 60'000;
       },
       managed_qwen,
       StartRefusal::Admitted},
      {"held reservation is the smaller of the two",
       [](api::Profile& p) {
         // The smaller of 70,000 and 59,999 is one short of the 60,000 reserve. Counting the
         // larger one would admit the start.
         p.wallet.available_micro = 0;
         p.wallet.reserved_micro = 70'000;
         p.session_reserved_micro = 59'999;
       },
       managed_qwen,
       StartRefusal::InsufficientBalance},
      {"balance caps the funds",
       [](api::Profile& p) {
         // The funds are the smaller of balance and available amount, here 10 and not 1,000,000.
         p.wallet.balance_micro = 10;
         p.wallet.available_micro = 1'000'000;
       },
       managed_qwen,
       StartRefusal::InsufficientBalance},
      {"negative balance",
       [](api::Profile& p) { p.wallet.balance_micro = -1; },
       managed_qwen,
       StartRefusal::InsufficientBalance},
      // A price near the 64-bit limit times the longest window does not wrap around.
      {"huge price",
       [](api::Profile& p) {
         // In euros because a dollar price must be a whole thousandth, and this one ends in 807:
         // it would be refused for its price before the reserve is worked out. Wallet and price
         // change together because their currencies must match.
         p.wallet.currency = "EUR";
         api::Price big = usd(kMax64);
         big.currency = "EUR";
         p.model_prices["qwen"] = big;
         p.reserve_window_ms = 600'000;
         // Even the largest possible funds fall short, as ten minutes cost ten times that amount.
         // A product that wrapped around could come out small and admit the start.
         p.wallet.balance_micro = p.wallet.available_micro = kMax64;
       },
       managed_qwen,
       StartRefusal::InsufficientBalance},
  };
  for (const auto& c : cases) {
    // A new profile for each row, so that no change carries over into the next.
    api::Profile profile = priced();
    if (c.change) c.change(profile);
    EXPECT_EQ(check_start_admission(c.no_profile ? nullptr : &profile, c.inputs), c.expected)
        << c.what;
  }
}

TEST(StartAdmission, RefusalNoticesReadInBothLanguages) {
  // In order, the texts ask to upgrade the Velsor client first, say that sign-in is required, that
  // the chosen model's price is not available for now and that the balance is too low, and ask to
  // set a personal key.
  const std::pair<StartRefusal, std::string> cases[] = {
      {StartRefusal::Admitted, ""},
      {StartRefusal::UpgradeRequired, "请先升级 Velsor 客户端"},
      {StartRefusal::SignInRequired, "需要登录"},
      {StartRefusal::PriceUnavailable, "所选模型价格暂不可用"},
      {StartRefusal::InsufficientBalance, "余额不足"},
      {StartRefusal::PersonalKeyRequired, "请配置个人密钥"},
  };
  for (const auto& [refusal, text] : cases) {
    const texts::Notice notice = start_refusal_notice(refusal);
    EXPECT_EQ(texts::render(notice, false), text) << static_cast<int>(refusal);
    // An empty notice means there is nothing to tell, so it must come with Admitted and with no
    // refusal.
    EXPECT_EQ(notice.empty(), refusal == StartRefusal::Admitted) << static_cast<int>(refusal);
  }
}

// A refusal's notice no longer stands once the start would go another way; while the same
// refusal holds, and for any notice that is not a refusal's, it stands.
TEST(RefusalNoLongerStands, OnlyARefusalsNoticeWhoseRefusalChanged) {
  using R = StartRefusal;
  struct Case {
    texts::Notice shown;
    R now;
    bool gone;
  };
  const auto said = [](R refusal) { return start_refusal_notice(refusal); };
  // A notice is gone when the start is now admitted and also when it is now refused for another
  // reason, as when a low balance turns into a missing price. The whole notice is compared, not
  // just its kind, so the last row, which carries an argument, is not taken for a refusal's
  // notice.
  const Case cases[] = {
      {said(R::InsufficientBalance), R::Admitted, true},
      {said(R::InsufficientBalance), R::InsufficientBalance, false},
      {said(R::InsufficientBalance), R::PriceUnavailable, true},
      {said(R::PriceUnavailable), R::Admitted, true},
      {said(R::PriceUnavailable), R::PriceUnavailable, false},
      {said(R::PersonalKeyRequired), R::Admitted, true},
      {said(R::PersonalKeyRequired), R::PersonalKeyRequired, false},
      {said(R::SignInRequired), R::InsufficientBalance, true},
      {said(R::SignInRequired), R::SignInRequired, false},
      {said(R::UpgradeRequired), R::Admitted, true},
      {said(R::UpgradeRequired), R::UpgradeRequired, false},
      {texts::Notice(), R::Admitted, false},
      {texts::Notice(texts::NoticeKind::settings_save_failed), R::Admitted, false},
      // The same words carrying more than the refusal are another notice.
      {texts::Notice(texts::NoticeKind::price_unavailable, {"qwen"}), R::Admitted, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal_no_longer_stands(c.shown, c.now), c.gone)
        << texts::render(c.shown, false) << " now " << static_cast<int>(c.now);
  }
}

TEST(ModelPrice, AcceptedOnlyWhenCompleteAndConsistent) {
  // The last field tells whether the provider has a usable price after the change.
  struct Case {
    std::string what;
    std::function<void(api::Profile&)> change;
    provider_wire::ProviderKind provider;
    bool priced;
  };
  // The price is captured by value because the returned function runs later, in the loop, when the
  // parameter is gone.
  auto set_qwen = [](api::Price price) {
    return [price](api::Profile& p) { p.model_prices["qwen"] = price; };
  };
  // A dollar price must be a whole thousandth, a multiple of 1,000 micro: 151,000 passes and
  // 150,500 does not. A converted price must also agree with its source. With a version ending in
  // -usd3 the result is first rounded to a thousandth: 1,000,000 / 7.2 is about 138,889, so
  // 139,000 is accepted and 138,000 refused. The version usd3 lacks the hyphen, so the same
  // 139,000 is refused there.
  const Case cases[] = {
      {"qwen", {}, kQwen, true},
      {"doubao", {}, kDoubao, true},
      {"gemini has none",
       [](api::Profile& p) { p.model_prices["gemini"] = usd(60'000); },
       kGemini,
       false},
      {"openai has none",
       [](api::Profile& p) { p.model_prices["openai"] = usd(60'000); },
       kOpenAi,
       false},
      {"billing unit in other case",
       [](api::Profile& p) { p.billing_unit = "Per_Minute"; },
       kQwen,
       false},
      {"empty version", set_qwen(usd(60'000, "")), kQwen, false},
      {"currency differs from wallet",
       [](api::Profile& p) { p.wallet.currency = "CNY"; },
       kQwen,
       false},
      {"zero price", set_qwen(usd(0)), kQwen, false},
      {"USD not a whole thousandth", set_qwen(usd(150'500)), kQwen, false},
      {"USD whole thousandth", set_qwen(usd(151'000)), kQwen, true},
      {"other currency, any amount",
       [](api::Profile& p) {
         p.wallet.currency = "CNY";
         // 150,501 is no whole thousandth and would be refused in dollars, so this row shows that
         // the rule is for dollars. Both currencies are set, or the price would fail for not
         // matching the wallet.
         api::Price cny = usd(150'501);
         cny.currency = "CNY";
         p.model_prices["qwen"] = cny;
       },
       kQwen,
       true},
      {"converted, -usd3",
       set_qwen(converted(200'000, 1'440'000, 7'200'000, "v-usd3")),
       kQwen,
       true},
      {"converted, plain version", set_qwen(converted(200'000, 1'440'000, 7'200'000)), kQwen, true},
      {"converted to the thousandth",
       set_qwen(converted(139'000, 1'000'000, 7'200'000, "-usd3")),
       kQwen,
       true},
      {"converted, wrong thousandth",
       set_qwen(converted(138'000, 1'000'000, 7'200'000, "-usd3")),
       kQwen,
       false},
      // 1,000,000 / 7.2 = 138,889: exact, but not a whole thousandth of a dollar.
      {"converted exactly, not a thousandth",
       set_qwen(converted(138'889, 1'000'000, 7'200'000)),
       kQwen,
       false},
      {"4-byte version never counts as -usd3",
       set_qwen(converted(139'000, 1'000'000, 7'200'000, "usd3")),
       kQwen,
       false},
      {"rate without source price",
       [](api::Profile& p) {
         // 60,000 passes as a plain price, so the rate standing alone is what gets it refused.
         api::Price price = usd(60'000);
         price.usd_cny_rate_micro = 7'200'000;
         p.model_prices["qwen"] = price;
       },
       kQwen,
       false},
      {"conversion without fx version",
       [](api::Profile& p) {
         // The same figures are accepted in an earlier row, so the missing fx version is the one
         // cause of the refusal.
         api::Price price = converted(200'000, 1'440'000, 7'200'000);
         price.fx_version.reset();
         p.model_prices["qwen"] = price;
       },
       kQwen,
       false},
      {"conversion with empty fx version",
       [](api::Profile& p) {
         // An empty fx version counts like an absent one, even though the field is set.
         api::Price price = converted(200'000, 1'440'000, 7'200'000);
         price.fx_version = "";
         p.model_prices["qwen"] = price;
       },
       kQwen,
       false},
  };
  for (const auto& c : cases) {
    api::Profile profile = priced();
    if (c.change) c.change(profile);
    // A null pointer means no usable price. The check looks at whether there is a price, not at
    // its amount.
    EXPECT_EQ(model_price(profile, c.provider) != nullptr, c.priced) << c.what;
  }
}

}  // namespace
}  // namespace velsor::account
