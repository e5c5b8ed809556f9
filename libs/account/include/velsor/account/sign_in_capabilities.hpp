#pragma once
// Which sign-in methods the service offers now (Google in the browser, SMS code): asked of the
// service with one unauthenticated request, never configured.
#include "velsor/account/account_error.hpp"
#include "velsor/account/account_state.hpp"
#include "velsor/api/sign_in.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/result.hpp"

namespace velsor::account {

// The window's capabilities job, on a background job's event loop: GET /v1/auth/capabilities.
// Touches no account state. Failures: "服务地址无效", "Velsor 服务端不可达", the service's
// "{code}: {message}" or "服务请求失败：{status}", "服务返回的数据无效".
async::Task<AccountResult<api::AuthCapabilities>> auth_capabilities_job(AccountService service);

}  // namespace velsor::account
