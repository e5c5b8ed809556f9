/*
 * Signs in with Google, or links Google to the signed-in account, by way of the system browser and
 * a local callback listener. Both flows share authorize_in_browser, which binds the listener,
 * registers the run with the service, opens the page and waits for the callback. Sign-in then
 * exchanges the handoff code for tokens and reads the profile, while linking confirms the code
 * under the account's access token. The job functions race these flows against a cancel signal and
 * decide what an abandoned run leaves behind. The verifier made at the start stays in memory until
 * the exchange or the confirmation, so one run has to go through all steps in order.
 */
#include "velsor/account/google_sign_in.hpp"

#include <array>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <optional>

#include "velsor/account/account_error.hpp"
#include "velsor/account/callback_listener.hpp"
#include "velsor/account/profile.hpp"
#include "velsor/account/requests.hpp"
#include "velsor/account/service_origin.hpp"
#include "velsor/account/sign_in_store.hpp"
#include "velsor/account/sign_out.hpp"
#include "velsor/account/tokens.hpp"
#include "velsor/api/sign_in.hpp"
#include "velsor/core/json_read.hpp"
#include "velsor/core/json_write.hpp"
#include "velsor/core/text.hpp"
#include "velsor/core/url.hpp"
#include "velsor/platform/links.hpp"

namespace velsor::account {

namespace {

// 32 bytes become 44 base64 characters with one '=' of padding, so 43 once base64url strips it.
// That is the shortest code verifier PKCE allows; a smaller value here would make the verifier too
// short.
constexpr std::size_t kSecretBytes = 32;
constexpr std::string_view kStartPath = "/v1/auth/google/start";
constexpr std::string_view kExchangePath = "/v1/auth/exchange";
constexpr std::string_view kConfirmPath = "/v1/auth/bind/google/confirm";
constexpr std::string_view kBindIntent = "bind_confirm";

AccountResult<std::string> random_text() {
  std::array<std::uint8_t, kSecretBytes> bytes{};
  if (auto filled = text::random_bytes(bytes); !filled) {
    return fail(AccountError(texts::NoticeKind::random_source_failed, {filled.error()}));
  }
  return base64url(bytes);
}

}  // namespace

std::string write_google_start_query(const GoogleStartQuery& query) {
  return json::to_json(query);
}

namespace {

// A JSON object of string members, in the order given.
std::string json_object(std::initializer_list<std::pair<std::string_view, std::string_view>> m) {
  std::string out = "{";
  for (const auto& [name, value] : m) {
    // The length is 1 only before the first member, when out holds just the opening brace, so no
    // separate first-member flag is needed.
    if (out.size() > 1) out += ',';
    json::append_quoted(out, name);
    out += ':';
    json::append_quoted(out, value);
  }
  out += '}';
  return out;
}

// A POST of the sign-in and linking flows: a new Idempotency-Key each, the short requests' limit,
// and the access token when the flow acts for a signed-in account.
AccountResult<HttpRequest> flow_post(const AccountService& service, std::string_view path,
                                     std::string body, const std::optional<std::string>& bearer) {
  auto request = json_post(service.origin(), path, std::move(body));
  if (!request) return fail(request.error());
  // The key is made per call, so two posts built here do not share one. A failure to make it fails
  // the request before anything is sent.
  auto key = new_idempotency_key();
  if (!key) return fail(key.error());
  request->headers.emplace_back("idempotency-key", std::move(*key));
  if (bearer) request->headers.emplace_back("authorization", "Bearer " + *bearer);
  request->timeout = service.client()->short_timeout();
  return request;
}

// The trip through the browser: what came back, with the listener that still holds the
// callback's connection for the page and the secrets of this run.
struct Authorized {
  std::unique_ptr<CallbackListener> listener;
  Pkce pkce;
  CallbackOutcome outcome;
};

// Runs the browser part for both flows and returns only once a callback has arrived or a step has
// failed. On failure the listener is destroyed with this coroutine; on success its ownership moves
// to the caller, who still has to answer the browser.
async::Task<AccountResult<Authorized>> authorize_in_browser(AccountService service,
                                                            CallbackFlow flow,
                                                            std::optional<std::string> bearer,
                                                            BrowserOpener open) {
  // The listener is bound first because its redirect address is part of the start request below.
  auto binding = CallbackListener::bind();
  auto listener = co_await std::move(binding);
  if (!listener) co_return fail(listener.error());
  auto pkce = make_pkce();
  if (!pkce) co_return fail(pkce.error());
  const std::string loopback = (*listener)->redirect_uri();
  // The query carries the challenge but not the verifier. The verifier goes out later, with the
  // handoff code, which ties that code to this run.
  GoogleStartQuery query{pkce->state, pkce->challenge, loopback, std::nullopt};
  // Without an intent the start request is a plain sign-in; linking has to name its intent here
  // and also passes a bearer token.
  if (flow == CallbackFlow::binding) query.intent = std::string(kBindIntent);
  std::string body = write_google_start_query(query);
  auto request = flow_post(service, kStartPath, std::move(body), bearer);
  if (!request) co_return fail(request.error());
  auto sending = send_account_request(*service.client(), std::move(*request));
  auto reply = co_await std::move(sending);
  if (!reply) co_return fail(reply.error());
  auto start = read_reply<api::LoginStart>(
      *reply, [](std::string_view b) { return api::decode_login_start(b); });
  if (!start) co_return fail(start.error());
  // Only an https page of the service or of Google's sign-in host is ever opened.
  auto page = start->authorization_url.for_browser();
  if (!page || !authorization_url_allowed(*page, service.origin())) {
    co_return fail(texts::NoticeKind::service_reply_invalid);
  }
  if (auto opened = open(*page); !opened) co_return fail(opened.error());
  // The wait is given the same state that went out in the start query, and the flow, so that the
  // callback can be matched to this run. It is bounded by kGoogleCallbackLimit.
  auto waiting = (*listener)->wait_for_callback(kGoogleCallbackLimit, pkce->state, flow);
  auto outcome = co_await std::move(waiting);
  if (!outcome) co_return fail(outcome.error());
  co_return Authorized{std::move(*listener), std::move(*pkce), std::move(*outcome)};
}

// The exchange of a handoff code for tokens, their storing and the profile read.
async::Task<AccountResult<GoogleSignIn>> exchange_and_read(
    AccountService service, std::string verifier, std::string code,
    std::shared_ptr<std::optional<std::uint64_t>> applied) {
  // No bearer is passed: the code and its verifier are what this request presents, as the run does
  // not act for a signed-in account.
  auto request = flow_post(service,
                           kExchangePath,
                           json_object({{"code_verifier", verifier}, {"handoff_code", code}}),
                           std::nullopt);
  if (!request) co_return fail(request.error());
  auto sending = send_account_request(*service.client(), std::move(*request));
  auto reply = co_await std::move(sending);
  if (!reply) co_return fail(reply.error());
  auto tokens = read_reply<api::TokenResponse>(
      *reply, [](std::string_view b) { return api::decode_token_response(b); });
  if (!tokens) co_return fail(tokens.error());
  // The shared applied goes along so that google_sign_in_job can still tell, after this coroutine
  // has been dropped, whether the run stored a sign-in. The profile is read after the storing
  // because refresh_account is given the service alone, not the tokens.
  auto applying = apply_login_tokens(service, std::move(*tokens), applied);
  if (auto stored = co_await std::move(applying); !stored) co_return fail(stored.error());
  auto reading = refresh_account(service);
  auto profile = co_await std::move(reading);
  if (!profile) co_return fail(profile.error());
  co_return GoogleSignIn{std::move(*profile), applied->value_or(0), sign_in_not_kept(service)};
}

// Runs a flow until it finishes or the cancel signal changes, whichever is first; the loser is
// cancelled. A flow that returns an error has still finished, so its error is passed on and is not
// mistaken for a cancel. The signal is held by reference and must outlive the returned task.
template <class T>
async::Task<std::variant<AccountResult<T>, Cancelled>> until_cancelled(
    SignInCancel& cancel, async::Task<AccountResult<T>> flow) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto racing = std::move(flow) || cancel.changed();
  auto raced = co_await std::move(racing);
  // The index follows the operand order of the race above: 0 is the flow, 1 the signal. Swapping
  // the operands would swap the meaning.
  if (raced.index() == 1) co_return Cancelled{};
  co_return std::move(std::get<0>(raced));
}

// A valid access token for the account of `scope`, which is checked before and after it is
// obtained (a refresh may wait on another sign-in's exchange).
async::Task<AccountResult<std::string>> scoped_fresh_token(AccountService service,
                                                           AccountScope scope) {
  if (auto same = service.ensure_same_account(scope); !same) co_return fail(same.error());
  auto refreshing = refresh_access_token(service);
  auto token = co_await std::move(refreshing);
  if (!token) co_return fail(token.error());
  if (auto same = service.ensure_same_account(scope); !same) co_return fail(same.error());
  co_return std::move(*token);
}

// Links Google to the account of scope. Order matters: a token is obtained for the start request,
// the browser trip runs, refusals are answered, and only then is the code confirmed with a newly
// obtained token. The linked page is sent last, after the service has reported the link.
async::Task<AccountResult<void>> bind_flow(AccountService service, AccountScope scope,
                                           BrowserOpener open) {
  using Kind = CallbackOutcome::Kind;
  auto obtaining = scoped_fresh_token(service, scope);
  auto token = co_await std::move(obtaining);
  if (!token) co_return fail(token.error());

  auto authorizing =
      authorize_in_browser(service, CallbackFlow::binding, std::move(*token), std::move(open));
  auto authorized = co_await std::move(authorizing);
  if (!authorized) co_return fail(authorized.error());
  // Refers into authorized, which must stay alive until the last page has been sent.
  CallbackListener& listener = *authorized->listener;
  // Every refusal below shows the unfinished page except a cancel, which picks its own.
  CallbackPage page = CallbackPage::unfinished;
  std::optional<texts::NoticeKind> refused;
  switch (authorized->outcome.kind) {
    case Kind::binding_code:
      break;
    case Kind::identity_conflict:
      refused = texts::NoticeKind::google_identity_taken;
      break;
    case Kind::reauthentication_required:
      refused = texts::NoticeKind::reauthentication_required;
      break;
    case Kind::cancelled:
      page = CallbackPage::cancelled, refused = texts::NoticeKind::binding_cancelled;
      break;
    case Kind::other_error:
      refused = texts::NoticeKind::google_binding_refused;
      break;
    case Kind::handoff_code:
      // No page: the connection is closed unanswered with the listener.
      co_return fail(texts::NoticeKind::binding_callback_invalid);
  }
  if (refused) {
    auto answering = listener.send_callback_page(page);
    co_await std::move(answering);
    co_return fail(*refused);
  }

  // From here every failure leaves the browser without a page.
  auto obtaining_again = scoped_fresh_token(service, scope);
  // The browser trip may have outlasted the first token, and the signed-in account may have
  // changed meanwhile, so both are checked again before the confirmation.
  auto fresh = co_await std::move(obtaining_again);
  if (!fresh) co_return fail(fresh.error());
  auto request = flow_post(service,
                           kConfirmPath,
                           json_object({{"code_verifier", authorized->pkce.verifier},
                                        {"handoff_code", authorized->outcome.code}}),
                           std::move(*fresh));
  if (!request) co_return fail(request.error());
  auto sending = send_account_request(*service.client(), std::move(*request));
  auto reply = co_await std::move(sending);
  if (!reply) co_return fail(reply.error());
  if (reply->status < 200 || reply->status > 299) co_return fail(refusal_error(*reply));
  // A body that is missing or not JSON is reported as an invalid reply. JSON that parses but does
  // not decode, or that says the link was not made, is reported below as an unconfirmed link.
  if (!reply->body || json::parse_tape(*reply->body).error) {
    co_return fail(texts::NoticeKind::service_reply_invalid);
  }
  auto bound = api::decode_bound_response(*reply->body);
  if (!bound || !bound->bound) co_return fail(texts::NoticeKind::binding_unconfirmed);
  auto answering = listener.send_callback_page(CallbackPage::linked);
  co_await std::move(answering);
  co_return AccountResult<void>{};
}

}  // namespace

// Wraps the platform's browser call as a BrowserOpener. The flows take the opener as a parameter,
// so another one can be passed in its place.
BrowserOpener system_browser_opener() {
  return [](const api::HttpsUrl& url) -> AccountResult<void> {
    if (!platform::open_in_browser(url.text()))
      return fail(texts::NoticeKind::system_browser_unavailable);
    return AccountResult<void>{};
  };
}

// Encodes bytes in the URL-safe base64 alphabet without padding. The bytes FB FF give "+/8=" in
// plain base64 and "-_8" here.
std::string base64url(std::span<const std::uint8_t> bytes) {
  std::string out = text::base64_encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

// Gives the S256 challenge of PKCE: the base64url form of the verifier's SHA-256 digest. The
// encoding must run over the 32 raw bytes and not over their hex text, so the hex is turned back
// into bytes first.
std::string pkce_challenge(std::string_view verifier) {
  const std::string hex = text::sha256_hex(verifier);
  std::array<std::uint8_t, 32> digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    // Byte i comes from hex characters 2i and 2i + 1: for i = 1, "ba" at positions 2 and 3 gives
    // 186.
    digest[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  return base64url(digest);
}

// State and verifier are drawn separately, so knowing the state, which travels in the start query,
// tells nothing of the verifier. If either draw fails there is no pair at all.
AccountResult<Pkce> make_pkce() {
  auto state = random_text();
  if (!state) return fail(state.error());
  auto verifier = random_text();
  if (!verifier) return fail(verifier.error());
  std::string challenge = pkce_challenge(*verifier);
  return Pkce{std::move(*state), std::move(*verifier), std::move(challenge)};
}

bool authorization_url_allowed(const api::HttpsUrl& url, const url::Url& service_origin) {
  auto parsed = url::parse(url.text());
  if (!parsed || parsed->scheme != "https" || parsed->port) return false;
  // Hosts are compared whole, so a subdomain of either one does not match.
  return parsed->host == service_origin.host || parsed->host == kGoogleProviderHost;
}

async::Task<AccountResult<GoogleSignIn>> google_sign_in(
    AccountService service, BrowserOpener open,
    std::shared_ptr<std::optional<std::uint64_t>> applied) {
  using Kind = CallbackOutcome::Kind;
  auto authorizing =
      authorize_in_browser(service, CallbackFlow::sign_in, std::nullopt, std::move(open));
  auto authorized = co_await std::move(authorizing);
  if (!authorized) co_return fail(authorized.error());
  CallbackListener& listener = *authorized->listener;
  // This initial refusal is what the other_error case returns unchanged; the remaining cases
  // replace it.
  AccountResult<GoogleSignIn> result = fail(texts::NoticeKind::google_refused);
  CallbackPage page = CallbackPage::unfinished;
  switch (authorized->outcome.kind) {
    case Kind::handoff_code: {
      auto exchanging = exchange_and_read(
          service, authorized->pkce.verifier, authorized->outcome.code, std::move(applied));
      result = co_await std::move(exchanging);
      // The page is chosen after the exchange, so the browser reports success only when the tokens
      // were stored and the profile was read. A failed exchange keeps the unfinished page.
      if (result) page = CallbackPage::signed_in;
      break;
    }
    case Kind::cancelled:
      result = fail(texts::NoticeKind::sign_in_cancelled);
      page = CallbackPage::cancelled;
      break;
    // These outcomes belong to the linking flow, so a sign-in run treats them as an invalid
    // callback.
    case Kind::binding_code:
    case Kind::identity_conflict:
    case Kind::reauthentication_required:
      result = fail(texts::NoticeKind::sign_in_callback_invalid);
      break;
    case Kind::other_error:
      break;
  }
  // Each outcome gets a page, failures included. What sending it returns is dropped, so it cannot
  // change the sign-in's result.
  auto answering = listener.send_callback_page(page);
  co_await std::move(answering);
  co_return result;
}

async::Task<AccountResult<GoogleSignIn>> google_sign_in_job(AccountService service,
                                                            SignInCancel cancel,
                                                            BrowserOpener open) {
  // A cancel that is already set ends the job before a listener is bound or a request sent.
  if (cancel.borrow_and_update()) co_return fail(texts::NoticeKind::sign_in_cancelled);
  // Shared and not a local value, because the flow's own frame may be gone when this is read after
  // a cancel. It stays empty until a sign-in has been stored.
  auto applied = std::make_shared<std::optional<std::uint64_t>>();
  auto flow = google_sign_in(service, std::move(open), applied);
  auto racing = until_cancelled(cancel, std::move(flow));
  auto raced = co_await std::move(racing);
  if (raced.index() == 0) co_return std::move(std::get<0>(raced));
  // Abandoned: only a sign-in that this run stored is undone, and only while it is still the
  // current one; a newer sign-in stays. The sign-out's own outcome does not change the result.
  if (*applied) {
    auto undoing = sign_out_job(service, SignOutTarget{**applied});
    (void)co_await std::move(undoing);
  }
  co_return fail(texts::NoticeKind::sign_in_cancelled);
}

// Index 1 of the result means cancelled; index 0 holds the flow's own success or error. The caller
// keeps cancel alive until the task ends, as google_bind_job does by holding it in its own frame.
async::Task<std::variant<AccountResult<void>, Cancelled>> google_bind(SignInCancel& cancel,
                                                                      AccountService service,
                                                                      AccountScope scope,
                                                                      BrowserOpener open) {
  auto flow = bind_flow(std::move(service), std::move(scope), std::move(open));
  auto racing = until_cancelled(cancel, std::move(flow));
  co_return co_await std::move(racing);
}

async::Task<AccountResult<api::Profile>> google_bind_job(AccountService service,
                                                         SignInCancel cancel, BrowserOpener open) {
  if (cancel.borrow_and_update()) co_return fail(texts::NoticeKind::binding_cancelled);
  // The scope is taken once, before the browser opens, and used to the end, so the link and the
  // profile read concern the account that was current at the start.
  auto scope = service.current_account_scope();
  if (!scope) co_return fail(scope.error());
  auto binding = google_bind(cancel, service, *scope, std::move(open));
  auto linked = co_await std::move(binding);
  if (linked.index() == 1) co_return fail(texts::NoticeKind::binding_cancelled);
  if (auto& done = std::get<0>(linked); !done) co_return fail(done.error());
  // Once linked, the profile read always runs to its end: only it proves the link.
  auto confirming = confirm_google_bound(service, *scope, true);
  co_return co_await std::move(confirming);
}

}  // namespace velsor::account
