#include "velsor/providers/managed_replies.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "velsor/catalog/service_names.hpp"
#include "velsor/core/text.hpp"

namespace velsor::providers {
namespace {

// The first value of `name`, when it is visible ASCII throughout.
std::optional<std::string_view> header(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (!text::equals_ignore_ascii_case(n, name)) continue;
    for (unsigned char c : v) {
      if (c < 0x20 || c > 0x7E) return std::nullopt;
    }
    return std::string_view(v);
  }
  return std::nullopt;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool valid_billing_group(std::string_view v) {
  if (v.size() != kBillingGroupIdBytes || !v.starts_with("grp_")) return false;
  const std::string_view uuid = v.substr(4);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const bool hyphen_slot = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_slot ? uuid[i] != '-' : !is_hex(uuid[i])) return false;
  }
  return true;
}

bool valid_usage_session(std::string_view v) {
  if (v.empty() || v.size() > kMaxUsageSessionIdBytes) return false;
  for (char c : v) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

using texts::Notice;
using texts::NoticeKind;

constexpr std::pair<std::string_view, NoticeKind> kRejectionNotices[] = {
    {"UNAUTHORIZED", NoticeKind::sign_in_expired},
    {"SESSION_REVOKED", NoticeKind::sign_in_expired},
    {"NODE_CAPACITY", NoticeKind::node_unavailable},
    {"NODE_DRAINING", NoticeKind::node_unavailable},
    {"NODE_NOT_READY", NoticeKind::node_unavailable},
    {"NODE_NOT_ENABLED", NoticeKind::shanghai_node_not_enabled},
    {"INSUFFICIENT_BALANCE", NoticeKind::insufficient_balance_retry},
    {"SESSION_RUN_CONFLICT", NoticeKind::previous_session_settling},
    {"SESSION_NODE_CONFLICT", NoticeKind::previous_session_settling},
    {"MOBILE_NOT_ENABLED", NoticeKind::face_to_face_not_enabled},
    {"MOBILE_PRICE_CHANGED", NoticeKind::mobile_price_changed},
    {"MOBILE_PRICE_NOT_CONFIGURED", NoticeKind::mobile_price_changed},
    {"MOBILE_UPDATE_REQUIRED", NoticeKind::mobile_update_required},
};

constexpr std::pair<std::string_view, NoticeKind> kCloseNotices[] = {
    {"UNAUTHORIZED", NoticeKind::access_expired_sign_in_again},
    {"SESSION_REVOKED", NoticeKind::access_expired_sign_in_again},
    {"NODE_OWNER_FENCED", NoticeKind::node_stopped_serving},
    {"NODE_LEASE_EXPIRED", NoticeKind::node_stopped_serving},
    {"USAGE_OWNER_MISMATCH", NoticeKind::node_stopped_serving},
    {"INSUFFICIENT_BALANCE", NoticeKind::balance_exhausted_stopped},
    {"USAGE_JOURNAL_FAILED", NoticeKind::billing_failed_stopped},
    {"RECONCILIATION_FAILED", NoticeKind::billing_failed_stopped},
    {"BILLING_UNAVAILABLE", NoticeKind::billing_unavailable_interrupted},
    {"DATABASE_TRANSIENT", NoticeKind::billing_unavailable_interrupted},
};

// A failure with the notice itself for the window; its words (what the log and the client
// events see) are that notice as the log reads it.
EngineError noticed(EngineError::Kind kind, Notice notice, FailureReason reason) {
  if (kind != EngineError::Kind::Network) return EngineError::noticed(std::move(notice), reason);
  std::string text = texts::log_text(notice);
  return EngineError::network(std::move(text), reason).with_notice(std::move(notice));
}

std::optional<std::string> body_code(std::string_view body) {
  if (body.empty() || body.size() > kMaxRejectionBodyBytes) return std::nullopt;
  boost::system::error_code ec;
  const auto value = boost::json::parse(body, ec);
  if (ec || !value.is_object()) return std::nullopt;
  const auto* code = value.get_object().if_contains("code");
  if (code == nullptr || !code->is_string()) return std::nullopt;
  return std::string(code->get_string());
}

}  // namespace

NodeFacts read_node_facts(const HeaderList& reply_headers) {
  NodeFacts facts;
  if (auto v = header(reply_headers, "x-velsor-billing-group-id"); v && valid_billing_group(*v)) {
    facts.billing_group_id = std::string(*v);
  }
  facts.continuous_control = header(reply_headers, "x-velsor-continuous-control") == "1";
  facts.meeting_recovery = header(reply_headers, "x-velsor-meeting-recovery") == "1";
  return facts;
}

void report_usage_session(bool managed, const HeaderList& reply_headers,
                          const std::function<void()>& creation_observer) {
  if (!managed || !creation_observer) return;
  if (auto v = header(reply_headers, "x-velsor-usage-session-id"); v && valid_usage_session(*v)) {
    creation_observer();
  }
}

EngineError rejection_message_for_code(bool managed, const UpgradeFailure& failure,
                                       std::optional<provider_wire::ProviderKind> key_service) {
  if (!failure.http_status) return EngineError::network(failure.client_text);
  if (!managed) {
    // A provider refuses a personal key it does not take (a key of another provider, one pasted
    // in part or with more than the key) by refusing the upgrade: that is the person's to mend
    // in the key dialog, not a network failure. The notice names the service, so that a person
    // who keeps keys of several services knows which one to look at. Its words stay the log's.
    constexpr std::uint16_t kUnauthorized = 401;
    constexpr std::uint16_t kForbidden = 403;
    EngineError error = EngineError::network(failure.client_text);
    const bool refused =
        *failure.http_status == kUnauthorized || *failure.http_status == kForbidden;
    if (refused && key_service) {
      error = std::move(error).with_notice(
          Notice(NoticeKind::key_refused_by_named_service,
                 {catalog::service_name(*key_service), *failure.http_status}));
    }
    return error;
  }
  if (auto code = body_code(failure.body)) {
    for (const auto& [known, kind] : kRejectionNotices) {
      if (*code == known) {
        return noticed(EngineError::Kind::Protocol, Notice(kind), FailureReason::unclassified);
      }
    }
  }
  return noticed(EngineError::Kind::Network,
                 Notice(NoticeKind::node_refused_connection, {*failure.http_status}),
                 FailureReason::unclassified);
}

FailureReason close_frame_reason(const std::optional<CloseFrame>& frame) {
  if (!frame) return FailureReason::connection_lost;
  // The service's own codes say why it ended the session: that is its decision, not a loss.
  for (const auto& [reason, kind] : kCloseNotices) {
    if (frame->reason == reason) return FailureReason::unclassified;
  }
  // Going away, gone abnormally, an internal error, a restart, try again later, a bad gateway:
  // the service failed or went away, and the session is restored.
  constexpr std::uint16_t kLostCodes[] = {1001, 1006, 1011, 1012, 1013, 1014};
  for (const std::uint16_t code : kLostCodes) {
    if (frame->code == code) return FailureReason::connection_lost;
  }
  return FailureReason::unclassified;
}

Notice close_frame_notice(const std::optional<CloseFrame>& frame) {
  if (!frame) return Notice(NoticeKind::translation_connection_lost);
  for (const auto& [reason, kind] : kCloseNotices) {
    if (frame->reason == reason) return Notice(kind);
  }
  return Notice(NoticeKind::translation_connection_closed, {frame->code});
}

std::string close_frame_message(const std::optional<CloseFrame>& frame) {
  return texts::log_text(close_frame_notice(frame));
}

}  // namespace velsor::providers
