#include "velsor/account/profile.hpp"

#include <algorithm>
#include <vector>

#include "velsor/account/account_error.hpp"
#include "velsor/account/client_update.hpp"
#include "velsor/account/identity.hpp"
#include "velsor/account/requests.hpp"
#include "velsor/account/service_origin.hpp"
#include "velsor/account/tokens.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/text.hpp"

namespace velsor::account {

namespace {

constexpr std::string_view kProfilePath = "/v1/me";

bool numeric_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool valid_identifiers(std::string_view list, bool numeric_no_leading_zero) {
  if (list.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = list.find('.', start);
    const std::string_view id =
        list.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (id.empty()) return false;
    for (char c : id) {
      const bool ok =
          (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    if (numeric_no_leading_zero && numeric_identifier(id) && id.size() > 1 && id[0] == '0') {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::optional<std::uint64_t> parse_component(std::string_view s) {
  if (!numeric_identifier(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  auto value = text::parse_int<std::uint64_t>(s);
  if (!value) return std::nullopt;
  return *value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Precedence of dot-separated identifiers: numeric ones by value and below alphanumeric ones,
// alphanumeric ones by ASCII order, a shorter list below a longer one with the same start.
int compare_identifiers(std::string_view a, std::string_view b) {
  const auto xs = split_dots(a), ys = split_dots(b);
  for (std::size_t i = 0; i < std::min(xs.size(), ys.size()); ++i) {
    const std::string_view x = xs[i], y = ys[i];
    const bool nx = numeric_identifier(x), ny = numeric_identifier(y);
    int c = 0;
    if (nx && ny) {
      c = x.size() != y.size() ? (x.size() < y.size() ? -1 : 1) : x.compare(y);
    } else if (nx != ny) {
      c = nx ? -1 : 1;
    } else {
      c = x.compare(y);
    }
    if (c != 0) return c < 0 ? -1 : 1;
  }
  if (xs.size() == ys.size()) return 0;
  return xs.size() < ys.size() ? -1 : 1;
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  const std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  const std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  const std::size_t d1 = text.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  const std::size_t d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto major = parse_component(text.substr(0, d1));
  auto minor = parse_component(text.substr(d1 + 1, d2 - d1 - 1));
  auto patch = parse_component(text.substr(d2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compare(const SemVer& a, const SemVer& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (!a.pre.empty()) {
    if (int c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  }
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  return a.build.empty() ? 0 : compare_identifiers(a.build, b.build);
}

namespace {

async::Task<AccountResult<HttpReply>> send_profile_request(const AccountService& service,
                                                           const std::string& token) {
  auto target = service_url(service.origin(), kProfilePath);
  if (!target) co_return fail(target.error());
  HttpRequest request;
  request.url = std::move(*target);
  request.headers.emplace_back("x-velsor-runtime-protocol", "1");
  request.headers.emplace_back("authorization", "Bearer " + token);
  request.timeout = service.client()->short_timeout();
  HttpRequest again = request;
  auto reply = co_await service.client()->send(std::move(request));
  // A read left unanswered is asked once more at once: a network that swallowed it for a few
  // seconds may be back, and the person would otherwise read that the service is out of reach
  // while it answers again. A refused connection is the answer and is not asked again.
  if (!reply && reply.error().timeout) reply = co_await service.client()->send(std::move(again));
  if (!reply) co_return fail(unreached_error(reply.error()));
  co_return std::move(*reply);
}

}  // namespace

async::Task<AccountResult<api::Profile>> fetch_profile(AccountService service,
                                                       std::optional<AccountScope> expected,
                                                       bool reuse_recent) {
  auto held = co_await service.profile_lock().lock();
  std::uint64_t generation = 0;
  std::optional<std::string> user_id;
  {
    const Instant now = service.now();
    auto s = service.state()->lock();
    if (s.was_poisoned()) co_return fail(texts::NoticeKind::account_state_unavailable);
    if (reuse_recent && !s->sign_out_incomplete && s->profile_fetched_at &&
        s->profile_generation == s->generation && s->profile &&
        now - *s->profile_fetched_at < kProfileReuseWindow) {
      co_return *s->profile;
    }
    generation = s->generation;
    if (s->profile) user_id = s->profile->user.id;
  }

  auto token = co_await refresh_access_token(service);
  if (!token) co_return fail(token.error());
  auto reply = co_await send_profile_request(service, *token);
  if (!reply) co_return fail(reply.error());
  if (reply->status == kRejectedTokenStatus) {
    if (auto forgot = service.forget_access_token(*token); !forgot) {
      co_return fail(forgot.error());
    }
    log::err("VELSOR_AUTH access_rejected retry=refresh path={}", kProfilePath);
    if (auto target = service_url(service.origin(), kProfilePath); !target) {
      co_return fail(target.error());
    }
    auto retry_token = co_await refresh_access_token(service);
    if (!retry_token) co_return fail(retry_token.error());
    reply = co_await send_profile_request(service, *retry_token);
    if (!reply) co_return fail(reply.error());
  }

  const bool events_enabled = reply->header("x-velsor-client-events") == "1";
  auto profile =
      read_reply<api::Profile>(*reply, [](std::string_view b) { return api::decode_profile(b); });
  if (!profile) co_return fail(profile.error());

  auto notice = validate_notice(std::move(profile->client_update), service.origin());
  if (!notice) co_return fail(notice.error());
  profile->client_update = std::move(*notice);

  auto minimum = SemVer::parse(profile->minimum_client_version);
  if (!minimum) co_return fail(texts::NoticeKind::service_version_invalid);
  auto own = SemVer::parse(kClientVersion);
  if (!own) co_return fail(texts::NoticeKind::client_version_invalid);
  if (profile->api_version != kServiceApiVersion || compare(*own, *minimum) < 0) {
    co_return fail(texts::NoticeKind::client_incompatible);
  }

  const Instant now = service.now();
  auto s = service.state()->lock();
  if (s.was_poisoned()) co_return fail(texts::NoticeKind::account_state_unavailable);
  // A sign-in or sign-out during the read: the reply may belong to another account.
  if (s->generation != generation) co_return fail(texts::NoticeKind::sign_in_changed);
  if (expected && (expected->generation != s->generation || expected->user_id != profile->user.id ||
                   user_id != expected->user_id)) {
    co_return fail(texts::NoticeKind::binding_result_dropped);
  }
  s->profile = *profile;
  s->client_events_enabled = events_enabled;
  s->profile_generation = generation;
  s->profile_fetched_at = now;
  co_return std::move(*profile);
}

async::Task<AccountResult<api::Profile>> refresh_account(AccountService service) {
  co_return co_await fetch_profile(std::move(service), std::nullopt, false);
}

async::Task<AccountResult<api::Profile>> confirm_google_bound(AccountService service,
                                                              AccountScope scope,
                                                              bool require_google) {
  auto profile = co_await fetch_profile(std::move(service), std::move(scope), false);
  if (!profile) co_return profile;
  const auto& methods = profile->user.login_methods;
  if (require_google && std::find(methods.begin(), methods.end(), "google") == methods.end()) {
    co_return fail(texts::NoticeKind::google_binding_pending);
  }
  co_return profile;
}

}  // namespace velsor::account
