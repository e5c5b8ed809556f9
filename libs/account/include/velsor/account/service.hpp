#pragma once
// Setting up the one account service of the process at start-up.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velsor/account/account_error.hpp"
#include "velsor/account/account_state.hpp"
#include "velsor/account/http_client.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/env.hpp"
#include "velsor/core/result.hpp"

namespace velsor::account {

inline constexpr std::string_view kAccountNodeThread = "velsor-account-node";

// The regional bootstrap job: one of the two official origins, or none.
using BootstrapJob = std::function<async::Task<std::optional<std::string>>()>;

// Runs the job on the thread "velsor-account-node" with its own single-threaded event loop and
// waits for it. A thread that cannot start or whose job fails gives none.
std::optional<std::string> spawn_account_node_thread(BootstrapJob job);

// Settles the service origin from VELSOR_SERVER_URL (with the bootstrap when none is
// configured and `bootstrap` is given), logs "VELSOR_ACCOUNT_SERVICE origin={}", builds the
// HTTP client and a fresh account state over the user's protected sign-in store. Called once
// from start-up on the UI thread; blocks while the bootstrap runs.
AccountResult<AccountService> init_account_service(const Env& env, BootstrapJob bootstrap = {});

// The same with a client made elsewhere (tests point theirs at a local peer).
AccountResult<AccountService> init_account_service_with(
    const Env& env, BootstrapJob bootstrap,
    std::function<AccountResult<std::shared_ptr<HttpClient>>(HttpClientOptions)> make_client,
    std::shared_ptr<SignInStore> store);

}  // namespace velsor::account
