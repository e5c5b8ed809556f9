/*
 * Decides whether a translation session may start, and turns a refusal into the notice shown for
 * it. The decision runs from the profile through the required update, the provider and the mode to
 * the price and the wallet, and the first obstacle found is the one reported. A managed price is
 * accepted only after its unit, currency and conversion from CNY have been checked. Amounts are
 * integers in millionths of a currency unit, and products are formed in 128 bits.
 */
#include "velsor/account/admission.hpp"

#include <algorithm>
#include <array>

namespace velsor::account {

namespace {

using u128 = unsigned __int128;

constexpr std::int64_t kUsdMicroStep = 1'000;  // a USD price is a whole thousandth of a dollar
constexpr std::uint64_t kMillionth = 1'000'000;
constexpr std::uint64_t kMsPerMinute = 60'000;

// Negative amounts count as zero; a plain cast would turn -1 into an enormous balance.
std::uint64_t non_negative(std::int64_t v) {
  return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

bool ends_with_usd3(std::string_view version) {
  constexpr std::string_view kSuffix = "-usd3";
  return version.size() > 4 && version.ends_with(kSuffix);
}

}  // namespace

texts::Notice start_refusal_notice(StartRefusal refusal) {
  using texts::Notice;
  using texts::NoticeKind;
  switch (refusal) {
    case StartRefusal::Admitted:
      return {};
    case StartRefusal::UpgradeRequired:
      return Notice(NoticeKind::upgrade_required);
    case StartRefusal::SignInRequired:
      return Notice(NoticeKind::sign_in_needed);
    case StartRefusal::PriceUnavailable:
      return Notice(NoticeKind::price_unavailable);
    case StartRefusal::InsufficientBalance:
      return Notice(NoticeKind::insufficient_balance);
    case StartRefusal::PersonalKeyRequired:
      return Notice(NoticeKind::personal_key_required);
  }
  // Reached by a value that has no case above; it gives the empty notice, as Admitted does.
  return {};
}

// Recognises a refusal by comparing notices, so an unrelated notice is never reported as outdated.
// With the insufficient-balance notice shown and `now` Admitted the answer is true; if the balance
// is still short it is false. A new refusal must be added to this array as well as to
// start_refusal_notice.
bool refusal_no_longer_stands(const texts::Notice& shown, StartRefusal now) {
  constexpr std::array kRefusals{StartRefusal::UpgradeRequired,
                                 StartRefusal::SignInRequired,
                                 StartRefusal::PriceUnavailable,
                                 StartRefusal::InsufficientBalance,
                                 StartRefusal::PersonalKeyRequired};
  if (shown.empty() || shown == start_refusal_notice(now)) return false;
  return std::ranges::any_of(
      kRefusals, [&shown](StartRefusal refusal) { return shown == start_refusal_notice(refusal); });
}

bool upgrade_required(const api::Profile& profile) {
  return profile.client_update && profile.client_update->required;
}

bool price_is_consistent(const api::Price& price) {
  // Without a CNY price there is nothing to convert, so a lone exchange rate makes the price
  // inconsistent.
  if (!price.cny_micro_per_minute_per_stream) return !price.usd_cny_rate_micro;
  const std::int64_t cny = *price.cny_micro_per_minute_per_stream;
  if (cny < 1 || !price.usd_cny_rate_micro || *price.usd_cny_rate_micro < 1 ||
      price.currency != "USD" || !price.fx_version || price.fx_version->empty()) {
    return false;
  }
  const auto rate = static_cast<u128>(*price.usd_cny_rate_micro);
  const u128 half = rate / 2;
  const std::int64_t usd = price.micro_per_minute_per_stream;
  if (usd < 0) return false;
  if (ends_with_usd3(price.version)) {
    // Rounded to the nearest thousandth of a dollar, halves up.
    const u128 q = (static_cast<u128>(cny) * kUsdMicroStep + half) / rate;
    return q * kUsdMicroStep == static_cast<u128>(usd);
  }
  // Rounded to the nearest millionth, by adding half the divisor first. For a CNY price of 500'000
  // and a rate of 7'000'000 this gives 71'429, while the "-usd3" branch above gives 71
  // thousandths, that is 71'000.
  const u128 q = (static_cast<u128>(cny) * kMillionth + half) / rate;
  return q == static_cast<u128>(usd);
}

// The returned pointer refers into the profile's own map, so it must not be used after the profile
// is changed or destroyed. Null means there is no usable managed price, whatever the cause.
const api::Price* model_price(const api::Profile& profile, provider_wire::ProviderKind provider) {
  if (provider != provider_wire::ProviderKind::DoubaoAst &&
      provider != provider_wire::ProviderKind::QwenLiveTranslate) {
    return nullptr;
  }
  auto found = profile.model_prices.find(std::string(provider_wire::provider_key(provider)));
  if (found == profile.model_prices.end()) return nullptr;
  const api::Price& price = found->second;
  if (profile.billing_unit != "per_minute" || price.version.empty() ||
      price.currency != profile.wallet.currency || price.micro_per_minute_per_stream < 1) {
    return nullptr;
  }
  // Applies to every USD price, whatever its version suffix: 71'000 passes and 71'429 is refused.
  if (price.currency == "USD" && price.micro_per_minute_per_stream % kUsdMicroStep != 0) {
    return nullptr;
  }
  return price_is_consistent(price) ? &price : nullptr;
}

StartRefusal check_start_admission(const api::Profile* profile, const AdmissionInputs& inputs) {
  if (profile == nullptr) return StartRefusal::SignInRequired;
  if (upgrade_required(*profile)) return StartRefusal::UpgradeRequired;
  // Gemini and OpenAI have no managed price, and are not offered in either mode.
  if (inputs.provider == provider_wire::ProviderKind::GeminiLiveTranslate ||
      inputs.provider == provider_wire::ProviderKind::OpenAiTranslate) {
    return StartRefusal::PriceUnavailable;
  }
  // Personal mode is settled here by the key alone; neither the price nor the wallet is looked at.
  if (inputs.personal_mode) {
    return inputs.personal_key_present ? StartRefusal::Admitted : StartRefusal::PersonalKeyRequired;
  }
  const api::Price* price = model_price(*profile, inputs.provider);
  if (price == nullptr) return StartRefusal::PriceUnavailable;
  const std::int64_t window = profile->reserve_window_ms;
  if (window < kMinReserveWindowMs || window > kMaxReserveWindowMs) {
    return StartRefusal::PriceUnavailable;
  }
  // 128-bit: no product of a 64-bit price and the window can overflow.
  const u128 product =
      static_cast<u128>(price->micro_per_minute_per_stream) * static_cast<u128>(window);
  // Rounds up, so a fraction is never left out of the reserve. A price of 71'000 over 10'000 ms
  // would be 11'833.33 and needs 11'834.
  const u128 reserve = (product + (kMsPerMinute - 1)) / kMsPerMinute;
  const api::Wallet& wallet = profile->wallet;
  // Money already held counts towards the new reserve, but only as much as both the wallet and the
  // session figure confirm.
  const u128 held =
      std::min(non_negative(wallet.reserved_micro), non_negative(profile->session_reserved_micro));
  // The total balance caps the sum. With balance 50'000, held 15'000 and available 30'000 the
  // funds are 45'000; with a balance of 40'000 they are 40'000. Funds exactly equal to the reserve
  // are enough.
  const u128 funds = std::min<u128>(non_negative(wallet.balance_micro),
                                    held + non_negative(wallet.available_micro));
  return funds < reserve ? StartRefusal::InsufficientBalance : StartRefusal::Admitted;
}

}  // namespace velsor::account
