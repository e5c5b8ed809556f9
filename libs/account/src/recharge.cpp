/*
 * Builds the link to the account service's recharge page. recharge_job notes the account id, asks
 * the service for a recharge intent under a renewed access token, and checks that the id is
 * unchanged before it takes the page address from the reply. That address, or the plain one put
 * together here when no account is left after a failed intent, has to pass validate_recharge_url
 * before it becomes a RechargeLink.
 */
#include "velsor/account/recharge.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "velsor/account/account_error.hpp"
#include "velsor/account/requests.hpp"
#include "velsor/account/service_origin.hpp"
#include "velsor/account/tokens.hpp"
#include "velsor/api/sign_in.hpp"

namespace velsor::account {

namespace {

constexpr std::string_view kIntentPath = "/v1/auth/recharge-intent";
constexpr std::string_view kIntentName = "intent";
constexpr std::string_view kIntentPrefix = "rci_";
// Both bounds count the "rci_" prefix, so 16 to 124 characters may follow it.
constexpr std::size_t kIntentMinLength = 20;
constexpr std::size_t kIntentMaxLength = 128;

AccountResult<url::Url> page_invalid() {
  return fail(texts::NoticeKind::recharge_page_invalid);
}

// Gives 0 to 15 for a hex digit in either case and -1 for anything else, which form_decode tests
// before it combines two digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query name or value as a form decoder reads it: "+" is a space, "%XX" its byte, and a "%"
// that is not followed by two hex digits stays as it is.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, which is "/". The two extra steps plus the loop's own move
      // past the whole triple; a "%4" that ends the text fails the bound test and is copied as it
      // stands.
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The query's name and value pairs, decoded; empty pieces ("a&&b") are no parameters.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (!piece.empty()) {
      // Only the first "=" splits, so "a=b=c" is "a" with "b=c", and a piece without "=" is a name
      // with an empty value.
      const std::size_t eq = piece.find('=');
      const std::string_view name = piece.substr(0, eq);
      const std::string_view value =
          eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
      pairs.emplace_back(form_decode(name), form_decode(value));
    }
    if (amp == std::string_view::npos) return pairs;
    query.remove_prefix(amp + 1);
  }
}

// An empty id stands for no account. recharge_job relies on that both to notice a change of
// account and to decide whether the page must carry an intent.
std::string account_id(const AccountService& service) {
  auto view = service.account_view();
  return view ? view->user.id : std::string();
}

RechargeLink link_record(const url::Url& page, std::string account, std::int64_t expires_at_ms) {
  return RechargeLink{page.serialize(), std::move(account), expires_at_ms};
}

// One attempt at the intent: token, request (sent once, no resend), reply.
async::Task<AccountResult<api::RechargeIntent>> request_intent(const AccountService& service) {
  auto refresh = refresh_access_token(service);
  auto token = co_await std::move(refresh);
  if (!token) co_return fail(token.error());
  auto target = service_url(service.origin(), kIntentPath);
  if (!target) co_return fail(target.error());
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(*target);
  request.headers.emplace_back("authorization", "Bearer " + *token);
  request.timeout = service.client()->short_timeout();
  auto send = service.client()->send(std::move(request));
  auto reply = co_await std::move(send);
  if (!reply) co_return fail(unreached_error(reply.error()));
  co_return read_reply<api::RechargeIntent>(*reply, api::decode_recharge_intent);
}

}  // namespace

bool is_recharge_intent_id(std::string_view text) {
  if (text.size() < kIntentMinLength || text.size() > kIntentMaxLength) return false;
  if (!text.starts_with(kIntentPrefix)) return false;
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

AccountResult<url::Url> validate_recharge_url(std::string_view text, const url::Url& origin,
                                              bool intent_required) {
  auto parsed = url::parse(text);
  if (!parsed) return page_invalid();
  const url::Url& page = *parsed;
  // Only https: a page is never opened over a plain connection, not even on a loopback host.
  if (page.scheme != "https") return page_invalid();
  if (page.has_user_info || !page.user.empty() || !page.password.empty() || page.fragment) {
    return page_invalid();
  }
  // The port is compared as effective, not as written. As the scheme must be https and also equal
  // the origin's, an http origin has no valid page.
  if (page.scheme != origin.scheme || page.host != origin.host ||
      page.effective_port() != origin.effective_port()) {
    return page_invalid();
  }
  if (page.path != kRechargePath) return page_invalid();
  std::optional<std::string> intent;
  // The pairs own their decoded strings, so they do not depend on the temporary query text. Names
  // are compared after decoding: "%69ntent" counts as "intent".
  for (auto& [name, value] : query_pairs(page.query.value_or(std::string()))) {
    // A second intent is refused even when it repeats the first value, and so is a parameter of
    // any other name.
    if (name != kIntentName || intent) return page_invalid();
    intent = std::move(value);
  }
  if (!intent_required) {
    if (intent) return page_invalid();
    return std::move(*parsed);
  }
  if (!intent || !is_recharge_intent_id(*intent))
    return fail(texts::NoticeKind::recharge_intent_missing);
  return std::move(*parsed);
}

async::Task<AccountResult<RechargeLink>> recharge_job(AccountService service) {
  const url::Url origin = service.origin();
  // Taken before the first wait, because the signed-in account can change while the request is
  // under way.
  const std::string account = account_id(service);
  auto attempt = request_intent(service);
  auto intent = co_await std::move(attempt);
  if (!intent) {
    // A signed-in user is told why; without an account the plain page needs no intent.
    if (service.account_view()) co_return fail(intent.error());
    auto plain = service_url(origin, kRechargePath);
    if (!plain) co_return fail(texts::NoticeKind::service_page_invalid);
    auto page = validate_recharge_url(plain->serialize(), origin, false);
    if (!page) co_return fail(page.error());
    co_return link_record(*page, std::string(), 0);
  }
  // The intent was asked for under the earlier account; a link recorded after a switch would pair
  // one user's intent with another's id.
  if (account_id(service) != account) co_return fail(texts::NoticeKind::recharge_account_changed);
  auto page = validate_recharge_url(intent->url.text(), origin, !account.empty());
  if (!page) co_return fail(page.error());
  co_return link_record(*page, account, intent->expires_at_ms);
}

}  // namespace velsor::account
