#include "velsor/providers/managed_replies.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "velsor/core/text.hpp"

namespace velsor {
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

constexpr std::pair<std::string_view, std::string_view> kRejectionTexts[] = {
    {"UNAUTHORIZED", "登录已失效，请重新登录"},
    {"SESSION_REVOKED", "登录已失效，请重新登录"},
    {"NODE_CAPACITY", "所选翻译节点暂不可用，请稍后重试或选择其他节点"},
    {"NODE_DRAINING", "所选翻译节点暂不可用，请稍后重试或选择其他节点"},
    {"NODE_NOT_READY", "所选翻译节点暂不可用，请稍后重试或选择其他节点"},
    {"NODE_NOT_ENABLED", "此账号尚未开放上海节点，请选择自动或新加坡"},
    {"INSUFFICIENT_BALANCE", "余额不足，请充值后重试"},
    {"SESSION_RUN_CONFLICT", "上一场翻译仍在结算，请稍后重新开始"},
    {"SESSION_NODE_CONFLICT", "上一场翻译仍在结算，请稍后重新开始"},
    {"MOBILE_NOT_ENABLED", "此账号暂未开放面对面翻译"},
    {"MOBILE_PRICE_CHANGED", "手机翻译报价已变更，请重新选择模型"},
    {"MOBILE_PRICE_NOT_CONFIGURED", "手机翻译报价已变更，请重新选择模型"},
    {"MOBILE_UPDATE_REQUIRED", "请更新手机应用后重试"},
};

constexpr std::pair<std::string_view, std::string_view> kCloseTexts[] = {
    {"UNAUTHORIZED", "登录或使用授权已失效，请重新登录后重试"},
    {"SESSION_REVOKED", "登录或使用授权已失效，请重新登录后重试"},
    {"NODE_OWNER_FENCED", "翻译节点已停止服务，请重新开始翻译"},
    {"NODE_LEASE_EXPIRED", "翻译节点已停止服务，请重新开始翻译"},
    {"USAGE_OWNER_MISMATCH", "翻译节点已停止服务，请重新开始翻译"},
    {"INSUFFICIENT_BALANCE", "余额不足，翻译已停止，请充值后重试"},
    {"USAGE_JOURNAL_FAILED", "计费服务异常，翻译已停止，请稍后重试"},
    {"RECONCILIATION_FAILED", "计费服务异常，翻译已停止，请稍后重试"},
    {"BILLING_UNAVAILABLE", "计费服务暂不可用，翻译连接已中断，请稍后重试"},
    {"DATABASE_TRANSIENT", "计费服务暂不可用，翻译连接已中断，请稍后重试"},
};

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

EngineError rejection_message_for_code(bool managed, const UpgradeFailure& failure) {
  if (!managed || !failure.http_status) return EngineError::network(failure.client_text);
  if (auto code = body_code(failure.body)) {
    for (const auto& [known, text] : kRejectionTexts) {
      if (*code == known) return EngineError::protocol(std::string(text));
    }
  }
  return EngineError::network(fmt::format("翻译节点拒绝连接（HTTP {}）", *failure.http_status));
}

FailureReason close_frame_reason(const std::optional<CloseFrame>& frame) {
  if (!frame) return FailureReason::connection_lost;
  // The service's own codes say why it ended the session: that is its decision, not a loss.
  for (const auto& [reason, text] : kCloseTexts) {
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

std::string close_frame_message(const std::optional<CloseFrame>& frame) {
  if (!frame) return "翻译服务连接已中断";
  for (const auto& [reason, text] : kCloseTexts) {
    if (frame->reason == reason) return std::string(text);
  }
  return fmt::format("翻译服务连接已关闭（代码 {}）", frame->code);
}

}  // namespace velsor
