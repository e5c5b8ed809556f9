#pragma once
// The signed-in account's profile (GET /v1/me): read, checked against this client's version,
// and stored as the account state's profile. Profile reads are serialised by profile_lock.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "velsor/account/account_error.hpp"
#include "velsor/account/account_state.hpp"
#include "velsor/api/profile.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/result.hpp"

namespace velsor::account {

// A stored profile is reused while fewer than this many whole seconds have passed.
inline constexpr std::chrono::seconds kProfileReuseWindow{2};
inline constexpr std::uint32_t kServiceApiVersion = 1;
inline constexpr unsigned kRejectedTokenStatus = 401;

// A semantic version in strict syntax, ordered by precedence (build metadata compared last).
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;
  std::string build;
  static std::optional<SemVer> parse(std::string_view text);
};
int compare(const SemVer& a, const SemVer& b);

// Reads the profile; with `expected` the reply must still belong to that scope; with
// `reuse_recent` a profile stored under the current generation less than 2 s ago is returned
// without a request.
async::Task<AccountResult<api::Profile>> fetch_profile(AccountService service,
                                                       std::optional<AccountScope> expected,
                                                       bool reuse_recent);
async::Task<AccountResult<api::Profile>> refresh_account(AccountService service);
async::Task<AccountResult<api::Profile>> confirm_google_bound(AccountService service,
                                                              AccountScope scope,
                                                              bool require_google);

}  // namespace velsor::account
