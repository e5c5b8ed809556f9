#include "velsor/account/run_errors.hpp"

#include "velsor/account/account_error.hpp"

namespace velsor::account {

providers::EngineError account_run_error(const AccountError& failure) {
  // The account layer's own failures and a lower layer's words reach the run as the notice a
  // person reads (its words, for the log, are what the account layer logs of them).
  if (failure.code().empty())
    return providers::EngineError::noticed(failure.notice()).with_text(failure.log_text());
  auto coded = providers::EngineError::coded(failure.code(), failure.words());
  // A code with a notice of its own is read as that notice; any other as its code and words.
  if (failure.refusal_has_own_notice()) {
    return std::move(coded).with_notice(failure.notice());
  }
  return coded;
}

providers::FailureReason start_stop_reason(const AccountError& failure) {
  return failure.notice().kind() == texts::NoticeKind::service_unreachable
             ? providers::FailureReason::node_connect_failed
             : providers::FailureReason::account_refused;
}

providers::EngineError start_stopped_error(const AccountError& failure) {
  return providers::EngineError::protocol(failure.log_text(), start_stop_reason(failure))
      .with_notice(failure.notice());
}

AccountResult<std::optional<api::OpaqueId>> check_session_media_id(
    const std::optional<std::string>& session_media_id) {
  if (!session_media_id) return std::optional<api::OpaqueId>{};
  auto id = api::parse_opaque_session_media_id(*session_media_id);
  if (!id) return fail(texts::NoticeKind::session_media_id_invalid);
  return std::optional<api::OpaqueId>(std::move(*id));
}

}  // namespace velsor::account
