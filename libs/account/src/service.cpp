/*
 * Builds the AccountService from an origin, an HTTP client and a sign-in store.
 * init_account_service makes the store from the settings folder and the user's data protector,
 * then passes it with the real client factory to init_account_service_with. There the origin comes
 * from the environment, and a bootstrap job may replace it only when the environment named none. A
 * failed bootstrap leaves the default origin in place, while a failed configuration, folder,
 * protector or client ends the start with an error.
 */
#include "velsor/account/service.hpp"

#include "velsor/account/account_error.hpp"
#include "velsor/account/identity.hpp"
#include "velsor/account/regions.hpp"
#include "velsor/account/service_origin.hpp"
#include "velsor/account/sign_in_store.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/platform/app_folders.hpp"
#include "velsor/platform/data_protector.hpp"
#include "velsor/providers/tls.hpp"

namespace velsor::account {

std::optional<std::string> spawn_account_node_thread(BootstrapJob job) {
  std::optional<std::string> outcome;
  // The lambda uses job and outcome by reference, so both must outlive the thread; the join below
  // ensures that and makes outcome readable here. The caller waits for as long as the job runs.
  auto thread = spawn_named(std::string(kAccountNodeThread), [&] {
    auto result = async::block_on(job());
    if (result) outcome = std::move(*result);
  });
  if (!thread) return std::nullopt;
  if (!thread->join()) return std::nullopt;
  return outcome;
}

AccountResult<AccountService> init_account_service_with(
    const Env& env, BootstrapJob bootstrap,
    std::function<AccountResult<std::shared_ptr<HttpClient>>(HttpClientOptions)> make_client,
    std::shared_ptr<SignInStore> store) {
  providers::install_default_crypto_provider();
  auto configured = configured_service_origin(env);
  if (!configured) return fail(configured.error());
  url::Url origin = std::move(configured->origin);
  // The flag is still valid here, as only the origin member was moved out above.
  if (configured->bootstrap && bootstrap) {
    if (auto chosen = spawn_account_node_thread(std::move(bootstrap))) {
      // Only an official origin may replace the default.
      auto parsed = url::parse(*chosen);
      if (parsed && (parsed->origin() == official_international_origin() ||
                     parsed->origin() == official_china_origin())) {
        // Rebuilt from the origin alone, so a path or query in the job's answer is dropped. If
        // this parse fails, the default stays.
        if (auto bare = url::parse(parsed->origin() + "/")) origin = std::move(*bare);
      }
    }
  }
  log::err("VELSOR_ACCOUNT_SERVICE origin={}", origin_text(origin));
  HttpClientOptions options;
  options.default_headers = bootstrap_headers();
  auto client = make_client(std::move(options));
  if (!client) return fail(client.error());
  return AccountService(std::move(origin), std::move(*client), std::move(store));
}

AccountResult<AccountService> init_account_service(const Env& env, BootstrapJob bootstrap) {
  auto dir = platform::app_paths::settings_dir(env);
  // The only failure of the settings folder is an environment that names no base folder.
  if (!dir) return fail(texts::NoticeKind::settings_folder_unknown);
  auto protector = platform::user_data_protector(env);
  if (!protector) return fail(AccountError::io(std::move(protector.error())));
  auto store = std::make_shared<SignInStore>(
      *dir, std::shared_ptr<platform::DataProtector>(std::move(*protector)));
  return init_account_service_with(
      env, std::move(bootstrap), &HttpClient::create, std::move(store));
}

}  // namespace velsor::account
