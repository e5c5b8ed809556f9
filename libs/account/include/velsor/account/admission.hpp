#pragma once
// Whether the signed-in account may start a translation session with a provider, and the
// per-minute price that a managed session is billed at. Pure functions over a profile copy;
// any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velsor/api/profile.hpp"
#include "velsor/provider-wire/provider_kind.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::account {

// The outcome of a start's admission: admitted, or why not.
enum class StartRefusal : std::uint8_t {
  Admitted,
  UpgradeRequired,
  SignInRequired,
  PriceUnavailable,
  InsufficientBalance,
  PersonalKeyRequired,
};

// What the start knows besides the profile: the billing mode, the provider and whether a
// personal key is stored for it.
struct AdmissionInputs {
  bool personal_mode = false;
  provider_wire::ProviderKind provider = provider_wire::ProviderKind::DoubaoAst;
  bool personal_key_present = false;
  friend bool operator==(const AdmissionInputs&, const AdmissionInputs&) = default;
};

// The reserve window a managed start may ask funds for, in milliseconds (inclusive).
inline constexpr std::int64_t kMinReserveWindowMs = 1'000;
inline constexpr std::int64_t kMaxReserveWindowMs = 600'000;

// What the user reads of a refusal; no notice for Admitted.
texts::Notice start_refusal_notice(StartRefusal refusal);

// Whether `shown` is what a refused start said and its refusal no longer stands: a start made
// now (`now`) would be admitted, or refused for another reason. Any other notice is not one.
bool refusal_no_longer_stands(const texts::Notice& shown, StartRefusal now);

// The per-minute price of `provider` (only doubao and qwen are priced) when it is complete and
// consistent with the wallet; none otherwise.
const api::Price* model_price(const api::Profile& profile, provider_wire::ProviderKind provider);

// Whether the service asks for a newer client before any start (upgrade_required).
bool upgrade_required(const api::Profile& profile);

// Whether a converted price agrees with its source price and rate (or carries no conversion).
bool price_is_consistent(const api::Price& price);

// The admission of a start: first match wins — no profile, a required client update, a provider
// without managed pricing, the personal key, the price and reserve window, the funds.
StartRefusal check_start_admission(const api::Profile* profile, const AdmissionInputs& inputs);

}  // namespace velsor::account
