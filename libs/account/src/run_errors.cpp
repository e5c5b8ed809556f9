#include "velsor/account/run_errors.hpp"

#include "velsor/account/account_notice.hpp"

namespace velsor::account {

EngineError account_run_error(std::string_view failure) {
  const std::string_view code = refusal_code(failure);
  if (code.empty()) return message_error(failure);
  return EngineError::coded(std::string(code), std::string(failure.substr(code.size() + 2)));
}

Result<std::optional<api::OpaqueId>> check_session_media_id(
    const std::optional<std::string>& session_media_id) {
  if (!session_media_id) return std::optional<api::OpaqueId>{};
  auto id = api::parse_opaque_session_media_id(*session_media_id);
  if (!id) return std::unexpected(std::move(id.error()));
  return std::optional<api::OpaqueId>(std::move(*id));
}

}  // namespace velsor::account
