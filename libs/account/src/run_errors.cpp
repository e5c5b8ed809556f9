#include "velsor/account/run_errors.hpp"

#include "velsor/account/account_error.hpp"

namespace velsor::account {

providers::EngineError account_run_error(const AccountError& failure) {
  if (failure.code().empty()) return message_error(failure.log_text());
  return providers::EngineError::coded(failure.code(), failure.words());
}

AccountResult<std::optional<api::OpaqueId>> check_session_media_id(
    const std::optional<std::string>& session_media_id) {
  if (!session_media_id) return std::optional<api::OpaqueId>{};
  auto id = api::parse_opaque_session_media_id(*session_media_id);
  if (!id) return fail(AccountError::reason(std::move(id.error())));
  return std::optional<api::OpaqueId>(std::move(*id));
}

}  // namespace velsor::account
