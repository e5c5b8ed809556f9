#pragma once
// The start-up check for a newer client: GET /v1/client-update on the service origin, needing no
// sign-in. The notice it hands the window is one whose download address may be opened: https on
// the service origin, nothing else. Runs as a background job on its own event loop.
#include <optional>
#include <string_view>

#include "velsor/account/account_error.hpp"
#include "velsor/account/account_state.hpp"
#include "velsor/api/profile.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/url.hpp"

namespace velsor::account {

inline constexpr std::string_view kClientUpdatePath = "/v1/client-update";

// Whether a download address may be opened in the browser: an https address without user name
// or password on exactly the service origin (scheme, host and port). Pure.
bool is_service_download_address(std::string_view address, const url::Url& service_origin);

// None when the service has no newer client (or no update information at all); the notice
// when it passes its checks and its download address is on the service origin; else the
// failure text.
async::Task<AccountResult<std::optional<api::Notice>>> client_update_job(AccountService service);

}  // namespace velsor::account
