#pragma once
// Signing in with Google, and adding Google as a sign-in method of the signed-in account: the
// authorisation-code trip through the system browser with a proof key (PKCE, S256) and a state,
// back to the loopback listener (callback_listener.hpp), then the exchange (sign-in) or the
// confirmation (linking) at the service.
//
// The jobs run on a background job thread's own event loop and race the whole flow against the
// user's cancellation. The state, the verifier and the codes live only in the flow's memory and
// never go into a log or a failure text.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "velsor/account/account_error.hpp"
#include "velsor/account/account_state.hpp"
#include "velsor/account/sign_in_cancel.hpp"
#include "velsor/api/profile.hpp"
#include "velsor/api/service_url.hpp"
#include "velsor/async/common.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/core/record.hpp"
#include "velsor/core/result.hpp"

namespace velsor::account {

inline constexpr std::chrono::seconds kGoogleCallbackLimit{300};
inline constexpr std::string_view kGoogleProviderHost = "accounts.google.com";

// Opens an authorisation page in the browser: success or a failure text. Called on the job's
// thread; must not wait for the page's callback (the listener runs on that same thread).
using BrowserOpener = std::function<AccountResult<void>(const api::HttpsUrl& url)>;
// The desktop's browser (platform::open_in_browser); "无法打开系统浏览器" when it fails.
BrowserOpener system_browser_opener();

// Unpadded base64 with the URL-safe alphabet (RFC 4648 section 5).
std::string base64url(std::span<const std::uint8_t> bytes);
// The S256 challenge of a code verifier: base64url of the SHA-256 of its ASCII characters.
std::string pkce_challenge(std::string_view verifier);

// The secrets of one run: 32 random bytes each for the state and the verifier (43 characters).
struct Pkce {
  std::string state;
  std::string verifier;
  std::string challenge;
};
AccountResult<Pkce> make_pkce();

// The body of the Google start request: compact JSON in this member order; no intent when
// signing in, "bind_confirm" when linking.
struct GoogleStartQuery {
  std::string state;
  std::string code_challenge;
  std::string loopback_uri;
  std::optional<std::string> intent;
};
std::string write_google_start_query(const GoogleStartQuery& query);

// Whether the service's authorisation address may be opened: https on the service origin's host
// or on Google's sign-in host, on the default port.
bool authorization_url_allowed(const api::HttpsUrl& url, const url::Url& service_origin);

// A flow that the user's cancellation ended.
struct Cancelled {
  friend bool operator==(const Cancelled&, const Cancelled&) = default;
};

// A finished Google sign-in: the profile read after it and the account generation it made.
struct GoogleSignIn {
  api::Profile profile;
  std::uint64_t generation = 0;
  // Why the sign-in is for this run only (sign_in_not_kept); none when it is kept.
  std::optional<AccountError> not_kept = std::nullopt;
};

// The sign-in flow. `applied` receives the sign-in's generation the moment its tokens are
// stored, so that a caller that abandons the flow knows what to undo.
async::Task<AccountResult<GoogleSignIn>> google_sign_in(
    AccountService service, BrowserOpener open,
    std::shared_ptr<std::optional<std::uint64_t>> applied);

// The window's Google sign-in job. A cancellation before the start makes no request; one during
// the flow abandons it and undoes the sign-in it may have stored (never a newer one): both give
// "登录已取消". The generation lets the window undo a sign-in that finished after a cancel.
async::Task<AccountResult<GoogleSignIn>> google_sign_in_job(AccountService service,
                                                            SignInCancel cancel,
                                                            BrowserOpener open);

// Adds Google to the sign-in methods of the account of `scope`; the whole run is abandoned when
// the signal changes or closes. Success: the service confirmed the link.
async::Task<std::variant<AccountResult<void>, Cancelled>> google_bind(SignInCancel& cancel,
                                                                      AccountService service,
                                                                      AccountScope scope,
                                                                      BrowserOpener open);

// The window's Google linking job: the flow, then a profile read that must list "google".
async::Task<AccountResult<api::Profile>> google_bind_job(AccountService service,
                                                         SignInCancel cancel, BrowserOpener open);

}  // namespace velsor::account

template <>
struct velsor::RecordInfo<velsor::account::GoogleStartQuery> {
  using T = velsor::account::GoogleStartQuery;
  static constexpr std::string_view name = "GoogleStartQuery";
  static constexpr auto absent = velsor::Absent::omit;
  static constexpr auto fields = std::tuple{
      velsor::required("state", &T::state),
      velsor::required("code_challenge", &T::code_challenge),
      velsor::required("loopback_uri", &T::loopback_uri),
      velsor::optional("intent", &T::intent),
  };
};
